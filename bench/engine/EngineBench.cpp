// One engine tick after a packet from each of 8 scoreboards: the work of every
// state emission while 8 sources are on the air; and the publication path alone,
// with and without a long JSON recording.

#include "app/engine/NativeEngine.h"
#include "bench/engine/RecordingFiles.h"
#include "tests/CTSProtocol/Payloads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// An engine previewing (or writing) the first of 8 boards, with ten frames of changing
// clocks, so that a writing engine rewrites files each tick.
struct Bench {
    std::filesystem::path dir;
    double now = 0;
    tg::NativeEngine engine{[this] { return now; }, [this] { return now; }};
    tg::OutputOptions options;
    std::vector<std::vector<cts::CapturePacket>> frames;
    std::size_t tick = 0;

    Bench() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallyglass-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        engine.mode = "replay";
        for (auto& [key, path] : options.paths) path = (dir / (key + ".txt")).string();
        options.jsonPath = (dir / "recording.json").string();
        for (int t = 0; t < 10; ++t) frames.push_back(packets(t));
    }
    ~Bench() { std::filesystem::remove_all(dir); }

    void start(bool writing) {
        engine.first().configure(options);
        for (const auto& packet : frames[0]) engine.ingest(packet, now);
        engine.first().select(engine.candidates.begin()->first);
        if (writing) engine.first().startWriting();
    }
    // One packet from every board, newer than the stored readings.
    void ingest() {
        now += 0.1;
        for (auto& packet : frames[tick++ % frames.size()]) {
            packet.epochUS += 1'000'000;
            engine.ingest(packet, now);
        }
    }
};

void ingestAndTick(benchmark::State& state, bool writing) {
    Bench bench;
    bench.start(writing);
    for (auto _ : state) {
        bench.ingest();
        benchmark::DoNotOptimize(bench.engine.tick());
    }
    if (!bench.engine.error.empty()) state.SkipWithError(bench.engine.error.c_str());
    bench.engine.first().stopWriting();
}

void BM_IngestAndTick(benchmark::State& state) { ingestAndTick(state, false); }
void BM_IngestAndTickWriting(benchmark::State& state) { ingestAndTick(state, true); }

// The publication path while writing the text files: one engine tick that publishes a
// changed state, timed alone, without a recording (0) or with a JSON recording whose
// file already holds that many events. Reports the median, p99 and worst tick.
void BM_PublicationWithJsonRecording(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    Bench bench;
    bench.options.jsonEnabled = events > 0;
    if (events > 0) recording_bench::prefill(bench.options.jsonPath, cts::CTSDataFormat::json, events);
    bench.start(true); // reads the existing document: not part of publication
    std::vector<double> ticks;
    ticks.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        bench.ingest();
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bench.engine.tick());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        ticks.push_back(seconds);
    }
    bench.engine.first().stopWriting(); // waits for the final document
    if (!bench.engine.error.empty()) state.SkipWithError(bench.engine.error.c_str());
    std::sort(ticks.begin(), ticks.end());
    const auto at = [&](double share) { return ticks[static_cast<std::size_t>(share * static_cast<double>(ticks.size() - 1))] * 1e6; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = ticks.back() * 1e6;
    if (events > 0) state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(bench.options.jsonPath)) / 1e6;
}

} // namespace

BENCHMARK(BM_IngestAndTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IngestAndTickWriting)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublicationWithJsonRecording)->Arg(0)->Arg(50000)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
