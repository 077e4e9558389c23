// One poll plus one state emission of the service, with eight scoreboards on
// the air (a replay playing at real speed), previewing the selected clock
// (argument 0) or also writing it to its five text files (argument 1).

#include "app/service/NativeService.h"
#include "app/files/OutputFiles.h"
#include "app/transports/ManualWorkQueue.h"
#include "tests/app/service/ServiceFrames.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace frames = service_frames;
using nlohmann::json;

// The manual queue, with the poll timer stretched from 20 ms to the 100 ms
// emission cadence, so that every tick is one poll that also emits.
class OneEmissionPerTick final : public tg::WorkQueue {
public:
    tg::ManualWorkQueue manual;
    void async(Job job) override { manual.async(std::move(job)); }
    void sync(Job job) override { manual.sync(std::move(job)); }
    std::shared_ptr<Cancellable> repeating(double, double leeway, Job job) override {
        // A hair over 100 ms, so that rounding never skips an emission.
        return manual.repeating(0.1001, leeway, std::move(job));
    }
    std::shared_ptr<Cancellable> after(double delay, Job job) override { return manual.after(delay, std::move(job)); }
};

// Eight boards, each heard ten times a second for an hour.
void writeCapture(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(cts::PCAPCapture::header.data()), cts::PCAPCapture::header.size());
    const std::int64_t start = 1'700'000'000'000'000;
    for (int tenth = 0; tenth < 36'000; ++tenth) {
        const int second = tenth / 10;
        for (int board = 0; board < 8; ++board) {
            const frames::Scoreboard source{11 + board, 0x100 + board, 0x1000 + static_cast<std::uint64_t>(board)};
            const frames::Board shown{std::to_string(7 - second / 60 % 8) + ":" + std::to_string(10 + second % 50),
                                      30 - second % 30, '2', second % 10, board};
            const cts::CapturePacket packet{start + tenth * 100'000 + board * 1'000, source.channel, source.frame(shown)};
            const cts::Bytes record = cts::PCAPCapture::encoded(packet, -60, 200);
            out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        }
    }
}

void BM_PollWithEmission(benchmark::State& state) {
    const bool writing = state.range(0) != 0;
    char pattern[] = "/tmp/tallyglass-service-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const std::string capture = (dir / "eight.pcap").string();
    writeCapture(capture);

    auto queue = std::make_shared<OneEmissionPerTick>();
    tg::NativeService::Setup setup;
    setup.settingsPath = (dir / "settings.json").string();
    setup.portsProvider = [] { return std::vector<tg::NativeService::PortMap>{}; };
    setup.clocks = {[q = queue] { return q->manual.now(); }, [] { return std::int64_t{1'750'000'000'000'000}; }};
    setup.home = dir;
    auto service = tg::NativeService::make(queue, std::move(setup));
    std::size_t emitted = 0;
    bool playing = false;
    service->start([&](const json& s) {
        playing = s["running"].get<bool>();
        ++emitted;
    });
    const json paths = tg::defaultTextPaths(dir);
    const frames::Scoreboard selected{14, 0x103, 0x1003};
    auto send = [&](json command) {
        service->send(std::move(command));
        queue->manual.runPending();
    };
    auto play = [&] {
        send({{"action", "replay"}, {"path", capture}, {"speed", 1}});
        send({{"action", "select"}, {"id", selected.key()}});
        queue->manual.advance(0.1001);
        if (writing) send({{"action", "write"}, {"paths", paths}, {"text_enabled", true}, {"json_enabled", false}});
    };
    play();
    if (service->engine().candidates.size() != 8 || service->engine().first().writing != writing) {
        state.SkipWithError("the replay did not list eight writing candidates");
        return;
    }

    const std::size_t before = emitted;
    int restarts = 0;
    for (auto _ : state) {
        queue->manual.advance(0.1001);
        if (!playing) {
            state.PauseTiming();
            play(); // the hour of capture ran out
            ++restarts;
            state.ResumeTiming();
        }
    }
    state.counters["emissions_per_tick"] =
        static_cast<double>(emitted - before - 3 * restarts) / static_cast<double>(state.iterations());
    state.counters["restarts"] = restarts;
    service->shutdown();
    service.reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_PollWithEmission)->ArgName("writing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
