// Soak: three hours of the simulated Linkfob's game day (three pools) through the
// service on the manual queue, as fast as the machine goes, with the text files and
// a JSON Lines recording written all along. Resident memory (VmRSS) and open
// descriptors are sampled when writing has started, after the first ten minutes of
// play, and at the end; neither may grow once the first minutes are behind.
//
// replay: the whole day as one capture, at speed 1 (every state published, the fake
//         clock only makes it fast) and at 100x (the fastest replay speed).
// live:   the receiver's byte stream of the whole day through a pseudo-terminal, one
//         second of bytes per second of the fake clock, with the live capture files
//         being written as well.

#include "app/service/NativeService.h"
#include "app/files/OutputFiles.h"
#include "app/transports/ManualWorkQueue.h"
#include "tools/linkfob-sim/Simulation.h"

#include "bench/support/PtyReceiver.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t dayUS = 3LL * 3600 * 1'000'000;
constexpr std::int64_t warmUS = 600LL * 1'000'000;

struct Sample {
    long rssKB = 0;
    long fds = 0;
};

Sample sample() {
    Sample s;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.rssKB = std::strtol(line.c_str() + 6, nullptr, 10);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++s.fds;
    }
    --s.fds; // the listing's own descriptor
    return s;
}

// The simulated day: its byte stream second by second, and its capture.
struct Day {
    std::vector<std::string> serialBySecond;
    fs::path capture;
    std::string selected; // the "long63" pool
    std::int64_t startUS = 0;
};

Day simulate(const fs::path& dir) {
    Day day;
    tg::sim::SimulationOptions options;
    options.seed = 3;
    day.startUS = options.startUS;
    tg::sim::Simulation simulation(options);
    day.selected = simulation.boards()[1].key;
    day.capture = dir / "day.pcap";
    std::ofstream pcap(day.capture, std::ios::binary);
    pcap.write(reinterpret_cast<const char*>(cts::PCAPCapture::header.data()), cts::PCAPCapture::header.size());
    day.serialBySecond.resize(dayUS / 1'000'000);
    for (;;) {
        const tg::sim::SimEvent event = simulation.next();
        if (event.timeUS >= dayUS) break;
        day.serialBySecond[event.timeUS / 1'000'000].append(event.serial.begin(), event.serial.end());
        if (event.packet) {
            const cts::Bytes record = cts::PCAPCapture::encoded(*event.packet, event.rssi, event.lqi);
            pcap.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        }
    }
    return day;
}

using bench_support::Receiver;

struct Soak {
    fs::path dir;
    std::shared_ptr<tg::ManualWorkQueue> queue = std::make_shared<tg::ManualWorkQueue>();
    std::shared_ptr<tg::NativeService> service;
    json last;
    std::int64_t wallStartUS;

    Soak(const fs::path& folder, std::int64_t startUS, tg::NativeService::PortsProvider ports)
        : dir(folder), wallStartUS(startUS) {
        tg::NativeService::Setup setup;
        setup.settingsPath = (dir / "settings.json").string();
        setup.portsProvider = std::move(ports);
        setup.clocks = {[q = queue] { return q->now(); },
                        [this] { return wallStartUS + static_cast<std::int64_t>(queue->now() * 1e6); }};
        setup.home = dir;
        service = tg::NativeService::make(queue, std::move(setup));
        service->start([this](const json& state) { last = state; });
        queue->runPending();
    }
    ~Soak() { service->shutdown(); }

    std::string send(json command) {
        service->send(std::move(command));
        queue->runPending();
        return last.value("error", "");
    }
    // Selects the board and starts writing; the first error, or "".
    std::string selectAndWrite(const std::string& key) {
        const std::string error = send({{"action", "select"}, {"id", key}});
        return error.empty() ? send(writeCommand()) : error;
    }
    json writeCommand() const {
        return {{"action", "write"},        {"paths", tg::defaultTextPaths(dir / "out")},        {"stale_seconds", 3},
                {"video_sync_delay_ms", 0}, {"policy", "blank"},     {"text_enabled", true},
                {"json_enabled", true},     {"json_format", "jsonl"}, {"json_path", (dir / "out/day.jsonl").string()}};
    }
};

// Samples the end and reports the soak; writing must still be on after three hours.
void finish(benchmark::State& state, const char* name, const Soak& soak, const Sample& start, const Sample& warm) {
    const Sample end = sample();
    state.counters["packets"] = soak.last.value("packets", 0);
    state.counters["rss_start_kB"] = static_cast<double>(start.rssKB);
    state.counters["rss_10min_kB"] = static_cast<double>(warm.rssKB);
    state.counters["rss_end_kB"] = static_cast<double>(end.rssKB);
    state.counters["fds_start"] = static_cast<double>(start.fds);
    state.counters["fds_end"] = static_cast<double>(end.fds);
    // Allocator noise: a few pages either way are no growth.
    const bool steady = end.rssKB <= warm.rssKB + 1024 && end.fds == start.fds;
    std::fprintf(stderr, "%s: VmRSS %ld kB at start, %ld kB after 10 min, %ld kB after 3 h; descriptors %ld -> %ld: %s\n",
                 name, start.rssKB, warm.rssKB, end.rssKB, start.fds, end.fds,
                 steady ? "steady" : "GROWING");
    if (!steady) state.SkipWithError("memory or descriptors grew over the soak");
    if (!soak.last.value("writing", false))
        state.SkipWithError(("writing stopped: " + soak.last.value("error", std::string())).c_str());
}

fs::path scratch() {
    char pattern[] = "/tmp/tallyglass-soak-XXXXXX";
    return ::mkdtemp(pattern);
}

void BM_SoakReplay(benchmark::State& state) {
    const fs::path dir = scratch();
    const Day day = simulate(dir);
    for (auto _ : state) {
        Soak soak(dir, day.startUS, [] { return std::vector<tg::NativeService::PortMap>{}; });
        std::string error =
            soak.send({{"action", "replay"}, {"path", day.capture.string()}, {"speed", state.range(0)}});
        soak.queue->advance(0.1);
        if (error.empty()) error = soak.selectAndWrite(day.selected);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const Sample start = sample();
        Sample warm;
        bool warmed = false;
        while (soak.last.value("running", false)) {
            soak.queue->advance(1.0);
            if (!warmed && soak.last.value("replay_position", 0.0) * 1e6 >= warmUS) {
                warm = sample();
                warmed = true;
            }
        }
        finish(state, "replay", soak, start, warm);
    }
    fs::remove_all(dir);
}

void BM_SoakLive(benchmark::State& state) {
    const fs::path dir = scratch();
    const Day day = simulate(dir);
    for (auto _ : state) {
        Receiver receiver;
        const std::string port = receiver.path();
        Soak soak(dir, day.startUS,
                  [port] { return std::vector<tg::NativeService::PortMap>{{{"path", port}, {"label", port}}}; });
        std::string error =
            soak.send({{"action", "connect"}, {"port", port}, {"capture_path", (dir / "live.pcap").string()}});
        std::size_t second = 0;
        for (; error.empty() && second < 5; ++second) {
            receiver.send(day.serialBySecond[second]);
            soak.queue->advance(1.0);
        }
        if (error.empty()) error = soak.selectAndWrite(day.selected);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const Sample start = sample();
        Sample warm;
        for (; second < day.serialBySecond.size(); ++second) {
            if (!receiver.send(day.serialBySecond[second])) break;
            soak.queue->advance(1.0);
            if (second * 1'000'000LL == warmUS) warm = sample();
        }
        finish(state, "live", soak, start, warm);
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_SoakReplay)->ArgName("speed")->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SoakLive)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
