#pragma once

#include <QMainWindow>
#include <QSize>

class QMessageBox;

namespace tg {

class CompanionModel;
class CompanionView;

// The one window: the page, the menus and the About panel. When the operator
// closes it or chooses Quit while writing, it asks first; a quit that comes from
// the session (logout, a termination signal) goes ahead, since nobody is there
// to answer and the outputs are still finished.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(CompanionModel& model, QWidget* parent = nullptr);

    // Fits a 1366 x 768 laptop screen with its panel and the window frame.
    static constexpr QSize defaultWindowSize{1340, 680};
    static constexpr QSize smallestWindowSize{1000, 560};

    // Both Help entries open this same panel.
    void showAbout();
    QMessageBox* aboutPanel() const { return about_; }
    CompanionView* view() const { return view_; }

    // The About panel's credits: six paragraphs with one empty line between them.
    static QString aboutCredits();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CompanionModel& model_;
    CompanionView* view_;
    bool quitConfirmed_ = false;
    bool operatorQuit_ = false; // the Quit entry is being carried out
    QMessageBox* about_ = nullptr;
};

} // namespace tg
