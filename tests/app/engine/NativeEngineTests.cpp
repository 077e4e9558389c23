/*
 * Drives the engine with single frames and checks the candidates it keeps, the selection, the ids
 * of its outputs and the JSON state that `tick` returns. `ingest` files a frame under a key made
 * of channel, PAN and source address and merges its readings by capture time, while `discover`
 * adds a candidate that has no packets yet. The selection is held as a key, so it survives a reset
 * that empties the candidates. Time moves only when a test changes `t`, which makes ages and
 * staleness exact.
 */
#include "tests/app/engine/EngineFixture.h"

#include "CTSProtocol/PoloError.h"

using nlohmann::json;
using tg::NativeEngine;

TEST_F(EngineTest, OnlyDecodableScoreboardFramesMakeCandidates) {
    cts::CapturePacket undecodable = scoreboardPacket(showing('5'), epoch);
    undecodable.mac.resize(15 + 10); // identity parses, payload decodes to nothing
    engine.ingest(undecodable, t, -40);
    cts::CapturePacket foreign = scoreboardPacket(showing('5'), epoch);
    foreign.mac[5] = 0x00; // not a broadcast
    engine.ingest(foreign, t, -40);
    EXPECT_TRUE(engine.candidates.empty());

    // The same frame undamaged, which shows that the two changes above were what kept the others
    // out.
    engine.ingest(scoreboardPacket(showing('5'), epoch), t, -40);
    const auto& candidate = engine.candidates.at(firstKey);
    EXPECT_EQ(candidate.packets, 1);
    EXPECT_EQ(candidate.rssi, -40);
    // The capture time and the engine time are kept side by side: the first orders readings, the
    // second gives their age.
    EXPECT_EQ(candidate.fields.at("clock"), (tg::FieldReading{"5:07", epoch, t}));
    EXPECT_EQ(candidate.fields.at("phase").value, "period");
}

