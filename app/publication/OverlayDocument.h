#pragma once

#include "app/publication/OverlaySettings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace tg {

// The document of /api/state and /api/live: what the text files hold, with its
// freshness, the home team and the team names, whether writing is on, and when it
// was published.
struct OverlayDocument {
    // `output` is what the engine published ("values", "freshness", "home_team");
    // null before anything was published. `publishedUS` is the wall clock of that
    // publication.
    static nlohmann::json make(const nlohmann::json& output, bool writing, const OverlaySettings& settings,
                               std::optional<std::int64_t> publishedUS);
};

} // namespace tg
