#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace cts {

// What to show when clock values stop arriving.
class CTSClockDropoutMode {
public:
    enum Case { blank, hold, show };

    constexpr CTSClockDropoutMode(Case value) : value_(value) {}

    // "blank", "hold" or "show"; any other text gives no mode.
    static std::optional<CTSClockDropoutMode> fromRawValue(std::string_view rawValue);
    static const std::array<CTSClockDropoutMode, 3> allCases;

    constexpr Case value() const { return value_; }
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    std::string title() const;

    bool operator==(const CTSClockDropoutMode&) const = default;

private:
    Case value_;
};

inline constexpr std::array<CTSClockDropoutMode, 3> CTSClockDropoutMode::allCases = {
    CTSClockDropoutMode::blank, CTSClockDropoutMode::hold, CTSClockDropoutMode::show};

} // namespace cts

// JSON form: the raw value text. Decoding any other text throws PoloError.
template <>
struct nlohmann::adl_serializer<cts::CTSClockDropoutMode> {
    static void to_json(nlohmann::json& json, const cts::CTSClockDropoutMode& mode);
    static cts::CTSClockDropoutMode from_json(const nlohmann::json& json);
};
