#pragma once

#include "CTSProtocol/Bytes.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace cts {

// The transmitter of a scoreboard frame: channel, PAN and 64-bit source address.
// Its key tells candidates apart everywhere (engine, selection, settings, window).
struct RadioIdentity {
    // The MAC header in front of every scoreboard payload.
    static constexpr std::size_t headerSize = 15;

    int channel = 0;
    int pan = 0;
    std::string source; // "08:07:06:05:04:03:02:01", most significant byte first

    // Present for a broadcast data frame of at least 15 bytes on channel 11 to 26.
    static std::optional<RadioIdentity> parse(ByteView mac, int channel);

    std::string key() const; // "15|00ab|00:12:4b:00:01:02:03:04"
    std::string id() const { return key(); }
    nlohmann::json json() const;

    bool operator==(const RadioIdentity&) const = default;
};

} // namespace cts

template <>
struct std::hash<cts::RadioIdentity> {
    std::size_t operator()(const cts::RadioIdentity& identity) const noexcept {
        return std::hash<std::string>{}(identity.key());
    }
};
