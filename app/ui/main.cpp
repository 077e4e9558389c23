#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "app/transports/QtBleCentral.h"
#include "app/ui/ApplicationShell.h"

#include <memory>

namespace {

// The service on its own queue thread, with the user's settings file, the
// default USB ports and Bluetooth through Qt (its objects are made on the queue).
std::shared_ptr<tg::ServiceEndpoint> makeService() {
    auto queue = std::make_shared<tg::QtWorkQueue>();
    tg::NativeService::Setup setup;
    setup.bleCentral = tg::QtBleCentral::factory();
    return tg::NativeService::make(std::move(queue), std::move(setup));
}

} // namespace

int main(int argc, char** argv) { return tg::runApplication(argc, argv, makeService); }
