#pragma once

#include "CTSProtocol/RadioIdentity.h"
#include "app/engine/FieldReading.h"
#include "app/engine/OutputOptions.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace tg {

// One radio source on the air and the latest reading of each of its fields.
// The engine owns the update rules; the snapshot is the only place where the
// stale policy is applied.
struct NativeCandidate {
    // What one source publishes right now: exactly the six state field keys in each map.
    struct Snapshot {
        std::map<std::string, std::string> values;    // text to publish
        std::map<std::string, std::string> freshness; // "live" or "stale"
        nlohmann::json timestamps;                    // key → epochUS integer or null
    };

    explicit NativeCandidate(cts::RadioIdentity identity) : identity(std::move(identity)) {}

    cts::RadioIdentity identity;
    std::map<std::string, FieldReading> fields; // never goes back in capture time
    std::int64_t packets = 0;
    std::optional<int> rssi;
    double lastSeen = 0;

    // The link over the last minute, a second at a time: how many frames were heard
    // and their mean signal strength.
    struct LinkSecond {
        std::int64_t second = 0; // whole seconds on the engine clock
        int packets = 0;
        int rssiSum = 0;
        int rssiCount = 0;
    };
    static constexpr int linkSeconds = 60;
    std::deque<LinkSecond> link; // oldest first, only seconds in which something was heard

    // Counts a frame heard at `at` (engine clock) with its signal strength. Time that
    // goes back (a replay seek) starts the link history over.
    void heard(double at, std::optional<int> signal);
    // {"packets": [60 counts], "rssi": [60 means or null]} for the minute up to `now`,
    // oldest second first.
    nlohmann::json linkHistory(double now) const;

    // `now` is on the same clock as FieldReading::updated. With `forceStale` every
    // present reading counts as stale (the receiver input was lost).
    Snapshot snapshot(double now, const OutputOptions& options, bool forceStale) const;
    // The snapshot's text of one field alone, for lists that show only a few.
    std::string value(const std::string& key, double now, const OutputOptions& options, bool forceStale) const;
};

} // namespace tg
