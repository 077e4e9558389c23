#pragma once

#include <QList>
#include <QWidget>

#include <utility>

class QButtonGroup;
class QHBoxLayout;

namespace tg {

// A row of exclusive buttons, one per option: the platform-neutral form of a
// segmented control. `picked` reports only the user's choices.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    using Options = QList<std::pair<QString, QString>>; // shown text, value

    explicit SegmentedPicker(QWidget* parent = nullptr);

    void setOptions(const Options& options); // rebuilds only when they differ
    void setCurrent(const QString& value);   // none checked when absent
    QString current() const;
    const Options& options() const { return options_; }
    // Acts as a click of the option with this value.
    void pick(const QString& value);

signals:
    void picked(const QString& value);

private:
    QButtonGroup* group_;
    QHBoxLayout* row_;
    Options options_;
};

} // namespace tg
