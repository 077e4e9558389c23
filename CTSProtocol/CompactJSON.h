#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace cts {

// Compact JSON text with keys in ascending byte order and "/" left as it is.
// Throws PoloError where the writer would lose data: a number that JSON cannot
// hold (NaN, infinity) or a string that is not UTF-8.
std::string compactJSON(const nlohmann::json& value);

} // namespace cts
