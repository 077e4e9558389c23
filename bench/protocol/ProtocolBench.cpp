// Framing and decoding throughput on what a receiver really sends.

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/SerialFramer.h"

#include "tests/CTSProtocol/Frames.h"
#include "tests/CTSProtocol/Payloads.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using payloads::Kind;

// Mostly long radio frames of the three scoreboard layouts, a status record now
// and then, some short frames, a damaged frame and a little line noise.
cts::Bytes receiverStream(std::size_t size) {
    // The fixed seed makes the stream identical in every run, so results for different chunk sizes
    // are comparable.
    std::mt19937 rng(1);
    cts::Bytes stream;
    std::uint64_t deviceUS = 0;
    // The size is checked before each record, so the stream can end slightly longer than asked.
    // The 8-bit sequence wraps from 255 to 0.
    for (std::uint8_t sequence = 0; stream.size() < size; ++sequence) {
        deviceUS += 1000 + rng() % 500;
        const Kind kind = static_cast<Kind>(rng() % 3);
        frames::Long f;
        f.deviceUS = deviceUS;
        f.tail = payloads::macFrame(payloads::build(kind), sequence);
        // Out of 100 draws, 80 give a long frame, 10 a short one, 5 a status record, 3 a damaged
        // frame and 2 noise.
        const unsigned pick = rng() % 100;
        if (pick < 80) {
            frames::append(stream, frames::longFrame(f));
        } else if (pick < 90) {
            frames::append(stream, frames::shortFrame(-50, 200, 15, f.tail));
        } else if (pick < 95) {
            f.kind = 2;
            f.tail.clear();
            frames::append(stream, frames::longFrame(f));
        } else if (pick < 98) {
            cts::Bytes damaged = frames::longFrame(f);
            // Flips one bit in the middle byte and leaves the length alone, so the damage lies
            // inside the record.
            damaged[damaged.size() / 2] ^= 0x40;
            frames::append(stream, damaged);
        } else {
            for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    return stream;
}

// Cuts the stream into chunks of the given size without regard to record borders, so records often
// span several calls and the framer has to carry the remainder. A new framer per pass keeps the
// end of one pass out of the next.
void SerialFramerFeed(benchmark::State& state) {
    const cts::Bytes stream = receiverStream(1 << 20);
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::size_t records = 0;
    for (auto _ : state) {
        cts::SerialFramer framer;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            records += framer.feed(cts::ByteView(stream).subspan(at, std::min(chunk, stream.size() - at))).size();
        benchmark::DoNotOptimize(records);
    }
    // Uses the stream's real length, which can be a little over 1 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    // The total over all passes is divided by the elapsed time when reported.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(SerialFramerFeed)->Arg(64)->Arg(512)->Arg(4096);

// The payload is built once outside the loop, so only decoding is timed.
void DecoderScoreboard(benchmark::State& state) {
    const cts::Bytes payload = payloads::build(static_cast<Kind>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(cts::CTSDecoder::scoreboard(payload));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecoderScoreboard)->Arg(static_cast<int>(Kind::short15))->Arg(static_cast<int>(Kind::long63))->Arg(static_cast<int>(Kind::long65));

// Cycles through five payloads, one layout twice and one that fits none, so successive calls take
// different paths through the decoder and the rejecting path is timed too.
void DecoderScoreboardMixed(benchmark::State& state) {
    std::vector<cts::Bytes> payloads;
    for (Kind kind : {Kind::short15, Kind::long63, Kind::long65, Kind::long63}) payloads.push_back(payloads::build(kind));
    payloads.push_back(cts::Bytes(40, 0x81)); // not a scoreboard layout
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cts::CTSDecoder::scoreboard(payloads[i]));
        i = (i + 1) % payloads.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecoderScoreboardMixed);

} // namespace

BENCHMARK_MAIN();
