// The overlay server inside the service: the service runs on the manual queue and
// the server's sockets on this thread's event loop; real HTTP and WebSocket clients
// read what it serves and compare it with the text files.

#include "app/publication/GameLog.h"
#include "app/web/OverlayServer.h"
#include "tests/app/service/ServiceHarness.h"
#include "tests/app/web/Countdown.h"
#include "tests/app/web/WebClient.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace service_test;
using web_test::LiveClient;
using web_test::request;
using web_test::waitFor;

namespace {

// The members depend on their order: h must come first, because the path of the capture is built
// from its folder. The port is chosen up front, so addresses can be built before the service runs.
struct OverlayService : ::testing::Test {
    ServiceHarness h;
    std::string capture = h.dir / "game.pcap";
    int port = web_test::freePort();

    // The capture is written before the service starts. A test that needs other contents
    // overwrites the same file before it replays it.
    OverlayService() { writeCapture(capture, web_test::countdownWithAGap()); }

    // Kept out of the constructor so that a test can prepare files or take a port before the
    // service comes up.
    void start() {
        auto setup = h.setup();
        setup.overlay = [](tg::WorkQueue&) { return std::make_shared<tg::OverlayServer>(); };
        h.start(std::move(setup));
    }

    // For commands that must succeed. The returned answer holds the state after the command, so
    // callers read their values from it; where an error is expected, tests use h.send directly.
    json ok(const std::string& action, json arguments = json::object()) {
        json answer = h.send(h.command(action, std::move(arguments)));
        EXPECT_EQ(answer["error"], "") << action;
        return answer;
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Sends no token, so it fits only while the overlay is limited to this computer. A refusal has
    // an empty body, on which the parse throws.
    json apiState() {
        auto reply = request(base() + "/api/state");
        EXPECT_EQ(reply.status, 200);
        return json::parse(reply.body.toStdString());
    }

    json files() const {
        json texts = json::object();
        for (const auto& field : tg::poloFields) texts[field] = h.text(field);
        return texts;
    }

    void play() {
        ok("load_replay", {{"path", capture}});
        ok("select", {{"id", poolA.key()}});
        ok("replay", {{"path", capture}});
        h.advance(0.05);
    }

    // The newest document the live feed sent; the game events between them have a "type".
    static json lastState(const LiveClient& client) {
        // Searches from the newest message back. With no document yet it returns null, whose
        // values match nothing, so a caller that polls simply goes on waiting.
        for (auto message = client.messages.rbegin(); message != client.messages.rend(); ++message)
            if (!message->contains("type")) return *message;
        return json();
    }
};

} // namespace

TEST_F(OverlayService, ApiStateIsWhatTheTextFilesHoldAfterTheDelayAndBlankAfterStop) {
    start();
    // The first state the service reported shows the defaults: off, with port 8760 ready for when
    // it is switched on.
    EXPECT_EQ(h.states.front()["overlay_status"], "Off");
    EXPECT_EQ(h.states.front()["settings"]["overlay_enabled"], false);
    EXPECT_EQ(h.states.front()["settings"]["overlay_port"], 8760);
    json answer = ok("overlay_configure", {{"overlay_enabled", true}, {"overlay_port", port}});
    EXPECT_EQ(answer["overlay_status"], "Serving on this computer at port " + std::to_string(port));
    EXPECT_EQ(answer["overlay_url"], base() + "/overlay");
    // There is a document to serve before writing has ever started, which is also why a live
    // client gets a message on connect.
    EXPECT_EQ(apiState()["writing"], false);
    LiveClient live(base() + "/api/live");
    ASSERT_TRUE(live.waitForMessages(1));

    play();
    json options = h.options(false);
    options["video_sync_delay_ms"] = 500;
    options["stale_seconds"] = 1;
    options["policy"] = "show";
    ok("write", options);
    json state = apiState();
    EXPECT_EQ(state["writing"], true);
    EXPECT_EQ(state["values"], files());
    EXPECT_EQ(files()["clock"], "") << "blank until the first delayed output is due";
    EXPECT_EQ(state["team_names"], json({{"dark", "Dark"}, {"light", "Light"}}));

    // Step through the replay: whatever the files hold, /api/state holds too, and the
    // live feed got it as well.
    std::set<std::string> clocks;
    // 100 steps of 0.1 s cover 10 s, and the delay of 500 ms is five steps. The clocks are
    // gathered on the way, since each is on show for a few steps only.
    for (int step = 0; step < 100; ++step) {
        h.advance(0.1);
        state = apiState();
        ASSERT_EQ(state["values"], files()) << "at step " << step;
        // The feed is pushed to the client and may arrive after the reply to the request, so it is
        // waited for, while the route is compared directly.
        ASSERT_TRUE(waitFor([&] { return lastState(live)["values"] == state["values"]; })) << "at step " << step;
        clocks.insert(state["values"]["clock"].get<std::string>());
    }
    EXPECT_TRUE(clocks.contains("7:50"));
    // The plain "7:45" comes first and is marked once 1 s has passed without newer data, so both
    // forms have to turn up.
    EXPECT_TRUE(clocks.contains("7:45"));
    EXPECT_TRUE(clocks.contains("7:45 [STALE]"));
    EXPECT_EQ(state["freshness"]["clock"], "stale");
    EXPECT_EQ(state["values"]["dark_score"], "2") << "only the clocks are marked";
    EXPECT_EQ(state["values"]["period"], "1st");
    EXPECT_TRUE(state["published_at"].is_string());

    ok("stop_writing");
    state = apiState();
    EXPECT_EQ(state["writing"], false);
    EXPECT_EQ(state["values"], files());
    for (const auto& field : tg::poloFields) EXPECT_EQ(state["values"][field], "") << field;
    // Here the whole document is compared, with its flag and time of publication, not just the
    // values.
    ASSERT_TRUE(waitFor([&] { return lastState(live) == state; }));
}

TEST_F(OverlayService, APortInUseReachesTheAlertAndTheStatus) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    const std::string message = "Port " + std::to_string(other.serverPort()) + " is in use. Choose another port.";
    start();
    json answer = h.send(h.command("overlay_configure", {{"overlay_enabled", true}, {"overlay_port", other.serverPort()}}));
    EXPECT_EQ(answer["error"], message);
    EXPECT_EQ(answer["overlay_status"], message);
    EXPECT_EQ(answer["overlay_url"], "");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["overlay_enabled"], true) << "the choice is kept";

    // Started with it: the first state says so.
    h.service->shutdown();
    // A second service on the same folder plays the part of a restart, after the first has been
    // shut down.
    ServiceHarness again;
    // Swapping hands over the settings file, and still leaves each harness with one folder of its
    // own.
    again.dir.path.swap(h.dir.path);
    auto setup = again.setup();
    setup.overlay = [](tg::WorkQueue&) { return std::make_shared<tg::OverlayServer>(); };
    again.start(std::move(setup));
    EXPECT_EQ(again.states.front()["error"], message);
    EXPECT_EQ(again.states.front()["overlay_status"], message);

    // Only the port is sent. The overlay is already enabled through the saved settings, and the
    // other listener still holds the old port, so the new port alone clears the error.
    answer = again.send(again.command("overlay_configure", {{"overlay_port", port}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(answer["overlay_status"], "Serving on this computer at port " + std::to_string(port));
    // 70000 does not fit the 16 bits of a port number, so it is turned down with a message of its
    // own before "in use" comes into question.
    EXPECT_EQ(again.send(again.command("overlay_configure", {{"overlay_port", 70000}}))["error"],
              "Choose a port from 1 to 65535.");
}

TEST_F(OverlayService, TokenTeamNamesAndTheSwitchAreKeptInTheSettingsFile) {
    start();
    json answer = ok("overlay_configure", {{"overlay_enabled", true}, {"overlay_port", port}, {"overlay_allow_lan", true},
                                           {"team_names", {{"dark", "Riverside"}}}});
    // Nobody asked for a token: allowing the network is enough for the service to make one and
    // return it.
    const std::string token = answer["overlay_token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(answer["overlay_url"].get<std::string>().find("/overlay?token=" + token), std::string::npos);
    EXPECT_EQ(answer["overlay_status"], "Serving on this network at port " + std::to_string(port));
    json saved = json::parse(slurp(h.settingsPath()));
    EXPECT_EQ(saved["overlay_token"], token);
    EXPECT_EQ(saved["overlay_allow_lan"], true);
    EXPECT_EQ(saved["overlay_port"], port);
    // The file keeps just the name that was given. The default "Light" is filled in when the
    // document is served, as the check below shows.
    EXPECT_EQ(saved["team_names"], json({{"dark", "Riverside"}}));

    EXPECT_EQ(request(base() + "/api/state").status, 403);
    json state = json::parse(request(base() + "/api/state?token=" + token).body.toStdString());
    EXPECT_EQ(state["team_names"], json({{"dark", "Riverside"}, {"light", "Light"}}));
    // Names are merged: sending the light team's alone leaves "Riverside" in place.
    ok("overlay_configure", {{"team_names", {{"light", "Lakeview"}}}});
    state = json::parse(request(base() + "/api/state?token=" + token).body.toStdString());
    EXPECT_EQ(state["team_names"], json({{"dark", "Riverside"}, {"light", "Lakeview"}}));

    // Renewing takes effect at once on the running server, without another overlay_configure, and
    // is saved as well.
    const std::string renewed = ok("overlay_renew_token")["overlay_token"];
    EXPECT_NE(renewed, token);
    EXPECT_EQ(request(base() + "/api/state?token=" + token).status, 403);
    EXPECT_EQ(request(base() + "/api/state?token=" + renewed).status, 200);
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["overlay_token"], renewed);

    // The overlay alone is somewhere to write to; it may be switched while writing, and
    // when it comes back it shows what is on air.
    play();
    json options = h.options(false);
    options["text_enabled"] = false;
    EXPECT_EQ(ok("write", options)["writing"], true);
    h.send(h.command("overlay_configure", {{"overlay_allow_lan", false}}));
    // Taking the network away also ends the need for a token, and the server goes on at the same
    // port while writing continues.
    EXPECT_EQ(request(base() + "/api/state").status, 200);
    answer = ok("overlay_configure", {{"overlay_enabled", false}});
    EXPECT_EQ(answer["overlay_status"], "Off");
    EXPECT_EQ(answer["writing"], true);
    // The replay moves on for a second while the overlay is off. What was on air when it was
    // switched off may be out of date by then, so it has to be given the current values on its
    // return.
    h.advance(1.0);
    answer = ok("overlay_configure", {{"overlay_enabled", true}});
    EXPECT_EQ(answer["writing"], true);
    const json onAir = answer["on_air"];
    // Without this, the comparison further down could pass with nothing on air.
    ASSERT_FALSE(onAir.empty());
    state = json::parse(request(base() + "/api/state").body.toStdString());
    EXPECT_EQ(state["writing"], true) << state.dump();
    EXPECT_EQ(state["values"], onAir) << state.dump();
    EXPECT_EQ(h.send(h.command("stop_writing"))["writing"], false);
    EXPECT_EQ(h.send(h.command("overlay_configure", {{"overlay_enabled", false}}))["overlay_status"], "Off");
    // The options switch the text files off and the overlay has just been disabled, so there is
    // nowhere to write to and writing does not start.
    EXPECT_EQ(h.send(h.command("write", options))["writing"], false) << "no output at all";

    h.service->shutdown();
    ServiceHarness again;
    again.dir.path.swap(h.dir.path);
    again.start();
    const json settings = again.states.front()["settings"];
    EXPECT_EQ(settings["overlay_token"], renewed);
    EXPECT_EQ(settings["team_names"], json({{"dark", "Riverside"}, {"light", "Lakeview"}}));
    EXPECT_EQ(settings["overlay_enabled"], false);
}

namespace {

// The JSON Lines log files in `folder`, each read as a JSON array of its lines.
std::map<std::string, json> logFiles(const fs::path& folder) {
    // Keyed by file name, so that a caller can tell the file of a new session from those it saw
    // earlier.
    std::map<std::string, json> logs;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("game-log-") || entry.path().extension() != ".jsonl") continue;
        json lines = json::array();
        std::istringstream in(slurp(entry.path()));
        // Each line is parsed on its own, so a line that is not complete JSON throws instead of
        // being skipped.
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        logs[name] = std::move(lines);
    }
    return logs;
}

// Returns null when the status is not 200, because parsing the empty body of a refusal would throw
// and hide which address failed.
json apiJson(const std::string& url) {
    auto reply = request(url);
    EXPECT_EQ(reply.status, 200) << url;
    return reply.status == 200 ? json::parse(reply.body.toStdString()) : json();
}

} // namespace