TEST_F(EngineTest, LivePacketsOutsideTheAgeWindowAreCountedNotStored) {
    engine.reset("live");
    struct Case {
        // Positive is older than the wall clock, negative lies ahead of it. Readings 3 s old or 1
        // s ahead are stored; 5 s old or 1.5 s ahead are not.
        std::int64_t capturedBeforeWallUS;
        bool stored;
    } cases[] = {{5'000'000, false}, {3'000'000, true}, {-900'000, true}, {-1'000'000, true}, {-1'500'000, false}};
    int packets = 0;
    for (const auto& c : cases) {
        // Starts each case without earlier readings, so a stored clock can only come from this
        // case's packet.
        engine.candidates.clear();
        t += 1;
        engine.ingest(scoreboardPacket(showing('5'), wall - c.capturedBeforeWallUS), std::nullopt, -50 - packets);
        const auto& candidate = engine.candidates.at(firstKey);
        // Packet count, signal strength and last-seen time are updated even when the reading is
        // turned away: the source is on the air, only its values are not usable.
        EXPECT_EQ(candidate.packets, 1);
        EXPECT_EQ(candidate.rssi, -50 - packets);
        EXPECT_EQ(candidate.lastSeen, t); // no `at`: the engine clock
        EXPECT_EQ(candidate.fields.contains("clock"), c.stored) << c.capturedBeforeWallUS;
        ++packets;
    }
    // An explicit wall time replaces the wall clock.
    engine.candidates.clear();
    // Captured at 1 s against a wall time of 2 s, so it is 1 s old. Measured against the fixture's
    // wall clock it would be far too old.
    engine.ingest(scoreboardPacket(showing('5'), 1'000'000), t, std::nullopt, 2'000'000);
    EXPECT_TRUE(engine.candidates.at(firstKey).fields.contains("clock"));

    // A replay stores whatever its capture time.
    engine.reset("replay");
    engine.ingest(scoreboardPacket(showing('5'), 1), t);
    EXPECT_TRUE(engine.candidates.at(firstKey).fields.contains("clock"));
}

TEST_F(EngineTest, ReadingsNeverGoBackInCaptureTime) {
    engine.ingest(scoreboardPacket(showing('5'), 2000), t, -40);
    engine.ingest(scoreboardPacket(showing('6'), 2000), t + 1, std::nullopt); // same time: the first stays
    engine.ingest(scoreboardPacket(showing('7'), 1000), t + 2);               // older: ignored
    auto& candidate = engine.candidates.at(firstKey);
    EXPECT_EQ(candidate.fields.at("clock").value, "5:07");
    // The time belongs to the packet that supplied the value. Packets that were passed over do not
    // make the reading look fresher.
    EXPECT_EQ(candidate.fields.at("clock").updated, t);
    // Count, signal strength and last-seen time follow arrival and ignore capture time, so all
    // three packets show here.
    EXPECT_EQ(candidate.packets, 3);
    EXPECT_EQ(candidate.rssi, std::nullopt); // the last packet had none
    EXPECT_EQ(candidate.lastSeen, t + 2);

    // A late packet still fills a key that had no reading.
    candidate.fields.erase("dark_score");
    // Capture time 500 is older than everything seen so far. Order is checked per key, so the
    // empty key takes the value while the clock keeps its 5:07.
    engine.ingest(scoreboardPacket(showing('7'), 500), t + 3);
    EXPECT_EQ(candidate.fields.at("dark_score"), (tg::FieldReading{"3", 500, t + 3}));
    EXPECT_EQ(candidate.fields.at("clock").value, "5:07");
}

TEST_F(EngineTest, SelectionHomeTeamAndReset) {
    EXPECT_FALSE(engine.first().selectionRequired()); // nothing on the air
    feed(showing('5'));
    EXPECT_TRUE(engine.first().selectionRequired());
    EXPECT_EQ(failureOf([&] { engine.first().select("11|0000|nothing"); }), "Choose a clock from the incoming candidates.");
    EXPECT_EQ(engine.first().selected, std::nullopt);

    // A source announced by a capture can be selected before any of its packets played.
    const cts::RadioIdentity announced{20, 0xab, "00:00:00:00:00:00:00:09"};
    engine.discover(announced);
    engine.discover(announced);
    // One from the frame and one announced: announcing the same source again adds nothing.
    EXPECT_EQ(engine.candidates.size(), 2u);
    engine.first().select(announced.key());
    EXPECT_EQ(engine.first().selected, announced.key());
    EXPECT_EQ(engine.candidates.at(announced.key()).packets, 0);
    // A refused key leaves the earlier selection in place, as the next line checks.
    EXPECT_EQ(failureOf([&] { engine.first().select("nope"); }), "Choose a clock from the incoming candidates.");
    EXPECT_EQ(engine.first().selected, announced.key());
    EXPECT_FALSE(engine.first().selectionRequired());

    for (const auto& team : {std::optional<std::string>("dark"), std::optional<std::string>("light"),
                                                   std::optional<std::string>()}) {
        engine.first().setHome(team);
        EXPECT_EQ(engine.first().homeTeam, team);
    }
    engine.first().setHome("light");
    // The names are case-sensitive, and a refused one does not disturb the team already set.
    EXPECT_EQ(failureOf([&] { engine.first().setHome("Dark"); }), "Home team must be Dark or Light.");
    EXPECT_EQ(engine.first().homeTeam, "light");

    engine.reset("replay");
    EXPECT_TRUE(engine.candidates.empty());
    EXPECT_EQ(engine.first().selected, announced.key());
    EXPECT_EQ(engine.mode, "replay");
    // The selected key has no candidate now, but with nothing on the air there is nothing to
    // choose from either.
    EXPECT_FALSE(engine.first().selectionRequired());
    feed(showing('5'));
    EXPECT_TRUE(engine.first().selectionRequired()); // a source is on the air, but not the selected one
    engine.discover(announced);
    EXPECT_FALSE(engine.first().selectionRequired()); // the selected key is back
}

TEST(NativeEngineOrdinal, PeriodTexts) {
    // The last digit picks the ending, except for 11 to 13, also within hundreds: 101 gives 101st
    // but 111 gives 111th. A sign or leading zero is dropped with the number, so "+2" gives 2nd.
    // Whatever is not wholly a number, is negative or is too large comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"1", "1st"},   {"2", "2nd"},     {"3", "3rd"},   {"4", "4th"},     {"11", "11th"}, {"12", "12th"},
        {"13", "13th"}, {"21", "21st"},   {"22", "22nd"}, {"101", "101st"}, {"111", "111th"}, {"0", "0th"},
        {"03", "3rd"},  {"+2", "2nd"},    {"", ""},       {"OT", "OT"},     {"-1", "-1"},   {"-0", "0th"},    {"1 ", "1 "},
        {"99999999999999999999", "99999999999999999999"}, {"+", "+"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(NativeEngine::ordinal(input), expected) << input;
}

TEST_F(EngineTest, StateWithoutSelection) {
    const json state = engine.tick();
    // The checks below cover all twelve keys, so a key added to the state needs a check here too.
    EXPECT_EQ(state.size(), 12u);
    // The one output's entry says what the top level says.
    ASSERT_EQ(state["outputs"].size(), 1u);
    json entry = state["outputs"][0];
    EXPECT_EQ(entry["id"], "pool-a");
    EXPECT_EQ(entry["name"], "Pool A");
    for (const auto& [key, value] : entry.items())
        if (key != "id" && key != "name") {
            EXPECT_EQ(value, state[key]) << key;
        }
    for (const std::string key : {"shotclock", "clock", "light_score", "dark_score", "period"}) {
        EXPECT_EQ(state["values"][key], "") << key;
        // Distinct from "stale": no clock has been chosen, as opposed to one that has gone quiet.
        EXPECT_EQ(state["freshness"][key], "unselected") << key;
    }
    EXPECT_EQ(state["phase"], "");
    EXPECT_TRUE(state["home_team"].is_null());
    EXPECT_EQ(state["team_roles"], json::object());
    EXPECT_EQ(state["candidates"], json::array());
    EXPECT_TRUE(state["selected"].is_null());
    EXPECT_EQ(state["selection_required"], false);
    EXPECT_EQ(state["writing"], false);
    EXPECT_EQ(state["input_disconnected"], false);
    EXPECT_EQ(state["error"], "");
}

TEST_F(EngineTest, StateOfTheSelectedClockAndTheCandidateRows) {
    // The "show" policy makes staleness visible in the texts checked further down.
    engine.first().configure(options(0, "show"));
    engine.ingest(scoreboardPacket(showing('5'), epoch, 1, 25), t, -61);
    engine.ingest(scoreboardPacket(showing('8'), epoch, 2, 11), t);
    engine.first().select("25|1234|08:07:06:05:04:03:02:01");
    engine.first().setHome("dark");
    t += 1;
    json state = engine.tick();
    EXPECT_EQ(state["values"], (json{{"shotclock", "24"}, {"clock", "5:07"}, {"light_score", "1"},
                                     {"dark_score", "3"}, {"period", "2nd"}}));
    EXPECT_EQ(state["freshness"]["clock"], "live");
    EXPECT_EQ(state["phase"], "period");
    EXPECT_EQ(state["team_roles"], (json{{"dark_score", "Home"}, {"light_score", "Away"}}));
    EXPECT_EQ(state["selected"], "25|1234|08:07:06:05:04:03:02:01");
    ASSERT_EQ(state["candidates"].size(), 2u);
    // Channel 11 comes first although its frame arrived second, so the rows are not in order of
    // arrival.
    json row = state["candidates"][0];
    const json link = row["link"];
    // Taken out so that the rest of the row can be compared as a whole, which also catches
    // unexpected keys.
    row.erase("link");
    EXPECT_EQ(row, (json{{"channel", 11}, {"pan", 0x1234}, {"source", "08:07:06:05:04:03:02:02"},
                         {"id", "11|1234|08:07:06:05:04:03:02:02"}, {"packets", 1}, {"rssi", nullptr}, {"age", 1.0},
                         {"clock", "8:07"}, {"shotclock", "24"}, {"dark_score", "3"}, {"light_score", "1"}}));
    // The link's last minute, a second a column: the one frame a second ago, without a signal strength.
    ASSERT_EQ(link["packets"].size(), 60u);
    EXPECT_EQ(link["packets"][58], 1);
    EXPECT_EQ(link["packets"][59], 0);
    EXPECT_TRUE(link["rssi"][58].is_null());
    EXPECT_EQ(state["candidates"][1]["rssi"], -61);
    EXPECT_EQ(state["candidates"][1]["link"]["rssi"][58], -61);

    // A silent candidate keeps its row; its age grows and its clocks follow the policy.
    t += 10;
    state = engine.tick();
    EXPECT_EQ(state["candidates"][0]["age"], 11.0);
    // This row is not the selected one, yet its clock carries the marker: the output's policy
    // shapes the candidate list too.
    EXPECT_EQ(state["candidates"][0]["clock"], "8:07 [STALE]");
    EXPECT_EQ(state["values"]["clock"], "5:07 [STALE]");
    EXPECT_EQ(state["freshness"]["light_score"], "stale");

    // A row whose packet lies ahead of the clock reports age 0.
    t = 50;
    // The packet was stored at 100, so the plain difference would be -50; the age is held at zero.
    EXPECT_EQ(engine.tick()["candidates"][0]["age"], 0.0);
}

TEST_F(EngineTest, OutputIdsAreStableSafeAndUnique) {
    for (const auto& [id, valid] : std::vector<std::pair<std::string, bool>>{
             {"pool-a", true}, {"court-2", true}, {"x", true}, {"", false}, {"-a", false}, {"a-", false},
             {"a--b", false}, {"Pool-A", false}, {"../a", false}, {"a/b", false}, {"a b", false},
             {std::string(64, 'a'), true}, {std::string(65, 'a'), false}})
        EXPECT_EQ(tg::NativeEngine::validID(id), valid) << id;

    // Made from the name, unique; a kept id is taken when it is well formed and free.
    EXPECT_EQ(engine.addOutput("Pool A").id, "pool-a-2");
    // The space, dash and space collapse into one hyphen, since a doubled hyphen would not be a
    // valid id.
    EXPECT_EQ(engine.addOutput("Court 2 – East").id, "court-2-east");
    // Nothing in this name can be used in an id, so a fixed word stands in for it.
    EXPECT_EQ(engine.addOutput("…").id, "output");
    EXPECT_EQ(engine.addOutput("Side", {}, "side-court").id, "side-court");
    // When the kept id cannot be used, the id is made from the name as if none had been given.
    EXPECT_EQ(engine.addOutput("Side", {}, "side-court").id, "side") << "taken";
    EXPECT_EQ(engine.addOutput("West", {}, "../west").id, "west") << "malformed";
    EXPECT_EQ(engine.nextOutputName(), "Pool B");
    EXPECT_THROW(engine.restoreFirst("main", "Main"), cts::PoloError) << "only while it is the only one";
}

TEST_F(EngineTest, TheFirstOutputTakesItsKeptIdAndNameAndKeepsEverythingElse) {
    engine.first().configure(options(1200, "hold"));
    engine.first().setHome("dark");
    // Set directly, because `select` refuses a key without a candidate and no frame has been fed
    // here.
    engine.first().selected = firstKey;
    engine.restoreFirst("main-pool", "Main pool");
    EXPECT_EQ(engine.first().id, "main-pool");
    EXPECT_EQ(engine.first().name, "Main pool");
    EXPECT_EQ(engine.first().options, options(1200, "hold"));
    EXPECT_EQ(engine.first().homeTeam, "dark");
    EXPECT_EQ(engine.first().selected, firstKey);
    engine.restoreFirst("Not An Id", "Main");
    EXPECT_EQ(engine.first().id, "main-pool") << "a malformed id leaves the id it had";
}
