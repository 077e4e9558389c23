#include "app/ui/shell/ApplicationShell.h"

#include "app/obs/KeychainPasswordStore.h"
#include "app/ui/shell/AccessibilityBusGuard.h"
#include "app/ui/widgets/AppIcon.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/shell/MainWindow.h"
#include "app/ui/shell/QtFileDialogs.h"
#include "app/ui/shell/SingleInstance.h"

#include "TallyglassVersion.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tg {

namespace {

int signalPipe[2] = {-1, -1};

void forwardSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// A session that ends or a terminal that is closed quits like the menu, so the
// service still finishes the capture and output files.
void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

} // namespace

ApplicationShell::ApplicationShell(std::shared_ptr<ServiceEndpoint> service, std::unique_ptr<FileDialogs> dialogs,
                                   CompanionEnvironment environment)
    : model_(std::make_unique<CompanionModel>(std::move(service), std::move(dialogs), std::move(environment))),
      window_(std::make_unique<MainWindow>(*model_)) {
    guardAccessibilityBus();
    // Every way of quitting passes here once; the model shuts the service down at most once.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, model_.get(), [model = model_.get()] { model->shutdown(); });
}

ApplicationShell::~ApplicationShell() = default;

void ApplicationShell::show() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

int runApplication(int argc, char** argv, const ServiceFactory& makeService) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallyglass"));
    QApplication::setApplicationVersion(QLatin1String(version));
    // Lets the desktop match the window to the menu entry and its icon.
    QApplication::setDesktopFileName(QLatin1String(desktopID));
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setQuitOnLastWindowClosed(true);
    // A second launch brings the running window to the front instead of writing the same outputs.
    SingleInstance instance(SingleInstance::settingsFolder());
    if (instance.role() == SingleInstance::Role::secondary) {
        instance.askToRaise();
        return 0;
    }
    quitOnTerminationSignals(app);
    CompanionEnvironment environment;
    environment.obsPasswords = std::make_shared<KeychainPasswordStore>();
    ApplicationShell shell(makeService(), std::make_unique<QtFileDialogs>(), std::move(environment));
    QObject::connect(&instance, &SingleInstance::raiseRequested, &app, [&shell] { shell.show(); });
    shell.show();
    return app.exec();
}

} // namespace tg
