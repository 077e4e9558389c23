// Per-event cost to the caller of a data recording that already holds N events. The
// json form hands each event to its writer thread, so this is the encoding and the
// hand-over; BM_DurableFileWrite is what a whole rewrite of such a document costs.

#include "app/files/OutputFiles.h"
#include "app/publication/DataRecording.h"
#include "bench/engine/RecordingFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using namespace recording_bench;

struct Scratch {
    std::filesystem::path dir;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallyglass-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        dir = pattern;
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

void recordEvents(benchmark::State& state, cts::CTSDataFormat format) {
    Scratch scratch;
    const std::string path = (scratch.dir / (format == cts::CTSDataFormat::json ? "r.json" : "r.jsonl")).string();
    const int existing = static_cast<int>(state.range(0));
    // The file starts over after a tenth more events, so it stays close to its size.
    const int growth = std::max(existing / 10, 10);
    std::unique_ptr<tg::DataRecording> recording;
    int tick = 0;
    int added = growth;
    for (auto _ : state) {
        if (added == growth) {
            state.PauseTiming();
            recording.reset();
            prefill(path, format, existing);
            recording = std::make_unique<tg::DataRecording>(path, format, "live", 0);
            recording->record(outputState(tick), packetTimes(tick), 0); // with the session event, untimed
            ++tick;
            added = 0;
            state.ResumeTiming();
        }
        recording->record(outputState(tick), packetTimes(tick), tick * 0.1);
        ++tick;
        ++added;
    }
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_RecordJson(benchmark::State& state) { recordEvents(state, cts::CTSDataFormat::json); }
void BM_RecordJsonLines(benchmark::State& state) { recordEvents(state, cts::CTSDataFormat::jsonl); }

// The floor for the json form: replacing a file of the same size durably.
void BM_DurableFileWrite(benchmark::State& state) {
    Scratch scratch;
    const std::string path = (scratch.dir / "r.json").string();
    prefill(path, cts::CTSDataFormat::json, static_cast<int>(state.range(0)));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) tg::atomicFile(path, std::string_view(bytes), true, true);
}

} // namespace

BENCHMARK(BM_RecordJson)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableFileWrite)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordJsonLines)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
