#include "CTSProtocol/CompactJSON.h"

#include "CTSProtocol/PoloError.h"

#include <cmath>

namespace cts {

namespace {

// nlohmann writes NaN and infinity as null, which would read back as a different value.
void requireFinite(const nlohmann::json& value) {
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>()))
            throw PoloError("Cannot write a number that JSON cannot represent.");
    } else if (value.is_structured()) {
        for (const auto& element : value) requireFinite(element);
    }
}

} // namespace

std::string compactJSON(const nlohmann::json& value) {
    requireFinite(value);
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& error) {
        throw PoloError(error.what());
    }
}

} // namespace cts
