/*
 * Builds one fixed JSON state from small pieces. state() makes each output from values() and
 * settingsFor(), copies the first to the top level and adds the candidates from board(). An
 * output's "selected" and a candidate's "id" both come from boardKey(), which is what ties them
 * together. Neither a clock nor chance is involved, so the same argument gives the same state on
 * each call.
 */
#pragma once

// A venue of four pools: four scoreboards on the air and one output for each, as
// the service reports them. Pool A is the first output (the top-level keys),
// Pool B writes with a 2 s delay and has an alert, Pool C is stale, Pool D has
// no scoreboard yet.

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>
#include <string>

namespace four_pools {

using nlohmann::json;

// For pool 2 this gives "12|2a02|00:12:4b:00:0a:1c:0f:02", in line with the channel, pan and
// source that board() writes. It needs a single digit: the address has room for one after its last
// 0.
inline std::string boardKey(int pool) { return std::to_string(10 + pool) + "|2a0" + std::to_string(pool) + "|00:12:4b:00:0a:1c:0f:0" + std::to_string(pool); }

// A minute of link health: a steady board with a dip, or one that went quiet.
inline json link(int pool, bool quiet) {
    // One sample per second for 60 seconds. A quiet board stops at second 40: its packets drop to
    // 0, but its signal strength becomes null, as there is nothing to measure.
    json packets = json::array(), rssi = json::array();
    for (int second = 0; second < 60; ++second) {
        const bool heard = !quiet || second < 40;
        // Runs from 9 to 13, less 6 in seconds 31 to 33. For pool 1 at second 32 that is 9 + 128 %
        // 5 - 6 = 6. Pool 2 multiplies by 5, so it stays at 9 outside the dip.
        packets.push_back(heard ? 9 + (second * (pool + 3)) % 5 - (second > 30 && second < 34 ? 6 : 0) : 0);
        rssi.push_back(heard ? json(-55.0 - 4 * pool - 3 * std::sin(second / 5.0)) : json(nullptr));
    }
    return {{"packets", packets}, {"rssi", rssi}};
}

inline json board(int pool, const char* name, const char* clock, const char* dark, const char* light, bool quiet = false) {
    return {{"id", boardKey(pool)}, {"source", "00:12:4b:00:0a:1c:0f:0" + std::to_string(pool)},
            {"pan", 0x2a00 + pool}, {"channel", 10 + pool}, {"packets", 4000 + pool}, {"rssi", -55 - 4 * pool},
            {"age", quiet ? 21.4 : 0.3}, {"clock", clock}, {"shotclock", "24"}, {"dark_score", dark},
            {"light_score", light}, {"name", name}, {"link", link(pool, quiet)}};
}

// Returns both parts under their own keys so that output() can merge them into an entry in one
// step. For on-air values state() takes the "values" part alone.
inline json values(const char* clock, const char* dark, const char* light, const char* freshness = "live") {
    return {{"values", {{"clock", clock}, {"shotclock", "24"}, {"dark_score", dark}, {"light_score", light}, {"period", "2nd"}}},
            {"freshness", {{"clock", freshness}, {"shotclock", freshness}, {"dark_score", freshness},
                           {"light_score", freshness}, {"period", freshness}}}};
}

// The folder keeps the outputs' files apart. The delay is in milliseconds, so 2000 is a delay of 2
// s.
inline json settingsFor(const std::string& folder, double delay, int obsPort = 4455) {
    json paths = json::object();
    for (const char* field : {"clock", "shotclock", "dark_score", "light_score", "period"})
        paths[field] = "/home/op/Documents/Tallyglass/" + folder + "/" + field + ".txt";
    return {{"paths", paths}, {"stale_seconds", 3.0}, {"video_sync_delay_ms", delay}, {"policy", "blank"},
            {"text_enabled", true}, {"json_enabled", false}, {"json_format", "json"},
            {"json_path", "/home/op/Documents/Tallyglass/" + folder + "/kestrin.json"},
            {"obs_enabled", false}, {"obs_url", "ws://127.0.0.1:" + std::to_string(obsPort)}, {"obs_inputs", json::object()},
            {"team_names", {{"dark", "Dark " + folder}, {"light", "Light " + folder}}}};
}

// Pool 0 means no scoreboard: "selected" is null and a selection is required. On-air values are
// dropped unless the output writes. Pool B, with a board but not writing, gets the warning; Pool
// D, without a board, doesn't.
inline json output(const char* id, const char* name, int pool, json live, bool writing, json onAir,
                   const std::string& error, json settings) {
    json entry{{"id", id}, {"name", name}, {"phase", "period"}, {"selected", pool ? json(boardKey(pool)) : json(nullptr)},
               {"selection_required", pool == 0}, {"writing", writing}, {"on_air", writing ? onAir : json::object()},
               // The service's rule, on a receiver that is running and hears every board.
               {"output_warning", !writing && pool != 0},
               {"home_team", "dark"}, {"team_roles", {{"dark_score", "HOME"}, {"light_score", "AWAY"}}},
               {"error", error}, {"shot_clock_changes", json::array()}, {"obs_status", "Off"},
               {"obs_connected", false}, {"overlay_url", std::string("http://127.0.0.1:8787/overlay/") + id},
               {"settings", std::move(settings)}};
    // update() adds the live values and freshness as top-level keys and replaces any key of the
    // same name.
    entry.update(live);
    return entry;
}

// A writing session's events as the state lists them, oldest first: only the text is
// shown, the rest is as the log has it.
inline json events(std::initializer_list<const char*> texts) {
    json list = json::array();
    int seq = 0;
    for (const char* text : texts)
        list.push_back({{"seq", ++seq}, {"event", std::string(text).starts_with("Goal") ? "goal" : "note"}, {"text", text}});
    return list;
}

// The path is the one settingsFor("Pool B") gives for "clock"; the two have to be changed
// together.
inline const std::string poolBAlert =
    "Pool B: Writing stopped: Cannot replace /home/op/Documents/Tallyglass/Pool B/clock.txt: No space left on device";

// The whole state; Pool A writes too when `firstWriting`.
inline json state(bool firstWriting = true) {
    // One second behind the live 7:42, as the clock counts down.
    const json onAirA = values("7:43", "5", "4")["values"];
    // The order matters: the code below reaches Pool A and Pool C by the indices 0 and 2.
    json outputs = json::array({
        output("pool-a", "Pool A", 1, values("7:42", "5", "4"), firstWriting, onAirA, "", settingsFor("Pool A", 0)),
        output("pool-b", "Pool B", 2, values("3:10", "8", "9"), false, json::object(), poolBAlert,
               settingsFor("Pool B", 2000, 4456)),
        output("pool-c", "Pool C", 3, values("0:55 [STALE]", "2", "2", "stale"), true,
               values("0:57", "2", "1")["values"], "", settingsFor("Pool C", 500)),
        output("pool-d", "Pool D – warm-up", 0, values("", "", "", "unselected"), false, json::object(), "",
               settingsFor("Pool D", 0)),
    });
    outputs[0]["events"] = events({"Start of Q1", "Goal Dark 1–0 Q1 6:40", "Goal Light 1–1 Q1 5:02",
                                   "Goal Dark 2–1 Q1 3:15", "Goal Dark 3–1 Q1 0:48", "End of Q1 · 3–1",
                                   "Start of Q2", "Goal Light 3–2 Q2 7:55", "Goal Dark 4–2 Q2 7:50",
                                   "Goal Dark 5–2 Q2 7:46", "Goal Light 5–3 Q2 7:44", "Goal Light 5–4 Q2 7:43"});
    // The periods add up to the live score: 3 + 2 = 5 for dark and 1 + 3 = 4 for light.
    outputs[0]["period_scores"] = "Q1 3–1, Q2 2–3";
    outputs[2]["events"] = events({"Start of Q1", "Goal Dark 1–0 Q1 4:12", "End of Q1 · 1–0", "Start of Q2",
                                   "Goal Light 1–1 Q2 6:30", "Goal Dark 2–1 Q2 1:05", "Scoreboard data stale Q2 0:57"});
    // These add up to 2–1, the score Pool C has on air, not its live 2–2.
    outputs[2]["period_scores"] = "Q1 1–0, Q2 1–1";
    // Copied after the events and period scores are set, so the top level has them too. It is a
    // separate value: the erased keys stay in the outputs list.
    json top = outputs[0];
    top.erase("id");
    top.erase("name");
    top.erase("settings");
    top.update(json{{"mode", "live"}, {"running", true}, {"receiver_ready", true}, {"packets", 123456},
                    {"radio", "Channel 11 · -48 dBm"}, {"receiver_name", "Kestrin-Venue"},
                    {"last_radio_packet_age", 0.3},
                    {"candidates", json::array({board(1, "Pool 1 – north", "7:42", "5", "4"),
                                                board(2, "Pool 2 – east", "3:10", "8", "9"),
                                                board(3, "", "0:55", "2", "2", true),
                                                board(4, "Warm-up pool", "10:00", "0", "0")})},
                    {"outputs", outputs}});
    return top;
}

} // namespace four_pools
