/*
 * Checks what the service does without any receiver: its first state, the timer, the scan for
 * ports, command errors, configuration and the ways it ends. A command sent to the service is put
 * on the harness queue, run there and answered with a state that names the action; the timer adds
 * states in between. Tests read the latest state or count the emissions while they advance the
 * clock by hand. Errors and options live in the engine, which some tests reach into directly.
 */
#include "tests/app/service/ServiceHarness.h"

#include <gtest/gtest.h>

using namespace service_test;

namespace {

TEST(ServiceCore, TheFirstEmissionDescribesAnIdleServiceAndCarriesTheSettings) {
    ServiceHarness h;
    h.start();
    ASSERT_EQ(h.states.size(), 1u);
    const json& s = h.state();
    const json expected = {{"type", "state"},
                           {"mode", "idle"},
                           {"running", false},
                           {"message", "Connect Linkfob or open a saved capture."},
                           {"radio", "Not connected"},
                           {"capture", ""},
                           {"packets", 0},
                           {"replay_position", 0.0},
                           {"replay_duration", 0},
                           {"bluetooth_receivers", json::array()},
                           {"bluetooth_status", "Find Linkfob to use Bluetooth."},
                           {"receiver_ready", false},
                           {"last_radio_packet_age", nullptr},
                           {"receiver_name", ""},
                           {"receiver_id", ""},
                           {"reconnecting", false},
                           {"receiver_back", ""},
                           {"output_warning", false},
                           {"selection_restored", false},
                           {"ports", json::array()},
                           {"error", ""},
                           {"writing", false},
                           {"input_disconnected", false},
                           {"selected", nullptr},
                           {"selection_required", false},
                           {"candidates", json::array()},
                           {"home_team", nullptr},
                           {"team_roles", json::object()},
                           {"phase", ""},
                           {"obs_status", "Off"},
                           {"obs_connected", false},
                           {"on_air", json::object()},
                           {"shot_clock_changes", json::array()},
                           {"events", json::array()},
                           {"period_scores", ""},
                           {"overlay_status", "Off"},
                           {"overlay_url", ""},
                           {"overlay_token", ""}};
    for (auto entry = expected.begin(); entry != expected.end(); ++entry) {
        ASSERT_TRUE(s.contains(entry.key())) << entry.key();
        EXPECT_EQ(s[entry.key()], *entry) << entry.key();
        // JSON numbers compare equal across types, so 0 would pass for 0.0. The type check keeps
        // replay_position a floating-point number and replay_duration an integer.
        EXPECT_EQ(s[entry.key()].type(), entry->type()) << entry.key();
    }
    EXPECT_TRUE(s["values"].is_object());
    EXPECT_TRUE(s["freshness"].is_object());
    EXPECT_TRUE(s["settings"].is_object());
    EXPECT_FALSE(s.contains("replay_path"));
    EXPECT_FALSE(s.contains("completed_action"));
    // The four extra keys are values, freshness, settings and outputs. A key added to the state
    // without being listed here fails this line.
    EXPECT_EQ(s.size(), expected.size() + 4);
    // One output, whose entry reads like the top level.
    ASSERT_EQ(s["outputs"].size(), 1u);
    for (const auto& [key, value] : s["outputs"][0].items()) {
        // The other keys of an output must also exist at the top level with the same value. These
        // three are left out: id and name belong to the output, and its settings are compared
        // separately below.
        if (key == "id" || key == "name" || key == "settings") continue;
        ASSERT_TRUE(s.contains(key)) << key;
        EXPECT_EQ(value, s[key]) << key;
    }
    EXPECT_EQ(s["outputs"][0]["settings"]["obs_url"], s["settings"]["obs_url"]);
    EXPECT_EQ(s["outputs"][0]["settings"]["paths"], s["settings"]["paths"]);

    // Later the timer emits every 100 ms, without the settings.
    h.advance(1.0);
    // One first state plus ten ticks in a second makes 11. The range allows for ticks that fall on
    // the edge.
    EXPECT_GE(h.states.size(), 9u);
    EXPECT_LE(h.states.size(), 11u);
    EXPECT_FALSE(h.state().contains("settings"));
}

TEST(ServiceCore, PortsAreRescannedEveryFiveSecondsAndOnRequest) {
    ServiceHarness h;
    h.ports = {{{"path", "/dev/ttyACM0"}, {"label", "/dev/ttyACM0"}}};
    h.start();
    EXPECT_EQ(h.state()["ports"].size(), 1u);
    // A new port stays unseen until the next scan: not after 4.9 s, but after 5.1 s. The ports
    // command further down scans at once, with no time advanced.
    h.ports.push_back({{"path", "/dev/ttyUSB0"}, {"label", "/dev/ttyUSB0"}});
    h.advance(4.9);
    EXPECT_EQ(h.state()["ports"].size(), 1u);
    h.advance(0.2);
    EXPECT_EQ(h.state()["ports"].size(), 2u);
    h.ports.clear();
    EXPECT_TRUE(h.send(h.command("ports"))["ports"].empty());
}

TEST(ServiceCore, CommandsAreAnsweredOnceAndFailuresOnlyReachTheError) {
    ServiceHarness h;
    h.start();
    // The cases run in order against one service. An id of the wrong type gets the same answer as
    // a missing one, while a well-formed id that was never heard gets its own message.
    struct Case {
        json command;
        std::string error;
    };
    const Case cases[] = {
        {{{"action", "dance"}}, "Unknown companion command."},
        {{{"action", "select"}}, "Choose a clock."},
        {{{"action", "select"}, {"id", 3}}, "Choose a clock."},
        {{{"action", "select"}, {"id", "15|0001|00:00:00:00:00:00:00:01"}}, "Choose a clock from the incoming candidates."},
        {{{"action", "configure"}, {"stale_seconds", 100}}, "Stale timeout must be between 0.5 and 60 seconds."},
        {{{"action", "home_team"}, {"home_team", "purple"}}, "Home team must be Dark or Light."},
        {{{"action", "write"}}, "Select one clock before writing files."},
        {{{"action", "stop_writing"}}, ""},
        {{{"action", "stop"}}, ""},
        {{{"action", "ports"}}, ""},
    };
    for (const auto& c : cases) {
        // The dispatcher itself clears nothing: start each case clean.
        h.service->engine().error.clear();
        const std::string message = h.state()["message"];
        const json answer = h.send(c.command);
        // A failed command still reports its action as completed, so a caller has to look at the
        // error to learn whether it worked.
        EXPECT_EQ(answer["completed_action"], c.command["action"]);
        EXPECT_EQ(answer["error"], c.error) << c.command;
        if (!c.error.empty()) {
            EXPECT_EQ(answer["message"], message) << "a failure leaves the message line";
        }
    }

    // None of these carries an action as a string. They get exactly one answer, and it has no
    // completed_action because there is no name to return.
    for (const json& invalid : {json::object(), json({{"action", 4}}), json("ports"), json::array()}) {
        const std::size_t before = h.states.size();
        h.service->send(invalid);
        h.queue->runPending();
        ASSERT_EQ(h.states.size(), before + 1) << invalid;
        EXPECT_EQ(h.state()["error"], "Invalid companion command.");
        EXPECT_FALSE(h.state().contains("completed_action"));
    }
}

TEST(ServiceCore, ConfigureAppliesTypedOptionsAndKeepsTheRest) {
    ServiceHarness h;
    h.start();
    json answer = h.send(h.command("configure", h.options()));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(answer["message"], "Output settings saved.");
    // A reference into the engine, so the checks below see the options as each later command
    // leaves them.
    auto& options = h.service->engine().first().options;
    EXPECT_EQ(options.staleSeconds, 10);
    EXPECT_TRUE(options.jsonEnabled);

    // Wrong types count as absent; an unknown format keeps the current one.
    h.send(h.command("configure", {{"json_format", "jsonl"}, {"json_path", h.dir / "out/r.jsonl"}}));
    // Invalid entries are skipped one by one and do not reject the command: stale_seconds stays 10
    // because "4" is a string, the clock path stays because 5 is a number, and the valid policy is
    // still applied.
    answer = h.send(h.command("configure", {{"json_format", "xml"},
                                            {"stale_seconds", "4"},
                                            {"text_enabled", "no"},
                                            {"paths", {{"clock", 5}}},
                                            {"policy", "hold"}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(options.jsonFormat, cts::CTSDataFormat::jsonl);
    EXPECT_EQ(options.staleSeconds, 10);
    EXPECT_TRUE(options.textEnabled);
    EXPECT_EQ(options.paths.at("clock"), h.dir / "out/clock.txt");
    EXPECT_EQ(options.policy, "hold");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["json_format"], "jsonl");

    // A home team command without a team clears it.
    h.send(h.command("home_team", {{"home_team", "light"}}));
    EXPECT_EQ(h.send(h.command("home_team"))["home_team"], nullptr);
}

TEST(ServiceCore, QuitStopsTheTimerButStillAnswers) {
    ServiceHarness h;
    h.start();
    const json answer = h.send(h.command("quit"));
    EXPECT_EQ(answer["completed_action"], "quit");
    // Counted after the answer to quit, so the comparison covers just the second that follows.
    // Commands are still served, unlike after shutdown.
    const std::size_t before = h.states.size();
    h.advance(1.0);
    EXPECT_EQ(h.states.size(), before) << "no timer emissions after quit";
    EXPECT_EQ(h.send(h.command("ports"))["completed_action"], "ports");
}

TEST(ServiceCore, ShutdownAndReleaseSilenceEverything) {
    ServiceHarness h;
    h.start();
    h.service->shutdown();
    const std::size_t before = h.states.size();
    // The send is accepted without an error, but running the queue gives no answer, and no timer
    // is left that could emit.
    h.service->send(h.command("ports"));
    h.queue->runPending();
    h.advance(1.0);
    EXPECT_EQ(h.states.size(), before) << "nothing reaches a sink after shutdown";
    EXPECT_EQ(h.queue->activeTimers(), 0u);

    // Work queued for a service that is gone does nothing.
    ServiceHarness released;
    released.start();
    // Only queued here, not run. The service is destroyed before the queue gets to it, so the
    // waiting work must notice that its service is gone and must not touch it.
    released.service->send(released.command("ports"));
    const std::size_t emitted = released.states.size();
    released.service.reset();
    released.queue->runPending();
    released.advance(1.0);
    EXPECT_EQ(released.states.size(), emitted);
}

} // namespace
