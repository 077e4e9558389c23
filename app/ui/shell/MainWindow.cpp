/*
 * Builds the main window around the companion view, fills its menus and decides whether a request
 * to close goes ahead. Menu entries call the view, the model or the window's own panels, and Quit
 * takes the same route as the close button, through closeEvent. There two flags and the event's
 * origin separate an operator's request, which is held back for a question while writing, from a
 * session's quit, which passes. The help and About panels are built on first use and then kept.
 */
#include "app/ui/shell/MainWindow.h"

#include "app/ui/widgets/AppIcon.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/panels/OutputStrip.h"
#include "app/ui/panels/ValueCardsPanel.h"
#include "app/ui/widgets/OnAirGuard.h"

#include "TallyglassVersion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace tg {

// Keeps a reference to the model, so the model must outlive the window. ApplicationShell ensures
// this by declaring the model first, which destroys the window first.
MainWindow::MainWindow(CompanionModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), view_(new CompanionView(model)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tallyglass"));
    setWindowIcon(applicationIcon());
    setMinimumSize(smallestWindowSize);
    resize(defaultWindowSize);
    // The view is created without a parent; this call hands its ownership to the window.
    setCentralWidget(view_);

    auto* file = menuBar()->addMenu(QStringLiteral("&File"));
    auto* settings = file->addAction(QStringLiteral("Settings…"), view_, &CompanionView::showSettings);
    settings->setObjectName(QStringLiteral("settingsAction"));
    // The standard Preferences key has no binding on some platforms, so Ctrl+comma is given as
    // well. The help text names Ctrl+comma, so change both together.
    settings->setShortcuts({QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)});
    // The role matters where the platform has an application menu, as on macOS: Qt moves the entry
    // there.
    settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    // Through close(), so that quitting while writing asks first.
    auto* quit = file->addAction(QStringLiteral("Quit Tallyglass"), this, [this] {
        // close() delivers closeEvent before it returns, so the flag is up just while that event
        // is judged. Without it, a close made by the program would look like a session's quit and
        // skip the question.
        operatorQuit_ = true;
        close();
        operatorQuit_ = false;
    });
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    // Several pools at once: each output publishes one scoreboard on its own.
    auto* outputs = menuBar()->addMenu(QStringLiteral("&Outputs"));
    auto* add = outputs->addAction(QStringLiteral("Add Output"), &model, &CompanionModel::addOutput);
    add->setObjectName(QStringLiteral("addOutputAction"));
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    auto* rename = outputs->addAction(QStringLiteral("Rename Open Output…"), this,
                                      [this] { view_->outputStrip()->askRename(); });
    rename->setObjectName(QStringLiteral("renameOutputMenuAction"));
    auto* remove = outputs->addAction(QStringLiteral("Remove Open Output…"), this,
                                      [this] { view_->outputStrip()->askRemove(); });
    remove->setObjectName(QStringLiteral("removeOutputMenuAction"));
    // Whether an output can be removed changes while the program runs, so it is worked out again
    // each time the menu opens. The entry gets no shortcut here that could trigger it between
    // openings.
    connect(outputs, &QMenu::aboutToShow, this, [&model, remove] { remove->setEnabled(OutputStrip::canRemove(model)); });

    auto* help = menuBar()->addMenu(QStringLiteral("&Help"));
    auto* helpEntry = help->addAction(QStringLiteral("Getting Started"), this, &MainWindow::showGettingStarted);
    helpEntry->setObjectName(QStringLiteral("helpAction"));
    helpEntry->setShortcuts({QKeySequence::HelpContents, QKeySequence(Qt::Key_F1)});
    auto* about = help->addAction(QStringLiteral("About Tallyglass"), this, &MainWindow::showAbout);
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
}

// The pieces are joined without a separator into one HTML string. Both shortcuts are filled in by
// a single arg() call: %1 is the writing shortcut and %2 the settings one, and text inserted for
// one is not searched for the other's marker. A new piece that needs a literal percent sign and
// digit would clash with these markers.
QString MainWindow::gettingStartedText() {
    return QStringList{
        QStringLiteral("<h3>Getting started</h3>"),
        QStringLiteral("<ol>"),
        QStringLiteral("<li><b>Connect the Linkfob.</b> Under Input choose <i>Linkfob</i>, then the Connection: "
                       "<i>USB</i> (pick the port; the round arrow looks again) or <i>Bluetooth</i> (press "
                       "<i>Find Linkfob</i> and pick it). Press <i>Connect Linkfob</i>. Bluetooth supports one host "
                       "at a time: disconnect Quorvane Live first. Finding the pool scoreboards can take about 24 "
                       "seconds.</li>"),
        QStringLiteral("<li><b>Or try a saved capture.</b> Under Input choose <i>Saved capture</i>, press "
                       "<i>Open Capture…</i> (it opens at the demo capture that comes with Tallyglass) and press "
                       "<i>Play</i>.</li>"),
        QStringLiteral("<li><b>Pick the scoreboard you are filming</b> under <i>Select Pool Scoreboard</i>, and set "
                       "the <i>Home team</i>.</li>"),
        QStringLiteral("<li><b>Choose the outputs</b> in <i>File ▸ Settings…</i>: the OBS text files and their "
                       "folder, the data recording, the video sync delay, the OBS push and the browser overlay. "
                       "Press <i>Save Settings</i> to keep them.</li>"),
        QStringLiteral("<li><b>Press Start Writing</b> (%1). The values go on air; <i>Stop Writing</i> (the same "
                       "keys) ends it.</li>"),
        QStringLiteral("</ol>"),
        QStringLiteral("<p><b>Keyboard:</b> Tab and Shift+Tab move between the controls in reading order; Space or "
                       "Enter presses a button; the arrow keys choose in a picker and move the replay position "
                       "(Page Up and Page Down by 10 seconds). In a question, Enter confirms and Escape cancels. "
                       "%2 opens the settings.</p>"),
        QStringLiteral("<p>Problems show in the red strip at the top of the window, naming the file or device.</p>"),
    }
        .join(QString())
        .arg(ValueCardsPanel::writeShortcut().toString(QKeySequence::NativeText),
             QKeySequence(Qt::CTRL | Qt::Key_Comma).toString(QKeySequence::NativeText));
}

