#pragma once

#include "app/files/OutputFiles.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tg {

class AlertStrip;
class CompanionModel;
class InputPanel;
class OutputsPanel;
class ScoreboardPanel;
class SymbolLabel;
class ValueCardsPanel;

// The application's only page. The alert strip and the header run across the
// top; below them the on-air column (input, scoreboard, the five values and
// Start/Stop Writing) fits a laptop screen without scrolling, and the settings
// that are not touched during a game scroll in a pane of their own. Every text
// and every enabled state is computed from the model.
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

private:
    QLayout* buildHeader();
    QWidget* buildFooter();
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
    QWidget* settingsPage_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* packets_ = nullptr;
    QPushButton* showCaptureButton_ = nullptr;
};

} // namespace tg
