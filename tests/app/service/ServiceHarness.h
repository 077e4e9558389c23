#pragma once

// A service on the manual queue with fake clocks, a temporary home, and a
// pseudo-terminal that plays the USB receiver.

#include "app/service/NativeService.h"
#include "app/files/OutputFiles.h"
#include "app/transports/ManualWorkQueue.h"
#include "tests/app/publication/TestSupport.h"
#include "tests/app/service/ServiceFrames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace service_test {

using nlohmann::json;
namespace fs = std::filesystem;

using TempDir = TempDirectory;

inline std::string slurp(const fs::path& path) { return readFile(path.string()); }

inline void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The receiver end of a USB link: the test writes to the master side, the
// service opens the slave. Closing the master is an unplug.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
        slave_ = ::ptsname(master_);
        // A second descriptor on the slave only watches the terminal's input queue
        // (shared by every open of it); it never reads.
        watch_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (watch_ < 0) throw std::runtime_error("cannot open pty slave");
        // Raw from the start, like a receiver's port: bytes sent before anyone opens it
        // wait unchanged, and are counted, until it is read.
        termios raw{};
        if (::tcgetattr(watch_, &raw) != 0) throw std::runtime_error("cannot read pty settings");
        ::cfmakeraw(&raw);
        if (::tcsetattr(watch_, TCSANOW, &raw) != 0) throw std::runtime_error("cannot set pty raw");
    }
    ~Pty() {
        unplug();
        if (watch_ >= 0) ::close(watch_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }

    // Writes `bytes` and returns once the terminal holds all of them for reading,
    // so the service's next read sees them whole.
    void send(const cts::Bytes& bytes) {
        const int before = waiting();
        write(bytes);
        // The kernel moves pty bytes to the reader side asynchronously.
        for (int spins = 0; waiting() < before + static_cast<int>(bytes.size()); ++spins) {
            if (spins > 5000) throw std::runtime_error("pty bytes never arrived");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Writes without waiting, for a reader that runs on its own.
    void write(const cts::Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("pty write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    int waiting() const {
        int count = 0;
        ::ioctl(watch_, FIONREAD, &count);
        return count;
    }

    void unplug() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int watch_ = -1;
    std::string slave_;
};

// A capture file as the live pipeline writes it: the PCAP header, then one record per packet.
inline void writeCapture(const fs::path& path, const std::vector<cts::CapturePacket>& packets) {
    std::string bytes(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end());
    for (const auto& packet : packets) {
        const cts::Bytes record = cts::PCAPCapture::encoded(packet, -50, 200);
        bytes.append(record.begin(), record.end());
    }
    spit(path, bytes);
}

using service_frames::Board;
using service_frames::Scoreboard;

// Two scoreboards on different channels and PANs.
inline const Scoreboard poolA{15, 0x1234, 0x0011223344556677ULL};
inline const Scoreboard poolB{20, 0x00ab, 0x8899aabbccddeeffULL};

// Both pools on the air for `seconds`, a packet a second each: poolA showing `a(second)`
// on the whole second, poolB `b(second)` half a second later.
template <class BoardA, class BoardB>
std::vector<cts::CapturePacket> twoPools(int seconds, BoardA a, BoardB b) {
    std::vector<cts::CapturePacket> packets;
    for (int second = 0; second < seconds; ++second) {
        packets.push_back({1'700'000'000'000'000 + second * 1'000'000LL, poolA.channel, poolA.frame(a(second))});
        packets.push_back({1'700'000'000'500'000 + second * 1'000'000LL, poolB.channel, poolB.frame(b(second))});
    }
    return packets;
}

class ServiceHarness {
public:
    TempDir dir;
    std::shared_ptr<tg::ManualWorkQueue> queue = std::make_shared<tg::ManualWorkQueue>();
    std::int64_t wallStartUS = 1'750'000'000'000'000; // the wall clock at fake monotonic 1000 s
    std::vector<tg::NativeService::PortMap> ports;
    std::vector<json> states;
    std::shared_ptr<tg::NativeService> service;

    std::string settingsPath() const { return dir / "config/Kestrin/settings.json"; }
    std::int64_t wallUS() const { return wallStartUS + std::llround((queue->now() - 1000.0) * 1e6); }

    tg::NativeService::Setup setup() {
        tg::NativeService::Setup s;
        s.settingsPath = settingsPath();
        s.portsProvider = [this] { return ports; };
        s.clocks = {[q = queue] { return q->now(); }, [this] { return wallUS(); }};
        s.home = dir.path;
        return s;
    }

    void start() { start(setup()); }
    void start(tg::NativeService::Setup s) {
        service = tg::NativeService::make(queue, std::move(s));
        service->start([this](const json& state) { states.push_back(state); });
        queue->runPending();
    }

    const json& state() const { return states.back(); }

    // Sends a command and returns the one emission that answers it.
    json send(json command) {
        const std::size_t before = states.size();
        service->send(std::move(command));
        queue->runPending();
        std::vector<json> answers;
        for (std::size_t i = before; i < states.size(); ++i)
            if (states[i].contains("completed_action")) answers.push_back(states[i]);
        EXPECT_EQ(answers.size(), 1u) << "every command is answered by exactly one emission";
        return answers.empty() ? json() : answers.back();
    }

    void advance(double seconds) { queue->advance(seconds); }

    // The output options of "configure" and "write", all files in the temp folder.
    json options(bool recording = true) const {
        return {{"paths", tg::defaultTextPaths(dir.path / "out")},          {"stale_seconds", 10},          {"video_sync_delay_ms", 0},
                {"policy", "blank"},       {"text_enabled", true},         {"json_enabled", recording},
                {"json_format", "json"},   {"json_path", dir / "out/recording.json"}};
    }
    json command(const std::string& action, json arguments = json::object()) const {
        arguments["action"] = action;
        return arguments;
    }
    std::string text(const std::string& field) const { return slurp(dir / ("out/" + field + ".txt")); }

    // Two pools writing from the replay of `capture`: poolA on the first output into out/,
    // poolB on the output "pool-b" (added already) into outB/, both boards heard first.
    void writeTwoPools(const std::string& capture) {
        for (json command : {this->command("load_replay", {{"path", capture}}),
                             this->command("select", {{"id", poolA.key()}}),
                             this->command("select", {{"output", "pool-b"}, {"id", poolB.key()}}),
                             this->command("replay", {{"path", capture}})})
            EXPECT_EQ(send(std::move(command))["error"], "") << command.dump();
        advance(0.6);
        json optionsB = options(false);
        optionsB["output"] = "pool-b";
        optionsB["paths"] = tg::defaultTextPaths(dir / "outB");
        for (json command : {this->command("write", options(false)), this->command("write", optionsB)})
            EXPECT_EQ(send(std::move(command))["writing"], true) << command.dump();
    }
};

} // namespace service_test
