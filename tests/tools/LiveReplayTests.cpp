// The service reading linkfob-sim live through a pseudo-terminal publishes the same
// text files as the service replaying the simulator's PCAP of the same game.

#include "tests/tools/ToolRun.h"

#include "app/service/NativeService.h"
#include "app/transports/ManualWorkQueue.h"
#include "app/transports/ReceiverPorts.h"

#include "CTSProtocol/PCAPCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

using namespace tools_test;

namespace {

const std::string sim = LINKFOB_SIM;
const char* fields[] = {"shotclock", "clock", "light_score", "dark_score", "period"};

// A service on the manual queue with fake clocks and its own home folder.
struct Service {
    Folder home;
    std::shared_ptr<tg::ManualWorkQueue> queue = std::make_shared<tg::ManualWorkQueue>();
    std::shared_ptr<tg::NativeService> service;
    json state;

    Service() {
        fs::create_directories(home.path / "dev");
        tg::NativeService::Setup setup;
        setup.settingsPath = home / "settings.json";
        setup.portsProvider = [this] { return tg::ReceiverPorts::available(home / "dev", home / "sys"); };
        setup.clocks = {[q = queue] { return q->now(); },
                        [q = queue] { return 1'800'000'000'000'000 + std::llround(q->now() * 1e6); }};
        setup.home = home.path;
        service = tg::NativeService::make(queue, std::move(setup));
        service->start([this](const json& emitted) { state = emitted; });
        queue->runPending();
    }
    ~Service() { service->shutdown(); }

    json send(const std::string& action, json arguments = json::object()) {
        arguments["action"] = action;
        service->send(arguments);
        queue->runPending();
        EXPECT_EQ(state["error"], "") << action;
        return state;
    }

    // Text files for every field, clocks held when stale so the last values stay.
    void write() {
        json paths = json::object();
        for (const char* field : fields) paths[field] = home / (std::string(field) + ".txt");
        send("write", {{"paths", paths}, {"stale_seconds", 60}, {"video_sync_delay_ms", 0}, {"policy", "hold"},
                       {"text_enabled", true}, {"json_enabled", false}, {"json_format", "json"},
                       {"json_path", home / "recording.json"}});
    }

    std::map<std::string, std::string> texts() const {
        std::map<std::string, std::string> values;
        for (const char* field : fields) values[field] = readFile(home / (std::string(field) + ".txt"));
        return values;
    }

    bool isCandidate(const std::string& key) const {
        for (const json& row : state.value("candidates", json::array()))
            if (row.value("id", "") == key) return true;
        return false;
    }
};

struct Game {
    std::string seed, duration, key;
    double speed; // of the game against real time; the receiver's clock keeps real time
};

// Sanitizer builds read slower, so they get slower games.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr double slower = 2.5;
#else
constexpr double slower = 1;
#endif

// The last line of the script about `key`.
json lastShown(const std::string& truth, const std::string& key) {
    json last;
    for (const json& line : jsonLines(truth))
        if (line["key"] == key) last = line;
    return last;
}

} // namespace

TEST(LiveAndReplay, ServiceWritesTheSameValuesFromTheLiveStreamAsFromItsCapture) {
    const Game games[] = {
        // Each lasts a few seconds of real time: the capture clock waits 2 s for its anchor.
        {"11", "100", "20|2a02|00:12:4b:00:0a:1c:0f:02", 20}, // "long63": clocks, scores and period
        {"12", "30", "25|2a03|00:12:4b:00:0a:1c:0f:03", 6},   // "long65": scores and phase, in halftime by then
    };
    for (const Game& game : games) {
        SCOPED_TRACE(game.key);
        Service live;
        const std::string simPCAP = live.home / "sim.pcap", truth = live.home / "truth.jsonl";
        const std::vector<std::string> args{
            sim,        "--pty",        "--link", live.home / "dev",      "--speed",         std::to_string(game.speed / slower),
            "--seed",   game.seed,      "--duration", game.duration,      "--period-seconds", "60",
            "--break-seconds", "20",    "--halftime-seconds", "30",       "--pcap",          simPCAP,
            "--truth",  truth};
        Started simulator;
        start(simulator, args, 2); // it prints the terminal's path and the link's
        const std::string port = live.home / "dev/ttyACM0";
        ASSERT_TRUE(fs::is_symlink(port));

        const json connected = live.send("connect", {{"port", port}, {"capture_path", live.home / "live.pcap"}});
        ASSERT_EQ(connected["mode"], "live");

        // The engine drops live values whose capture time is ahead of its wall clock
        // or too far behind it, so the fake clocks follow real time, as the receiver's
        // clock does at any game speed: each step waits for the next bytes (or the
        // unplug) and moves them on by the real time that passed.
        const int watch = ::open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(watch, 0);
        bool selected = false;
        auto before = std::chrono::steady_clock::now();
        for (int step = 0; live.state["running"] == true; ++step) {
            ASSERT_LT(step, 1'000'000) << "the live session never ended";
            pollfd p{watch, POLLIN, 0};
            ::poll(&p, 1, 200);
            const auto now = std::chrono::steady_clock::now();
            live.queue->advance(std::chrono::duration<double>(now - before).count());
            before = now;
            if (!selected && live.isCandidate(game.key)) {
                live.send("select", {{"id", game.key}});
                live.write();
                selected = true;
            }
        }
        ::close(watch);
        ASSERT_EQ(simulator.wait(), 0);
        EXPECT_EQ(live.state["radio"], "Receiver disconnected");
        const auto liveTexts = live.texts();

        // Every frame the simulator captured went through the live pipeline, on the
        // receiver's clock: the same spacing, shifted by the anchor.
        const cts::PCAPCapture expected(simPCAP), captured(live.home / "live.pcap");
        ASSERT_EQ(captured.packets.size(), expected.packets.size());
        for (std::size_t i = 0; i < expected.packets.size(); ++i) {
            ASSERT_EQ(captured.packets[i].owned().mac, expected.packets[i].owned().mac);
            ASSERT_EQ(captured.packets[i].channel, expected.packets[i].channel);
            ASSERT_EQ(captured.packets[i].epochUS - expected.packets[i].epochUS,
                      captured.packets[0].epochUS - expected.packets[0].epochUS);
        }

        // The same game from the simulator's own capture, played at 100 times speed.
        Service replay;
        replay.send("replay", {{"path", simPCAP}, {"speed", 100}});
        replay.send("select", {{"id", game.key}});
        replay.queue->advance(0.02); // writing needs a value to preview
        replay.write();
        for (int step = 0; replay.state["running"] == true; ++step) {
            ASSERT_LT(step, 100'000);
            replay.queue->advance(0.02);
        }
        EXPECT_EQ(replay.state["message"], "Replay complete.");
        replay.queue->advance(0.2);

        EXPECT_EQ(liveTexts, replay.texts());
        // And both are what the scoreboard showed last.
        const json last = lastShown(readFile(truth), game.key);
        const json& shown = last["fields"];
        // A "long65" board's clocks travel in frames that give no field map.
        const bool clocks = last["layout"] != "long65";
        EXPECT_EQ(liveTexts.at("clock"), clocks ? shown["clock"] : "");
        EXPECT_EQ(liveTexts.at("shotclock"), clocks ? shown["shotclock"] : "");
        EXPECT_EQ(liveTexts.at("dark_score"), shown["dark_score"]);
        EXPECT_EQ(liveTexts.at("light_score"), shown["light_score"]);
    }
}
