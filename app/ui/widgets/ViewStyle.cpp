/*
 * Keeps widget text legible on what it is drawn on, switches the application between palettes, and
 * builds and updates small widgets. `setTextColor` stores the requested colour in a dynamic
 * property and paints with the result of `readable` against `background`. `applyAppearance`
 * changes style and palette first, then has `refreshColors` replay those stored colours in each
 * window, since the fitted shades depend on the palette in force. The update helpers compare
 * before they write, so repeated states cost little.
 */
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

#include <algorithm>
#include <cmath>
#include <map>

namespace tg::style {

QColor secondary(const QWidget* widget) {
    // Between the text and the window, then made readable where it is set.
    const auto text = widget->palette().color(QPalette::WindowText);
    const auto ground = widget->palette().color(QPalette::Window);
    // The mix is 60% text and 40% window: in the dark palette red becomes 0.6 * 236 + 0.4 * 38,
    // about 157. It reads the widget's present text colour, so take it before `setTextColor`
    // changes that.
    return QColor::fromRgbF(0.6f * text.redF() + 0.4f * ground.redF(), 0.6f * text.greenF() + 0.4f * ground.greenF(),
                            0.6f * text.blueF() + 0.4f * ground.blueF());
}

namespace {

// WCAG relative luminance: each sRGB channel is made linear, then weighted by how bright the eye
// sees it. The weights add up to 1, so black gives 0 and white 1.
double luminance(const QColor& color) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The colour the ratio is kept above, with a margin for anti-aliased edges.
constexpr double wantedContrast = 5.2;

// Holds the colour as it was asked for, not the adjusted one, so each refresh starts from the
// original and shades do not drift.
const char* const colorProperty = "tgTextColor";

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x26, 0x28, 0x2B), base(0x1C, 0x1D, 0x20), text(0xEC, 0xEC, 0xEC), button(0x33, 0x36, 0x3A);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xA8, 0xA8, 0xA8));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4A, 0x4D, 0x52));
    p.setColor(QPalette::Midlight, QColor(0x3C, 0x3F, 0x43));
    p.setColor(QPalette::Mid, QColor(0x5E, 0x62, 0x68));
    p.setColor(QPalette::Dark, QColor(0x16, 0x17, 0x19));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x1A, 0x5F, 0xC0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x7F, 0xB2, 0xFF));
    const QColor muted(0x8A, 0x8D, 0x91);
    // The calls above set every colour group, the disabled one included, so these exceptions have
    // to come after them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x2C, 0x2E, 0x32));
    return p;
}

} // namespace

// The order of the arguments does not matter. The 0.05 keeps the divisor above zero: white on
// black is 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable(const QColor& color, const QColor& background) {
    if (contrast(color, background) >= wantedContrast) return color;
    // Near 0.18 black and white contrast about equally with the ground (0.23 / 0.05 = 4.6 against
    // 1.05 / 0.23 = 4.57), so this picks the direction with more room.
    const bool lightGround = luminance(background) > 0.18;
    auto result = color.toHsl();
    // 40 steps of 0.025 span the whole lightness range. On grounds of luminance between about 0.15
    // and 0.21 not even black or white reaches 5.2; the loop then ends at that extreme, still
    // above 4.5.
    for (int step = 0; step < 40 && contrast(result, background) < wantedContrast; ++step) {
        const double lightness = result.lightnessF() + (lightGround ? -0.025 : 0.025);
        // Hue and saturation stay, so a warning remains orange or red. The clamp keeps the
        // lightness within what `setHslF` accepts, and its default alpha makes an adjusted colour
        // opaque.
        result.setHslF(result.hslHueF(), result.hslSaturationF(), std::clamp(lightness, 0.0, 1.0));
    }
    return result.toRgb();
}

