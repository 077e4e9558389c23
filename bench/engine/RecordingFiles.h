/*
 * Builds deterministic scoreboard states and packet times from a tick number, then encodes runs of
 * them as update events into a recording file of a chosen size. The state and time builders share
 * the tick, so a state and its times stay paired when both get the same one.
 */
#pragma once

// Published states and recording files made of them, for the recording and engine benchmarks.

#include "app/publication/DataRecording.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <string>

namespace recording_bench {

inline nlohmann::json outputState(int tick) {
    // Counts up and wraps after 600 ticks: 75 gives "1:15", 599 gives "9:59", 600 gives "0:00".
    // Neighbouring ticks therefore always differ.
    const std::string clock = std::to_string(tick / 60 % 10) + ":" + std::to_string(tick % 60 / 10) + std::to_string(tick % 10);
    return {
        {"mode", "live"},
        {"selected_identity", {{"channel", 15}, {"pan", 4660}, {"source", "08:07:06:05:04:03:02:01"}}},
        {"values", {{"shotclock", std::to_string(tick % 30)}, {"clock", clock}, {"light_score", "4"}, {"dark_score", "7"}, {"period", "2nd"}}},
        {"freshness", {{"shotclock", "live"}, {"clock", "live"}, {"light_score", "live"}, {"dark_score", "live"}, {"period", "live"}}},
        {"phase", "period"},
        {"home_team", "dark"},
        {"stale_seconds", 3.0},
        {"stale_policy", "blank"},
        {"input_disconnected", false},
        {"video_sync_delay_ms", 0.0},
    };
}

inline nlohmann::json packetTimes(int tick) {
    // Ticks are 0.1 s apart, matching the `i * 0.1` passed in `prefill`. The LL keeps the product
    // in 64 bits: tick 50000 adds 5,000,000,000, too large for a 32-bit int.
    const std::int64_t us = 1'700'000'000'000'000 + tick * 100'000LL;
    return {{"shotclock", us}, {"clock", us}, {"light_score", us}, {"dark_score", us}, {"period", us}};
}

// A file whose earlier session holds `events` update events.
inline void prefill(const std::string& path, cts::CTSDataFormat format, int events) {
    cts::CTSDataDocumentSession earlier;
    earlier.session.id = "00000000-0000-4000-8000-000000000000";
    earlier.session.startedAt = "2025-03-14T18:05:09.250Z";
    for (int i = 0; i < events; ++i)
        earlier.events.push_back(tg::DataRecording::update(outputState(i), packetTimes(i), i * 0.1));
    // Opening truncates, so a repeated call replaces the file instead of growing it.
    std::ofstream out(path, std::ios::binary);
    if (format == cts::CTSDataFormat::json) {
        const auto document = cts::CTSDataCoding::document({earlier});
        out.write(reinterpret_cast<const char*>(document.data()), static_cast<std::streamsize>(document.size()));
    } else {
        // Only the events are written here; the session's id and start time go into the json form
        // alone.
        for (const auto& event : earlier.events) {
            const auto line = cts::CTSDataCoding::line(event);
            out.write(reinterpret_cast<const char*>(line.data()), static_cast<std::streamsize>(line.size()));
        }
    }
}

} // namespace recording_bench
