#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "app/ui/ApplicationShell.h"

#include <memory>

namespace {

// The service on its own queue thread, with the user's settings file and the
// default receiver providers.
std::shared_ptr<tg::ServiceEndpoint> makeService() {
    auto queue = std::make_shared<tg::QtWorkQueue>();
    tg::NativeService::Setup setup;
    return tg::NativeService::make(std::move(queue), std::move(setup));
}

} // namespace

int main(int argc, char** argv) { return tg::runApplication(argc, argv, makeService); }
