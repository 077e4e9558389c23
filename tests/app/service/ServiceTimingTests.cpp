// When a live value reaches the outputs: in the poll that read its frame without a
// delay, at the frame's arrival plus the delay with one, nothing when nothing
// changed, and a delay changed on air. The receiver is a pseudo-terminal; the
// service runs on the manual queue, so every poll and timer is at a known time.

#include "tests/app/service/ServiceHarness.h"

#include "app/publication/ObsOutput.h"
#include "app/transports/ReceiverPorts.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace service_test;
namespace frames = service_frames;

namespace {

// The OBS push as a log of what it was handed.
class ObsLog final : public tg::ObsOutput {
public:
    std::vector<std::map<std::string, std::string>> batches;
    std::vector<std::string> cues;

    void configure(const tg::ObsSettings&) override {}
    void setPassword(const std::string&) override {}
    void publish(const std::map<std::string, std::string>& changed) override { batches.push_back(changed); }
    void createInputs() override {}
    void saveReplayBuffer() override { cues.push_back("replay"); }
    void createRecordChapter(const std::string& name) override { cues.push_back("chapter " + name); }
    std::string status() const override { return "Connected"; }
    bool connected() const override { return true; }

    // Every game clock text it was given, in order.
    std::vector<std::string> clocks() const {
        std::vector<std::string> texts;
        for (const auto& batch : batches)
            if (auto clock = batch.find("clock"); clock != batch.end()) texts.push_back(clock->second);
        return texts;
    }
};

// The game clock counting down one second per value: 7:59, 7:58, …
Board showing(int step) {
    const int left = 8 * 60 - 1 - step;
    const std::string seconds = std::to_string(left % 60);
    return Board{std::to_string(left / 60) + ":" + (seconds.size() == 1 ? "0" + seconds : seconds), 30, '2', 3, 4};
}

class LiveTiming : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(h.dir.path / "dev");
        fs::create_symlink(pty.slave(), port());
        auto s = h.setup();
        s.portsProvider = [this] { return tg::ReceiverPorts::available(h.dir / "dev", h.dir / "sys"); };
        s.obs = [this](tg::WorkQueue&) { return obs; };
        h.service = tg::NativeService::make(h.queue, std::move(s));
        h.service->start([this](const json& state) {
            h.states.push_back(state);
            if (!state.contains("completed_action")) emittedAt.push_back(h.queue->now());
        });
        h.queue->runPending();
    }

    std::string port() const { return h.dir / "dev/ttyACM0"; }

    // A frame of board A as the receiver sends it now; the poll at the end of the
    // advance reads it.
    void send(const Board& board, double advance = 0.02) {
        const auto deviceUS = device + std::llround((h.queue->now() - connectedAt) * 1e6);
        pty.send(poolA.radio(board, deviceUS, ++received));
        h.advance(advance);
    }

    // Connected, the clock anchored, board A showing step 0, selected, and writing
    // the text files, a JSON Lines recording and the OBS push.
    void write(double delayMS) {
        ASSERT_EQ(h.send(h.command("connect", {{"port", port()}, {"capture_path", h.dir / "c/live.pcap"}}))["error"], "");
        connectedAt = h.queue->now();
        pty.send(frames::status(15, device));
        send(showing(0), 2.1); // records wait up to 2 s for the capture clock's anchor
        ASSERT_EQ(h.send(h.command("select", {{"id", poolA.key()}}))["error"], "");
        ASSERT_EQ(h.send(h.command("obs_configure", {{"obs_enabled", true}}))["error"], "");
        json options = h.options();
        options["video_sync_delay_ms"] = delayMS;
        options["json_format"] = "jsonl";
        options["json_path"] = h.dir / "out/recording.jsonl";
        ASSERT_EQ(h.send(h.command("write", options))["writing"], true);
    }

    // The game clock of every event in the recording, in order.
    std::vector<std::string> recordedClocks() {
        h.service->engine().first().recording->flush();
        std::vector<std::string> clocks;
        std::istringstream lines(slurp(h.dir / "out/recording.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const json event = json::parse(line);
            if (event.contains("fields") && event["fields"].contains("clock")) clocks.push_back(event["fields"]["clock"]);
        }
        return clocks;
    }

    ServiceHarness h;
    Pty pty;
    std::shared_ptr<ObsLog> obs = std::make_shared<ObsLog>();
    std::vector<double> emittedAt; // queue time of every emission not answering a command
    std::int64_t device = 50'000'000;
    std::uint32_t received = 0;
    double connectedAt = 0;
};

TEST_F(LiveTiming, WithoutADelayAChangeIsPublishedInThePollThatReadsItAndNothingIsWrittenWithoutOne) {
    write(0);
    ASSERT_EQ(h.text("clock"), "7:59");

    // Five changes in five consecutive polls: four of them are no emission's poll.
    for (int step = 1; step <= 5; ++step) {
        const std::size_t emissions = h.states.size();
        send(showing(step));
        EXPECT_EQ(h.text("clock"), showing(step).clock) << "poll " << step;
        EXPECT_EQ(obs->clocks().back(), showing(step).clock) << "poll " << step;
        EXPECT_EQ(recordedClocks().back(), showing(step).clock) << "poll " << step;
        if (h.states.size() == emissions) {
            EXPECT_NE(h.state()["on_air"]["clock"], showing(step).clock);
        }
    }

    // Then a second of polls and emissions, and the same frame again: nothing is written.
    ReplacementWatch watch;
    for (const auto& field : tg::poloFields) watch.replaced(h.dir / ("out/" + field + ".txt"));
    const auto batches = obs->batches.size();
    const auto recordingSize = slurp(h.dir / "out/recording.jsonl").size();
    const std::size_t emissions = h.states.size();
    h.advance(1.0);
    send(showing(5));
    h.advance(1.0);
    EXPECT_GE(h.states.size(), emissions + 19);
    for (const auto& field : tg::poloFields) EXPECT_FALSE(watch.replaced(h.dir / ("out/" + field + ".txt"))) << field;
    EXPECT_EQ(obs->batches.size(), batches);
    EXPECT_EQ(slurp(h.dir / "out/recording.jsonl").size(), recordingSize);
    EXPECT_EQ(h.state()["on_air"]["clock"], "7:54");
}

