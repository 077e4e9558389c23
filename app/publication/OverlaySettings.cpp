/*
 * Reads and writes the overlay's settings and works out the team names to show. Each key is
 * checked on its own, and one that fails its check leaves the default. Typed names are stored as
 * they are; the defaults are filled in only when the names are shown.
 */
#include "app/publication/OverlaySettings.h"

#include <cmath>

namespace tg {

std::map<std::string, std::string> OverlaySettings::defaultTeamNames() { return {{"dark", "Dark"}, {"light", "Light"}}; }

// Starting from the defaults means both sides always have a name: with "light" typed as "Blue" and
// "dark" empty, the result is "Dark" and "Blue".
std::map<std::string, std::string> OverlaySettings::shownTeamNames() const {
    auto shown = defaultTeamNames();
    for (auto& [side, name] : shown)
        if (const auto typed = teamNames.find(side); typed != teamNames.end() && !typed->second.empty()) name = typed->second;
    return shown;
}

// Takes a double so that a fraction or a huge number is refused before any conversion to int:
// 8760.0 passes, 8760.5 and 70000 do not.
bool OverlaySettings::validPort(double port) { return std::isfinite(port) && port == std::floor(port) && port >= 1 && port <= 65535; }

OverlaySettings OverlaySettings::read(const nlohmann::json& settings) {
    OverlaySettings read;
    if (!settings.is_object()) return read;
    if (const auto found = settings.find("overlay_enabled"); found != settings.end() && found->is_boolean())
        read.enabled = found->get<bool>();
    if (const auto found = settings.find("overlay_port"); found != settings.end() && found->is_number() &&
                                                          validPort(found->get<double>()))
        read.port = static_cast<int>(found->get<double>());
    if (const auto found = settings.find("overlay_allow_lan"); found != settings.end() && found->is_boolean())
        read.allowLan = found->get<bool>();
    if (const auto found = settings.find("overlay_token"); found != settings.end() && found->is_string())
        read.token = found->get<std::string>();
    if (const auto found = settings.find("team_names"); found != settings.end() && found->is_object()) {
        // The default names serve only as the list of sides, so other keys in the document are
        // ignored.
        for (const auto& [side, ignored] : defaultTeamNames()) {
            const auto name = found->find(side);
            if (name != found->end() && name->is_string()) read.teamNames[side] = name->get<std::string>();
        }
    }
    return read;
}

nlohmann::json OverlaySettings::json() const {
    return {{"overlay_enabled", enabled},
            {"overlay_port", port},
            {"overlay_allow_lan", allowLan},
            {"overlay_token", token},
            {"team_names", teamNames}};
}

} // namespace tg
