// Several outputs in one service: the commands that add, remove, rename and address
// them, the state that lists them, and the settings file that keeps them while
// today's keys go on describing the first output.

#include "tests/app/service/ServiceHarness.h"

#include <gtest/gtest.h>

using namespace service_test;

namespace {

// A file as today's version writes it, every value away from its default.
json todaysFile(const ServiceHarness& h) {
    // No "outputs" and no "game_log_enabled" key stands here, so tests that load this file also
    // see what the service fills in for them. "custom" is carried along like the settings and must
    // survive a load and a save too.
    return {
        {"paths", tg::defaultTextPaths(h.dir / "today")},
        {"stale_seconds", 7.5},
        {"video_sync_delay_ms", 1500},
        {"policy", "hold"},
        {"text_enabled", true},
        {"json_enabled", true},
        {"json_format", "jsonl"},
        {"json_path", h.dir / "today/rec.jsonl"},
        {"home_team", "light"},
        {"selected", poolA.key()},
        {"obs_enabled", false},
        {"obs_url", "ws://10.0.0.9:4460"},
        {"obs_inputs", {{"clock", "Game Clock"}, {"shotclock", "Shot"}, {"dark_score", "D"}, {"light_score", "L"}, {"period", "P"}}},
        {"team_names", {{"dark", "Sharks"}, {"light", "Rays"}}},
        {"overlay_enabled", false},
        {"overlay_port", 8800},
        {"overlay_allow_lan", false},
        {"overlay_token", ""},
        {"appearance", "dark"},
        {"auto_reconnect", false},
        {"reconnect_give_up_seconds", 300},
        {"receiver_names", {{"0011223344aa", "Linkfob 1"}}},
        {"capture_path", "/tmp/x.pcap"},
        {"custom", {{"kept", true}}},
    };
}

// Returns a reference into `state`, so the result lives no longer than the state it came from. The
// state is const, where [] cannot add a missing element: ask for an index the list has, which is
// why tests assert the list's size first.
const json& entry(const json& state, std::size_t index) { return state["outputs"][index]; }

} // namespace

// The old file is put in place before start(), so the first emission already shows what was
// loaded. The test then forces a save and feeds the saved file to a second service, closing the
// circle.
TEST(ServiceOutputs, TodaysFileLoadsAsOneOutputAndRoundTripsWithoutLoss) {
    ServiceHarness h;
    const json today = todaysFile(h);
    spit(h.settingsPath(), today.dump());
    h.start();
    // A copy, not a reference: later commands push onto `states`, which may move its elements, and
    // `own` below points into this one.
    const json first = h.states.front();
    EXPECT_EQ(first["error"], "");
    ASSERT_EQ(first["outputs"].size(), 1u);
    EXPECT_EQ(entry(first, 0)["id"], "pool-a");
    EXPECT_EQ(entry(first, 0)["name"], "Pool A");
    // Goes from the file's keys to the state's, so settings the service adds by itself do not fail
    // the check, while a lost or altered one does.
    for (const auto& [key, value] : today.items()) EXPECT_EQ(first["settings"][key], value) << key;
    const json& own = entry(first, 0)["settings"];
    // These keys belong to an output, so the first output's own settings must repeat what the top
    // level says.
    for (const char* key : {"paths", "stale_seconds", "video_sync_delay_ms", "policy", "json_format", "json_path",
                            "obs_url", "obs_inputs", "team_names"})
        EXPECT_EQ(own[key], today[key]) << key;
    EXPECT_EQ(first["home_team"], "light");
    EXPECT_EQ(first["selected"], poolA.key());

    // A save writes every key back as it was, and names the one output.
    h.send(h.command("appearance", {{"appearance", "dark"}}));
    json saved = json::parse(slurp(h.settingsPath()));
    for (const auto& [key, value] : today.items()) EXPECT_EQ(saved[key], value) << key;
    // The file put in place had no such list, so its presence proves that a save took place. The
    // entry holds just id and name, because the first output's settings stay in the top-level
    // keys.
    EXPECT_EQ(saved["outputs"], json::array({{{"id", "pool-a"}, {"name", "Pool A"}}}));

    // And the saved file loads as the same output again.
    ServiceHarness again;
    // The second harness has a temporary home of its own. The paths were saved in full, so they
    // still name the first harness's folder and the settings compare equal.
    spit(again.settingsPath(), saved.dump());
    again.start();
    EXPECT_EQ(again.states.front()["outputs"][0]["settings"], own);
}

