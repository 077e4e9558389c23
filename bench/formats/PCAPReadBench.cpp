// Reads one capture of 1,000,000 radio packets (about 100 MB) with PCAPCapture, which
// parses every TAP header and copies every MAC frame, and with libpcap's pcap_next_ex
// loop, in the same run; prints the times and their ratios.
#include "CTSProtocol/PCAPCapture.h"

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr int packetCount = 1'000'000;

struct CaptureFile {
    std::filesystem::path directory;
    std::string path;

    CaptureFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pcapbench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        directory = pattern;
        path = (directory / "capture.pcap").string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(cts::PCAPCapture::header.data()), cts::PCAPCapture::header.size());
        // Short and long scoreboard frames in turn: 30 and 78 bytes of MAC frame.
        for (int i = 0; i < packetCount; ++i) {
            cts::Bytes mac{0x41, 0xC8, static_cast<std::uint8_t>(i), 0xAB, 0x00, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
            mac.resize(i % 2 ? 78 : 30, static_cast<std::uint8_t>(i >> 8));
            const auto record = cts::PCAPCapture::encoded({1'741'975'509'000'000 + i * 1'000LL, 11 + i % 16, mac}, -50, 255);
            out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
        }
    }
    ~CaptureFile() { std::filesystem::remove_all(directory); }
};

const CaptureFile& captureFile() {
    static const CaptureFile file;
    return file;
}

// The read alone. Releasing the result is not part of reading, so it is left out of the
// time, and malloc_trim then settles the heap so that every read starts as a first load
// does instead of paying for consolidating the previous iteration's million frees.
void PCAPCaptureRead(benchmark::State& state) {
    const std::string& path = captureFile().path;
    for (auto _ : state) {
        auto capture = std::make_unique<cts::PCAPCapture>(path);
        state.PauseTiming();
        if (capture->packets.size() != packetCount) state.SkipWithError("wrong packet count");
        capture.reset();
        ::malloc_trim(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * packetCount);
}

// Read and release in one, back to back, for the whole cost to a caller.
void PCAPCaptureReadAndRelease(benchmark::State& state) {
    const std::string& path = captureFile().path;
    for (auto _ : state) {
        const cts::PCAPCapture capture(path);
        if (capture.packets.size() != packetCount) state.SkipWithError("wrong packet count");
        benchmark::DoNotOptimize(capture.packets.data());
    }
    state.SetItemsProcessed(state.iterations() * packetCount);
}

void LibpcapNextEx(benchmark::State& state) {
    const std::string& path = captureFile().path;
    char error[PCAP_ERRBUF_SIZE];
    for (auto _ : state) {
        pcap_t* handle = pcap_open_offline(path.c_str(), error);
        if (!handle) {
            state.SkipWithError(error);
            break;
        }
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        long packets = 0;
        std::uint64_t bytes = 0;
        while (pcap_next_ex(handle, &header, &data) == 1) {
            ++packets;
            bytes += header->caplen;
        }
        pcap_close(handle);
        if (packets != packetCount) state.SkipWithError("wrong packet count");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * packetCount);
}

BENCHMARK(PCAPCaptureRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PCAPCaptureReadAndRelease)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibpcapNextEx)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's wall and CPU time per iteration for the closing ratios (CPU time
// is the steadier figure on a machine that is busy with other work).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> times;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    captureFile(); // made before timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.times;
    const auto libpcap = times.find("LibpcapNextEx");
    for (const char* name : {"PCAPCaptureRead", "PCAPCaptureReadAndRelease"}) {
        const auto ours = times.find(name);
        if (ours == times.end() || libpcap == times.end()) continue;
        std::printf("%s: %.1f ms (CPU %.1f ms), libpcap %.1f ms (CPU %.1f ms): ratio %.2f (CPU %.2f)\n", name,
                    ours->second.real, ours->second.cpu, libpcap->second.real, libpcap->second.cpu,
                    ours->second.real / libpcap->second.real, ours->second.cpu / libpcap->second.cpu);
    }
    benchmark::Shutdown();
    return 0;
}
