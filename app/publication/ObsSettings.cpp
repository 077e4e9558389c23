/*
 * Converts the OBS settings between the settings document and the struct. Reading starts from a
 * struct full of defaults and overwrites a member when its key holds the right type, so one bad
 * entry does not affect the others.
 */
#include "app/publication/ObsSettings.h"

#include "app/files/OutputFiles.h"

namespace tg {

std::map<std::string, std::string> ObsSettings::defaultInputs() {
    return {
        {"shotclock", "Tallyglass Shot Clock"}, {"clock", "Tallyglass Game Clock"},
        {"light_score", "Tallyglass Light Score"}, {"dark_score", "Tallyglass Dark Score"},
        {"period", "Tallyglass Period"},
    };
}

ObsSettings ObsSettings::read(const nlohmann::json& settings) {
    ObsSettings read;
    if (!settings.is_object()) return read;
    if (const auto found = settings.find("obs_enabled"); found != settings.end() && found->is_boolean())
        read.enabled = found->get<bool>();
    if (const auto found = settings.find("obs_url"); found != settings.end() && found->is_string())
        read.url = found->get<std::string>();
    if (const auto found = settings.find("obs_replay_on_goal"); found != settings.end() && found->is_boolean())
        read.replayOnGoal = found->get<bool>();
    if (const auto found = settings.find("obs_chapter_on_goal"); found != settings.end() && found->is_boolean())
        read.chapterOnGoal = found->get<bool>();
    if (const auto found = settings.find("obs_inputs"); found != settings.end() && found->is_object()) {
        // Looking up the known fields, rather than walking the document's object, drops unknown
        // keys. An empty name is passed over too, so {"clock": ""} leaves "Tallyglass Game Clock"
        // in place.
        for (const auto& key : poloFields) {
            const auto name = found->find(key);
            if (name != found->end() && name->is_string() && !name->get<std::string>().empty())
                read.inputs[key] = name->get<std::string>();
        }
    }
    return read;
}

// Uses the same keys and types that read accepts, so a key renamed here must be renamed there as
// well.
nlohmann::json ObsSettings::json() const {
    return {{"obs_enabled", enabled},
            {"obs_url", url},
            {"obs_inputs", inputs},
            {"obs_replay_on_goal", replayOnGoal},
            {"obs_chapter_on_goal", chapterOnGoal}};
}

} // namespace tg
