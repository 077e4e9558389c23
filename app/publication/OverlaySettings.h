#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace tg {

// The browser overlay and data feed: whether the local web server runs, its port,
// whether other computers may reach it (then only with the access token), and the
// team names the overlay shows beside the cap colours.
struct OverlaySettings {
    static constexpr int defaultPort = 8760;

    bool enabled = false;
    int port = defaultPort;
    bool allowLan = false;
    std::string token; // "" until other computers are first allowed
    std::map<std::string, std::string> teamNames; // "dark"/"light" → the name typed; absent or "": the default

    // "Dark" and "Light".
    static std::map<std::string, std::string> defaultTeamNames();
    // The names as shown: the typed ones, else the defaults.
    std::map<std::string, std::string> shownTeamNames() const;
    static bool validPort(double port);

    // From the settings document: "overlay_enabled", "overlay_port", "overlay_allow_lan",
    // "overlay_token" and "team_names", each taking its default when absent, of another
    // type or (the port) out of range.
    static OverlaySettings read(const nlohmann::json& settings);
    // The five settings keys.
    nlohmann::json json() const;

    bool operator==(const OverlaySettings&) const = default;
};

} // namespace tg
