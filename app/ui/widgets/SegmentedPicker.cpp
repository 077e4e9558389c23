/*
 * Shows a list of options as a row of checkable buttons in one exclusive group. A button's group
 * id is its index in both buttons_ and options_, and that index links a click to the value it
 * reports. setOptions reuses buttons and only adds to buttons_, so after a shorter list the extra
 * ones stay hidden at the end. A click, pick or an accessible action goes through the group's
 * idClicked to `picked`; setCurrent changes the checks without a click. An accessibility factory
 * presents the buttons as radio buttons.
 */
#include "app/ui/widgets/SegmentedPicker.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHBoxLayout>

namespace tg {

namespace {

// A segment as assistive technology sees it: a radio button named by its text
// whose press and toggle actions click it.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(SegmentButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override {
        // A name set on the button wins. Otherwise the text serves without its mnemonic marks:
        // "&Home" is read as "Home".
        if (t == QAccessible::Name && button()->accessibleName().isEmpty()) {
            auto text = button()->text();
            return text.remove(QLatin1Char('&'));
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        auto s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (action == pressAction() || action == toggleAction()) {
            // A client may send an action it learned before the button was disabled or hidden, so
            // both are tested again here.
            if (button()->isEnabled() && button()->isVisible()) button()->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object) {
    // Matches the meta-object's class name, which is why SegmentButton needs Q_OBJECT although it
    // adds nothing else. Null leaves other classes to Qt's own factories.
    if (className == QLatin1String("tg::SegmentButton"))
        return new SegmentAccessible(static_cast<SegmentButton*>(object));
    if (className == QLatin1String("tg::SegmentedPicker"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    return nullptr;
}

} // namespace

SegmentedPicker::SegmentedPicker(QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)), row_(new QHBoxLayout(this)) {
    // The static runs once per process, however many pickers there are, and before the first
    // button exists.
    [[maybe_unused]] static const bool accessible = [] {
        QAccessible::installFactory(accessibleFor);
        return true;
    }();
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // The chosen segment must stand out even while the picker is disabled.
    setStyleSheet(QStringLiteral("QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); "
                                 "border: 1px solid palette(highlight); padding: 4px 10px; }"));
    group_->setExclusive(true);
    // Clicks only: the mouse, the space bar and the accessible actions click; setCurrent does not.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        // A hidden extra button keeps its id, which can lie past the end of a shortened list.
        if (id >= 0 && id < options_.size()) emit picked(options_[id].second);
    });
}

void SegmentedPicker::setOptions(const Options& options) {
    if (options == options_) return;
    // Read before options_ changes, because current() looks the value up there. The choice follows
    // its value, not its position: with b checked in a, b, c, the new list b, c checks index 0. If
    // the value is gone, nothing is checked.
    const auto current = this->current();
    options_ = options;
    // In place: a screen reader may be holding any of these buttons right now.
    for (int i = 0; i < options_.size(); ++i) {
        // buttons_ holds at least i entries here, so one new button per step is enough and its id
        // equals its index.
        if (i == buttons_.size()) {
            auto* button = new SegmentButton(this);
            button->setCheckable(true);
            group_->addButton(button, i);
            row_->addWidget(button, 1);
            buttons_.append(button);
        }
        auto* button = buttons_[i];
        if (button->text() != options_[i].first) button->setText(options_[i].first);
        button->setProperty("value", options_[i].second);
        // isHidden, not isVisible: the latter is also false while the picker itself has not been
        // shown yet.
        if (button->isHidden()) button->show();
    }
    for (int i = int(options_.size()); i < buttons_.size(); ++i) buttons_[i]->hide();
    setCurrent(current);
}

void SegmentedPicker::setCurrent(const QString& value) {
    // An exclusive group refuses to uncheck its last button, so lift it for a moment.
    group_->setExclusive(false);
    // Runs over the hidden buttons too, so that none of them stays checked. Values should be
    // distinct, as each option that matches is checked.
    for (int i = 0; i < buttons_.size(); ++i) {
        const bool on = i < options_.size() && options_[i].second == value;
        if (buttons_[i]->isChecked() != on) buttons_[i]->setChecked(on);
    }
    group_->setExclusive(true);
}

QString SegmentedPicker::current() const {
    // The id is -1 when nothing is checked, which gives an empty string.
    const int id = group_->checkedId();
    return id >= 0 && id < options_.size() ? options_[id].second : QString();
}

void SegmentedPicker::pick(const QString& value) {
    for (int i = 0; i < options_.size(); ++i)
        if (options_[i].second == value) buttons_[i]->click();
}

QAbstractButton* SegmentedPicker::button(int index) const {
    // Bounded by options_ rather than buttons_, so a hidden extra button is not handed out.
    return index >= 0 && index < options_.size() ? buttons_[index] : nullptr;
}

} // namespace tg
