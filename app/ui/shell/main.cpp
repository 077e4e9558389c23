#include "app/obs/ObsPush.h"
#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "app/transports/QtBleCentral.h"
#include "app/ui/shell/ApplicationShell.h"
#include "app/web/OverlayServer.h"

#include "TallyglassVersion.h"

#include <cstring>
#include <iostream>
#include <memory>

namespace {

// The service on its own queue thread, with the user's settings file, the
// default USB ports, Bluetooth through Qt, the OBS push and the browser overlay
// (their objects are made on the queue).
std::shared_ptr<tg::ServiceEndpoint> makeService() {
    auto queue = std::make_shared<tg::QtWorkQueue>();
    tg::NativeService::Setup setup;
    setup.bleCentral = tg::QtBleCentral::factory();
    setup.obs = [](tg::WorkQueue& on) { return std::make_shared<tg::ObsPush>(on); };
    setup.overlay = [](tg::WorkQueue&) { return std::make_shared<tg::OverlayServer>(); };
    return tg::NativeService::make(std::move(queue), std::move(setup));
}

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "tallyglass " << tg::version << "\n";
        return 0;
    }
    return tg::runApplication(argc, argv, makeService);
}
