#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tg::onair {

// The wheel never changes a drop-down list, spin box or slider under the pointer
// unless it has the keyboard focus: over one that has not, it scrolls the page.
// Applies to every such control below `root` that exists when it is called.
void guardWheel(QWidget* root);

// Asks `question` in a box over `parent` and returns at once; `onYes` runs only
// when the operator presses the `yes` button. Cancel is the default, so a stray
// Return changes nothing. The box is found by `objectName`.
void confirm(QWidget* parent, const QString& objectName, const QString& question, const QString& yes,
             std::function<void()> onYes);

} // namespace tg::onair
