/*
 * Builds the overlay's JSON document by laying the engine's output over a blank one. Every field
 * is thus present, even before the first publication, when output is null.
 */
#include "app/publication/OverlayDocument.h"

#include "CTSProtocol/Timestamp.h"
#include "app/files/OutputFiles.h"

namespace tg {

nlohmann::json OverlayDocument::make(const nlohmann::json& output, bool writing, const OverlaySettings& settings,
                                     std::optional<std::int64_t> publishedUS) {
    nlohmann::json values = nlohmann::json::object();
    nlohmann::json freshness = nlohmann::json::object();
    for (const auto& key : poloFields) {
        values[key] = "";
        freshness[key] = nullptr;
    }
    nlohmann::json home = nullptr;
    if (output.is_object()) {
        // update replaces the keys that output has and leaves the rest: with only "clock" given,
        // the other fields stay "" and their freshness null.
        values.update(output.value("values", nlohmann::json::object()));
        freshness.update(output.value("freshness", nlohmann::json::object()));
        home = output.value("home_team", nlohmann::json());
    }
    // The time is null, not left out, when nothing has been published.
    return {
        {"values", std::move(values)},
        {"freshness", std::move(freshness)},
        {"home_team", std::move(home)},
        {"team_names", settings.shownTeamNames()},
        {"writing", writing},
        {"published_at", publishedUS ? nlohmann::json(cts::Timestamp::text(cts::TimePoint(std::chrono::microseconds(*publishedUS))))
                                     : nlohmann::json(nullptr)},
    };
}

} // namespace tg