QColor background(const QWidget* widget) {
    // A translucent tint of the widget's own (a badge) over what is behind it.
    if (const auto tint = widget->property("tint").value<QColor>(); tint.isValid() && widget->parentWidget()) {
        // The parent may be tinted too, so its own result is worked out first and this tint laid
        // over it.
        const auto under = background(widget->parentWidget());
        const double a = tint.alphaF();
        return QColor::fromRgbF(float(under.redF() * (1 - a) + tint.redF() * a),
                                float(under.greenF() * (1 - a) + tint.greenF() * a),
                                float(under.blueF() * (1 - a) + tint.blueF() * a));
    }
    // The nearest marked widget wins, starting with the widget itself; one marked both ways counts
    // as a card. Tints of ancestors are not looked at here.
    for (auto* up = widget; up; up = up->parentWidget()) {
        if (up->property("card").toBool()) return up->palette().color(QPalette::Base);
        if (up->property("notice").toBool()) {
            const auto ground = up->palette().color(QPalette::Window);
            // About 12% orange over the notice's window colour: in the dark palette red goes from
            // 38 to 38 * 224/255 + 224 * 31/255, about 61.
            constexpr double tint = 31.0 / 255.0;
            return QColor::fromRgbF(float(ground.redF() * (1 - tint) + orange.redF() * tint),
                                    float(ground.greenF() * (1 - tint) + orange.greenF() * tint),
                                    float(ground.blueF() * (1 - tint) + orange.blueF() * tint));
        }
    }
    return widget->palette().color(QPalette::Window);
}

void applyAppearance(const QString& appearance) {
    // The desktop's own palette, as the platform gave it before any choice.
    static const QPalette desktop = QApplication::palette();
    // Both statics are filled on the first call, so that call has to come before anything else
    // changes the style or palette.
    static const QString desktopStyle = QApplication::style()->name();
    if (appearance == QStringLiteral("dark") || appearance == QStringLiteral("light")) {
        if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStringLiteral("Fusion"));
        // Fusion has to be in force by now, because the light palette is the standard one of the
        // current style.
        QApplication::setPalette(appearance == QStringLiteral("dark") ? darkPalette()
                                                                       : QApplication::style()->standardPalette());
    } else {
        // Any value other than "dark" and "light" ends here, not just "system".
        if (QApplication::style()->name() != desktopStyle) QApplication::setStyle(desktopStyle);
        QApplication::setPalette(desktop);
    }
    for (auto* window : QApplication::topLevelWidgets()) refreshColors(window);
}

void refreshColors(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // `findChildren` leaves out the root, which may carry a sheet or a colour itself.
    widgets.prepend(root);
    // Style sheets fix the palette colours they name when they are applied: they are
    // applied again first, so that the backgrounds below are the new ones.
    for (auto* widget : widgets) {
        const auto sheet = widget->styleSheet();
        if (sheet.isEmpty()) continue;
        widget->setStyleSheet(QString());
        widget->setStyleSheet(sheet);
    }
    for (auto* widget : widgets) {
        const auto color = widget->property(colorProperty).value<QColor>();
        if (!color.isValid()) continue;
        // Without this `setTextColor` would find the same colour stored and return before fitting
        // it to the new background.
        widget->setProperty(colorProperty, QVariant());
        setTextColor(widget, color);
    }
}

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
    // An unknown name gives a null icon, not an error.
    if (it == icons.end()) return {};
    return QIcon::fromTheme(QString::fromLatin1(it->second.theme),
                            QApplication::style()->standardIcon(it->second.fallback));
}

QFont caption(const QWidget* widget) {
    auto font = widget->font();
    // Works from the widget's current font, so using it twice on one widget shrinks twice: 10 pt,
    // 8.8 pt, then about 7.7 pt.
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
    // Zero or a negative size means caption size; the widget supplies only that size, never the
    // family.
    font.setPointSizeF(pointSize > 0 ? pointSize : caption(widget).pointSizeF());
    return font;
}

