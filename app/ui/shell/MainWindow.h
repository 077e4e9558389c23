#pragma once

#include <QMainWindow>
#include <QSize>

class QDialog;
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

    // Fits a 1280 x 720 screen (a 1920 x 1080 panel at 150 %) with a desktop panel
    // and the window frame.
    static constexpr QSize defaultWindowSize{1260, 640};
    static constexpr QSize smallestWindowSize{960, 560};

    void showAbout();
    QMessageBox* aboutPanel() const { return about_; }
    // Help (F1): the steps of a first game, built in.
    void showGettingStarted();
    QDialog* gettingStartedPanel() const { return gettingStarted_; }
    static QString gettingStartedText();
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
    QDialog* gettingStarted_ = nullptr;
};

} // namespace tg
