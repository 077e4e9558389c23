#pragma once

#include <QWidget>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tg {

class CompanionModel;
class ObsModel;

// The OBS push in the Outputs box: the switch, the obs-websocket address and
// password, the five OBS input names, the connection status and the button that
// makes the missing text sources, and the cues a goal sends to OBS (both off by
// default). The password field never shows the password.
class ObsPanel : public QWidget {
    Q_OBJECT

public:
    ObsPanel(CompanionModel& companion, QWidget* parent = nullptr);

private:
    void refresh();
    // The open output's push: the panel follows the output opened in the window.
    ObsModel& obs() const;

    CompanionModel& companion_;
    QCheckBox* toggle_;
    QLabel* status_;
    QLineEdit* url_;
    QLineEdit* password_;
    QLabel* passwordNote_;
    std::array<QLineEdit*, 5> inputs_{};
    QPushButton* create_;
    QCheckBox* replayOnGoal_;
    QCheckBox* chapterOnGoal_;
};

} // namespace tg
