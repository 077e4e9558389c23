// The OBS push inside the service: settings and state keys, publications that
// follow the text files, and the other outputs going on while OBS is away. The
// service runs on the manual queue and the push's socket on this thread's event
// loop, against the fake obs-websocket server.

#include "app/obs/ObsPush.h"
#include "tests/app/obs/FakeObs.h"
#include "tests/app/service/ServiceHarness.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace service_test;
using namespace obs_test;

namespace {

constexpr std::int64_t captureStartUS = 1'700'000'000'000'000;

// One scoreboard counting down from 7:50 for ten seconds, a packet a second.
std::vector<cts::CapturePacket> countdown() {
    std::vector<cts::CapturePacket> packets;
    for (int second = 0; second < 10; ++second)
        packets.push_back({captureStartUS + second * 1'000'000, poolA.channel,
                           poolA.frame(Board{"7:" + std::to_string(50 - second), 30 - second, '1', 2, 3})});
    return packets;
}

struct ObsService : ::testing::Test {
    FakeObs obs;
    ServiceHarness h;
    std::string capture = h.dir / "game.pcap";

    ObsService() { writeCapture(capture, countdown()); }

    void start() {
        auto setup = h.setup();
        setup.obs = [](tg::WorkQueue& queue) { return std::make_shared<tg::ObsPush>(queue); };
        h.start(std::move(setup));
    }

    json ok(const std::string& action, json arguments = json::object()) {
        json answer = h.send(h.command(action, std::move(arguments)));
        EXPECT_EQ(answer["error"], "") << action;
        return answer;
    }

    // The emission after the next 100 ms.
    json later() {
        h.advance(0.1);
        return h.state();
    }

    void connectToObs(const std::string& url) {
        ok("obs_password", {{"password", knownPassword}});
        ok("obs_configure", {{"obs_enabled", true}, {"obs_url", url}});
    }

    // Loaded, selected and playing, with the first packet played.
    void play() {
        ok("load_replay", {{"path", capture}});
        ok("select", {{"id", poolA.key()}});
        ok("replay", {{"path", capture}});
        h.advance(0.05);
    }

    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> texts;
        for (const auto& field : tg::poloFields) texts[tg::ObsSettings::defaultInputs().at(field)] = h.text(field);
        return texts;
    }
};

} // namespace

TEST_F(ObsService, SettingsStateAndAPasswordThatStaysOutOfBoth) {
    start();
    json first = h.states.front();
    EXPECT_EQ(first["obs_status"], "Off");
    EXPECT_EQ(first["obs_connected"], false);
    EXPECT_EQ(first["settings"]["obs_enabled"], false);
    EXPECT_EQ(first["settings"]["obs_url"], "ws://127.0.0.1:4455");
    EXPECT_EQ(first["settings"]["obs_inputs"], json(tg::ObsSettings::defaultInputs()));

    connectToObs(obs.url());
    ASSERT_TRUE(waitFor([&] { return later()["obs_status"] == "Connected to OBS 29.0.2"; }));
    EXPECT_EQ(h.state()["obs_connected"], true);
    const json saved = json::parse(slurp(h.settingsPath()));
    EXPECT_EQ(saved["obs_enabled"], true);
    EXPECT_EQ(saved["obs_url"], obs.url());

    // A new service reads them back, and connects once it has the password.
    h.service->shutdown();
    ServiceHarness again;
    again.dir.path.swap(h.dir.path); // the same settings file
    auto setup = again.setup();
    setup.obs = [](tg::WorkQueue& queue) { return std::make_shared<tg::ObsPush>(queue); };
    again.start(std::move(setup));
    EXPECT_EQ(again.states.front()["settings"]["obs_url"], obs.url());
    again.send(again.command("obs_password", {{"password", knownPassword}}));
    ASSERT_TRUE(waitFor([&] {
        again.advance(0.1);
        return again.state()["obs_connected"] == true;
    }));

    for (const auto* log : {&h.states, &again.states})
        for (const auto& state : *log) EXPECT_EQ(state.dump().find(knownPassword), std::string::npos);
    EXPECT_EQ(slurp(again.settingsPath()).find(knownPassword), std::string::npos);
}

