#pragma once

#include <QList>
#include <QPushButton>
#include <QWidget>

#include <utility>

class QButtonGroup;
class QHBoxLayout;

namespace tg {

// One option of a SegmentedPicker. A screen reader hears it as a radio button,
// and its accessible press and toggle are both a click, so they choose it as a
// mouse click would.
class SegmentButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};

// A row of exclusive buttons, one per option: the platform-neutral form of a
// segmented control, heard as a named group of radio buttons. `picked` reports
// each choice of the user (click, keyboard or accessibility action) once, and
// never a change made by setCurrent or setOptions.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    using Options = QList<std::pair<QString, QString>>; // shown text, value

    explicit SegmentedPicker(QWidget* parent = nullptr);

    // Updates the buttons in place: each stays the same widget while the options
    // change, and one that is no longer needed is hidden, never deleted.
    void setOptions(const Options& options);
    void setCurrent(const QString& value); // none checked when absent
    QString current() const;
    const Options& options() const { return options_; }
    // Acts as a click of the option with this value.
    void pick(const QString& value);
    // The button of option `index`; null past the options.
    QAbstractButton* button(int index) const;

signals:
    void picked(const QString& value);

private:
    QButtonGroup* group_;
    QHBoxLayout* row_;
    QList<SegmentButton*> buttons_;
    Options options_;
};

} // namespace tg
