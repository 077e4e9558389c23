#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/FieldMap.h"

#include <optional>

namespace cts {

// Decodes the CTS payload of a scoreboard frame (the MAC frame after its 15-byte
// header) into field texts. Pure functions: nothing is remembered between frames.
class CTSDecoder {
public:
    using Fields = FieldMap;

    // "clock", "shotclock" and "record_kind"; absent for an unknown layout or any
    // invalid clock character.
    static std::optional<Fields> clocks(ByteView payload);

    // Whatever the payload carries of "clock", "shotclock", "dark_score",
    // "light_score", "period" and "phase"; empty when nothing decodes.
    static Fields scoreboard(ByteView payload);

private:
    static bool isPool63(ByteView payload);
};

} // namespace cts
