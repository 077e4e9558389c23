#pragma once

#include "app/engine/OutputFiles.h"

#include <QWidget>

#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace tg {

class CompanionModel;
class FieldCard;
class NoticeBox;
class SegmentedPicker;
class SymbolLabel;

// The application's only page: receiver or replay controls, the scoreboards on
// the air, the five live values and the output settings. Every text and every
// enabled state is computed from the model; the only state of its own is the
// replay slider's position while it is dragged.
class CompanionView : public QWidget {
    Q_OBJECT

public:
    explicit CompanionView(CompanionModel& model, QWidget* parent = nullptr);

    // Whether "Start Writing" may be offered for what the model shows.
    static bool canWrite(const CompanionModel& model);
    static QString outputWarningMessage(const QString& mode);
    static QString fieldStatus(const CompanionModel& model, const OutputField& field);
    // h:mm:ss of whole seconds; negative times read as zero.
    static QString replayTime(double seconds);
    // The radio line as shown: a receiver that is not there reads "Linkfob Not Connected".
    static QString radioText(const QString& radio);

    std::optional<double> scrubPosition() const { return scrubPosition_; }

private:
    QLayout* buildHeader();
    QGroupBox* buildLinkfobBox();
    QWidget* buildReceiverPage();
    QWidget* buildReplayPage();
    QWidget* buildCandidates();
    QLayout* buildFieldCards();
    QGroupBox* buildOutputsBox();
    QWidget* buildFooter();

    void refresh();
    void refreshHeader();
    void refreshSource();
    void refreshReceiver();
    void refreshReplay();
    void refreshCandidates();
    void refreshFields();
    void refreshOutputs();

    double shownReplayPosition() const;
    void endScrub();

    CompanionModel& model_;
    std::optional<double> scrubPosition_;

    SymbolLabel* badge_ = nullptr;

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
    QLabel* bluetoothNote_ = nullptr;
    QLabel* receiverName_ = nullptr;
    QWidget* captureRow_ = nullptr;
    QLineEdit* captureField_ = nullptr;

    QWidget* replayPage_ = nullptr;
    QLabel* replayFile_ = nullptr;
    QPushButton* openCaptureButton_ = nullptr;
    QComboBox* speedPicker_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QWidget* replayTransport_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QSlider* replaySlider_ = nullptr;
    QLabel* replayTimeLabel_ = nullptr;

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

    std::array<FieldCard*, 5> cards_{};

    QPushButton* useDocumentsButton_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    QCheckBox* textToggle_ = nullptr;
    QCheckBox* jsonToggle_ = nullptr;
    std::array<QWidget*, 5> pathRows_{};
    std::array<QLineEdit*, 5> pathFields_{};
    QWidget* formatRow_ = nullptr;
    QComboBox* formatPicker_ = nullptr;
    QWidget* recordingRow_ = nullptr;
    QLineEdit* recordingField_ = nullptr;
    QWidget* delayRow_ = nullptr;
    QLineEdit* delayField_ = nullptr;
    QWidget* staleRow_ = nullptr;
    QComboBox* policyPicker_ = nullptr;
    QDoubleSpinBox* staleStepper_ = nullptr;
    QPushButton* writeButton_ = nullptr;
    QLabel* writeCaption_ = nullptr;

    SymbolLabel* errorLine_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* packets_ = nullptr;
    QPushButton* showCaptureButton_ = nullptr;
};

} // namespace tg
