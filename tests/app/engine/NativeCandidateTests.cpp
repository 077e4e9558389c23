/*
 * Checks how a candidate's stored readings turn into a snapshot of texts, freshness and capture
 * times. The tests put readings straight into `fields` and pass the time, the policy and the
 * forced staleness to `snapshot`, so neither an engine nor a running clock is involved. Freshness
 * is judged from the engine time in a reading, while the timestamp handed out is its capture time.
 * The policy then decides what a stale clock or shot clock shows; scores, period and phase keep
 * their text.
 */
#include "app/engine/NativeCandidate.h"

#include <gtest/gtest.h>

using nlohmann::json;
using tg::NativeCandidate;

namespace {

NativeCandidate candidate() { return NativeCandidate({15, 0x1234, "08:07:06:05:04:03:02:01"}); }

// Leaves `staleSeconds` at its default, and the boundary cases below count on that being 3.
tg::OutputOptions policy(const std::string& name) {
    tg::OutputOptions options;
    options.policy = name;
    return options;
}

} // namespace

TEST(NativeCandidate, NoReadingsIsBlankStaleAndNull) {
    const auto snapshot = candidate().snapshot(10, policy("show"), false);
    for (const std::string key : {"shotclock", "clock", "light_score", "dark_score", "period", "phase"}) {
        EXPECT_EQ(snapshot.values.at(key), "") << key;
        EXPECT_EQ(snapshot.freshness.at(key), "stale") << key;
        EXPECT_TRUE(snapshot.timestamps.at(key).is_null()) << key;
    }
    // Together with the loop this pins the exact set: a seventh key would fail here.
    EXPECT_EQ(snapshot.values.size(), 6u);
    EXPECT_EQ(snapshot.timestamps.size(), 6u);
}

TEST(NativeCandidate, StaleBoundary) {
    auto source = candidate();
    // Text, capture time, then the engine time that ages are measured from.
    source.fields["clock"] = {"4:27", 42, 100.0};
    source.fields["record_kind"] = {"short15", 42, 100.0}; // not a state field: ignored
    const auto options = policy("hold");
    struct Case {
        double now;
        bool forceStale;
        const char* freshness;
    } cases[] = {
        {100.0, false, "live"},   {102.999, false, "live"}, {103.0, false, "stale"}, // exactly staleSeconds is stale
        {99.999, false, "stale"},                                                   // from the future
        {100.5, true, "stale"},
    };
    for (const auto& c : cases) {
        // The age is `now` minus 100.0: 2.999 is live, 3.0 is stale, and -0.001 counts as stale
        // too.
        const auto snapshot = source.snapshot(c.now, options, c.forceStale);
        EXPECT_EQ(snapshot.freshness.at("clock"), c.freshness) << c.now << " " << c.forceStale;
        EXPECT_EQ(snapshot.timestamps.at("clock"), 42);
        EXPECT_FALSE(snapshot.values.contains("record_kind"));
    }
}

TEST(NativeCandidate, PolicyAppliesToClocksOnly) {
    auto source = candidate();
    source.fields["clock"] = {"0:00", 1, 0};
    source.fields["shotclock"] = {"", 2, 0}; // a blank shot clock display
    source.fields["light_score"] = {"7", 3, 0};
    source.fields["period"] = {"2", 4, 0};
    source.fields["phase"] = {"period", 5, 0};
    struct Case {
        const char* policy;
        const char* clock;
        const char* shotclock;
    } cases[] = {{"blank", "", ""}, {"hold", "0:00", ""}, {"show", "0:00 [STALE]", "[STALE]"}};
    for (const auto& c : cases) {
        // Stale by age, and forced stale while fresh: both apply the policy.
        for (const auto& [now, force] : {std::pair{50.0, false}, std::pair{0.5, true}}) {
            // The readings date from 0, so the ages are 50 and 0.5 seconds; the second is stale
            // only because it is forced.
            const auto snapshot = source.snapshot(now, policy(c.policy), force);
            EXPECT_EQ(snapshot.values.at("clock"), c.clock) << c.policy;
            EXPECT_EQ(snapshot.values.at("shotclock"), c.shotclock) << c.policy;
            EXPECT_EQ(snapshot.values.at("light_score"), "7") << c.policy;
            EXPECT_EQ(snapshot.values.at("period"), "2") << c.policy;
            EXPECT_EQ(snapshot.values.at("phase"), "period") << c.policy;
            EXPECT_EQ(snapshot.values.at("dark_score"), "") << c.policy; // missing stays blank, no marker
            for (const auto& [key, freshness] : snapshot.freshness) EXPECT_EQ(freshness, "stale") << key;
            EXPECT_EQ(snapshot.timestamps.at("clock"), 1);
            EXPECT_EQ(snapshot.timestamps.at("shotclock"), 2);
        }
    }
    // Fresh readings are published as they are, whatever the policy.
    const auto fresh = source.snapshot(0.5, policy("blank"), false);
    EXPECT_EQ(fresh.values.at("clock"), "0:00");
    EXPECT_EQ(fresh.freshness.at("clock"), "live");
}
