#pragma once

#include <QWidget>

class QLabel;
class QListWidget;

namespace tg {

class CompanionModel;

// The open output's game log, compact below the values: the score by period and its
// writing session's latest events, newest first, in one band beside its title. It
// takes only the height that the
// on-air essentials leave, so it never pushes them out of view: the list shows as
// many rows as fit (up to `mostRows`) and hides when not one does. It only shows;
// nothing here changes what is on air.
class GameLogPanel : public QWidget {
    Q_OBJECT

public:
    explicit GameLogPanel(CompanionModel& model, QWidget* parent = nullptr);

    static constexpr int mostRows = 8;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Sizes the list to the whole rows that the panel's height holds.
    void fit();
    int rowHeight() const;

    CompanionModel& model_;
    QLabel* periods_;
    QWidget* header_;
    QListWidget* events_;
};

} // namespace tg
