#pragma once

#include <QGroupBox>

#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tg {

class CompanionModel;

// The settings of the outputs, which are not touched during a game: text file
// paths, the recording, the video-sync delay, the stale policy, the OBS push,
// and Save Settings.
class OutputsPanel : public QGroupBox {
    Q_OBJECT

public:
    OutputsPanel(CompanionModel& model, QWidget* parent = nullptr);

    // The delay field takes whole milliseconds from 0 to 5000; empty reads as 0.
    static std::optional<int> parseDelay(const QString& text);
    static QString delayRefusal();

    // False while the delay field holds a text it refused.
    bool valid() const;

    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The delay field's text became valid or refused without the model changing.
    void validityChanged();

private:
    void refreshTap();

    CompanionModel& model_;
    QPushButton* useDocumentsButton_ = nullptr;
    QPushButton* chooseFolderButton_ = nullptr;
    QCheckBox* textToggle_ = nullptr;
    QCheckBox* jsonToggle_ = nullptr;
    QCheckBox* gameLogToggle_ = nullptr;
    std::array<QWidget*, 5> pathRows_{};
    std::array<QLineEdit*, 5> pathFields_{};
    QWidget* formatRow_ = nullptr;
    QComboBox* formatPicker_ = nullptr;
    QWidget* recordingRow_ = nullptr;
    QLineEdit* recordingField_ = nullptr;
    QWidget* delayRow_ = nullptr;
    QLineEdit* delayField_ = nullptr;
    QComboBox* frameRatePicker_ = nullptr;
    QPushButton* tapButton_ = nullptr;
    QWidget* tapRow_ = nullptr;
    QPushButton* acceptTapButton_ = nullptr;
    QPushButton* cancelTapButton_ = nullptr;
    QLabel* tapStatus_ = nullptr;
    QLabel* delayMessage_ = nullptr;
    QWidget* staleRow_ = nullptr;
    QComboBox* policyPicker_ = nullptr;
    QDoubleSpinBox* staleStepper_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace tg
