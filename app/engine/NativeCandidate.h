#pragma once

#include "CTSProtocol/RadioIdentity.h"
#include "app/engine/FieldReading.h"
#include "app/engine/OutputOptions.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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

    // `now` is on the same clock as FieldReading::updated. With `forceStale` every
    // present reading counts as stale (the receiver input was lost).
    Snapshot snapshot(double now, const OutputOptions& options, bool forceStale) const;
    // The snapshot's text of one field alone, for lists that show only a few.
    std::string value(const std::string& key, double now, const OutputOptions& options, bool forceStale) const;
};

} // namespace tg
