/*
 * Tallies what was heard from one source second by second, and turns its stored readings into text
 * to publish. NativeEngine::ingest() calls heard() and writes the readings itself. snapshot() and
 * value() share one staleness test and one text rule, so a list row and an output agree when given
 * the same time, options and force flag.
 */
#include "app/engine/NativeCandidate.h"

#include "app/files/OutputFiles.h"

#include <cmath>

namespace tg {

namespace {

bool isStale(const FieldReading& reading, double now, const OutputOptions& options, bool forceStale) {
    // A reading from the future is stale too: the clock it came from cannot be trusted.
    return forceStale || reading.updated > now || now - reading.updated >= options.staleSeconds;
}

// The text to publish for a reading: the stale policy applies to the two clocks only.
std::string shownText(const std::string& key, const FieldReading& reading, bool stale, const OutputOptions& options) {
    std::string text = reading.value;
    if (stale && (key == "clock" || key == "shotclock")) {
        // Under "hold" neither branch runs: the last clock text stays and only the freshness tells
        // that it is old.
        if (options.policy == "blank")
            text.clear();
        else if (options.policy == "show")
            text = text.empty() ? "[STALE]" : text + " [STALE]";
    }
    return text;
}

} // namespace

void NativeCandidate::heard(double at, std::optional<int> signal) {
    packets += 1;
    rssi = signal;
    lastSeen = at;
    const auto second = static_cast<std::int64_t>(std::floor(at));
    // Entries must stay in ascending order, since the trimming below and linkHistory() rely on it.
    // A step back within the same second keeps the history.
    if (!link.empty() && second < link.back().second) link.clear();
    if (link.empty() || link.back().second != second) link.push_back({second});
    LinkSecond& now = link.back();
    now.packets += 1;
    if (signal) {
        now.rssiSum += *signal;
        now.rssiCount += 1;
    }
    while (link.front().second <= second - linkSeconds) link.pop_front();
}

nlohmann::json NativeCandidate::linkHistory(double now) const {
    const auto last = static_cast<std::int64_t>(std::floor(now));
    nlohmann::json counts = nlohmann::json::array();
    nlohmann::json means = nlohmann::json::array();
    // Both sequences ascend, so one pass over the deque is enough. For now = 100.7 the window runs
    // from second 41 to 100.
    auto entry = link.begin();
    for (std::int64_t second = last - linkSeconds + 1; second <= last; ++second) {
        while (entry != link.end() && entry->second < second) ++entry;
        if (entry != link.end() && entry->second == second) {
            counts.push_back(entry->packets);
            // Frames without a signal strength count as packets but stay out of the mean. lround
            // rounds halves away from zero: -60 and -61 give -61.
            means.push_back(entry->rssiCount ? nlohmann::json(std::lround(double(entry->rssiSum) / entry->rssiCount))
                                             : nlohmann::json(nullptr));
        } else {
            counts.push_back(0);
            means.push_back(nullptr);
        }
    }
    return {{"packets", std::move(counts)}, {"rssi", std::move(means)}};
}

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
        const bool stale = isStale(reading, now, options, forceStale);
        result.values[key] = shownText(key, reading, stale, options);
        result.freshness[key] = stale ? "stale" : "live";
        result.timestamps[key] = reading.epochUS;
    }
    return result;
}

std::string NativeCandidate::value(const std::string& key, double now, const OutputOptions& options,
                                   bool forceStale) const {
    const auto found = fields.find(key);
    if (found == fields.end()) return "";
    return shownText(key, found->second, isStale(found->second, now, options, forceStale), options);
}

} // namespace tg
