/*
 * Looks up a key in a JSON command and converts the value only if its JSON type fits, so callers
 * handle missing and mistyped arguments alike.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tg {

// Typed reads of a command dictionary's arguments: a value of the wrong type
// counts as absent.
struct CommandArguments {
    // The pointer refers into command, so it must not outlive it. A JSON null is returned as a
    // found value and then fails the type checks of the typed reads.
    static const nlohmann::json* value(const nlohmann::json& command, const char* key) {
        if (!command.is_object()) return nullptr;
        auto found = command.find(key);
        return found == command.end() ? nullptr : &*found;
    }
    static std::optional<std::string> text(const nlohmann::json& command, const char* key) {
        auto* found = value(command, key);
        if (!found || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    }
    static std::optional<double> number(const nlohmann::json& command, const char* key) {
        auto* found = value(command, key);
        if (!found || !found->is_number()) return std::nullopt;
        return found->get<double>();
    }
    static std::optional<bool> boolean(const nlohmann::json& command, const char* key) {
        auto* found = value(command, key);
        if (!found || !found->is_boolean()) return std::nullopt;
        return found->get<bool>();
    }
};

} // namespace tg