TEST_F(ObsService, PublicationsFollowTheTextFilesAndStoppingBlanksThem) {
    start();
    connectToObs(obs.url());
    ASSERT_TRUE(waitFor([&] { return later()["obs_connected"] == true; }));
    play();
    ok("write", h.options());
    ASSERT_TRUE(waitFor([&] { return obs.texts == files(); }));
    EXPECT_EQ(obs.textBatches.size(), 1u);
    EXPECT_EQ(h.text("clock"), "7:50");

    // A second later the clock and the shot clock change: one batch with those two.
    h.advance(1.1);
    ASSERT_TRUE(waitFor([&] { return obs.texts == files(); }));
    EXPECT_EQ(h.text("clock"), "7:49");
    ASSERT_EQ(obs.textBatches.size(), 2u);
    EXPECT_EQ(obs.textBatches[1].size(), 2u);
    EXPECT_EQ(obs.textBatches[1][0]["requestData"]["inputName"], "Tallyglass Shot Clock");
    EXPECT_EQ(obs.textBatches[1][1]["requestData"]["inputName"], "Tallyglass Game Clock");

    ok("stop_writing");
    ASSERT_TRUE(waitFor([&] { return obs.textBatches.size() == 3; }));
    for (const auto& field : tg::poloFields) EXPECT_EQ(h.text(field), "") << field;
    EXPECT_EQ(obs.texts, files());
}

TEST_F(ObsService, TextFilesAndTheRecordingGoOnWhileOBSIsAway) {
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const std::string nowhere = "ws://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close();

    start();
    connectToObs(nowhere);
    play();
    json answer = ok("write", h.options(true));
    EXPECT_EQ(answer["writing"], true);
    ASSERT_TRUE(waitFor([&] { return later()["obs_status"] == "OBS not reachable at " + nowhere; }));
    for (int second = 0; second < 3; ++second) {
        h.advance(1.0);
        QCoreApplication::processEvents(); // whatever the retries have met by now
    }
    EXPECT_EQ(h.text("clock"), "7:47");
    EXPECT_EQ(h.state()["writing"], true);
    EXPECT_EQ(h.state()["error"], "");
    EXPECT_EQ(h.state()["obs_status"], "OBS not reachable at " + nowhere);
    ok("stop_writing");
    const std::string recording = slurp(h.dir / "out/recording.json");
    EXPECT_NE(recording.find("7:47"), std::string::npos);
    EXPECT_NE(recording.find("\"end\""), std::string::npos);
}

TEST_F(ObsService, PushAloneCanWriteAndIsSwitchedWhileWritingWithoutTouchingTheFiles) {
    start();
    connectToObs(obs.url());
    ASSERT_TRUE(waitFor([&] { return later()["obs_connected"] == true; }));
    play();
    json options = h.options(false);
    options["text_enabled"] = false;
    EXPECT_EQ(ok("write", options)["writing"], true);
    ASSERT_TRUE(waitFor([&] { return obs.texts.size() == 5 && obs.texts.at("Tallyglass Game Clock") == "7:50"; }));
    EXPECT_FALSE(std::filesystem::exists(h.dir / "out/clock.txt"));

    EXPECT_EQ(ok("stop_writing")["writing"], false);

    // During a game with the text files on, the push goes off and on again; the files
    // are neither blanked nor rewritten, and OBS gets what they show when it is back.
    EXPECT_EQ(ok("write", h.options(false))["writing"], true);
    ReplacementWatch watch;
    for (const auto& field : tg::poloFields) watch.replaced(h.dir / ("out/" + field + ".txt"));
    json answer = ok("obs_configure", {{"obs_enabled", false}});
    EXPECT_EQ(answer["writing"], true);
    EXPECT_EQ(later()["obs_status"], "Off");
    h.advance(1.0); // the replay moves on while OBS is off
    obs.texts.clear();
    answer = ok("obs_configure", {{"obs_enabled", true}});
    EXPECT_EQ(answer["writing"], true);
    // Before the replay moves on: what the files show now, not only what changes next.
    ASSERT_TRUE(waitFor([&] { return obs.texts == files(); })) << json(obs.texts).dump();
    for (const auto& field : {"light_score", "dark_score", "period"})
        EXPECT_FALSE(watch.replaced(h.dir / (std::string("out/") + field + ".txt"))) << field;
    EXPECT_NE(h.text("clock"), "");

    // Names may change at any time, one by one.
    ok("obs_configure", {{"obs_inputs", {{"shotclock", "Shot"}}}});
    ok("obs_configure", {{"obs_inputs", {{"clock", "Big Clock"}}}});
    const json inputs = json::parse(slurp(h.settingsPath()))["obs_inputs"];
    EXPECT_EQ(inputs["clock"], "Big Clock");
    EXPECT_EQ(inputs["shotclock"], "Shot");

    // Off, and with both file outputs off, writing has nowhere to go.
    h.send(h.command("stop_writing"));
    h.send(h.command("obs_configure", {{"obs_enabled", false}}));
    EXPECT_EQ(later()["obs_status"], "Off");
    EXPECT_EQ(h.send(h.command("write", options))["writing"], false);
    EXPECT_EQ(h.send(h.command("obs_create_inputs"))["error"], "Connect to OBS before creating its text sources.");
}

