#pragma once

#include "app/files/OutputFiles.h"

#include <QWidget>

#include <optional>

class QDialog;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tg {

class AlertStrip;
class CompanionModel;
class InputPanel;
class OutputStrip;
class OutputsPanel;
class ScoreboardPanel;
class SegmentedPicker;
class SymbolLabel;
class ValueCardsPanel;

// The application's only page, laid out for a 1280 x 720 laptop: the header, a
// notice place of fixed height (the alert, or else the notice of the moment),
// the input and the scoreboard side by side, the five values and Start/Stop
// Writing. Nothing on air moves when a notice comes or goes. The settings that
// are not touched during a game (paths, recording, delay, stale policy, OBS,
// overlay, style) are in the Settings window. Every text and every enabled state
// is computed from the model.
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

    std::optional<double> scrubPosition() const;

    // The settings window (not modal; the page keeps working while it is open).
    QDialog* settingsWindow() const { return settingsWindow_; }
    OutputStrip* outputStrip() const { return strip_; }
    void showSettings();

private:
    QLayout* buildHeader();
    QWidget* buildNoticePlace();
    QDialog* buildSettingsWindow();
    QWidget* buildFooter();
    void refreshNoticePlace();
    void refresh();
    void refreshHeader();

    CompanionModel& model_;
    AlertStrip* alerts_ = nullptr;
    SymbolLabel* badge_ = nullptr;
    QLabel* intro_ = nullptr;
    InputPanel* input_ = nullptr;
    ScoreboardPanel* scoreboard_ = nullptr;
    ValueCardsPanel* cards_ = nullptr;
    OutputsPanel* outputs_ = nullptr;
    OutputStrip* strip_ = nullptr;
    QWidget* settingsPage_ = nullptr;
    QDialog* settingsWindow_ = nullptr;
    QWidget* noticePlace_ = nullptr;
    SegmentedPicker* appearancePicker_ = nullptr;
    QString appliedAppearance_;
    QLabel* message_ = nullptr;
    QLabel* packets_ = nullptr;
    QPushButton* showCaptureButton_ = nullptr;
};

} // namespace tg
