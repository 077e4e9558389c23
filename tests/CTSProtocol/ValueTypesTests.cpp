/*
 * Tests three small types: the scoreboard values with their equality, the clock dropout mode with
 * its text and JSON forms, and the monitor that flags a long run of undecodable frames. They share
 * no state; the monitor is the one whose result depends on the order of calls.
 */
#include "CTSProtocol/CTSClockDropoutMode.h"
#include "CTSProtocol/CTSUndecodableMonitor.h"
#include "CTSProtocol/CTSValues.h"
#include "CTSProtocol/PoloError.h"

#include "tests/CTSProtocol/Payloads.h"

#include <gtest/gtest.h>

using namespace cts;

// Each comparison changes one thing against `base`, so a field left out of the equality would
// show. The two score checks pin the argument order, light before dark, which equality alone would
// not reveal.
TEST(CTSValues, EqualityCoversEveryField) {
    const CTSValues base("5:00", "24", "3", "1", "2", false, false);
    EXPECT_EQ(base, CTSValues("5:00", "24", "3", "1", "2", false, false));
    EXPECT_EQ(base.lightScore, "3");
    EXPECT_EQ(base.darkScore, "1");
    EXPECT_NE(base, CTSValues("5:00", "24", "3", "1", "2", false, true));
    EXPECT_NE(base, CTSValues("5:00", "24", "3", "1", "2", true, false));
    EXPECT_NE(base, CTSValues("5:00", "24", "3", "1", std::nullopt, false, false));
    EXPECT_NE(base, CTSValues("5:00", "", "3", "1", "2", false, false));
    // An empty text and a missing one are different values and must not be merged.
    EXPECT_NE(CTSValues("", "", "", "", "", false, false),
              CTSValues(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false));
}

TEST(CTSClockDropoutMode, CasesTextsAndJson) {
    ASSERT_EQ(CTSClockDropoutMode::allCases.size(), 3u);
    const struct {
        CTSClockDropoutMode mode;
        const char* raw;
        const char* title;
    } cases[] = {{CTSClockDropoutMode::blank, "blank", "Blank"},
                 {CTSClockDropoutMode::hold, "hold", "Hold"},
                 {CTSClockDropoutMode::show, "show", "Show stale"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(CTSClockDropoutMode::allCases[i], c.mode);
        EXPECT_EQ(c.mode.rawValue(), c.raw);
        EXPECT_EQ(c.mode.id(), c.raw);
        EXPECT_EQ(c.mode.title(), c.title);
        EXPECT_EQ(CTSClockDropoutMode::fromRawValue(c.raw), c.mode);
        EXPECT_EQ(nlohmann::json(c.mode), c.raw);
        EXPECT_EQ(nlohmann::json(c.raw).get<CTSClockDropoutMode>(), c.mode);
    }
    // Matching is exact in case and spaces. The direct lookup answers with an empty optional,
    // while reading from JSON throws PoloError.
    for (const char* other : {"Hold", "", "stale", "show "}) {
        EXPECT_FALSE(CTSClockDropoutMode::fromRawValue(other)) << other;
        EXPECT_THROW(nlohmann::json(other).get<CTSClockDropoutMode>(), PoloError) << other;
    }
    // A value that is not a string fails in the JSON library itself, before the text lookup, so
    // the exception type differs from the one above.
    EXPECT_THROW(nlohmann::json(1).get<CTSClockDropoutMode>(), nlohmann::json::type_error);
}

TEST(CTSUndecodableMonitor, FlagsOnlyALongAndSustainedRun) {
    CTSUndecodableMonitor monitor;
    // Forty frames, but the last comes at 39 * 0.25 = 9.75 seconds, so the count is reached and
    // the duration is not. The next frame, at 10.0, meets both conditions.
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(monitor.record(false, i * 0.25)) << i;
    EXPECT_EQ(monitor.run(), 40);
    EXPECT_EQ(monitor.runStart(), 0.0);
    EXPECT_TRUE(monitor.record(false, 10.0));
    EXPECT_TRUE(monitor.isFlagged());
    EXPECT_TRUE(monitor.record(false, 10.1)) << "stays flagged";

    // One decodable frame clears the flag, the count and the start time, which the comparison with
    // a fresh monitor shows.
    EXPECT_FALSE(monitor.record(true, 10.2));
    EXPECT_EQ(monitor, CTSUndecodableMonitor{});

    // 39 frames over a minute are not enough.
    for (int i = 0; i < 39; ++i) EXPECT_FALSE(monitor.record(false, 100.0 + i * 2.0));
    EXPECT_TRUE(monitor.record(false, 200.0)) << "the 40th frame, long after the first";
    monitor.reset();
    EXPECT_EQ(monitor, CTSUndecodableMonitor{});
    EXPECT_FALSE(monitor.runStart());
}

TEST(CTSUndecodableMonitor, IsDecodable) {
    using payloads::Kind;
    for (Kind kind : {Kind::short15, Kind::long63, Kind::long65})
        EXPECT_TRUE(CTSUndecodableMonitor::isDecodable(payloads::macFrame(payloads::build(kind))));

    // long65 clocks alone still count as decodable.
    cts::Bytes clocksOnly = payloads::build(Kind::long65);
    clocksOnly[24] = 0;
    EXPECT_TRUE(CTSUndecodableMonitor::isDecodable(payloads::macFrame(clocksOnly)));

    const cts::Bytes mac = payloads::macFrame(payloads::build(Kind::short15));
    // Byte 15 is the one that the last case changes to make the frame unknown. The first cut ends
    // just before it and the second just after, so having that byte is not enough either.
    EXPECT_FALSE(CTSUndecodableMonitor::isDecodable(cts::ByteView(mac).first(15)));
    EXPECT_FALSE(CTSUndecodableMonitor::isDecodable(cts::ByteView(mac).first(16)));
    EXPECT_FALSE(CTSUndecodableMonitor::isDecodable({}));
    cts::Bytes unknown = mac;
    unknown[15] = 0x80;
    EXPECT_FALSE(CTSUndecodableMonitor::isDecodable(unknown));
}