// Two pools, two OBS: each output's push has its own address and password and
// reaches only its own OBS; removing an output drops its push alone.
TEST_F(ObsService, EachOutputReachesOnlyItsOwnOBS) {
    FakeObs other;
    // Both boards on the air: A counting down from 7:50, B from 5:30.
    std::vector<cts::CapturePacket> packets;
    for (int second = 0; second < 10; ++second) {
        packets.push_back({captureStartUS + second * 1'000'000, poolA.channel,
                           poolA.frame(Board{"7:" + std::to_string(50 - second), 30 - second, '1', 2, 3})});
        packets.push_back({captureStartUS + second * 1'000'000 + 500'000, poolB.channel,
                           poolB.frame(Board{"5:" + std::to_string(30 - second), 20, '3', 6, 5})});
    }
    writeCapture(capture, packets);
    start();
    ok("output_add", {{"name", "Pool B"}});
    ok("obs_password", {{"password", knownPassword}}); // Pool A's only
    ok("obs_configure", {{"obs_enabled", true}, {"obs_url", obs.url()}});
    ok("obs_configure", {{"output", "pool-b"}, {"obs_enabled", true}, {"obs_url", other.url()}});
    ASSERT_TRUE(waitFor([&] { return later()["outputs"][0]["obs_connected"] == true; }));
    for (int i = 0; i < 5; ++i) later();
    // Pool B's OBS wants its own password before it lets the push in.
    EXPECT_EQ(h.state()["outputs"][1]["obs_connected"], false);
    EXPECT_FALSE(other.connected());
    ok("obs_password", {{"output", "pool-b"}, {"password", knownPassword}});
    ASSERT_TRUE(waitFor([&] { return later()["outputs"][1]["obs_connected"] == true; }));
    EXPECT_EQ(h.state()["outputs"][1]["obs_status"], "Connected to OBS 29.0.2");
    EXPECT_EQ(h.state()["obs_connected"], true);

    ok("load_replay", {{"path", capture}});
    ok("select", {{"id", poolA.key()}});
    ok("select", {{"output", "pool-b"}, {"id", poolB.key()}});
    ok("replay", {{"path", capture}});
    h.advance(0.6); // both boards heard
    ok("write", h.options(false));
    json optionsB = h.options(false);
    optionsB["output"] = "pool-b";
    optionsB["paths"] = tg::defaultTextPaths(h.dir / "outB");
    EXPECT_EQ(ok("write", optionsB)["outputs"][1]["writing"], true);
    h.advance(2.0);
    const auto textsOf = [&](const std::string& folder) {
        std::map<std::string, std::string> texts;
        for (const auto& field : tg::poloFields)
            texts[tg::ObsSettings::defaultInputs().at(field)] = slurp(h.dir.path / folder / (field + ".txt"));
        return texts;
    };
    ASSERT_TRUE(waitFor([&] { return obs.texts == textsOf("out") && other.texts == textsOf("outB"); }))
        << json(obs.texts).dump() << json(other.texts).dump() << h.state()["outputs"][1].dump();
    EXPECT_EQ(obs.texts.at("Tallyglass Game Clock"), "7:48");
    EXPECT_EQ(other.texts.at("Tallyglass Game Clock"), "5:28");
    // Never the other pool's values, in any batch.
    for (const auto& [log, foreign] : {std::pair{&obs.textBatches, "5:"}, std::pair{&other.textBatches, "7:"}})
        for (const auto& batch : *log)
            for (const auto& request : batch)
                EXPECT_FALSE(request["requestData"]["inputSettings"].value("text", "").starts_with(foreign)) << batch;

    // Pool B goes: its OBS is let go, Pool A's push carries on.
    ok("stop_writing", {{"output", "pool-b"}});
    ok("output_remove", {{"output", "pool-b"}});
    ASSERT_TRUE(waitFor([&] { return !other.connected(); }));
    const std::size_t batchesB = other.textBatches.size();
    h.advance(2.0);
    ASSERT_TRUE(waitFor([&] { return obs.texts == textsOf("out"); }));
    EXPECT_EQ(obs.texts.at("Tallyglass Game Clock"), "7:46");
    EXPECT_TRUE(obs.connected());
    EXPECT_EQ(other.textBatches.size(), batchesB);
}

