/*
 * Shows a row of checkable buttons of which at most one is chosen. A button's id in the group is
 * its index in options_, which pairs the label with the value, so buttons and options must be
 * replaced together. Clicks emit picked, whereas setCurrent only moves the check mark, since
 * idClicked does not fire for setChecked.
 */
#include "app/ui/SegmentedPicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace tg {

SegmentedPicker::SegmentedPicker(QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    // The chosen segment must stand out even while the picker is disabled.
    setStyleSheet(QStringLiteral("QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); "
                                 "border: 1px solid palette(highlight); padding: 4px 10px; }"));
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id >= 0 && id < options_.size()) emit picked(options_[id].second);
    });
}

void SegmentedPicker::setOptions(const Options& options) {
    if (options == options_) return;
    // Read before the rebuild, because current() needs the old buttons and options_.
    const auto current = this->current();
    for (auto* button : group_->buttons()) {
        group_->removeButton(button);
        delete button;
    }
    options_ = options;
    for (int i = 0; i < options_.size(); ++i) {
        auto* button = new QPushButton(options_[i].first, this);
        button->setCheckable(true);
        button->setProperty("value", options_[i].second);
        group_->addButton(button, i);
        row_->addWidget(button, 1);
    }
    setCurrent(current);
}

// A value that matches no option leaves every button unchecked, and current() then returns an
// empty string.
void SegmentedPicker::setCurrent(const QString& value) {
    if (value == current() && group_->checkedButton()) return;
    // An exclusive group refuses to uncheck its last button, so lift it for a moment.
    group_->setExclusive(false);
    for (int i = 0; i < options_.size(); ++i) {
        auto* button = group_->button(i);
        const bool on = options_[i].second == value;
        if (button->isChecked() != on) button->setChecked(on);
    }
    group_->setExclusive(true);
}

QString SegmentedPicker::current() const {
    const int id = group_->checkedId();
    return id >= 0 && id < options_.size() ? options_[id].second : QString();
}

// Goes through click(), so picked is emitted as for a user's click, even if the segment is already
// chosen; a disabled button ignores it.
void SegmentedPicker::pick(const QString& value) {
    for (int i = 0; i < options_.size(); ++i)
        if (options_[i].second == value) group_->button(i)->click();
}

} // namespace tg
