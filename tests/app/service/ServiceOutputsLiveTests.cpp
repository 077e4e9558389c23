// Several outputs on air from one receiver (a pseudo-terminal): each publishes its
// own scoreboard at its own delay, one board feeds two outputs at different delays,
// a full disk stops only the output that writes to it, and a receiver that goes and
// comes back resumes every output that was writing. The service runs on the manual
// queue, so every poll and timer is at a known time.

#include "tests/app/service/ServiceHarness.h"

#include "app/transports/ReceiverPorts.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace service_test;
namespace frames = service_frames;

namespace {

// `look` with its game clock counting down from `from` seconds, one second per step.
Board counting(int from, int step, Board look) {
    const int left = from - step;
    const std::string seconds = std::to_string(left % 60);
    look.clock = std::to_string(left / 60) + ":" + (seconds.size() == 1 ? "0" + seconds : seconds);
    return look;
}
// Board A from 7:59, board B from 4:59.
Board boardA(int step) { return counting(8 * 60 - 1, step, {"", 30, '2', 3, 4}); }
Board boardB(int step) { return counting(5 * 60 - 1, step, {"", 20, '1', 6, 5}); }

class LiveOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(h.dir.path / "dev");
        plug();
        auto s = h.setup();
        s.portsProvider = [this] { return tg::ReceiverPorts::available(h.dir / "dev", h.dir / "sys"); };
        h.start(std::move(s));
    }

    std::string port() const { return h.dir / "dev/ttyACM0"; }
    void plug() {
        pty = std::make_unique<Pty>();
        fs::create_symlink(pty->slave(), port());
    }
    void unplug() {
        pty->unplug();
        fs::remove(port());
    }

    // A status record and a frame of each board, read by the poll at the end of `advance`.
    void transmit(const Board& a, const Board& b, double advance = 0.02) {
        device += 20'000;
        cts::Bytes bytes = frames::status(15, device);
        for (const cts::Bytes& radio : {poolA.radio(a, device + 100, ++received), poolB.radio(b, device + 200, ++received)})
            bytes.insert(bytes.end(), radio.begin(), radio.end());
        pty->send(bytes);
        h.advance(advance);
    }

    // Connected with both boards heard, and a second output.
    void connect() {
        ASSERT_EQ(h.send(h.command("connect", {{"port", port()}, {"capture_path", h.dir / "c/live.pcap"}}))["error"], "");
        transmit(boardA(0), boardB(0), 0.15);
        ASSERT_EQ(h.state()["candidates"].size(), 2u);
        ASSERT_EQ(h.send(h.command("output_add", {{"name", "Pool B"}}))["error"], "");
    }

    // `output` selects `board` and writes into `folder` with `delayMS`, a JSON Lines recording too.
    void write(const std::string& output, const Scoreboard& board, const std::string& folder, double delayMS) {
        ASSERT_EQ(h.send(h.command("select", {{"output", output}, {"id", board.key()}}))["error"], "");
        json options = h.options();
        options["output"] = output;
        options["paths"] = tg::defaultTextPaths(h.dir / folder);
        options["video_sync_delay_ms"] = delayMS;
        options["json_format"] = "jsonl";
        options["json_path"] = h.dir / (folder + "/recording.jsonl");
        const json state = h.send(h.command("write", options));
        ASSERT_EQ(state["error"], "");
        for (const auto& entry : state["outputs"]) {
            if (entry["id"] == output) {
                ASSERT_EQ(entry["writing"], true) << entry["error"];
            }
        }
    }

    std::string clock(const std::string& folder) const { return slurp(h.dir / (folder + "/clock.txt")); }
    const json& entry(std::size_t index) const { return h.state()["outputs"][index]; }

    using Shows = Board (*)(int);
    // Connected, Pool A writing board A into `now` at once, Pool B board B or A into
    // `later` with `delayMS`, and both showing their first values.
    void writingBoth(const std::string& now, const std::string& later, Shows laterBoard, double delayMS) {
        connect();
        write("pool-a", poolA, now, 0);
        write("pool-b", laterBoard == boardA ? poolA : poolB, later, delayMS);
        h.advance(delayMS / 1000.0 + 0.1);
        ASSERT_EQ(clock(now), boardA(0).clock);
        ASSERT_EQ(clock(later), laterBoard(0).clock);
    }

    // Both boards move on a step: `now` shows its board's new value at once, `later`
    // only `delay` seconds after the frame arrived, not 40 ms before.
    void stepOn(int step, const std::string& now, Shows nowBoard, const std::string& later, Shows laterBoard, double delay) {
        SCOPED_TRACE(step);
        transmit(boardA(step), boardB(step));
        EXPECT_EQ(clock(now), nowBoard(step).clock);
        EXPECT_EQ(clock(later), laterBoard(step - 1).clock);
        h.advance(delay - 0.04);
        EXPECT_EQ(clock(later), laterBoard(step - 1).clock);
        h.advance(0.04);
        EXPECT_EQ(clock(later), laterBoard(step).clock);
        EXPECT_EQ(clock(now), nowBoard(step).clock);
    }

    // The game clock of every event of a folder's recording, in order.
    std::vector<std::string> recordedClocks(const std::string& folder) {
        for (const auto& output : h.service->engine().outputs())
            if (output->recording) output->recording->flush();
        std::vector<std::string> clocks;
        std::istringstream lines(slurp(h.dir / (folder + "/recording.jsonl")));
        for (std::string line; std::getline(lines, line);) {
            const json event = json::parse(line);
            if (event.contains("fields") && event["fields"].contains("clock")) clocks.push_back(event["fields"]["clock"]);
        }
        return clocks;
    }

    ServiceHarness h;
    std::unique_ptr<Pty> pty;
    std::int64_t device = 50'000'000;
    std::uint32_t received = 0;
};

} // namespace

