#pragma once

#include <QGroupBox>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace tg {

class CompanionModel;
class SegmentedPicker;

// The "Linkfob" box: which input feeds the engine, the receiver's connection or
// the saved capture's replay controls, and the input's state. The raw capture
// path is a setting rather than an on-air control, so it is a widget of its own
// (`makeCaptureSettings`) that the page places with the other settings.
class InputPanel : public QGroupBox {
    Q_OBJECT

public:
    InputPanel(CompanionModel& model, QWidget* parent = nullptr);

    // Builds the raw capture row once, in `parent`; the panel keeps it up to date.
    QWidget* makeCaptureSettings(QWidget* parent);
    std::optional<double> scrubPosition() const { return scrubPosition_; }

    void refresh();

    // Replay slider units are milliseconds; a key moves it by these.
    static constexpr int arrowStepMS = 1000;
    static constexpr int pageStepMS = 10000;

private:
    QWidget* buildReceiverPage();
    QWidget* buildReplayPage();
    void refreshReceiver();
    void refreshReplay();
    double shownReplayPosition() const;
    void endScrub();

    CompanionModel& model_;
    std::optional<double> scrubPosition_;

    SegmentedPicker* inputPicker_ = nullptr;
    QLabel* replayBadge_ = nullptr;
    QLabel* radio_ = nullptr;

    QWidget* receiverPage_ = nullptr;
    QComboBox* connectionPicker_ = nullptr;
    QWidget* usbControls_ = nullptr;
    QComboBox* usbPicker_ = nullptr;
    QWidget* bluetoothControls_ = nullptr;
    QComboBox* bluetoothPicker_ = nullptr;
    QPushButton* findButton_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QLabel* bluetoothStatus_ = nullptr;
    QLabel* receiverName_ = nullptr;

    QWidget* captureRow_ = nullptr;
    QLineEdit* captureField_ = nullptr;
    QCheckBox* autoReconnect_ = nullptr;
    QSpinBox* giveUp_ = nullptr;

    QWidget* replayPage_ = nullptr;
    QLabel* replayFile_ = nullptr;
    QPushButton* openCaptureButton_ = nullptr;
    QComboBox* speedPicker_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QWidget* replayTransport_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QSlider* replaySlider_ = nullptr;
    QLabel* replayTimeLabel_ = nullptr;
};

} // namespace tg