// Without a parent the caller owns the label until a layout or a parent widget takes it over.
QLabel* label(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

QLabel* note(const QString& text, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setWordWrap(true);
    result->setFont(caption(result));
    // Fitted to the background known now. A note made without a parent and put in a card later
    // keeps this shade until `refreshColors` runs.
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

// Only white space starts a new word: "RED BULLS" becomes "Red Bulls", but "new-york" becomes
// "New-york". A leading digit uses up the word start, so "2ND" becomes "2nd".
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
    // With the policy above, the width follows these 12 characters and not the entries.
    combo->setMinimumContentsLength(12);
    acceptAccessibleChoice(combo);
    return combo;
}

QComboBox* comboBox(QWidget* parent, const QString& objectName, QLabel* label) {
    // The name is copied now; changing the label's text later does not rename the list.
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
    // Setting even the same text would move the cursor to the end and drop the selection and undo
    // history while someone types.
    if (edit->text() != text) edit->setText(text);
}

void setShown(QWidget* widget, bool shown) {
    // `isHidden` is the widget's own setting; `isVisible` would also be false while just a parent
    // is hidden.
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

void setEnabled(QWidget* widget, bool enabled) {
    // WA_ForceDisabled is this widget's own setting, whatever its parents say.
    if (widget->testAttribute(Qt::WA_ForceDisabled) == enabled) widget->setEnabled(enabled);
}

void setTextColor(QWidget* widget, const QColor& color) {
    // Compares requested colours, so a changed background goes unnoticed here; `refreshColors` is
    // the way to fit the text again.
    if (widget->property(colorProperty).value<QColor>() == color) return;
    if (!color.isValid()) { // the palette's own text colour
        widget->setProperty(colorProperty, QVariant());
        // An empty palette drops every palette change made on this widget, not just the text
        // colour.
        widget->setPalette(QPalette());
        return;
    }
    widget->setProperty(colorProperty, color);
    const auto shown = readable(color, background(widget));
    auto palette = widget->palette();
    // Labels draw with WindowText and buttons with ButtonText. Both are set for all colour groups,
    // so the colour also holds while the widget is disabled.
    palette.setColor(QPalette::WindowText, shown);
    palette.setColor(QPalette::ButtonText, shown);
    widget->setPalette(palette);
}

void setStyleSheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

void setItems(QComboBox* combo, const Items& items, const QString& current) {
    // Keeps the combo box from reporting these updates as if the user had picked something.
    const QSignalBlocker blocker(combo);
    // Entry by entry, in place: clearing the list would delete every row a screen
    // reader may be reading, and the list changes with every scoreboard heard.
    for (int i = 0; i < items.size(); ++i) {
        const auto& [text, value] = items[i];
        // The count grows with each append, so `i` never passes it. Going from A, B, C to A, X
        // rewrites row 1, and the loop below removes C.
        if (i == combo->count()) {
            combo->addItem(text, value);
            continue;
        }
        if (combo->itemText(i) != text) combo->setItemText(i, text);
        if (combo->itemData(i).toString() != value) combo->setItemData(i, value);
    }
    while (combo->count() > items.size()) combo->removeItem(combo->count() - 1);
    // Looked up after the rows are final, since an edited row keeps its index but may hold another
    // value, and Qt selects the first row added to an empty list. An absent value gives -1, which
    // selects nothing.
    const int index = combo->findData(current);
    if (combo->currentIndex() != index) combo->setCurrentIndex(index);
}

void acceptAccessibleChoice(QComboBox* combo) {
    auto* view = combo->view();
    // Tied to the selection model the view has now; giving the list another model or view means
    // calling this again.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, combo, [combo, view] {
        // Looked at once the change is over: the mouse and the keys move the
        // current row together with the selection, an accessible action only selects.
        QTimer::singleShot(0, combo, [combo, view] {
            const auto selected = view->selectionModel()->selectedIndexes();
            // When the selected row is also the current one, the mouse or keys moved there and Qt
            // handles the choice itself. A closed list or several selected rows are no choice
            // either.
            if (!view->isVisible() || selected.size() != 1 || selected.first() == view->currentIndex()) return;
            const int row = selected.first().row();
            combo->hidePopup();
            combo->setCurrentIndex(row);
            // `setCurrentIndex` does not send the activation signals, which Qt reserves for
            // choices by the user, so both are sent by hand.
            emit combo->activated(row);
            emit combo->textActivated(combo->itemText(row));
        });
    });
}

} // namespace tg::style