// Gives the two outputs different values through commands, then checks on which side of the file
// each value lands: top level for the first output, list entry for the second.
TEST(ServiceOutputs, ANewFileKeepsTodaysKeysForTheFirstOutputAndTheListForTheRest) {
    ServiceHarness h;
    h.start();
    h.send(h.command("configure", {{"stale_seconds", 4}, {"paths", tg::defaultTextPaths(h.dir / "a")}}));
    // No name is given, so the service picks the next free one itself: "Pool B" with the id
    // "pool-b", which the commands below use as the address.
    json added = h.send(h.command("output_add"));
    // The outer spaces must go and the inner one stay: the file below holds "Main pool". The id
    // remains "pool-a" after the rename.
    h.send(h.command("output_rename", {{"output", "pool-a"}, {"name", "  Main pool "}}));
    EXPECT_EQ(added["message"], "Pool B added.");
    ASSERT_EQ(added["outputs"].size(), 2u);
    EXPECT_EQ(entry(added, 1)["id"], "pool-b");
    // 9 and 2000 differ from the first output's 4 and 0, so a value stored with the wrong output
    // shows up in the checks.
    h.send(h.command("configure", {{"output", "pool-b"}, {"stale_seconds", 9}, {"video_sync_delay_ms", 2000}}));
    h.send(h.command("home_team", {{"output", "pool-b"}, {"home_team", "dark"}}));
    h.send(h.command("obs_configure", {{"output", "pool-b"}, {"obs_url", "ws://10.0.0.2:4455"}}));
    h.send(h.command("overlay_configure", {{"output", "pool-b"}, {"team_names", {{"dark", "East"}}}}));

    const json saved = json::parse(slurp(h.settingsPath()));
    // Today's keys: the first output, untouched by the second's commands.
    EXPECT_EQ(saved["stale_seconds"], 4);
    EXPECT_EQ(saved["paths"], tg::defaultTextPaths(h.dir / "a"));
    // Pool A was not given a delay, home team, OBS address or team names, so these four are its
    // defaults, beside Pool B's 2000, "dark", its own address and "East".
    EXPECT_EQ(saved["video_sync_delay_ms"], 0);
    EXPECT_TRUE(saved["home_team"].is_null());
    EXPECT_EQ(saved["obs_url"], "ws://127.0.0.1:4455");
    EXPECT_EQ(saved["team_names"], json::object());
    ASSERT_EQ(saved["outputs"].size(), 2u);
    // Compares the whole object: a setting of the first output written a second time into its list
    // entry would fail here.
    EXPECT_EQ(saved["outputs"][0], json({{"id", "pool-a"}, {"name", "Main pool"}}));
    const json& b = saved["outputs"][1];
    EXPECT_EQ(b["id"], "pool-b");
    EXPECT_EQ(b["name"], "Pool B");
    EXPECT_EQ(b["stale_seconds"], 9);
    EXPECT_EQ(b["video_sync_delay_ms"], 2000);
    EXPECT_EQ(b["home_team"], "dark");
    EXPECT_EQ(b["obs_url"], "ws://10.0.0.2:4455");
    EXPECT_EQ(b["team_names"], json({{"dark", "East"}}));
    // Its files default to a folder of its own, named after it.
    const fs::path folder = tg::defaultOutputDirectory(h.dir.path) / "Pool B";
    EXPECT_EQ(b["paths"], tg::defaultTextPaths(folder));
    EXPECT_EQ(b["json_path"], (folder / "kestrin.json").string());

    // Loaded again, both outputs come back as they were.
    ServiceHarness again;
    spit(again.settingsPath(), saved.dump());
    again.start();
    const json state = again.states.front();
    ASSERT_EQ(state["outputs"].size(), 2u);
    EXPECT_EQ(state["error"], "");
    // The state after the last command, with both outputs set up. Below, identity, settings and
    // choices are compared, not what an output happens to show at the moment.
    const json before = h.state()["outputs"];
    for (std::size_t i = 0; i < 2; ++i)
        for (const char* key : {"id", "name", "settings", "home_team", "selected"})
            EXPECT_EQ(state["outputs"][i][key], before[i][key]) << i << " " << key;
    // A change is needed to make the second service save. The appearance is then erased before
    // comparing, which also requires that `saved` has no such key: the first service was not told
    // one.
    again.send(again.command("appearance", {{"appearance", "light"}}));
    json resaved = json::parse(slurp(again.settingsPath()));
    resaved.erase("appearance");
    EXPECT_EQ(resaved, saved);
}

