/*
 * Hands the window the service's own JsonFields reads in Qt types, so both sides judge a key's
 * type alike; a read that finds nothing stays std::nullopt and is not turned into an empty string
 * or map.
 */
#include "app/ui/model/JsonRead.h"

#include "app/service/JsonFields.h"

namespace tg {

// The service's reads, with Qt types for the window.

std::optional<QString> jsonString(const nlohmann::json& object, const char* key) {
    auto text = JsonFields::text(object, key);
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

std::optional<bool> jsonBool(const nlohmann::json& object, const char* key) {
    return JsonFields::boolean(object, key);
}

std::optional<double> jsonNumber(const nlohmann::json& object, const char* key) {
    return JsonFields::number(object, key);
}

// Whole numbers only: 3.0 is stored as a float and reads as nothing.
std::optional<qint64> jsonInteger(const nlohmann::json& object, const char* key) {
    const auto* value = JsonFields::value(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX would turn negative in a qint64, so 9223372036854775808
    // reads as nothing.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<StringMap> jsonStringMap(const nlohmann::json& object, const char* key) {
    auto map = JsonFields::stringMap(object, key);
    if (!map) return std::nullopt;
    StringMap result;
    for (const auto& [name, text] : *map) result.insert(QString::fromStdString(name), QString::fromStdString(text));
    return result;
}

} // namespace tg
