/*
 * Reads optional fields out of a JSON object, giving an empty result for a missing key or a wrong
 * type. The typed readers share one lookup, then test the JSON type before converting, so text is
 * never coerced: the string "5" is not a number.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace tg {

// Typed reads of the fields of a command or of the settings document: a value
// of the wrong type counts as absent.
struct JsonFields {
    static const nlohmann::json* value(const nlohmann::json& object, const char* key) {
        if (!object.is_object()) return nullptr;
        auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }
    static std::optional<std::string> text(const nlohmann::json& object, const char* key) {
        auto* found = value(object, key);
        if (!found || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    // Integers pass too: 5 is read as 5.0, while true is refused.
    static std::optional<double> number(const nlohmann::json& object, const char* key) {
        auto* found = value(object, key);
        if (!found || !found->is_number()) return std::nullopt;
        return found->get<double>();
    }
    static std::optional<bool> boolean(const nlohmann::json& object, const char* key) {
        auto* found = value(object, key);
        if (!found || !found->is_boolean()) return std::nullopt;
        return found->get<bool>();
    }
    // An object whose values are all strings.
    static std::optional<std::map<std::string, std::string>> stringMap(const nlohmann::json& object, const char* key) {
        auto* found = value(object, key);
        if (!found || !found->is_object()) return std::nullopt;
        std::map<std::string, std::string> map;
        for (auto entry = found->begin(); entry != found->end(); ++entry) {
            // One value that is not a string makes the whole map absent, so {"a":"x","b":1} yields
            // nothing rather than just a. An empty object still gives an empty map.
            if (!entry->is_string()) return std::nullopt;
            map.emplace(entry.key(), entry->get<std::string>());
        }
        return map;
    }
};

} // namespace tg