TEST_F(LiveTiming, WithADelayTheOutputIsDueAtTheFrameArrivalPlusTheDelay) {
    write(2000);
    EXPECT_EQ(h.text("clock"), "") << "blank until the first delayed output is due";

    send(showing(1));
    const double arrival = h.queue->now(); // the poll that read it
    h.advance(arrival + 2.0 - h.queue->now() - 0.001);
    EXPECT_EQ(h.text("clock"), "7:59") << "the state from before writing arrived earlier and is due already";
    EXPECT_EQ(obs->clocks().back(), "7:59");
    h.advance(0.001);
    EXPECT_EQ(h.text("clock"), "7:58");
    EXPECT_EQ(obs->clocks().back(), "7:58");
    EXPECT_EQ(recordedClocks().back(), "7:58");
}

TEST_F(LiveTiming, TheWindowStateComesEveryHundredMillisecondsAndNoMoreOften) {
    write(0);
    emittedAt.clear();
    for (int step = 1; step <= 150; ++step) send(showing(step % 60)); // a change in every poll for 3 s
    ASSERT_GE(emittedAt.size(), 30u);
    EXPECT_LE(emittedAt.size(), 31u);
    for (std::size_t i = 1; i < emittedAt.size(); ++i) {
        EXPECT_GE(emittedAt[i] - emittedAt[i - 1], 0.099) << i;
        EXPECT_LE(emittedAt[i] - emittedAt[i - 1], 0.101) << i;
    }
}

TEST_F(LiveTiming, TheDelayChangesWhileWritingWithoutBlankingAndPublishesEveryValueOnceInOrder) {
    write(1000);
    // A new value every 100 ms for 6 s; meanwhile the delay is nudged up and down by
    // a frame at 30 fps, shortened, lengthened and switched off.
    const std::map<int, double> changes = {{10, 1033}, {15, 1000}, {20, 500}, {30, 1500}, {50, 0}};
    std::vector<std::string> sent{"7:59"};
    std::vector<std::string> clockFile;
    for (int step = 1; step <= 60; ++step) {
        if (auto change = changes.find(step); change != changes.end()) {
            const json answer = h.send(h.command("video_sync_delay", {{"video_sync_delay_ms", change->second}}));
            EXPECT_EQ(answer["error"], "") << step;
            EXPECT_EQ(answer["writing"], true) << step;
        }
        send(showing(step), 0.02);
        sent.push_back(showing(step).clock);
        for (int poll = 0; poll < 4; ++poll) {
            clockFile.push_back(h.text("clock"));
            h.advance(0.02);
        }
    }
    h.advance(2.0);

    // Once something was published, the file never went blank.
    const auto first = std::find_if(clockFile.begin(), clockFile.end(), [](const auto& text) { return !text.empty(); });
    ASSERT_NE(first, clockFile.end());
    EXPECT_TRUE(std::none_of(first, clockFile.end(), [](const auto& text) { return text.empty(); }));
    // Every value reached OBS and the recording once, in the order it was sent (OBS
    // after the blank that starting with a delay shows).
    std::vector<std::string> pushed{""};
    pushed.insert(pushed.end(), sent.begin(), sent.end());
    EXPECT_EQ(obs->clocks(), pushed);
    EXPECT_EQ(recordedClocks(), sent);
    EXPECT_EQ(h.text("clock"), sent.back());
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["video_sync_delay_ms"], 0);
}

TEST_F(LiveTiming, ADelayChangeAtItsNewLengthIsTimedFromTheArrival) {
    write(1000);
    send(showing(1));
    const double arrival = h.queue->now();
    h.advance(0.3);
    // Lengthened: the held value is now due at arrival + 1.5 s, and nothing was blanked.
    EXPECT_EQ(h.send(h.command("video_sync_delay", {{"video_sync_delay_ms", 1500}}))["message"],
              "Video sync delay set to 1500 ms.");
    h.advance(arrival + 1.5 - h.queue->now() - 0.001);
    EXPECT_EQ(h.text("clock"), "7:59");
    h.advance(0.001);
    EXPECT_EQ(h.text("clock"), "7:58");
    // Shortened below what has passed: the next value is published at once.
    send(showing(2));
    h.advance(0.5);
    EXPECT_EQ(h.text("clock"), "7:58");
    h.send(h.command("video_sync_delay", {{"video_sync_delay_ms", 400}}));
    EXPECT_EQ(h.text("clock"), "7:57");
    // Out of range: refused, nothing changes.
    const json answer = h.send(h.command("video_sync_delay", {{"video_sync_delay_ms", 5001}}));
    EXPECT_EQ(answer["error"], "Video sync delay must be between 0 and 5000 ms.");
    EXPECT_EQ(h.service->engine().first().options.videoSyncDelayMS, 400);
    EXPECT_EQ(answer["writing"], true);
}

} // namespace
