#pragma once

#include <QKeySequence>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;
class QPushButton;

namespace tg {

class CompanionModel;
class FieldCard;

// The five published values, each with what is on air when a video-sync delay
// holds the outputs back, and Start/Stop Writing with the reason it is disabled.
class ValueCardsPanel : public QWidget {
    Q_OBJECT

public:
    // `settingsValid` says whether the settings as typed can be sent (a delay
    // field holding a refused text cannot).
    ValueCardsPanel(CompanionModel& model, std::function<bool()> settingsValid, QWidget* parent = nullptr);

    // Why Start Writing cannot be pressed now; empty when it can (or while writing).
    static QString writeBlockedReason(const CompanionModel& model, bool settingsValid);
    // Start/Stop Writing from the keyboard; its tooltip names it.
    static QKeySequence writeShortcut();
    // The outputs that are on, in words: "the text files and OBS".
    static QString outputList(const CompanionModel& model);

    void refresh();

private:
    CompanionModel& model_;
    std::function<bool()> settingsValid_;
    std::array<FieldCard*, 5> cards_{};
    QPushButton* writeButton_ = nullptr;
    QLabel* writeCaption_ = nullptr;
};

} // namespace tg
