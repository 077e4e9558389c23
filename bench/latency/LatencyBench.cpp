// How long a scoreboard value takes from the receiver to the text file, measured from
// outside: frames are written to a pseudo-terminal receiver at random moments while the
// service runs on its own Qt queue in real time, and the light score file is watched
// with inotify. With a video-sync delay the figure is how far the replacement lies
// from the frame's write plus the delay. Also reports the process's CPU time per
// wall-clock second while writing (text files and a JSON Lines recording).

#include "app/files/OutputFiles.h"
#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "tests/app/service/ServiceFrames.h"

#include "bench/support/PtyReceiver.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace frames = service_frames;

const frames::Scoreboard board{15, 0x1234, 0x0011223344556677ULL};
constexpr int changes = 200;

double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using bench_support::Receiver;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void BM_FrameToTextFile(benchmark::State& state) {
    const double delayMS = static_cast<double>(state.range(0));
    char pattern[] = "/tmp/tallyglass-latency-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "out");
    for (auto _ : state) {
        Receiver receiver;
        std::mutex lock;
        json last;
        tg::NativeService::Setup setup;
        setup.settingsPath = (dir / "settings.json").string();
        const std::string port = receiver.path();
        setup.portsProvider = [port] { return std::vector<tg::NativeService::PortMap>{{{"path", port}, {"label", port}}}; };
        setup.home = dir;
        auto service = tg::NativeService::make(std::make_shared<tg::QtWorkQueue>(), std::move(setup));
        service->start([&](const json& s) {
            std::lock_guard guard(lock);
            last = s;
        });
        auto command = [&](json c) {
            service->send(std::move(c));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard guard(lock);
            return last.value("error", std::string());
        };
        std::string error = command({{"action", "connect"}, {"port", port}, {"capture_path", (dir / "live.pcap").string()}});
        const std::int64_t device0 = 50'000'000;
        const auto connected = Clock::now();
        auto deviceUS = [&] {
            return device0 + std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - connected).count();
        };
        frames::Board shown{"7:45", 30, '2', 3, 0};
        receiver.write(frames::status(15, deviceUS()));
        receiver.write(board.radio(shown, deviceUS(), 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2300)); // the capture clock's anchor
        if (error.empty()) error = command({{"action", "select"}, {"id", board.key()}});
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(watch, (dir / "out").c_str(), IN_MOVED_TO);
        if (error.empty())
            error = command({{"action", "write"},       {"paths", tg::defaultTextPaths(dir / "out")}, {"stale_seconds", 10},
                             {"video_sync_delay_ms", delayMS}, {"policy", "blank"},   {"text_enabled", true},
                             {"json_enabled", true},    {"json_format", "jsonl"}, {"json_path", (dir / "out/r.jsonl").string()}});
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(delayMS) + 300));

        std::vector<double> written;
        std::vector<double> replaced;
        auto drain = [&](int timeoutMS) {
            pollfd descriptor{watch, POLLIN, 0};
            if (::poll(&descriptor, 1, timeoutMS) <= 0) return;
            const double at = seconds(Clock::now());
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
                for (char* p = buffer; p < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    if (event->len && std::string(event->name) == "light_score.txt") replaced.push_back(at);
                    p += sizeof(inotify_event) + event->len;
                }
            }
        };
        drain(0);
        replaced.clear();
        std::mt19937 random(24);
        std::uniform_int_distribution<int> pause(150, 450);
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = Clock::now();
        std::uint32_t received = 1;
        for (int i = 0; i < changes; ++i) {
            const auto next = Clock::now() + std::chrono::milliseconds(pause(random));
            while (Clock::now() < next)
                drain(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
            shown.light = (shown.light + 1) % 10;
            receiver.write(board.radio(shown, deviceUS(), ++received));
            written.push_back(seconds(Clock::now()));
        }
        for (auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(delayMS) + 1000);
             replaced.size() < written.size() && Clock::now() < until;)
            drain(50);
        const double cpu = (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - wallBefore).count();
        ::close(watch);
        service->shutdown();

        if (replaced.size() != written.size()) {
            state.SkipWithError(("light score file replaced " + std::to_string(replaced.size()) + " times for " +
                                 std::to_string(written.size()) + " changes")
                                    .c_str());
            break;
        }
        std::vector<double> latency;
        for (std::size_t i = 0; i < written.size(); ++i)
            latency.push_back(std::abs(replaced[i] - (written[i] + delayMS / 1000.0)) * 1000.0);
        state.counters["p50_ms"] = percentile(latency, 0.50);
        state.counters["p95_ms"] = percentile(latency, 0.95);
        state.counters["p99_ms"] = percentile(latency, 0.99);
        state.counters["max_ms"] = percentile(latency, 1.0);
        state.counters["changes"] = static_cast<double>(latency.size());
        state.counters["cpu_percent"] = cpu * 100.0;
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_FrameToTextFile)->ArgName("delay_ms")->Arg(0)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