void MainWindow::showGettingStarted() {
    // Closing the dialog just hides it, so the pointer stays valid and later calls show the same
    // dialog, with its text as built the first time.
    if (!gettingStarted_) {
        // Not modal, like the About panel: the window keeps working beside it.
        gettingStarted_ = new QDialog(this);
        gettingStarted_->setObjectName(QStringLiteral("gettingStartedPanel"));
        gettingStarted_->setWindowTitle(QStringLiteral("Tallyglass Help"));
        auto* layout = new QVBoxLayout(gettingStarted_);
        auto* text = new QTextBrowser(gettingStarted_);
        text->setObjectName(QStringLiteral("gettingStartedText"));
        text->setAccessibleName(QStringLiteral("Getting started"));
        text->setHtml(gettingStartedText());
        layout->addWidget(text);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, gettingStarted_);
        // The Close button has the reject role, so the box reports it as rejected rather than
        // accepted.
        connect(buttons, &QDialogButtonBox::rejected, gettingStarted_, &QDialog::close);
        layout->addWidget(buttons);
        gettingStarted_->resize(620, 520);
    }
    // show() changes nothing when the panel is already open; the next two calls then bring it out
    // from behind other windows.
    gettingStarted_->show();
    gettingStarted_->raise();
    gettingStarted_->activateWindow();
}

// The separator goes between the paragraphs only, so the text neither starts nor ends with an
// empty line.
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

// Asks before an operator's close ends the writing. For example, the close button pressed while
// writing gives a spontaneous event with quitConfirmed_ false, so the event is ignored and the
// question appears. Confirming sets the flag and closes again, and this time the first branch lets
// it through. A termination signal gives an event that is not spontaneous with operatorQuit_
// false, so it passes at once; ignoring it would cancel the application's quit.
void MainWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close button is spontaneous; a quit of the whole
    // application closes its windows without being so.
    const bool byOperator = event->spontaneous() || operatorQuit_;
    // One of the three is enough to close: nothing is on air, the operator has already agreed, or
    // the request did not come from the operator.
    if (!model_.writing() || quitConfirmed_ || !byOperator) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window open, and the writing goes on until the question is
    // answered.
    event->ignore();
    // The box is found by its object name among the window's children, so this name must stay the
    // same as the one passed to confirm below.
    if (findChild<QMessageBox*>(QStringLiteral("confirmQuit"))) return; // already asking
    onair::confirm(this, QStringLiteral("confirmQuit"), QStringLiteral("Stop writing and quit?"),
                   QStringLiteral("Stop Writing and Quit"), [this] {
                       // Quitting shuts the service down, which blanks the outputs and
                       // finishes the capture and the recording.
                       quitConfirmed_ = true;
                       // This runs closeEvent again, where the flag counts even though the model
                       // may still be writing.
                       close();
                   });
}

// Builds the panel once and keeps it as a child of the window, so a second request brings the same
// panel forward instead of opening another.
void MainWindow::showAbout() {
    if (!about_) {
        // Not modal: states keep arriving and the window keeps working while it is open.
        about_ = new QMessageBox(this);
        about_->setObjectName(QStringLiteral("aboutPanel"));
        about_->setWindowTitle(QStringLiteral("About Tallyglass"));
        about_->setIconPixmap(applicationIcon().pixmap(64, 64));
        // Plain text keeps the newline between name and version as a line break.
        about_->setTextFormat(Qt::PlainText);
        about_->setText(QStringLiteral("Tallyglass\nVersion %1").arg(QLatin1String(version)));
        about_->setInformativeText(aboutCredits());
        about_->setStandardButtons(QMessageBox::Ok);
        // Together with show() instead of exec(), this leaves the main window usable and starts no
        // nested event loop.
        about_->setWindowModality(Qt::NonModal);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

} // namespace tg