// The faulty entry sits between two good ones, so the test shows that loading neither stops at it
// nor spoils what comes before or after.
TEST(ServiceOutputs, ABrokenEntryLoadsWithItsDefaultsAndTheOthersStill) {
    ServiceHarness h;
    // The top-level 5 is the first output's timeout. The second entry is wrong in three ways: an
    // id with path characters, a name that is a number, and a timeout of 500 where 60 is the
    // limit.
    json file = {{"stale_seconds", 5},
                 {"outputs",
                  {{{"id", "main"}, {"name", "Main"}},
                   {{"id", "../x"}, {"name", 17}, {"stale_seconds", 500}},
                   {{"id", "side"}, {"name", "Side"}, {"policy", "show"}}}}};
    spit(h.settingsPath(), file.dump());
    h.start();
    const json state = h.states.front();
    ASSERT_EQ(state["outputs"].size(), 3u);
    EXPECT_EQ(entry(state, 0)["id"], "main");
    EXPECT_EQ(entry(state, 0)["name"], "Main");
    EXPECT_EQ(entry(state, 0)["settings"]["stale_seconds"], 5);
    // A malformed id and name are replaced; the bad timeout leaves the defaults, said by name.
    EXPECT_EQ(entry(state, 1)["id"], "pool-a");
    EXPECT_EQ(entry(state, 1)["name"], "Pool A");
    // 3 is the built-in default. The 5 at the top level belongs to the first output and is not
    // inherited by the others.
    EXPECT_EQ(entry(state, 1)["settings"]["stale_seconds"], 3);
    EXPECT_EQ(entry(state, 1)["error"], "Pool A: Could not load settings: Stale timeout must be between 0.5 and 60 seconds.");
    // The top-level error speaks for the first output, which loaded well, so the second's trouble
    // shows in its own entry.
    EXPECT_EQ(state["error"], "");
    EXPECT_EQ(entry(state, 2)["id"], "side");
    EXPECT_EQ(entry(state, 2)["settings"]["policy"], "show");
}

