#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tg {

class CompanionModel;
class Sparkline;
struct ClockCandidate;
struct OutputSummary;

// One output at a glance: its name and scoreboard, writing or not, the clock and
// scores it has on air (or the scoreboard's, while not writing), stale or healthy,
// and its scoreboard's link over the last minute. Pressing it (click, Space or
// Enter) opens that output in full, which changes nothing on air; the wheel does nothing.
class OutputTile : public QAbstractButton {
public:
    explicit OutputTile(QWidget* parent = nullptr);

    void showOutput(const OutputSummary& output, const ClockCandidate* board, bool open);

    // The words the tile and a screen reader give for an output.
    static QString valuesText(const OutputSummary& output);
    static QString healthText(const OutputSummary& output, const ClockCandidate* board);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QLabel* name_;
    QLabel* board_;
    QLabel* writing_;
    QLabel* values_;
    QLabel* source_; // "on air" or "live"
    QLabel* health_;
    Sparkline* link_;
    QLabel* heard_;
};

// The outputs, one tile each, near the top of the window; shown only with two or
// more. Beside them: Add Output, and Rename and Remove for the open one.
class OutputStrip : public QWidget {
public:
    OutputStrip(CompanionModel& model, QWidget* parent = nullptr);

    void refresh();
    // Asked from the buttons here and from the window's menu.
    void askRename();
    void askRemove();
    // Whether the open output may be removed now: not while it writes, not the last one.
    static bool canRemove(const CompanionModel& model);

private:
    CompanionModel& model_;
    QList<OutputTile*> tiles_;
    QWidget* tileRow_;
    QPushButton* add_;
};

} // namespace tg
