/*
 * Looks up typed values in parsed JSON. The public readers all go through member() and check the
 * stored type before converting, so a parent that is not an object, an absent key and a value of
 * another type all come back as nullopt, and callers cannot tell them apart.
 */
#include "app/ui/JsonRead.h"

namespace tg {

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Callers check is_string() first, because get_ref throws on any other type.
QString qstring(const nlohmann::json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

} // namespace

std::optional<QString> jsonString(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return qstring(*value);
}

std::optional<bool> jsonBool(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> jsonNumber(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<qint64> jsonInteger(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Without this check a value such as 9223372036854775808 would wrap to a negative number.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<StringMap> jsonStringMap(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_object()) return std::nullopt;
    StringMap map;
    for (const auto& [name, text] : value->items()) {
        // One entry that is not a string discards the whole map, while an empty object gives an
        // empty map.
        if (!text.is_string()) return std::nullopt;
        map.insert(QString::fromStdString(name), qstring(text));
    }
    return map;
}

} // namespace tg