TEST(ServiceOutputs, NamesAreCheckedAndFoldersNeverClimbOut) {
    ServiceHarness h;
    h.start();
    const fs::path documents = tg::defaultOutputDirectory(h.dir.path);
    // Each row pairs a typed name with the last folder of the default paths. Separators and
    // leading dots drop out: "../../etc" becomes "etc" and "a/b\c" becomes "abc".
    const struct {
        const char* name;
        const char* folder;
    } cases[] = {
        {"../../etc", "etc"},
        {"..", "output"},        // nothing left: the id
        {"a/b\\c", "abc"},
        {".hidden", "hidden"},
        {"Kestrin Captures", "kestrin-captures"}, // not the captures' folder
        {"Court\t2", "Court2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json state = h.send(h.command("output_add", {{"name", c.name}}));
        if (std::string(c.name) == "Court\t2") {
            // A control character in a name is refused outright.
            EXPECT_EQ(state["error"], "An output's name cannot hold control characters.");
            continue;
        }
        ASSERT_EQ(state["error"], "");
        // A new output is appended, so the one just added is the last.
        const json& added = state["outputs"].back();
        EXPECT_EQ(added["settings"]["paths"]["clock"], (documents / c.folder / "clock.txt").string());
        // Removing it gives the next case the same start, with no earlier name or id in the way of
        // the expected folder.
        h.send(h.command("output_remove", {{"output", added["id"]}}));
    }

    // Gives the rename below a name to collide with.
    h.send(h.command("output_add", {{"name", "Pool B"}}));
    // The names are json so that a number can be sent as well. Spaces are trimmed before both
    // checks: three blanks count as empty, and " Pool B" equals the existing "Pool B". 41 is one
    // above the limit.
    const std::pair<json, std::string> refusals[] = {
        {"", "Name the output with 1 to 40 characters."},
        {"   ", "Name the output with 1 to 40 characters."},
        {std::string(41, 'x'), "Name the output with 1 to 40 characters."},
        {" Pool B", "Another output is already called Pool B."},
        {7, "Name the output with 1 to 40 characters."},
    };
    for (const auto& [name, error] : refusals) {
        const json state = h.send(h.command("output_rename", {{"output", "pool-a"}, {"name", name}}));
        EXPECT_EQ(state["error"], error) << name;
        EXPECT_EQ(entry(state, 0)["name"], "Pool A");
    }
    // Forty characters, some of them not ASCII, are fine; the id stays.
    const std::string forty = std::string(38, 'x') + "éü";
    // 38 letters and two accented ones are 40 characters but 42 bytes in UTF-8, so the limit has
    // to count characters, not bytes.
    const json renamed = h.send(h.command("output_rename", {{"output", "pool-b"}, {"name", forty}}));
    EXPECT_EQ(renamed["message"], "Pool B renamed " + forty + ".");
    EXPECT_EQ(entry(renamed, 1)["name"], forty);
    EXPECT_EQ(entry(renamed, 1)["id"], "pool-b");
}

TEST(ServiceOutputs, CommandsReachTheOutputTheyNameAndItsFailuresAreItsAlert) {
    ServiceHarness h;
    h.start();
    h.send(h.command("output_add"));
    // Without "output", the first, as always.
    json state = h.send(h.command("home_team", {{"home_team", "dark"}}));
    EXPECT_EQ(entry(state, 0)["home_team"], "dark");
    EXPECT_TRUE(entry(state, 1)["home_team"].is_null());
    state = h.send(h.command("video_sync_delay", {{"output", "pool-b"}, {"video_sync_delay_ms", 800}}));
    EXPECT_EQ(entry(state, 1)["settings"]["video_sync_delay_ms"], 800);
    EXPECT_EQ(entry(state, 0)["settings"]["video_sync_delay_ms"], 0);
    EXPECT_EQ(state["message"], "Pool B: Video sync delay set to 800 ms.");

    // A failure of Pool B's command is Pool B's alert, named; the first output's stays clear.
    state = h.send(h.command("video_sync_delay", {{"output", "pool-b"}, {"video_sync_delay_ms", 9000}}));
    EXPECT_EQ(entry(state, 1)["error"], "Pool B: Video sync delay must be between 0 and 5000 ms.");
    EXPECT_EQ(state["error"], "");
    EXPECT_EQ(entry(state, 0)["error"], "");
    state = h.send(h.command("select", {{"output", "pool-b"}, {"id", "nothing"}}));
    EXPECT_EQ(entry(state, 1)["error"], "Pool B: Choose a clock from the incoming candidates.");
    // With one output, alerts carry no name, as before.
    state = h.send(h.command("video_sync_delay", {{"video_sync_delay_ms", -1}}));
    // Two outputs exist in this service, so even the first one's alert carries its name. The
    // `single` service below shows the same failure without a name.
    EXPECT_EQ(state["error"], "Pool A: Video sync delay must be between 0 and 5000 ms.");

    // An unknown id and one that is not a string get the same answer. No output can carry the
    // alert, so it appears at the top level.
    for (const json& id : {json("pool-x"), json(3)}) {
        state = h.send(h.command("home_team", {{"output", id}, {"home_team", "dark"}}));
        EXPECT_EQ(state["error"], "That output no longer exists.") << id;
    }
    state = h.send(h.command("output_remove", {{"output", "pool-x"}}));
    EXPECT_EQ(state["error"], "That output no longer exists.");

    // A fresh service, because the prefix depends on how many outputs there are and the one above
    // has two.
    ServiceHarness single;
    single.start();
    EXPECT_EQ(single.send(single.command("video_sync_delay", {{"video_sync_delay_ms", -1}}))["error"],
              "Video sync delay must be between 0 and 5000 ms.");
}

TEST(ServiceOutputs, ScoreboardsGetNamesKeptInTheSettings) {
    ServiceHarness h;
    const std::string capture = h.dir / "game.pcap";
    // One packet from each board, 0.1 s apart, is enough to make both of them candidates.
    writeCapture(capture, {{1'700'000'000'000'000, poolA.channel, poolA.frame(Board{})},
                           {1'700'000'000'100'000, poolB.channel, poolB.frame(Board{"5:00", 20, '1', 1, 2})}});
    h.start();
    // At speed 10, half a second covers 5 s of the capture, well past the second packet. The
    // boards must have been heard before the state can list them with names.
    h.send(h.command("replay", {{"path", capture}, {"speed", 10}}));
    h.advance(0.5);
    json state = h.send(h.command("board_name", {{"id", poolB.key()}, {"name", " Pool 2 – east "}}));
    EXPECT_EQ(state["error"], "");
    ASSERT_EQ(state["candidates"].size(), 2u);
    // The named board shows its name without the outer spaces, and the other an empty string, so
    // the name reached one row alone.
    for (const auto& row : state["candidates"]) EXPECT_EQ(row["name"], row["id"] == poolB.key() ? "Pool 2 – east" : "");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["board_names"], json({{poolB.key(), "Pool 2 – east"}}));

    EXPECT_EQ(h.send(h.command("board_name", {{"id", poolB.key()}, {"name", std::string(41, 'x')}}))["error"],
              "A scoreboard's name has at most 40 characters.");
    // Unlike an output's name, a scoreboard's may be empty: that takes the name away, and the
    // settings lose the entry instead of keeping an empty one.
    state = h.send(h.command("board_name", {{"id", poolB.key()}, {"name", ""}}));
    for (const auto& row : state["candidates"]) EXPECT_EQ(row["name"], "");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["board_names"], json::object());
}

// Starts with one output and grows to three, then removes from both ends while the middle one,
// Pool B, is writing.
TEST(ServiceOutputs, OnlyANonWritingOutputThatIsNotTheLastCanBeRemoved) {
    ServiceHarness h;
    const std::string capture = h.dir / "game.pcap";
    writeCapture(capture, {{1'700'000'000'000'000, poolA.channel, poolA.frame(Board{})}});
    h.start();
    EXPECT_EQ(h.send(h.command("output_remove", {{"output", "pool-a"}}))["error"], "The last output cannot be removed.");
    h.send(h.command("output_add"));
    h.send(h.command("output_add"));
    // The replay makes board A a candidate, without which the select below would be refused.
    h.send(h.command("replay", {{"path", capture}}));
    h.advance(0.5);
    h.send(h.command("select", {{"output", "pool-b"}, {"id", poolA.key()}}));
    json options = h.options(false);
    options["output"] = "pool-b";
    options["paths"] = tg::defaultTextPaths(h.dir / "b");
    // Asserted, because the refusal that follows depends on Pool B really writing.
    ASSERT_EQ(entry(h.send(h.command("write", options)), 1)["writing"], true);

    json state = h.send(h.command("output_remove", {{"output", "pool-b"}}));
    EXPECT_EQ(state["error"], "Stop writing Pool B before removing it.");
    EXPECT_EQ(state["outputs"].size(), 3u);
    state = h.send(h.command("output_remove", {{"output", "pool-c"}}));
    EXPECT_EQ(state["message"], "Pool C removed.");
    ASSERT_EQ(state["outputs"].size(), 2u);
    EXPECT_EQ(entry(state, 1)["writing"], true) << "removing another output leaves Pool B writing";
    // The removal is in the settings file at once, with no further command to save it.
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["outputs"].size(), 2u);

    // The first output may go while another writes; the next one becomes the first, top level and all.
    state = h.send(h.command("output_remove", {{"output", "pool-a"}}));
    EXPECT_EQ(state["message"], "Pool A removed.");
    // Pool B is now at index 0, so the top-level "writing" and "selected" describe it. Its file
    // keys move as well: its paths are found at the top level, and its list entry shrinks to id
    // and name.
    ASSERT_EQ(state["outputs"].size(), 1u);
    EXPECT_EQ(state["writing"], true);
    EXPECT_EQ(state["selected"], poolA.key());
    const json saved = json::parse(slurp(h.settingsPath()));
    EXPECT_EQ(saved["paths"], tg::defaultTextPaths(h.dir / "b"));
    EXPECT_EQ(saved["outputs"], json::array({{{"id", "pool-b"}, {"name", "Pool B"}}}));
}

// Each output's game log files are switched on its own and kept; a file of today
// has them on. With them off, the output's events still reach the state.
TEST(ServiceOutputs, TheGameLogFilesAreSwitchedPerOutputAndKept) {
    ServiceHarness h;
    const std::string capture = h.dir / "game.pcap";
    // Each board scores once at its third packet: A's dark side goes from 2 to 3 at 7:48, B's
    // light side from 5 to 6 at 5:28. The packets before give the score to compare with.
    writeCapture(capture,
                 twoPools(4, [](int second) { return Board{"7:" + std::to_string(50 - second), 30, '1', 2 + (second >= 2), 3}; },
                          [](int second) { return Board{"5:" + std::to_string(30 - second), 20, '3', 6, 5 + (second >= 2)}; }));
    spit(h.settingsPath(), todaysFile(h).dump());
    h.start();
    EXPECT_EQ(h.states.front()["settings"]["game_log_enabled"], true);
    EXPECT_EQ(entry(h.states.front(), 0)["settings"]["game_log_enabled"], true);
    h.send(h.command("output_add"));
    json state = h.send(h.command("configure", {{"output", "pool-b"}, {"game_log_enabled", false}}));
    EXPECT_EQ(entry(state, 1)["settings"]["game_log_enabled"], false);
    EXPECT_EQ(entry(state, 0)["settings"]["game_log_enabled"], true);

    // Needs "pool-b" to exist already. It starts writing after both boards were heard but before
    // either goal, so both goals fall within the writing.
    h.writeTwoPools(capture);
    h.advance(3.0);
    // Collects the extensions of a folder's log files, sorted because a directory is listed in no
    // fixed order. The folder must exist or the iterator throws, so an empty result means a folder
    // without logs.
    const auto logs = [&](const char* folder) {
        std::vector<std::string> names;
        for (const auto& file : fs::directory_iterator(h.dir.path / folder))
            if (file.path().filename().string().starts_with("game-log-")) names.push_back(file.path().extension());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Exactly one file of each kind: a second log would add its extension again and fail the
    // comparison.
    EXPECT_EQ(logs("out"), (std::vector<std::string>{".csv", ".jsonl"}));
    EXPECT_TRUE(logs("outB").empty());
    state = h.state();
    // Asserted first, since back() on an empty array is undefined.
    ASSERT_FALSE(entry(state, 1)["events"].empty());
    EXPECT_EQ(entry(state, 1)["events"].back()["text"], "Goal Light 6–6 Q3 5:28");
    EXPECT_EQ(entry(state, 0)["events"].back()["text"], "Goal Dark 3–3 Q1 7:48");

    const json saved = json::parse(slurp(h.settingsPath()));
    // The switch follows the same split as other output settings: top level for the first output,
    // list entry for the second.
    EXPECT_EQ(saved["game_log_enabled"], true);
    EXPECT_EQ(saved["outputs"][1]["game_log_enabled"], false);
    ServiceHarness again;
    spit(again.settingsPath(), saved.dump());
    again.start();
    // Logging is on by default, so the "off" seen here can only have come from the saved entry.
    EXPECT_EQ(entry(again.states.front(), 1)["settings"]["game_log_enabled"], false);
}
