#pragma once

#include <QMainWindow>

class QMessageBox;

namespace tg {

class CompanionModel;
class CompanionView;

// The one window: the page in a vertical scroll view, the menus and the About panel.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(CompanionModel& model, QWidget* parent = nullptr);

    // Both Help entries open this same panel.
    void showAbout();
    QMessageBox* aboutPanel() const { return about_; }
    CompanionView* view() const { return view_; }

    // The About panel's credits: six paragraphs with one empty line between them.
    static QString aboutCredits();

private:
    CompanionView* view_;
    QMessageBox* about_ = nullptr;
};

} // namespace tg
