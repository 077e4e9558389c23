#pragma once

#include <QFrame>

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
    // The two conditions the header repeats loudly; one rule for both places.
    static bool inputLost(const CompanionModel& model);
    static bool writingStopped(const QString& error);
    // The receiver being used, as the operator knows it.
    static QString deviceName(const CompanionModel& model);

    void refresh();

private:
    QString fitted(const QString& detail) const;

    CompanionModel& model_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* dismiss_;
    std::optional<Alert> dismissed_;
};

} // namespace tg
