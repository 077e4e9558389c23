// The game log of a simulated game against the simulator's own record of what each
// scoreboard showed: every goal, in order, with its side, score and period, and the
// game's end with its final score. The frames go the whole way: the simulator's
// capture, the decoder, the engine's publications, the log files.

#include "tests/tools/ToolRun.h"

#include "app/engine/NativeEngine.h"
#include "app/replay/NativeReplay.h"

#include <gtest/gtest.h>

using namespace tools_test;

namespace {

const std::string sim = LINKFOB_SIM;

// One goal as "dark 3–2 Q2": the side, the score after it and the period.
std::string goal(const std::string& side, const json& dark, const json& light, const json& period) {
    const auto text = [](const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); };
    return side + " " + text(dark) + "–" + text(light) + " Q" + text(period);
}

struct Truth {
    std::vector<std::string> goals;
    std::vector<std::string> finals; // the score each time the fourth period ran out
};

// From the simulator's truth lines of one board: a score one above the last is a goal.
// A score the layout cannot show (long63 shows one digit of Light's) is left out of a
// line; the last one shown stands until it shows again.
Truth truthOf(const std::string& path, const std::string& key) {
    Truth truth;
    std::map<std::string, std::string> shown; // field → the last text shown
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        const json entry = json::parse(line);
        if (entry["key"] != key) continue;
        std::map<std::string, std::string> now = shown;
        for (const auto& [field, text] : entry["fields"].items()) now[field] = text.get<std::string>();
        for (const std::string side : {"dark", "light"}) {
            const std::string field = side + "_score";
            if (shown.contains(field) && now.contains(field) && std::stoi(now[field]) == std::stoi(shown[field]) + 1)
                truth.goals.push_back(goal(side, now["dark_score"], now["light_score"], now["period"]));
        }
        if (now["period"] == "4" && now["clock"] == "0:00" && shown["clock"] != "0:00")
            truth.finals.push_back(now["dark_score"] + "–" + now["light_score"]);
        shown = std::move(now);
    }
    return truth;
}

TEST(GameLogSim, TheLogOfASimulatedGameHasTheSimulatorsGoals) {
    Folder folder;
    const std::string capture = folder / "game.pcap", truthPath = folder / "truth.jsonl";
    const Outcome made = run({sim, "--pcap", capture, "--truth", truthPath, "--duration", "3300", "--seed", "3"}, folder);
    ASSERT_EQ(made.status, 0) << made.err;
    const tg::NativeReplay replay(capture);

    // The board with one frame for everything, and the one with scores in frames of their own.
    for (const std::string key : {"20|2a02|00:12:4b:00:0a:1c:0f:02", "25|2a03|00:12:4b:00:0a:1c:0f:03"}) {
        SCOPED_TRACE(key);
        const Truth truth = truthOf(truthPath, key);
        ASSERT_GE(truth.goals.size(), 10u);
        ASSERT_EQ(truth.finals.size(), 1u); // the board's game ran out once

        double t = 0;
        tg::NativeEngine engine{[&] { return t; }, [&] { return t; }};
        engine.wallNowUS = [&] { return std::int64_t{1'717'264'800'000'000} + static_cast<std::int64_t>(t * 1e6); };
        engine.mode = "replay";
        tg::OutputOptions options;
        for (auto& [field, path] : options.paths) path = folder / (key.substr(0, 2) + "-" + field + ".txt");
        options.policy = "hold";
        tg::PoolOutput& output = engine.first();
        output.configure(options);
        for (std::size_t i = 0; i < replay.packets().size(); ++i) {
            t = replay.offsets()[i];
            engine.ingest(replay.packets()[i], t);
            if (!output.writing && engine.candidates.contains(key) && engine.candidates.at(key).packets > 0) {
                output.select(key);
                output.startWriting();
            }
            engine.publishDue();
        }
        ASSERT_TRUE(output.writing) << engine.error;
        output.stopWriting();

        // What the log files say, read back from the JSON Lines file.
        const auto& paths = output.gameLog()->paths();
        ASSERT_TRUE(paths);
        std::vector<json> events;
        std::istringstream in(readFile(paths->jsonl));
        for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
        EXPECT_EQ(events, output.gameLog()->events());

        std::set<std::int64_t> withdrawn;
        for (const json& event : events)
            if (event["event"] == "correction" && !event["retracts"].is_null()) withdrawn.insert(event["retracts"].get<std::int64_t>());
        std::vector<std::string> goals, finals;
        for (const json& event : events) {
            if (event["event"] == "goal" && !withdrawn.contains(event["seq"].get<std::int64_t>()))
                goals.push_back(goal(event["side"], event["dark_score"], event["light_score"], event["period"]));
            if (event["event"] == "game_end") finals.push_back(event["dark_score"].dump() + "–" + event["light_score"].dump());
        }
        EXPECT_EQ(goals, truth.goals);
        // The game's end needs the game clock, which long65 frames never carry.
        if (key.starts_with("20|")) EXPECT_EQ(finals, truth.finals);
        else EXPECT_TRUE(finals.empty());

        // The CSV has the same rows: one per event after its header.
        std::size_t rows = 0;
        std::istringstream csv(readFile(paths->csv));
        for (std::string line; std::getline(csv, line);) ++rows;
        EXPECT_EQ(rows, events.size() + 1);
    }
}

} // namespace
