/*
 * Maps the dropout modes to raw text, titles and JSON. The raw text is defined once, in rawValue;
 * parsing searches allCases for a mode whose raw text matches, and the JSON reader goes through
 * that search. A new mode therefore has to be added to allCases and to both switches.
 */
#include "CTSProtocol/CTSClockDropoutMode.h"

#include "CTSProtocol/PoloError.h"

namespace cts {

std::optional<CTSClockDropoutMode> CTSClockDropoutMode::fromRawValue(std::string_view rawValue) {
    for (const auto mode : allCases)
        if (mode.rawValue() == rawValue) return mode;
    return std::nullopt;
}

std::string CTSClockDropoutMode::rawValue() const {
    switch (value_) {
    case blank: return "blank";
    case hold: return "hold";
    case show: return "show";
    }
    return {};
}

std::string CTSClockDropoutMode::title() const {
    switch (value_) {
    case blank: return "Blank";
    case hold: return "Hold";
    case show: return "Show stale";
    }
    return {};
}

} // namespace cts

void nlohmann::adl_serializer<cts::CTSClockDropoutMode>::to_json(nlohmann::json& json,
                                                                 const cts::CTSClockDropoutMode& mode) {
    json = mode.rawValue();
}

cts::CTSClockDropoutMode nlohmann::adl_serializer<cts::CTSClockDropoutMode>::from_json(const nlohmann::json& json) {
    // A JSON value that is not a string fails here with nlohmann's own type error, not PoloError.
    const auto text = json.get<std::string>();
    if (auto mode = cts::CTSClockDropoutMode::fromRawValue(text)) return *mode;
    throw cts::PoloError("\"" + text + "\" is not a clock dropout mode; expected blank, hold or show.");
}
