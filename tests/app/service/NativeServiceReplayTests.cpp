/*
 * Drives saved captures through the service on a harness whose time moves when a test calls
 * advance, so replay positions, packet counts and due times can be worked out in advance. The
 * fixture writes a capture of two scoreboards; a test then starts the service, sends commands and
 * checks the state that answers them. Loading, playing, pausing, seeking and stopping act on one
 * replay position, and outputs are written from the state at that position. A refused load must
 * leave the loaded capture in place.
 */
#include "tests/app/service/ServiceHarness.h"

#include <gtest/gtest.h>

#include <limits>

using namespace service_test;

namespace {

constexpr std::int64_t captureStartUS = 1'700'000'000'000'000;

// Board A every second from offset 0 counting down from 8:00, board B every
// second from offset 0.5 counting down from 5:00: 20 packets over 9.5 s.
std::vector<cts::CapturePacket> twoBoards() {
    std::vector<cts::CapturePacket> packets;
    for (int k = 0; k < 20; ++k) {
        // Two neighbouring steps share one second, the even one for A and the odd one for B. For k
        // = 7, second is 3, so B shows 4:47 with shot clock 17 at offset 3.5 s. The last step, k =
        // 19, gives 4:41, so the seconds keep two digits throughout.
        const int second = k / 2;
        const bool a = k % 2 == 0;
        const Board board = a ? Board{"7:" + std::to_string(50 - second), 30 - second, '1', second % 10, 2}
                              : Board{"4:" + std::to_string(50 - second), 20 - second, '3', 5, second % 10};
        const Scoreboard& source = a ? poolA : poolB;
        // The packet counts in the tests rest on this half-second spacing: playing up to 2.0 s
        // feeds 5 packets, and the last one, at 19 times 0.5 s, sets the duration of 9.5 s.
        packets.push_back({captureStartUS + k * 500'000, source.channel, source.frame(board)});
    }
    return packets;
}

// Writes the capture but leaves starting the service to each test, because a test may first need a
// settings file in place for the service to read.
class Replay : public ::testing::Test {
protected:
    void SetUp() override { writeCapture(capture, twoBoards()); }

    // The answer to a command that should succeed.
    json ok(const std::string& action, json arguments = json::object()) {
        // A failed check here is recorded without ending the test, and the answer is still
        // returned. A refusal stays in "error" until something new starts, so a call that follows
        // a refused command can fail on the old text.
        json answer = h.send(h.command(action, std::move(arguments)));
        EXPECT_EQ(answer["error"], "") << action;
        return answer;
    }

    ServiceHarness h;
    // Built from h.dir, so it must stay declared after h: members are initialised in declaration
    // order.
    std::string capture = h.dir / "game.pcap";
};

TEST_F(Replay, LoadingListsEveryClockAndRestoresTheSavedSelection) {
    spit(h.settingsPath(), json({{"selected", poolB.key()}}).dump());
    h.start();
    json answer = ok("load_replay", {{"path", capture}});
    EXPECT_EQ(answer["message"], "Capture loaded. Your saved clock selection was restored. Press Play.");
    EXPECT_EQ(answer["selection_restored"], true);
    EXPECT_EQ(answer["mode"], "replay");
    EXPECT_EQ(answer["running"], false);
    EXPECT_EQ(answer["radio"], "Saved capture");
    EXPECT_EQ(answer["replay_path"], capture);
    EXPECT_EQ(answer["capture"], capture);
    EXPECT_TRUE(answer["replay_duration"].is_number_float());
    EXPECT_DOUBLE_EQ(answer["replay_duration"].get<double>(), 9.5);
    EXPECT_EQ(answer["replay_position"], 0.0);
    EXPECT_EQ(answer["packets"], 0);
    EXPECT_EQ(answer["selected"], poolB.key());
    ASSERT_EQ(answer["candidates"].size(), 2u);
    EXPECT_EQ(answer["candidates"][0]["packets"], 0); // listed before any packet is played

    answer = ok("select", {{"id", poolA.key()}});
    EXPECT_EQ(answer["selection_restored"], false);

    // Without the saved key, and for a capture with no scoreboard in it.
    answer = ok("load_replay", {{"path", capture}});
    EXPECT_EQ(answer["message"], "Capture loaded. Your saved clock selection was restored. Press Play.");
    const std::string noise = h.dir / "noise.pcap";
    writeCapture(noise, {{captureStartUS, 15, {0x01, 0x02, 0x03}}});
    answer = ok("load_replay", {{"path", noise}});
    EXPECT_EQ(answer["message"], "Capture loaded, but no supported CTS clocks were found.");
    EXPECT_EQ(answer["selection_restored"], false);
    EXPECT_EQ(answer["replay_duration"], 0.0);

    // A capture cut short mid-record loads what it has, with the reader's warning appended.
    std::string cut = slurp(capture);
    // Five bytes less leaves the last record incomplete, while the records before it stay whole.
    cut.resize(cut.size() - 5);
    spit(h.dir / "cut.pcap", cut);
    answer = ok("load_replay", {{"path", h.dir / "cut.pcap"}});
    const std::string message = answer["message"];
    const std::string loaded = "Capture loaded. Your saved clock selection was restored. Press Play. ";
    EXPECT_EQ(message.substr(0, loaded.size()), loaded);
    EXPECT_GT(message.size(), loaded.size());
}

TEST_F(Replay, FailedLoadsChangeNothing) {
    h.start();
    ok("load_replay", {{"path", capture}});
    spit(h.dir / "empty.pcap", std::string(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end()));
    struct Case {
        json arguments;
        std::string error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The finite speeds lie on either side of the accepted range of 0.25 to 100. A missing path
    // and a path that is a number get the same sentence.
    const Case cases[] = {
        {{{"path", h.dir / "empty.pcap"}}, "This capture contains no packets."},
        {json::object(), "Choose a saved capture."},
        {{{"path", 7}}, "Choose a saved capture."},
        {{{"path", capture}, {"speed", 0.2}}, "Choose a supported replay speed."},
        {{{"path", capture}, {"speed", 101}}, "Choose a supported replay speed."},
        {{{"path", capture}, {"speed", inf}}, "Choose a supported replay speed."},
    };
    for (const auto& c : cases) {
        for (const char* action : {"load_replay", "replay"}) {
            const json answer = h.send(h.command(action, c.arguments));
            EXPECT_EQ(answer["error"], c.error) << action << " " << c.arguments;
            EXPECT_EQ(answer["mode"], "replay");
            EXPECT_EQ(answer["replay_path"], capture);
        }
    }
    json answer = h.send(h.command("load_replay", {{"path", h.dir / "missing.pcap"}}));
    EXPECT_NE(answer["error"], "");
    EXPECT_EQ(answer["replay_path"], capture);
    ok("load_replay", {{"path", capture}}); // a load starts afresh and clears the error

    // Both ends of the speed range are accepted; a speed given as text counts as absent.
    for (double speed : {0.25, 100.0}) EXPECT_EQ(ok("replay", {{"path", capture}, {"speed", speed}})["running"], true);
    // The play before this one ran at 100, yet one second of time moves the position by 1.0: an
    // absent speed means 1 here, not the last speed used.
    ok("replay", {{"path", capture}, {"speed", "fast"}});
    h.advance(1.0);
    EXPECT_NEAR(ok("ports")["replay_position"].get<double>(), 1.0, 1e-9);
}

TEST_F(Replay, ACaptureTooLargeForMemoryIsRefusedWithASentence) {
    h.start();
    ok("load_replay", {{"path", capture}});
    // One good packet, then 5 GiB (sparse): the reader makes room for the packets such a
    // file can hold once the first one has proved it a capture.
    const std::string big = h.dir / "big.pcap";
    writeCapture(big, {twoBoards().front()});
    // Asserted, because at its small size the file would simply load and the refusal below could
    // not occur.
    ASSERT_EQ(::truncate(big.c_str(), std::int64_t{5} << 30), 0);
    json answer;
    {
        // The limit is confined to this block so that the checks run without it; answer is
        // declared outside to outlive it.
        const test_files::AddressSpaceLimit memory(std::size_t{12} << 20);
        answer = h.send(h.command("load_replay", {{"path", big}}));
    }
    EXPECT_EQ(answer["error"], "The capture " + big + " is too large to load into this computer's memory.");
    EXPECT_EQ(answer["replay_path"], capture) << "the loaded capture stays";
}

TEST_F(Replay, PlayPauseAndResumeFollowTheReplayClock) {
    h.start();
    json answer = ok("replay", {{"path", capture}, {"speed", 2}});
    EXPECT_EQ(answer["running"], true);
    EXPECT_EQ(answer["packets"], 1); // the packet at offset 0
    EXPECT_EQ(answer["message"], "Replay positioned. Writing is off; preview the selected clock before writing.");

    // One second at speed 2 moves the position to 2.0, which takes in the packets at 0, 0.5, 1.0,
    // 1.5 and 2.0.
    h.advance(1.0);
    answer = ok("pause");
    EXPECT_EQ(answer["running"], false);
    EXPECT_EQ(answer["message"], "Replay paused. Writing is off.");
    EXPECT_NEAR(answer["replay_position"].get<double>(), 2.0, 1e-9);
    EXPECT_EQ(answer["packets"], 5); // offsets 0 to 2.0

    h.advance(1.0);
    EXPECT_NEAR(ok("ports")["replay_position"].get<double>(), 2.0, 1e-9) << "a paused replay stands still";

    // The refused speed must not replace the 2 set by the replay command, which the next resume
    // relies on.
    EXPECT_EQ(h.send(h.command("resume", {{"speed", 0.2}}))["error"], "Choose a supported replay speed.");
    h.service->engine().error.clear(); // a refusal stays in "error" until something new starts
    answer = ok("resume");
    EXPECT_EQ(answer["running"], true);
    h.advance(0.5);
    EXPECT_NEAR(ok("ports")["replay_position"].get<double>(), 3.0, 1e-9) << "resume keeps speed 2";

    // Faster and past the end: the position never exceeds the duration.
    ok("resume", {{"speed", 10}});
    h.advance(0.3);
    EXPECT_NEAR(ok("ports")["replay_position"].get<double>(), 6.0, 1e-9);
    // Another second at speed 10 would lead from 6.0 to 16.0, so playback ends at 9.5 with all 20
    // packets fed.
    h.advance(1.0);
    answer = h.state();
    EXPECT_EQ(answer["running"], false);
    EXPECT_EQ(answer["message"], "Replay complete.");
    EXPECT_EQ(answer["packets"], 20);
    EXPECT_EQ(answer["replay_position"], answer["replay_duration"]);
}

TEST_F(Replay, SeekingRebuildsTheStatePlayingLeavesAtThatPoint) {
    h.start();
    ok("load_replay", {{"path", capture}});
    ok("select", {{"id", poolA.key()}});
    ok("replay", {{"path", capture}});
    h.advance(3.3);
    const json played = h.state(); // the emission of the last timer tick
    EXPECT_EQ(played["values"]["clock"], "7:47");
    // The seek goes to the position the tick reported, not to 3.3, since that tick may have come
    // before the end of the advance.
    const json sought = ok("seek", {{"seconds", played["replay_position"]}});
    for (const char* key : {"values", "freshness", "phase", "candidates", "packets", "replay_position"})
        EXPECT_EQ(sought[key], played[key]) << key;
    EXPECT_EQ(sought["running"], true); // a seek while playing keeps playing

    h.advance(0.4);
    ok("pause");

    json answer = ok("seek", {{"seconds", -5}});
    EXPECT_EQ(answer["replay_position"], 0.0);
    // A negative position is clamped to 0, and the packet at offset 0 counts as played there. Stop
    // also rewinds to 0 but leaves the count at 0.
    EXPECT_EQ(answer["packets"], 1);
    ok("resume");
    answer = ok("seek", {{"seconds", 50}});
    EXPECT_EQ(answer["replay_position"], 9.5);
    EXPECT_EQ(answer["running"], false) << "a seek to the end never plays";
    EXPECT_EQ(answer["packets"], 20);
    // Text in place of a number gets the sentence used when no capture is loaded. NaN is a number,
    // so it gets past that check and is refused as not finite.
    EXPECT_EQ(h.send(h.command("seek", {{"seconds", "3"}}))["error"], "Seeking is only available for saved captures.");
    EXPECT_EQ(h.send(h.command("seek", {{"seconds", std::nan("")}}))["error"], "Replay position must be finite.");
}

TEST_F(Replay, ATickFeedsAtMostTenThousandPackets) {
    std::vector<cts::CapturePacket> dense{{captureStartUS, poolA.channel, poolA.frame({})}};
    // Offsets run from 1000 to 9999 microseconds and start over every 9000 packets, so all 25,000
    // are due within 10 ms, before the first 20 ms advance ends. The cap is then what spreads them
    // over several ticks.
    for (int i = 0; i < 25'000; ++i)
        dense.push_back({captureStartUS + 1000 + i % 9000, poolA.channel, poolA.frame({"7:" + std::to_string(10 + i % 40)})});
    writeCapture(capture, dense);
    h.start();
    ok("replay", {{"path", capture}});
    std::vector<std::int64_t> counts;
    for (int tick = 0; tick < 3; ++tick) {
        h.advance(0.02);
        counts.push_back(ok("ports")["packets"]);
    }
    // The packet at offset 0 is fed by the replay command itself, so the first tick brings the
    // count to 1 + 10,000; the third has just 5,000 left.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{10'001, 20'001, 25'001}));
    const json answer = h.state();
    EXPECT_EQ(answer["running"], false);
    EXPECT_EQ(answer["message"], "Replay complete.");
    EXPECT_EQ(answer["replay_position"], answer["replay_duration"]);
}

TEST_F(Replay, StopRewindsAndReplayOfTheLoadedCaptureDoesNotReadItAgain) {
    h.start();
    ok("replay", {{"path", capture}});
    h.advance(2.0);
    json answer = ok("stop");
    EXPECT_EQ(answer["mode"], "replay");
    EXPECT_EQ(answer["running"], false);
    EXPECT_EQ(answer["replay_position"], 0.0);
    EXPECT_EQ(answer["packets"], 0);
    EXPECT_EQ(answer["message"], "Capture loaded. Choose a clock, then press Play.");

    // With the file gone, a replay that read it again would fail, so success shows that the loaded
    // packets are used.
    fs::remove(capture);
    answer = ok("replay", {{"path", capture}, {"speed", 4}});
    EXPECT_EQ(answer["running"], true);
    h.advance(0.6);
    EXPECT_NEAR(ok("ports")["replay_position"].get<double>(), 2.4, 1e-9);

    // Writing from a replay is allowed once positioned on a clock with packets.
    ok("select", {{"id", poolA.key()}});
    answer = ok("write", h.options(false));
    EXPECT_EQ(answer["writing"], true);
    EXPECT_EQ(h.text("clock"), "7:48");
    // The line under the window never says writing is off while it is on, nor the reverse.
    EXPECT_EQ(answer["message"], "Writing outputs. Complete files are replaced atomically when values change.");
    answer = ok("stop_writing");
    EXPECT_EQ(answer["writing"], false);
    EXPECT_EQ(answer["message"], "Writing stopped. Values are previewed only.");
    EXPECT_EQ(ok("write", h.options(false))["writing"], true);
    answer = ok("pause");
    EXPECT_EQ(answer["writing"], false) << "positioning ends writing";
    EXPECT_EQ(answer["message"], "Replay paused. Writing is off.");
}

TEST_F(Replay, DelayedOutputsAreDueFromTheFrameArrivalAndPublishedOnTimeBetweenEmissions) {
    h.start();
    ok("load_replay", {{"path", capture}});
    ok("select", {{"id", poolA.key()}});
    ok("replay", {{"path", capture}});
    // Taken right after the replay begins at speed 1, so that offset x in the capture falls at
    // started + x.
    const double started = h.queue->now();
    // Stops just after A's packet at 1.0, so that arrival and write differ by 0.05 s and would
    // give different due times, 1.25 and 1.30.
    h.advance(1.05);
    json options = h.options(false);
    options["video_sync_delay_ms"] = 250;
    EXPECT_EQ(ok("write", options)["writing"], true);
    EXPECT_EQ(h.text("clock"), "") << "nothing shows until the first delayed output is due";
    // 7:49 arrived at offset 1.0, so it is due at 1.25, not 0.25 s after the write.
    h.advance(started + 1.25 - h.queue->now() - 0.001);
    EXPECT_EQ(h.text("clock"), "");
    h.advance(0.001);
    EXPECT_EQ(h.text("clock"), "7:49");
    // The next one (offset 2.0) is published at 2.25 by a timer of its own, between polls and emissions.
    h.advance(started + 2.25 - h.queue->now() - 0.0005);
    EXPECT_EQ(h.text("clock"), "7:49");
    h.advance(0.0005);
    EXPECT_EQ(h.text("clock"), "7:48");
}

TEST_F(Replay, PositionCommandsNeedALoadedReplay) {
    h.start();
    EXPECT_EQ(h.send(h.command("seek", {{"seconds", 1}}))["error"], "Seeking is only available for saved captures.");
    EXPECT_EQ(h.send(h.command("pause"))["error"], "No replay is active.");
    EXPECT_EQ(h.send(h.command("resume"))["error"], "No replay is loaded.");
    const json answer = h.state();
    EXPECT_EQ(answer["mode"], "idle");
    EXPECT_EQ(answer["replay_duration"], 0);
    // The type is checked as well, since an integer 0 and 0.0 compare equal in JSON values. With a
    // capture loaded the duration is a float.
    EXPECT_TRUE(answer["replay_duration"].is_number_integer());
}

} // namespace