TEST_F(LiveOutputs, TwoOutputsOnTwoScoreboardsPublishEachBoardAtItsOwnDelay) {
    writingBoth("a", "b", boardB, 1000);

    for (int step = 1; step <= 3; ++step) {
        stepOn(step, "a", boardA, "b", boardB, 1.0);
        h.advance(0.5);
    }
    // The state shows each output's own values, live and on air.
    transmit(boardA(4), boardB(4), 0.2);
    EXPECT_EQ(entry(0)["on_air"]["clock"], boardA(4).clock);
    EXPECT_EQ(entry(1)["values"]["clock"], boardB(4).clock);
    EXPECT_EQ(entry(1)["on_air"]["clock"], boardB(3).clock);
    h.advance(1.0);
    // Each recording holds its own board's values only.
    const std::vector<std::string> a = recordedClocks("a"), b = recordedClocks("b");
    EXPECT_EQ(a, (std::vector<std::string>{"7:59", "7:58", "7:57", "7:56", "7:55"}));
    EXPECT_EQ(b, (std::vector<std::string>{"4:59", "4:58", "4:57", "4:56", "4:55"}));
    EXPECT_EQ(h.state()["error"], "");
    EXPECT_EQ(entry(1)["error"], "");
}

TEST_F(LiveOutputs, OneScoreboardOnTwoOutputsAtNoDelayAndTwoSeconds) {
    writingBoth("venue", "stream", boardA, 2000);

    for (int step = 1; step <= 3; ++step) stepOn(step, "venue", boardA, "stream", boardA, 2.0);
    EXPECT_EQ(recordedClocks("venue"), recordedClocks("stream"));
    EXPECT_EQ(recordedClocks("stream").size(), 4u);
}

TEST_F(LiveOutputs, ADiskFullOutputStopsAloneWithItsNamedAlert) {
    connect();
    write("pool-a", poolA, "a", 0);
    // Pool B's recording is opened at its first delayed publication: by then its file
    // is a full disk.
    write("pool-b", poolB, "b", 500);
    fs::create_symlink("/dev/full", h.dir / "b/recording.jsonl");
    transmit(boardA(1), boardB(1), 0.6);

    const std::string alert = entry(1)["error"];
    EXPECT_TRUE(alert.starts_with("Pool B: Writing stopped: ")) << alert;
    EXPECT_NE(alert.find("No space left on device"), std::string::npos) << alert;
    EXPECT_EQ(entry(1)["writing"], false);
    EXPECT_EQ(clock("b"), "") << "its text files are blanked, not left showing a stale clock";
    // Pool A goes on, untouched, and says nothing.
    EXPECT_EQ(h.state()["writing"], true);
    EXPECT_EQ(h.state()["error"], "");
    for (int step = 2; step <= 4; ++step) {
        transmit(boardA(step), boardB(step));
        EXPECT_EQ(clock("a"), boardA(step).clock);
    }
    EXPECT_EQ(recordedClocks("a").size(), 5u);
    EXPECT_EQ(entry(1)["error"], alert);

    // Pool B starts again elsewhere on its own; Pool A is not restarted.
    const std::size_t before = recordedClocks("a").size();
    write("pool-b", poolB, "b2", 0);
    EXPECT_EQ(clock("b2"), boardB(4).clock);
    EXPECT_EQ(recordedClocks("a").size(), before);
    // And stopping it leaves Pool A writing.
    EXPECT_EQ(h.send(h.command("stop_writing", {{"output", "pool-b"}}))["writing"], true);
    EXPECT_EQ(h.state()["message"], "Pool B: Writing stopped. Values are previewed only.");
}

