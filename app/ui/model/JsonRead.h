#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

namespace tg {

using StringMap = QMap<QString, QString>;

// Typed reads of one key of a JSON object. Each gives a value only when the
// key is present with that type: a missing key, null or another type all read
// as nothing, and the caller applies its default. A non-object reads as empty.
std::optional<QString> jsonString(const nlohmann::json& object, const char* key);
std::optional<bool> jsonBool(const nlohmann::json& object, const char* key);
std::optional<double> jsonNumber(const nlohmann::json& object, const char* key);
std::optional<qint64> jsonInteger(const nlohmann::json& object, const char* key);
// An object whose values are all strings; one other value spoils the whole map.
std::optional<StringMap> jsonStringMap(const nlohmann::json& object, const char* key);

} // namespace tg
