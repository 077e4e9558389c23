// The real window with the real service on its queue, for a screen-reader client
// to drive: the service reads its settings from $XDG_CONFIG_HOME as the app does,
// lists no receivers, and "Open Capture…" answers with the capture given here.

#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "app/transports/ReceiverPorts.h"
#include "app/ui/shell/ApplicationShell.h"
#include "tools/shots/ScriptedDialogs.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallyglass"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CAPTURE.pcap\n", argv[0]);
        return 2;
    }
    tg::NativeService::Setup setup;
    setup.portsProvider = [] { return std::vector<tg::PortEntry>{}; };
    tg::ApplicationShell shell(tg::NativeService::make(std::make_shared<tg::QtWorkQueue>(), std::move(setup)),
                               std::make_unique<tg::ScriptedDialogs>(QString::fromLocal8Bit(argv[1])));
    shell.show();
    return app.exec();
}
