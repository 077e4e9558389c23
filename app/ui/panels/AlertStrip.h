#pragma once

#include <QFrame>

#include <QStringList>

#include <optional>

class QLabel;
class QPushButton;

namespace tg {

class CompanionModel;

// The red strip at the top of the window: the current error, a lost receiver or
// stopped writing, with the file, folder or device involved. It stays until the
// cause is gone or the operator dismisses it; a new alert shows again.
class AlertStrip : public QFrame {
public:
    struct Alert {
        QString title;
        QString detail;
        bool operator==(const Alert&) const = default;
    };

    AlertStrip(CompanionModel& model, QWidget* parent = nullptr);

    // What the strip shows for the model, dismissed or not.
    static std::optional<Alert> alertFor(const CompanionModel& model);
    // Good news shown in green when there is no alert: a receiver that came back.
    static std::optional<Alert> noticeFor(const CompanionModel& model);
    // The two conditions the header repeats loudly; one rule for both places.
    static bool inputLost(const CompanionModel& model);
    static bool writingStopped(const QString& error);
    // The receiver being used, as the operator knows it.
    static QString deviceName(const CompanionModel& model);

    void refresh();
    // The alerts shown so far, oldest first, each with the time it appeared.
    const QStringList& history() const { return history_; }

private:
    static std::optional<Alert> globalAlertFor(const CompanionModel& model);
    QString fitted(const QString& detail) const;

    CompanionModel& model_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* dismiss_;
    QPushButton* historyButton_;
    std::optional<Alert> dismissed_;
    std::optional<Alert> shown_; // what the strip says now, alert or notice
    std::optional<Alert> lastRecorded_;
    QStringList history_;
};

} // namespace tg
