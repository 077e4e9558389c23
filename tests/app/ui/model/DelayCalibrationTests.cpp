// Tap to set the delay, against a replay whose program video runs a known time behind
// the data: the service reports when the shot clock changed, the operator's taps come
// that long after the changes, give or take a human's 20 ms. Delays longer than the
// shot clock's tick are found too: the reset in the capture shifts the ticks.

#include "app/ui/model/DelayCalibration.h"
#include "tests/app/service/ServiceHarness.h"

#include <gtest/gtest.h>

using namespace service_test;

namespace {

constexpr std::int64_t captureStartUS = 1'700'000'000'000'000;

// Board A four times a second for 12 s; its shot clock counts down each second and is
// reset to 30 at 6.5 s. Returns the capture offsets at which the shot clock changed.
std::vector<double> writeShotClockCapture(const fs::path& path) {
    std::vector<cts::CapturePacket> packets;
    std::vector<double> changes;
    std::optional<int> last;
    for (int k = 0; k < 48; ++k) {
        const double offset = k * 0.25;
        const int shot = offset < 6.5 ? 30 - static_cast<int>(offset) : 30 - static_cast<int>(offset - 6.5);
        if (last && *last != shot) changes.push_back(offset);
        last = shot;
        packets.push_back({captureStartUS + std::llround(offset * 1e6), poolA.channel,
                           poolA.frame(Board{"7:45", shot, '1', 2, 3})});
    }
    writeCapture(path, packets);
    return changes;
}

TEST(DelayCalibration, ScriptedTapsAgainstAReplayFindItsOffset) {
    const struct {
        double speed;
        double offset; // how far the program video runs behind the data, seconds
    } cases[] = {{1.0, 0.68}, {1.0, 0.12}, {2.0, 0.43}, {1.0, 1.24}, {1.0, 2.0}, {2.0, 1.71}};
    const double noise[] = {0.02, -0.01, 0.01, -0.02, 0.015, 0.0, -0.01};

    for (const auto& c : cases) {
        ServiceHarness h;
        const std::string capture = h.dir / "game.pcap";
        const std::vector<double> changes = writeShotClockCapture(capture);
        h.start();
        h.send(h.command("load_replay", {{"path", capture}}));
        h.send(h.command("select", {{"id", poolA.key()}}));
        h.send(h.command("replay", {{"path", capture}, {"speed", c.speed}}));
        const double started = h.queue->now();

        tg::DelayCalibration calibration;
        calibration.tap(started - 0.5); // before any change: no match, ignored
        for (std::size_t k = 0; k < 7; ++k) {
            // The operator sees change k on the program monitor and taps.
            const double tapAt = started + changes[k + 1] / c.speed + c.offset + noise[k];
            h.advance(tapAt - h.queue->now());
            calibration.tap(tapAt);
            // The window hears of the changes up to 100 ms later; the taps wait for it.
            h.advance(0.1);
            std::vector<double> reported = h.state()["shot_clock_changes"];
            calibration.setChanges(std::move(reported));
            const auto proposal = calibration.proposal();
            if (k < 4) {
                EXPECT_FALSE(proposal) << "after " << k + 1 << " matched taps";
                continue;
            }
            // Ticks a second apart fit a delay a tick shorter or longer just as well until
            // the taps reach the reset, which shifts the ticks: no proposal until then.
            if (!proposal) {
                EXPECT_LT(k, 5u) << "speed " << c.speed << " offset " << c.offset << ": the reset decides";
                continue;
            }
            EXPECT_NEAR(proposal->delayMS, c.offset * 1000, 20) << "speed " << c.speed << " after " << k + 1 << " taps";
            EXPECT_EQ(proposal->delayMS % 10, 0);
            EXPECT_LE(proposal->spreadMS, 30);
            EXPECT_EQ(proposal->matches, static_cast<int>(k + 1));
        }
        ASSERT_TRUE(calibration.proposal()) << "speed " << c.speed << " offset " << c.offset;
        EXPECT_NEAR(calibration.proposal()->delayMS, c.offset * 1000, 20);
        EXPECT_EQ(calibration.taps(), 8);
        EXPECT_EQ(calibration.matched(), 7);
    }
}

TEST(DelayCalibration, ProposalTextAndNudges) {
    EXPECT_EQ(tg::DelayCalibration::text({1240, 30, 5}), "1,240 ms ± 30 ms");
    EXPECT_EQ(tg::DelayCalibration::text({80, 0, 5}), "80 ms ± 0 ms");
    const struct {
        double delay, fps;
        int frames, expected;
    } nudges[] = {{0, 30, 1, 33},      {33, 30, 1, 67},   {67, 30, 1, 100},   {100, 30, -1, 67},
                  {50, 30, -1, 33},    {50, 30, 1, 67},   {0, 30, -1, 0},     {4990, 60, 1, 5000},
                  {1000, 59.94, 1, 1001}, {167, 25, -1, 160}};
    for (const auto& n : nudges)
        EXPECT_EQ(tg::nudgedDelay(n.delay, n.fps, n.frames), n.expected) << n.delay << " " << n.fps << " " << n.frames;
}

} // namespace
