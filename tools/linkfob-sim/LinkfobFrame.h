#pragma once

#include "CTSProtocol/Bytes.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace tg::sim {

// One record as the receiver sends it on the serial link: a long frame (sync 0xA5,
// form 0x5B, 16-bit length, version 2 payload, CRC-32 of length and payload).
struct LinkfobFrame {
    enum Kind : std::uint8_t { radio = 1, status = 2, identity = 3 };

    std::uint8_t kind = radio;
    std::int64_t deviceUS = 0;
    std::uint32_t received = 0;
    std::uint32_t dropped = 0;
    int rssi = 0;
    int lqi = 0;
    int channel = 11;
    bool scanning = false;
    cts::Bytes tail; // MAC frame, nothing, or identity payload

    cts::Bytes encoded() const;

    // The tail of an identity record: payload version 1, the 6-byte id, the name.
    static cts::Bytes identityTail(const std::array<std::uint8_t, 6>& id, std::string_view name);
};

} // namespace tg::sim
