// The service's settings loading over an arbitrary settings file, through the real
// service on the manual queue: loading either succeeds silently or reports
// "Could not load settings: " and a reason; a document that loads is saved by the
// next change and then loads again to the very same options and document.

#include "app/service/NativeService.h"
#include "app/transports/ManualWorkQueue.h"
#include "fuzz/FuzzCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Makes one private folder per process, on the first call, and returns the same path from then on.
// Memory-backed /dev/shm is preferred where it exists.
const fs::path& folder() {
    static const fs::path path = [] {
        std::string pattern = (fs::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/settings-fuzz.XXXXXX");
        // mkdtemp replaces the X characters inside pattern itself, so the string holds the real
        // name only after this call.
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder(), ignored);
        });
        return fs::path(pattern);
    }();
    return path;
}

void writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    // Truncating matters because all inputs share one file: a shorter one would otherwise keep the
    // tail of the one before.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot write %s", path.c_str());
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size), "short write");
    ::close(fd);
}

// One service from start to shutdown. Members are destroyed in reverse order, so the service goes
// before the states and queue its callbacks use. The callback holds this, so a Run must stay where
// it was built.
struct Run {
    std::shared_ptr<tg::ManualWorkQueue> queue = std::make_shared<tg::ManualWorkQueue>();
    std::vector<json> states;
    std::shared_ptr<tg::NativeService> service;

    Run() {
        tg::NativeService::Setup setup;
        setup.settingsPath = (folder() / "settings.json").string();
        setup.portsProvider = [] { return std::vector<tg::NativeService::PortMap>{}; };
        // The first clock follows the manual queue and the second is constant, so real time does
        // not affect a run.
        setup.clocks = {[q = queue.get()] { return q->now(); }, [] { return std::int64_t{1'750'000'000'000'000}; }};
        setup.home = folder();
        service = tg::NativeService::make(queue, std::move(setup));
        service->start([this](const json& state) { states.push_back(state); });
        // Queued work runs only when asked, so the first emission is expected once this returns.
        queue->runPending();
        FUZZ_CHECK(!states.empty(), "no first emission");
    }
    ~Run() { service->shutdown(); }
    // Reads the latest emission. A state without the key gives "missing", which fails both the
    // empty test and the prefix test.
    std::string error() const { return states.back().value("error", std::string("missing")); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeFile(folder() / "settings.json", data, size);
    Run first;
    const std::string error = first.error();
    const std::string prefix = "Could not load settings: ";
    FUZZ_CHECK(error.empty() || (error.rfind(prefix, 0) == 0 && error.size() > prefix.size()), "error text '%s'",
               error.c_str());
    // Required even when loading failed.
    FUZZ_CHECK(first.states.front().contains("settings") && first.states.front()["settings"].is_object(),
               "the first emission lacks the settings document");
    if (!error.empty()) return 0;

    // Any change saves the whole document; what was saved loads back the same.
    first.service->send({{"action", "home_team"},
                         {"home_team", first.service->engine().homeTeam ? json(*first.service->engine().homeTeam)
                                                                        : json(nullptr)}});
    // The action sends the home team already in force, or null if there is none, so it causes a
    // save without changing what is compared below.
    first.queue->runPending();
    FUZZ_CHECK(first.error().empty(), "saving failed: %s", first.error().c_str());

    // Reads the file the first service just saved, while the first stays alive for comparison.
    Run second;
    FUZZ_CHECK(second.error().empty(), "the saved file does not load: %s", second.error().c_str());
    const auto& a = first.service->engine();
    const auto& b = second.service->engine();
    FUZZ_CHECK(a.options == b.options, "options differ after a save: %s / %s", a.options.json().dump().c_str(),
               b.options.json().dump().c_str());
    FUZZ_CHECK(a.homeTeam == b.homeTeam && a.selected == b.selected, "home team or selection differ after a save");
    FUZZ_CHECK(first.service->settings() == second.service->settings(), "the document differs after a save: %s / %s",
               first.service->settings().dump().c_str(), second.service->settings().dump().c_str());
    return 0;
}
