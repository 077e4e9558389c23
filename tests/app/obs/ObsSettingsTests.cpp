/*
 * Checks the default OBS settings and what `ObsSettings::read` makes of a settings document,
 * whole, partial or malformed. A table pairs each document with the settings it must give, and the
 * output of `json()` goes back through the same reader.
 */
#include "app/publication/ObsSettings.h"

#include <gtest/gtest.h>

using nlohmann::json;
using tg::ObsSettings;

TEST(ObsSettings, DefaultsAndWhatTheSettingsFileMayHold) {
    const ObsSettings defaults;
    EXPECT_FALSE(defaults.enabled);
    EXPECT_EQ(defaults.url, "ws://127.0.0.1:4455");
    EXPECT_EQ(defaults.inputs, (std::map<std::string, std::string>{{"shotclock", "Tallyglass Shot Clock"},
                                                                   {"clock", "Tallyglass Game Clock"},
                                                                   {"light_score", "Tallyglass Light Score"},
                                                                   {"dark_score", "Tallyglass Dark Score"},
                                                                   {"period", "Tallyglass Period"}}));

    // Expected by three of the cases. Only the clock's input name differs from the defaults, so a
    // document that names one input must leave the other four alone.
    ObsSettings renamed;
    renamed.enabled = true;
    renamed.url = "ws://studio.local:4455";
    renamed.inputs["clock"] = "Big Clock";
    ObsSettings cues;
    cues.replayOnGoal = true;

    // Bad values fall back key by key, not for the whole document: the empty name, the number 24
    // and the unknown "phase" are dropped while "Big Clock" beside them is kept.
    const struct {
        const char* name;
        json document;
        ObsSettings expected;
    } cases[] = {
        {"empty", json::object(), defaults},
        {"not an object", json::array(), defaults},
        {"other types", {{"obs_enabled", "yes"}, {"obs_url", 4455}, {"obs_inputs", "Clock"}}, defaults},
        {"set", {{"obs_enabled", true}, {"obs_url", "ws://studio.local:4455"}, {"obs_inputs", {{"clock", "Big Clock"}}}},
         renamed},
        {"unusable names keep the defaults",
         {{"obs_enabled", true},
          {"obs_url", "ws://studio.local:4455"},
          {"obs_inputs", {{"clock", "Big Clock"}, {"period", ""}, {"shotclock", 24}, {"phase", "Phase"}}}},
         renamed},
        {"written back", renamed.json(), renamed},
        {"goal cues", {{"obs_replay_on_goal", true}, {"obs_chapter_on_goal", "yes"}}, cues},
        {"goal cues written back", cues.json(), cues},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ObsSettings::read(c.document), c.expected);
    }
}