// Goals cue each output's own OBS as its switches say: Pool A (both cues on) gets
// SaveReplayBuffer and a chapter named after the goal, Pool B (cues off) nothing. A
// refused cue and a missing OBS are alerts naming the output, and writing goes on.
TEST_F(ObsService, GoalsCueOnlyTheOBSWhoseSwitchesAreOn) {
    FakeObs other;
    // Pool A: Dark scores at 3 s and 7 s. Pool B: Light scores at 4 s and 8 s.
    writeCapture(capture, twoPools(
                              10,
                              [](int second) {
                                  return Board{"7:" + std::to_string(50 - second), 30 - second, '1',
                                               2 + (second >= 3) + (second >= 7), 3};
                              },
                              [](int second) {
                                  return Board{"5:" + std::to_string(30 - second), 20, '3', 6, 5 + (second >= 4) + (second >= 8)};
                              }));
    start();
    ok("output_add", {{"name", "Pool B"}});
    ok("obs_password", {{"password", knownPassword}});
    ok("obs_password", {{"output", "pool-b"}, {"password", knownPassword}});
    ok("obs_configure",
       {{"obs_enabled", true}, {"obs_url", obs.url()}, {"obs_replay_on_goal", true}, {"obs_chapter_on_goal", true}});
    json state = ok("obs_configure", {{"output", "pool-b"}, {"obs_enabled", true}, {"obs_url", other.url()}});
    EXPECT_EQ(state["outputs"][0]["settings"]["obs_replay_on_goal"], true);
    EXPECT_EQ(state["outputs"][0]["settings"]["obs_chapter_on_goal"], true);
    EXPECT_EQ(state["outputs"][1]["settings"]["obs_replay_on_goal"], false);
    const json saved = json::parse(slurp(h.settingsPath()));
    EXPECT_EQ(saved["obs_replay_on_goal"], true);
    EXPECT_EQ(saved["obs_chapter_on_goal"], true);
    EXPECT_EQ(saved["outputs"][1]["obs_replay_on_goal"], false);
    EXPECT_EQ(saved["outputs"][1]["obs_chapter_on_goal"], false);
    ASSERT_TRUE(waitFor([&] {
        const json s = later();
        return s["outputs"][0]["obs_connected"] == true && s["outputs"][1]["obs_connected"] == true;
    }));

    h.writeTwoPools(capture);

    // Both goals have happened; Pool A's OBS has its two cues, Pool B's none.
    h.advance(4.0);
    ASSERT_TRUE(waitFor([&] { return obs.cues.size() == 2; }));
    EXPECT_EQ(obs.cues[0]["requestType"], "SaveReplayBuffer");
    EXPECT_EQ(obs.cues[1]["requestType"], "CreateRecordChapter");
    EXPECT_EQ(obs.cues[1]["requestData"]["chapterName"], "Goal Dark 3–3 Q1 7:47");
    state = later();
    ASSERT_FALSE(state["outputs"][1]["events"].empty());
    EXPECT_EQ(state["outputs"][1]["events"].back()["text"], "Goal Light 6–6 Q3 5:26");
    EXPECT_TRUE(other.cues.empty());
    EXPECT_EQ(state["error"], "");
    EXPECT_EQ(state["outputs"][0]["period_scores"], "Q1 3–3");
    EXPECT_EQ(state["events"], state["outputs"][0]["events"]);

    // OBS refuses the replay; Pool B's OBS is gone and its cues are now on.
    obs.refusals["SaveReplayBuffer"] = {{"result", false}, {"code", 501}, {"comment", "Replay buffer is not active."}};
    ok("obs_configure", {{"output", "pool-b"}, {"obs_replay_on_goal", true}});
    other.stop();
    ASSERT_TRUE(waitFor([&] { return later()["outputs"][1]["obs_connected"] == false; }));
    h.advance(4.0);
    ASSERT_TRUE(waitFor([&] { return later()["outputs"][0]["error"] != ""; }));
    state = h.state();
    EXPECT_EQ(state["outputs"][0]["error"], "Pool A: OBS did not save the replay: Replay buffer is not active.");
    EXPECT_EQ(state["error"], state["outputs"][0]["error"]);
    EXPECT_EQ(state["outputs"][1]["error"],
              "Pool B: OBS is not connected: no replay or chapter mark for Goal Light 6–7 Q3 5:22.");
    ASSERT_TRUE(waitFor([&] { return obs.cues.size() == 4; }));
    EXPECT_EQ(obs.cues[3]["requestData"]["chapterName"], "Goal Dark 4–3 Q1 7:43");
    // Writing went on, files and log alike.
    EXPECT_EQ(state["outputs"][0]["writing"], true);
    EXPECT_EQ(state["outputs"][1]["writing"], true);
    h.advance(1.0);
    EXPECT_EQ(h.text("clock"), "7:41");
    EXPECT_EQ(slurp(h.dir.path / "outB" / "clock.txt"), "5:21");
    EXPECT_EQ(h.state()["outputs"][0]["events"].back()["text"], "Goal Dark 4–3 Q1 7:43");
}