TEST_F(LiveOutputs, TwoOutputsMayNotWriteTheSameFile) {
    connect();
    write("pool-a", poolA, "a", 0);
    json options = h.options(false);
    options["output"] = "pool-b";
    options["paths"] = tg::defaultTextPaths(h.dir / "a");
    h.send(h.command("select", {{"output", "pool-b"}, {"id", poolB.key()}}));
    const json state = h.send(h.command("write", options));
    EXPECT_EQ(state["outputs"][1]["writing"], false);
    EXPECT_EQ(state["outputs"][1]["error"],
              "Pool B: Pool A already writes " + (h.dir.path / "a/clock.txt").string() + ". Choose other files.");
    EXPECT_EQ(clock("a"), boardA(0).clock);
}

TEST_F(LiveOutputs, ALostReceiverStopsEveryOutputAndItsReturnResumesEach) {
    connect();
    write("pool-a", poolA, "a", 0);
    write("pool-b", poolB, "b", 0);
    h.send(h.command("output_add", {{"name", "Pool C"}})); // not writing: stays so

    unplug();
    h.advance(0.15);
    EXPECT_EQ(h.state()["reconnecting"], true);
    for (const auto& output : h.state()["outputs"]) EXPECT_EQ(output["writing"], false) << output["id"];
    EXPECT_EQ(h.state()["message"], "Receiver lost. Reconnecting automatically; writing resumes when it is back.");

    plug();
    h.advance(1.0);
    for (int step = 1; step <= 10 && clock("b") != boardB(step - 1).clock; ++step) transmit(boardA(step), boardB(step), 0.1);
    h.advance(0.15);
    const json state = h.state();
    EXPECT_EQ(state["outputs"][0]["writing"], true);
    EXPECT_EQ(state["outputs"][1]["writing"], true);
    EXPECT_EQ(state["outputs"][2]["writing"], false);
    EXPECT_TRUE(state["receiver_back"].get<std::string>().ends_with("; writing resumed")) << state["receiver_back"];
    EXPECT_EQ(clock("a").substr(0, 2), "7:");
    EXPECT_EQ(clock("b").substr(0, 2), "4:");
}

TEST_F(LiveOutputs, ChangingAnotherOutputLeavesAWritingOneAlone) {
    connect();
    write("pool-a", poolA, "a", 0);
    ReplacementWatch watch;
    for (const auto& field : tg::poloFields) watch.replaced(h.dir / ("a/" + field + ".txt"));
    const std::size_t recorded = recordedClocks("a").size();

    const json commands[] = {
        {{"action", "select"}, {"output", "pool-b"}, {"id", poolA.key()}},
        {{"action", "home_team"}, {"output", "pool-b"}, {"home_team", "light"}},
        {{"action", "configure"}, {"output", "pool-b"}, {"stale_seconds", 5}, {"policy", "show"}},
        {{"action", "video_sync_delay"}, {"output", "pool-b"}, {"video_sync_delay_ms", 900}},
        {{"action", "obs_configure"}, {"output", "pool-b"}, {"obs_url", "ws://127.0.0.1:1"}},
        {{"action", "overlay_configure"}, {"output", "pool-b"}, {"team_names", {{"dark", "East"}}}},
        {{"action", "stop_writing"}, {"output", "pool-b"}},
        {{"action", "output_rename"}, {"output", "pool-b"}, {"name", "Pool 2"}},
        {{"action", "output_remove"}, {"output", "pool-b"}},
    };
    for (const json& command : commands) {
        const json state = h.send(command);
        EXPECT_EQ(state["writing"], true) << command;
        EXPECT_EQ(state["error"], "") << command;
    }
    for (const auto& field : tg::poloFields)
        EXPECT_FALSE(watch.replaced(h.dir / ("a/" + field + ".txt"))) << field << " was rewritten";
    EXPECT_EQ(recordedClocks("a").size(), recorded);
    EXPECT_EQ(h.state()["outputs"].size(), 1u);
}
