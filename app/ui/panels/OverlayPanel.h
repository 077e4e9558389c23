#pragma once

#include <QWidget>

#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tg {

class CompanionModel;
class OverlayModel;

// The browser overlay and data feed in the Outputs area: the switch, the port, the
// option that lets other computers in (with the access token, shown here and
// renewable), the overlay's address ready to copy, the status line, and the two
// team names the overlay shows.
class OverlayPanel : public QWidget {
    Q_OBJECT

public:
    OverlayPanel(CompanionModel& companion, QWidget* parent = nullptr);

private:
    void refresh();

    CompanionModel& companion_;
    OverlayModel& overlay_;
    QCheckBox* toggle_;
    QLabel* status_;
    QSpinBox* port_;
    QCheckBox* allowLan_;
    QLineEdit* url_;
    QPushButton* copy_;
    QLabel* token_;
    QPushButton* renew_;
    std::map<std::string, QLineEdit*> teamNames_;
};

} // namespace tg
