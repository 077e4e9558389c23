#include "app/ui/widgets/ViewStyle.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <map>

namespace tg::style {

QColor secondary(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

QIcon symbol(const QString& name) {
    struct Icon {
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    static const std::map<QString, Icon> icons{
        {warningSymbol, {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-default", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("eye"), {"view-visible", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("antenna.radiowaves.left.and.right"), {"network-wireless", QStyle::SP_DriveNetIcon}},
    };
    const auto it = icons.find(name);
    if (it == icons.end()) return {};
    return QIcon::fromTheme(QString::fromLatin1(it->second.theme),
                            QApplication::style()->standardIcon(it->second.fallback));
}

QFont caption(const QWidget* widget) {
    auto font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.88);
    return font;
}

QFont headline(const QWidget* widget) {
    auto font = widget->font();
    font.setBold(true);
    return font;
}

QFont fixedDigits(const QWidget* widget, qreal pointSize) {
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize > 0 ? pointSize : caption(widget).pointSizeF());
    return font;
}

QLabel* label(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

QLabel* note(const QString& text, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setWordWrap(true);
    result->setFont(caption(result));
    setTextColor(result, secondary(result));
    return result;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* fixedLabel(const QString& text, QWidget* parent) {
    auto* result = label(text, parent);
    result->setFixedWidth(90);
    return result;
}

QString capitalized(const QString& text) {
    QString result = text.toLower();
    bool wordStart = true;
    for (auto& c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

QLabel* secondaryCaption(QWidget* parent) {
    auto* result = new QLabel(parent);
    result->setFont(caption(result));
    setTextColor(result, secondary(result));
    return result;
}

QComboBox* comboBox(QWidget* parent, const QString& objectName, const QString& accessibleName) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->setAccessibleName(accessibleName);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(12);
    acceptAccessibleChoice(combo);
    return combo;
}

QComboBox* comboBox(QWidget* parent, const QString& objectName, QLabel* label) {
    auto* combo = comboBox(parent, objectName, label->text());
    label->setBuddy(combo);
    return combo;
}

QHBoxLayout* row(QWidget* parent, int spacing) {
    auto* layout = new QHBoxLayout(parent);
    layout->setSpacing(spacing);
    if (parent) layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QVBoxLayout* column(QWidget* parent, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

void setText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void setText(QAbstractButton* button, const QString& text) {
    if (button->text() != text) button->setText(text);
}

void setText(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

void setShown(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

void setEnabled(QWidget* widget, bool enabled) {
    // WA_ForceDisabled is this widget's own setting, whatever its parents say.
    if (widget->testAttribute(Qt::WA_ForceDisabled) == enabled) widget->setEnabled(enabled);
}

void setTextColor(QWidget* widget, const QColor& color) {
    if (widget->palette().color(QPalette::WindowText) == color &&
        widget->palette().color(QPalette::ButtonText) == color)
        return;
    auto palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

void setStyleSheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

void setItems(QComboBox* combo, const Items& items, const QString& current) {
    const QSignalBlocker blocker(combo);
    // Entry by entry, in place: clearing the list would delete every row a screen
    // reader may be reading, and the list changes with every scoreboard heard.
    for (int i = 0; i < items.size(); ++i) {
        const auto& [text, value] = items[i];
        if (i == combo->count()) {
            combo->addItem(text, value);
            continue;
        }
        if (combo->itemText(i) != text) combo->setItemText(i, text);
        if (combo->itemData(i).toString() != value) combo->setItemData(i, value);
    }
    while (combo->count() > items.size()) combo->removeItem(combo->count() - 1);
    const int index = combo->findData(current);
    if (combo->currentIndex() != index) combo->setCurrentIndex(index);
}

void acceptAccessibleChoice(QComboBox* combo) {
    auto* view = combo->view();
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, combo, [combo, view] {
        // Looked at once the change is over: the mouse and the keys move the
        // current row together with the selection, an accessible action only selects.
        QTimer::singleShot(0, combo, [combo, view] {
            const auto selected = view->selectionModel()->selectedIndexes();
            if (!view->isVisible() || selected.size() != 1 || selected.first() == view->currentIndex()) return;
            const int row = selected.first().row();
            combo->hidePopup();
            combo->setCurrentIndex(row);
            emit combo->activated(row);
            emit combo->textActivated(combo->itemText(row));
        });
    });
}

} // namespace tg::style