// Each output's /api/<id>/events is its log file as it stands, line for line, and its
// live clients get every event as it happens; a new session starts a new list.
TEST_F(OverlayService, EventsRoutesServeEachOutputsLogAndTheLiveFeedsCarryThem) {
    // Pool A: Dark scores at 3 s and 6 s. Pool B: Light scores at 4 s.
    writeCapture(capture, twoPools(
                              10,
                              [](int second) {
                                  // A comparison adds 1 once it holds. At second 3 the clock is
                                  // 7:47 and Dark has 2 + 1 = 3, at second 6 it is 7:44 and Dark
                                  // has 4; Light stays at 3. These are the scores and clocks in
                                  // the expected texts.
                                  return Board{"7:" + std::to_string(50 - second), 30, '1', 2 + (second >= 3) + (second >= 6), 3};
                              },
                              [](int second) { return Board{"5:" + std::to_string(30 - second), 20, '2', 6, 5 + (second >= 4)}; }));
    start();
    ok("overlay_configure", {{"overlay_enabled", true}, {"overlay_port", port}});
    // The id "pool-b" in the routes belongs to this added output. The one that was there from the
    // start is "pool-a", and the routes without an id serve it.
    ok("output_add", {{"name", "Pool B"}});
    EXPECT_EQ(apiJson(base() + "/api/pool-b/events"), json::array()) << "no session yet";
    LiveClient liveA(base() + "/api/live");
    LiveClient liveB(base() + "/api/pool-b/live");
    ASSERT_TRUE(liveA.waitForMessages(1));
    ASSERT_TRUE(liveB.waitForMessages(1));

    h.writeTwoPools(capture);
    // Seven seconds take in the last goal, at second 6, and end before the 10 seconds of the
    // capture do.
    h.advance(7.0);

    const auto logsA = logFiles(h.dir.path / "out");
    const auto logsB = logFiles(h.dir.path / "outB");
    // Each output logs to a folder of its own, one file for the session, so the first entry of
    // each map is the whole log.
    ASSERT_EQ(logsA.size(), 1u);
    ASSERT_EQ(logsB.size(), 1u);
    const json& logA = logsA.begin()->second;
    const json& logB = logsB.begin()->second;
    // The logs hold other events besides goals, so these are picked out by kind and compared by
    // their text.
    const auto goals = [](const json& events) {
        std::vector<std::string> texts;
        for (const auto& event : events)
            if (event["event"] == "goal") texts.push_back(event["text"]);
        return texts;
    };
    EXPECT_EQ(goals(logA), (std::vector<std::string>{"Goal Dark 3–3 Q1 7:47", "Goal Dark 4–3 Q1 7:44"}));
    EXPECT_EQ(goals(logB), (std::vector<std::string>{"Goal Light 6–6 Q2 5:26"}));
    EXPECT_EQ(apiJson(base() + "/api/pool-a/events"), logA);
    EXPECT_EQ(apiJson(base() + "/api/events"), logA) << "the first output's without its id";
    EXPECT_EQ(apiJson(base() + "/api/pool-b/events"), logB);
    EXPECT_EQ(h.state()["outputs"][1]["events"], logB);

    // Each live feed carried its own output's events, in order, between its states.
    const auto liveEvents = [](const LiveClient& client) {
        // Leaves out the states, which have no "type", and unwraps the events. On the way it
        // checks that each message is what GameLog::liveMessage makes of the event inside it.
        json events = json::array();
        for (const auto& message : client.messages)
            if (message.value("type", "") == "event") {
                EXPECT_EQ(message, tg::GameLog::liveMessage(message["event"]));
                events.push_back(message["event"]);
            }
        return events;
    };
    // The files are complete before the last messages have reached the clients, so the wait is for
    // the counts; contents and order are compared afterwards.
    ASSERT_TRUE(waitFor([&] { return liveEvents(liveA).size() == logA.size() && liveEvents(liveB).size() == logB.size(); }));
    EXPECT_EQ(liveEvents(liveA), logA);
    EXPECT_EQ(liveEvents(liveB), logB);

    // A new session: the route lists its events alone, as its new file does.
    ok("stop_writing");
    // Stopping and writing again affects the first output only. Pool B keeps its session, so its
    // list must stay as it was.
    ok("write", h.options(false));
    h.advance(0.5);
    const auto again = logFiles(h.dir.path / "out");
    // The earlier session's file stays and a second one is added. The new one is found below as
    // the name that is not in logsA.
    ASSERT_EQ(again.size(), 2u);
    json fresh;
    for (const auto& [name, lines] : again)
        if (!logsA.contains(name)) fresh = lines;
    // Both of Dark's goals fell before this session began, so they must not be carried over into
    // it.
    EXPECT_TRUE(goals(fresh).empty());
    EXPECT_EQ(apiJson(base() + "/api/events"), fresh);
    EXPECT_EQ(apiJson(base() + "/api/pool-b/events"), logB) << "the other output's session goes on";

    // The token rules of every route.
    const std::string token = ok("overlay_configure", {{"overlay_allow_lan", true}})["overlay_token"];
    EXPECT_EQ(request(base() + "/api/pool-b/events").status, 403);
    EXPECT_EQ(request(base() + "/api/events").status, 403);
    // Allowing the network changes who may read the list, not the list itself.
    EXPECT_EQ(apiJson(base() + "/api/pool-b/events?token=" + token), logB);
}
