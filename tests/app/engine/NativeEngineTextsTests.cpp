// The observer of published texts (the OBS push) sees what the text files see,
// at the same moments, and only what changed.

#include "tests/app/engine/EngineFixture.h"

#include <map>
#include <vector>

namespace {

using Texts = std::map<std::string, std::string>;
// Its keys double as the list of fields that files() walks, and the whole map is what the observer
// gets when every field is cleared.
const Texts blank = {{"shotclock", ""}, {"clock", ""}, {"light_score", ""}, {"dark_score", ""}, {"period", ""}};
// The full set handed over when real values are first published, and the base from which later
// expectations differ.
const Texts fiveSeven = {{"shotclock", "24"}, {"clock", "5:07"}, {"light_score", "1"}, {"dark_score", "3"},
                         {"period", "2nd"}};

// Records one map per observer call, in order, so a test can check how often the observer ran as
// well as what it was given.
struct TextsTest : EngineTest {
    std::vector<Texts> calls;

    TextsTest() {
        engine.first().textsPublished = [this](const Texts& changed) { calls.push_back(changed); };
    }

    // The calls since the last look.
    std::vector<Texts> taken() { return std::exchange(calls, {}); }

    // Reads the five text files back by key, so that their contents compare directly with a map
    // the observer received.
    Texts files() const {
        Texts all;
        for (const auto& [key, ignored] : blank) all[key] = text(key);
        return all;
    }
};

} // namespace

TEST_F(TextsTest, ChangedFieldsAtEachPublicationAndBlanksOnStop) {
    startWritingWith(options());
    EXPECT_EQ(taken(), std::vector<Texts>{fiveSeven});

    // With no new packet, a tick must not call the observer at all, not even with an empty map.
    engine.tick();
    EXPECT_TRUE(taken().empty());

    t += 1;
    feed(showing('6'));
    engine.tick();
    // Only the clock moved, from 5:07 to 6:07, so there is one call with one key. The outer
    // parentheses keep the macro from splitting its argument at the commas inside the braces.
    EXPECT_EQ(taken(), (std::vector<Texts>{{{"clock", "6:07"}}}));

    engine.first().stopWriting();
    EXPECT_EQ(taken(), std::vector<Texts>{blank});
    EXPECT_EQ(files(), blank);

    // Starting again hands over every field, though only the clock differs from before.
    engine.first().startWriting();
    Texts again = fiveSeven;
    again["clock"] = "6:07";
    EXPECT_EQ(taken(), std::vector<Texts>{again});
}

TEST_F(TextsTest, TheVideoSyncDelayHoldsTheObserverBackLikeTheFiles) {
    startWritingWith(options(500)); // blanks first, publishes at 10.5
    EXPECT_EQ(taken(), std::vector<Texts>{blank});
    // 500 ms before 10.5 is the start at 10.0. 10.49 is just short of the due time, and the tick
    // at 10.5 shows that the boundary itself counts as due.
    p = 10.49;
    engine.tick();
    EXPECT_TRUE(taken().empty());
    p = 10.5;
    engine.tick();
    EXPECT_EQ(taken(), std::vector<Texts>{fiveSeven});
    EXPECT_EQ(files(), fiveSeven);
}

TEST_F(TextsTest, InputLossFollowsTheStalePolicyAndResetBlanksTheRest) {
    engine.reset("live");
    engine.first().configure(options(0, "blank"));
    engine.ingest(scoreboardPacket(showing('5'), wall), t);
    engine.first().select(firstKey);
    engine.first().startWriting();
    // Drops what starting published, so the next look shows only the effect of losing the input.
    taken();

    engine.stopForInputLoss();
    // Under the blank policy, input loss clears the two clocks; scores and period stay until the
    // reset.
    EXPECT_EQ(taken(), (std::vector<Texts>{{{"shotclock", ""}, {"clock", ""}}}));
    engine.reset("idle");
    // Both clocks are empty by now, so the reset reports just the other three fields.
    EXPECT_EQ(taken(), (std::vector<Texts>{{{"light_score", ""}, {"dark_score", ""}, {"period", ""}}}));
    EXPECT_EQ(files(), blank);
}

TEST_F(TextsTest, AFailedTextFileStopsTheObserverToo) {
    auto chosen = options();
    chosen.paths["clock"] = dir / "clocks/clock.txt";
    startWritingWith(chosen);
    taken();
    // The folder has to go before a regular file can take its name. After that the parent of
    // clocks/clock.txt is no directory, which stops even root.
    std::filesystem::remove_all(dir.path / "clocks");
    writeFile(dir / "clocks", ""); // nothing can be created in it any more

    t += 1;
    feed(showing('6'));
    engine.tick();
    EXPECT_FALSE(engine.first().writing);
    // The new clock reaches the observer before the failure ends writing; the blank map that
    // follows keeps it from being left with 6:07.
    EXPECT_EQ(taken(), (std::vector<Texts>{{{"clock", "6:07"}}, blank}));
}

TEST_F(TextsTest, WithAnObserverWritingStartsWithBothFileOutputsOff) {
    auto chosen = options();
    chosen.textEnabled = false;
    chosen.jsonEnabled = false;
    startWritingWith(chosen);
    EXPECT_TRUE(engine.first().writing);
    EXPECT_EQ(taken(), std::vector<Texts>{fiveSeven});
    engine.first().stopWriting();
    EXPECT_EQ(taken(), std::vector<Texts>{blank});
    EXPECT_FALSE(std::filesystem::exists(path("clock")));

    engine.first().textsPublished = nullptr; // nothing to write to: nothing starts
    engine.first().startWriting();
    EXPECT_FALSE(engine.first().writing);
}

TEST_F(TextsTest, WholePublicationsGoToTheStateObserverWithTheDelayAndBlankWithNullFreshness) {
    // This observer gets whole outputs rather than differences: one for the blanks at the start,
    // one when the delay is over and one for the blanks on stopping.
    std::vector<nlohmann::json> outputs;
    engine.first().statePublished = [&](const nlohmann::json& output) { outputs.push_back(output); };
    engine.first().setHome("light");
    startWritingWith(options(500));
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]["values"], nlohmann::json(blank));
    for (const auto& [key, ignored] : blank) EXPECT_TRUE(outputs[0]["freshness"][key].is_null()) << key;
    EXPECT_EQ(outputs[0]["home_team"], "light");

    p = 10.49;
    engine.tick();
    EXPECT_EQ(outputs.size(), 1u);
    p = 10.5;
    engine.tick();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1]["values"], nlohmann::json(fiveSeven));
    EXPECT_EQ(outputs[1]["freshness"]["clock"], "live");
    EXPECT_EQ(outputs[1]["home_team"], "light");

    engine.first().stopWriting();
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[2]["values"], nlohmann::json(blank));

    // Alone it is somewhere to write to.
    engine.first().textsPublished = nullptr;
    // With both file outputs off and the text observer gone, statePublished is the one destination
    // left.
    auto chosen = options();
    chosen.textEnabled = false;
    chosen.jsonEnabled = false;
    engine.first().stopWriting();
    engine.first().configure(chosen);
    engine.first().startWriting();
    EXPECT_TRUE(engine.first().writing);
}
