// An output's game log: events from its publications after the video-sync delay, in
// files beside its text files, one pair per writing session.

#include "tests/app/engine/EngineFixture.h"

#include <filesystem>

using nlohmann::json;

namespace {

struct GameLogOutputTest : EngineTest {
    std::vector<json> sent;

    GameLogOutputTest() {
        engine.first().eventPublished = [this](const json& event) { sent.push_back(event); };
    }

    payloads::Display darkScored(char darkOnes) {
        payloads::Display display = showing('5', '0');
        display.secondsOnes = '2';
        display.darkOnes = darkOnes;
        return display;
    }

    std::vector<std::string> logFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            if (entry.path().filename().string().starts_with("game-log-")) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(GameLogOutputTest, AGoalAfterTheDelayIsLoggedBesideTheTextFiles) {
    startWritingWith(options(2000)); // 5:07, Dark 3, Light 1, 2nd period
    t += 1;
    p += 1;
    feed(darkScored('4'));
    engine.tick();
    p = 12;
    engine.tick(); // the values writing started with
    p = 12.99;
    engine.tick();
    EXPECT_TRUE(sent.empty()); // held back with the values it comes from
    EXPECT_EQ(text("dark_score"), "3");

    p = 13;
    engine.tick();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["text"], "Goal Dark 4–1 Q2 5:02");
    EXPECT_EQ(sent[0]["since_start"], 3.0);
    EXPECT_EQ(text("dark_score"), "4");
    engine.first().stopWriting();

    const auto names = logFiles();
    ASSERT_EQ(names, (std::vector<std::string>{"game-log-20231114T221320Z.csv", "game-log-20231114T221320Z.jsonl"}));
    EXPECT_EQ(json::parse(readFile(dir / names[1])), sent[0]);
    // The session's events stay readable after it stopped.
    ASSERT_NE(engine.first().gameLog(), nullptr);
    EXPECT_EQ(engine.first().gameLog()->events(), sent);
    EXPECT_EQ(engine.first().gameLog()->periodScores(), "Q1–Q2 4–1");

    // The next session writes a log of its own.
    engine.first().startWriting();
    p += 2;
    engine.tick();
    EXPECT_EQ(logFiles().size(), 4u);
    EXPECT_TRUE(engine.first().gameLog()->events().empty());
}

TEST_F(GameLogOutputTest, SwitchedOffOrWithoutTextFilesTheEventsStillGoOut) {
    for (const bool textFiles : {true, false}) {
        SCOPED_TRACE(textFiles ? "log off" : "text files off");
        auto chosen = options();
        chosen.gameLogEnabled = !textFiles;
        chosen.textEnabled = textFiles;
        chosen.jsonEnabled = true;
        sent.clear();
        startWritingWith(chosen);
        t += 1;
        feed(darkScored('4'));
        engine.tick();
        engine.first().stopWriting();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["event"], "goal");
        EXPECT_TRUE(logFiles().empty());
        engine.reset("replay");
    }
}

TEST_F(GameLogOutputTest, ALogThatCannotBeWrittenStopsWritingNamingIt) {
    startWritingWith(options());
    const std::string log = dir / logFiles().back();
    t += 1;
    feed(darkScored('4'));
    {
        // Room for the text files, none for the goal's line.
        FileSizeLimit full(20);
        engine.tick();
    }
    EXPECT_FALSE(engine.first().writing);
    EXPECT_EQ(engine.error, "Writing stopped: Could not write the game log " + log + ": Write failed: File too large");
    EXPECT_EQ(readFile(log), "");
}

} // namespace
