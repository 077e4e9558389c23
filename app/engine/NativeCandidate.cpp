#include "app/engine/NativeCandidate.h"

#include "app/engine/OutputFiles.h"

namespace tg {

NativeCandidate::Snapshot NativeCandidate::snapshot(double now, const OutputOptions& options,
                                                    bool forceStale) const {
    Snapshot result;
    result.timestamps = nlohmann::json::object();
    for (const auto& key : stateFields) {
        const auto found = fields.find(key);
        if (found == fields.end()) {
            result.values[key] = "";
            result.freshness[key] = "stale";
            result.timestamps[key] = nullptr;
            continue;
        }
        const FieldReading& reading = found->second;
        // A reading from the future is stale too: the clock it came from cannot be trusted.
        const bool stale = forceStale || reading.updated > now || now - reading.updated >= options.staleSeconds;
        std::string text = reading.value;
        if (stale && (key == "clock" || key == "shotclock")) {
            if (options.policy == "blank")
                text.clear();
            else if (options.policy == "show")
                text = text.empty() ? "[STALE]" : text + " [STALE]";
        }
        result.values[key] = std::move(text);
        result.freshness[key] = stale ? "stale" : "live";
        result.timestamps[key] = reading.epochUS;
    }
    return result;
}

} // namespace tg
