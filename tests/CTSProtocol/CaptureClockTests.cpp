/*
 * Checks how CaptureClock turns a record's device time into host time. The first record fixes an
 * offset, host minus device, and later ones add it to their own device time. The clock keeps the
 * last device time per kind, and an older one or an overflowing sum makes it anchor again, so the
 * order of calls within a test matters.
 */
#include "CTSProtocol/CaptureClock.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cts;

namespace {
SerialRecord at(std::int64_t deviceUS, int kind = 1) {
    SerialRecord r;
    r.version = 2;
    r.kind = kind;
    r.deviceUS = deviceUS;
    r.channel = 15;
    return r;
}
} // namespace

TEST(CaptureClock, FollowsTheDeviceClockAfterAnchoring) {
    CaptureClock clock;
    EXPECT_EQ(clock.timestamp(at(1000), 5'000'000), 5'000'000);
    // 5,000,000 - 1,000 gives the offset; device time 2,500 then maps to 5,001,500 whatever the
    // host time says.
    EXPECT_EQ(clock.offset, 4'999'000);
    // Host jitter does not matter once anchored.
    EXPECT_EQ(clock.timestamp(at(2500), 9'999'999), 5'001'500);
    EXPECT_EQ(clock.timestamp(at(2500), 1), 5'001'500) << "an equal device time is no reset";
    // Kinds are compared only with themselves.
    EXPECT_EQ(clock.timestamp(at(900, 2), 7'000'000), 4'999'900);
    EXPECT_EQ(clock.resets, 0);
    EXPECT_EQ(clock.last, (std::map<int, std::int64_t>{{1, 2500}, {2, 900}}));

    // The device clock went back: re-anchor on this record's host time.
    EXPECT_EQ(clock.timestamp(at(500), 8'000'000), 8'000'000);
    EXPECT_EQ(clock.resets, 1);
    EXPECT_EQ(clock.last, (std::map<int, std::int64_t>{{1, 500}}));
    // The new offset is 7,999,500. Had the reset kept 900 for kind 2, this 800 would look like a
    // step back and count as a second reset.
    EXPECT_EQ(clock.timestamp(at(800, 2), 0), 8'000'300) << "the old status time was forgotten";
    EXPECT_EQ(clock.resets, 1);
}

TEST(CaptureClock, ShortRecordsUseHostTimeAndChangeNothing) {
    CaptureClock clock;
    clock.timestamp(at(1000), 5'000'000);
    // deviceUS is left unset, so there is nothing to anchor on or compare.
    SerialRecord shortRecord;
    shortRecord.channel = 15;
    EXPECT_EQ(clock.timestamp(shortRecord, 123), 123);
    EXPECT_EQ(clock.offset, 4'999'000);
    EXPECT_EQ(clock.last.size(), 1u);
    EXPECT_EQ(clock.resets, 0);

    CaptureClock fresh;
    EXPECT_EQ(fresh.timestamp(shortRecord, 77), 77);
    EXPECT_FALSE(fresh.offset);
}

TEST(CaptureClock, PresetOffsetIsKept) {
    CaptureClock clock;
    clock.offset = 1'000;
    EXPECT_EQ(clock.timestamp(at(50), 999'999), 1'050);
    EXPECT_EQ(clock.offset, 1'000);
}

TEST(CaptureClock, ReanchorsInsteadOfOverflowing) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    CaptureClock clock;
    clock.offset = 10;
    // max - 5 + 10 does not fit in 64 bits, so the clock anchors on the host time and counts a
    // reset, though the device time never went back.
    EXPECT_EQ(clock.timestamp(at(max - 5), 1'700'000'000'000'000), 1'700'000'000'000'000);
    EXPECT_EQ(clock.resets, 1);
    EXPECT_EQ(clock.offset, 1'700'000'000'000'000 - (max - 5));
    EXPECT_EQ(clock.last, (std::map<int, std::int64_t>{{1, max - 5}}));
    EXPECT_EQ(clock.timestamp(at(max), 0), 1'700'000'000'000'005);

    // A host time whose difference to the device clock does not fit stays unanchored.
    CaptureClock low;
    EXPECT_EQ(low.timestamp(at(max), std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(low.offset);
    // 100 - max does fit, so this record sets the offset that the one before could not.
    EXPECT_EQ(low.timestamp(at(max), 100), 100);
    EXPECT_EQ(low.offset, 100 - max);
}
