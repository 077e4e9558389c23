// One engine tick after a packet from each of 8 scoreboards: the work of every
// state emission while 8 sources are on the air.

#include "app/engine/NativeEngine.h"
#include "tests/CTSProtocol/Payloads.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

constexpr int sources = 8;

std::vector<cts::CapturePacket> packets(int tick) {
    payloads::Display display;
    display.secondsOnes = static_cast<char>('0' + tick % 10);
    display.shotOnes = static_cast<char>('0' + tick % 10);
    std::vector<cts::CapturePacket> all;
    for (int source = 0; source < sources; ++source) {
        cts::CapturePacket packet;
        packet.epochUS = 1'700'000'000'000'000 + tick * 100'000LL;
        packet.channel = 11 + source;
        packet.mac = payloads::macFrame(payloads::build(payloads::Kind::long63, display));
        packet.mac[7] = static_cast<std::uint8_t>(source);
        all.push_back(std::move(packet));
    }
    return all;
}

void ingestAndTick(benchmark::State& state, bool writing) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallyglass-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path dir = pattern;

    double now = 0;
    tg::NativeEngine engine([&] { return now; }, [&] { return now; });
    engine.mode = "replay";
    tg::OutputOptions options;
    for (auto& [key, path] : options.paths) path = (dir / (key + ".txt")).string();
    engine.configure(options);
    // Ten frames of changing clocks, so that a writing engine rewrites files each tick.
    std::vector<std::vector<cts::CapturePacket>> frames;
    for (int tick = 0; tick < 10; ++tick) frames.push_back(packets(tick));
    for (const auto& packet : frames[0]) engine.ingest(packet, now);
    engine.select(engine.candidates.begin()->first);
    if (writing) engine.startWriting();

    std::size_t tick = 0;
    for (auto _ : state) {
        now += 0.1;
        auto& batch = frames[tick++ % frames.size()];
        for (auto& packet : batch) {
            packet.epochUS += 1'000'000; // always newer than the stored readings
            engine.ingest(packet, now);
        }
        benchmark::DoNotOptimize(engine.tick());
    }
    if (!engine.error.empty()) state.SkipWithError(engine.error.c_str());
    engine.stopWriting();
    std::filesystem::remove_all(dir);
}

void BM_IngestAndTick(benchmark::State& state) { ingestAndTick(state, false); }
void BM_IngestAndTickWriting(benchmark::State& state) { ingestAndTick(state, true); }

} // namespace

BENCHMARK(BM_IngestAndTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IngestAndTickWriting)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
