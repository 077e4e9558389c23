#pragma once

#include <QGroupBox>

class QComboBox;
class QLabel;
class QPushButton;

namespace tg {

class CompanionModel;
class NoticeBox;
class SegmentedPicker;

// The scoreboards on the air: reception diagnostics, the notice, the picker of
// the scoreboard being filmed with its state, and the home team. While writing,
// a new scoreboard or home team goes on air only after the operator confirms it.
class ScoreboardPanel : public QGroupBox {
    Q_OBJECT

public:
    ScoreboardPanel(CompanionModel& model, QWidget* parent = nullptr);

    void refresh();

    // The notices that take the window's reserved notice place, and the last-packet
    // line for the footer: the view places them, the panel keeps them up to date.
    NoticeBox* notice() const { return notice_; }
    QWidget* diagnostics() const { return diagnostics_; }
    QLabel* lastPacket() const { return lastPacket_; }
    // Whether the reception notice has something to say now.
    bool diagnosticsWanted() const;

private:
    void pickScoreboard(const QString& id);
    void pickHomeTeam(const QString& team);
    // Asks the operator's name for the selected scoreboard; it never changes what is on air.
    void askBoardName();

    CompanionModel& model_;
    QLabel* multipleScoreboards_ = nullptr;
    QWidget* diagnostics_ = nullptr;
    NoticeBox* diagnosticsNotice_ = nullptr;
    QLabel* lastPacket_ = nullptr;
    NoticeBox* notice_ = nullptr;
    QWidget* candidateOutline_ = nullptr;
    QComboBox* candidatePicker_ = nullptr;
    QLabel* candidateStatus_ = nullptr;
    QLabel* savedSelection_ = nullptr;
    QLabel* rssi_ = nullptr;
    SegmentedPicker* homeTeamPicker_ = nullptr;
    QLabel* homeTeamCaption_ = nullptr;
    QLabel* savedAutomatically_ = nullptr;
    QPushButton* nameBoard_ = nullptr;
    QLabel* hint_ = nullptr; // how to choose, until a scoreboard is chosen
};

} // namespace tg
