#include "app/ui/shell/MainWindow.h"

#include "app/ui/widgets/AppIcon.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/widgets/OnAirGuard.h"

#include "TallyglassVersion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>

namespace tg {

MainWindow::MainWindow(CompanionModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), view_(new CompanionView(model)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tallyglass"));
    setWindowIcon(applicationIcon());
    setMinimumSize(smallestWindowSize);
    resize(defaultWindowSize);
    setCentralWidget(view_);

    auto* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Through close(), so that quitting while writing asks first.
    auto* quit = file->addAction(QStringLiteral("Quit Tallyglass"), this, [this] {
        operatorQuit_ = true;
        close();
        operatorQuit_ = false;
    });
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    auto* help = menuBar()->addMenu(QStringLiteral("&Help"));
    auto* about = help->addAction(QStringLiteral("About Tallyglass"), this, &MainWindow::showAbout);
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    auto* helpEntry = help->addAction(QStringLiteral("Tallyglass Help"), this, &MainWindow::showAbout);
    helpEntry->setObjectName(QStringLiteral("helpAction"));
    helpEntry->setShortcut(QKeySequence::HelpContents);
}

QString MainWindow::aboutCredits() {
    return QStringList{
        QStringLiteral("by Quorvane"),
        QStringLiteral("Live scoreboard data for OBS and beyond."),
        QStringLiteral("Tallyglass connects to your Linkfob and delivers live scoreboard information from compatible "
                       "wireless pool scoreboards to OBS and other supported applications."),
        QStringLiteral("Syncwell synchronizes scoreboard data. Linkfob captures compatible wireless transmissions. "
                       "Tallyglass publishes that data for OBS; Quorvane Live uses Syncwell in the iPhone "
                       "broadcasting app."),
        QStringLiteral("Syncwell requires a Linkfob and a compatible Colorado Time Systems wireless scoreboard. "
                       "Supported formats have been validated with captured water polo scoreboard data; other models "
                       "and installations require verification."),
        QStringLiteral("To get started: connect Linkfob by Bluetooth or USB, select the pool scoreboard, then enable "
                       "text or JSON output and click Start Writing. Bluetooth supports one host at a time; disconnect "
                       "Quorvane Live before connecting this app."),
    }
        .join(QStringLiteral("\n\n"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close button is spontaneous; a quit of the whole
    // application closes its windows without being so.
    const bool byOperator = event->spontaneous() || operatorQuit_;
    if (!model_.writing() || quitConfirmed_ || !byOperator) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (findChild<QMessageBox*>(QStringLiteral("confirmQuit"))) return; // already asking
    onair::confirm(this, QStringLiteral("confirmQuit"), QStringLiteral("Stop writing and quit?"),
                   QStringLiteral("Stop Writing and Quit"), [this] {
                       // Quitting shuts the service down, which blanks the outputs and
                       // finishes the capture and the recording.
                       quitConfirmed_ = true;
                       close();
                   });
}

void MainWindow::showAbout() {
    if (!about_) {
        // Not modal: states keep arriving and the window keeps working while it is open.
        about_ = new QMessageBox(this);
        about_->setObjectName(QStringLiteral("aboutPanel"));
        about_->setWindowTitle(QStringLiteral("About Tallyglass"));
        about_->setIconPixmap(applicationIcon().pixmap(64, 64));
        about_->setTextFormat(Qt::PlainText);
        about_->setText(QStringLiteral("Tallyglass\nVersion %1").arg(QLatin1String(version)));
        about_->setInformativeText(aboutCredits());
        about_->setStandardButtons(QMessageBox::Ok);
        about_->setWindowModality(Qt::NonModal);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

} // namespace tg
