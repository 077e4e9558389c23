#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/ReceiverIdentity.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace cts {

// One record of the receiver's byte stream. Version 1 (short frame) records carry
// no device clock, counters or scanning flag.
struct SerialRecord {
    int version = 1;
    int kind = 1; // 1 radio, 2 status, 3 identity
    std::optional<std::int64_t> deviceUS;
    std::optional<std::uint32_t> received;
    std::optional<std::uint32_t> dropped;
    int rssi = 0;
    int lqi = 0;
    int channel = 0;
    std::optional<bool> scanning;
    Bytes mac; // the MAC frame of a radio record, or the tail of any version 2 record

    // The identity carried by an identity record, when its payload parses.
    std::optional<ReceiverIdentity> receiverIdentity() const;

    // The record sidecar's line object.
    nlohmann::json json(std::int64_t hostUS, std::int64_t epochUS, int resets) const;

    bool operator==(const SerialRecord&) const = default;
};

} // namespace cts
