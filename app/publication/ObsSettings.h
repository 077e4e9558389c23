#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace tg {

// Where the OBS push goes: the obs-websocket address and, per published field, the
// name of the OBS text input that shows it. The password is not here: it is a
// secret and never reaches the settings file.
struct ObsSettings {
    bool enabled = false;
    std::string url = "ws://127.0.0.1:4455";
    std::map<std::string, std::string> inputs = defaultInputs(); // field key → input name
    bool replayOnGoal = false;  // a goal saves OBS's replay buffer
    bool chapterOnGoal = false; // a goal marks a chapter in OBS's recording

    static std::map<std::string, std::string> defaultInputs();

    // From the settings document: "obs_enabled", "obs_url", "obs_inputs",
    // "obs_replay_on_goal" and "obs_chapter_on_goal", each taking its default when
    // absent or of another type; an input name that is not a non-empty string keeps
    // the field's default name.
    static ObsSettings read(const nlohmann::json& settings);
    // The five settings keys.
    nlohmann::json json() const;

    bool operator==(const ObsSettings&) const = default;
};

} // namespace tg
