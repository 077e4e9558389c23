// Loading a capture for replay (read, sort, offsets, source scan) compared with a
// plain libpcap read loop over the same file, and a seek to the end of it.
#include "CTSProtocol/PCAPCapture.h"
#include "app/replay/NativeReplay.h"
#include "app/engine/NativeEngine.h"
#include "tests/CTSProtocol/Payloads.h"

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

constexpr std::size_t packetCount = 1'000'000;
std::string capturePath;
std::string restartedPath; // the same traffic, but the second half stamped 2 s earlier

// Three scoreboards taking turns every 10 ms, clocks counting down. With a restart,
// the receiver's clock goes back 2 s halfway, as after a receiver restart.
void writeCapture(const std::string& path, bool restart) {
    cts::Bytes file(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end());
    file.reserve(packetCount * 100);
    const std::int64_t start = 1'700'000'000'000'000;
    for (std::size_t i = 0; i < packetCount; ++i) {
        const int seconds = static_cast<int>(599 - (i / 300) % 600);
        payloads::Display display;
        display.minutesTens = ' ';
        display.minutesOnes = static_cast<char>('0' + seconds / 60);
        display.secondsTens = static_cast<char>('0' + seconds % 60 / 10);
        display.secondsOnes = static_cast<char>('0' + seconds % 10);
        const auto kind = i % 3 == 2 ? payloads::Kind::long63 : payloads::Kind::short15;
        cts::Bytes mac = payloads::macFrame(payloads::build(kind, display), static_cast<std::uint8_t>(i));
        mac[14] = static_cast<std::uint8_t>(0x10 + i % 3);
        const std::int64_t back = restart && i >= packetCount / 2 ? 2'000'000 : 0;
        const cts::CapturePacket packet{start + static_cast<std::int64_t>(i) * 10'000 - back,
                                        15 + static_cast<int>(i % 3), std::move(mac)};
        const cts::Bytes record = cts::PCAPCapture::encoded(packet, -45, 200);
        file.insert(file.end(), record.begin(), record.end());
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

struct Seconds {
    double real = 0;
    double cpu = 0;
};

double cpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times `pass` alone (not what it leaves to be destroyed afterwards), wall clock and
// process CPU time, the latter being steadier on a busy machine. Returns the mean.
template <typename Pass>
Seconds timed(benchmark::State& state, Pass&& pass) {
    Seconds total;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const double cpuBegin = cpuNow();
        auto result = pass();
        const double cpu = cpuNow() - cpuBegin;
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(real);
        total.real += real;
        total.cpu += cpu;
        benchmark::DoNotOptimize(result);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = total.cpu / n * 1e3;
    return {total.real / n, total.cpu / n};
}

Seconds libpcap; // per pass, from the libpcap benchmark of this run

void LibpcapReadLoop(benchmark::State& state) {
    libpcap = timed(state, [] {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* pcap = pcap_open_offline(capturePath.c_str(), error);
        if (!pcap) throw std::runtime_error(error);
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        std::size_t packets = 0, bytes = 0;
        while (pcap_next_ex(pcap, &header, &data) == 1) {
            ++packets;
            bytes += header->caplen;
        }
        pcap_close(pcap);
        return packets + bytes;
    });
}

// Loading: read, sort, offsets and source scan. Freeing the packets afterwards is
// not part of it.
void load(benchmark::State& state, const std::string& path) {
    const Seconds load = timed(state, [&] { return std::make_unique<tg::NativeReplay>(path); });
    if (libpcap.real > 0) {
        state.counters["x_libpcap_real"] = load.real / libpcap.real;
        state.counters["x_libpcap_cpu"] = load.cpu / libpcap.cpu;
    }
}

void NativeReplayLoad(benchmark::State& state) { load(state, capturePath); }
void NativeReplayLoadAfterRestart(benchmark::State& state) { load(state, restartedPath); }

void RestoreToEnd(benchmark::State& state) {
    const tg::NativeReplay replay(capturePath);
    tg::NativeEngine engine([] { return 0.0; }, [] { return 0.0; });
    for (auto _ : state) {
        engine.reset("replay");
        for (const auto& identity : replay.identities()) engine.discover(identity);
        benchmark::DoNotOptimize(replay.restore(engine, replay.duration(), 0.0));
    }
    state.counters["packets"] = static_cast<double>(replay.packets().size());
}

BENCHMARK(LibpcapReadLoop)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(NativeReplayLoad)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(NativeReplayLoadAfterRestart)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(RestoreToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const auto folder = std::filesystem::temp_directory_path();
    const std::string stem = "tallyglass-replay-bench-" + std::to_string(::getpid());
    capturePath = (folder / (stem + ".pcap")).string();
    restartedPath = (folder / (stem + "-restart.pcap")).string();
    writeCapture(capturePath, false);
    writeCapture(restartedPath, true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(capturePath);
    std::filesystem::remove(restartedPath);
    return 0;
}
