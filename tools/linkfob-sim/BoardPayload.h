#pragma once

#include "tools/linkfob-sim/ScoreboardDisplay.h"

#include "CTSProtocol/Bytes.h"

#include <cstdint>

namespace tg::sim {

// The payloads a scoreboard sends: one per layout, except that a "long65" board
// sends its clocks and its scores in two different frames.
enum class PayloadKind { Short15, Long63, Long65Clocks, Long65Scores };

// Builds scoreboard radio frames from the scoreboards' radio format: fixed bytes at
// even offsets, and every displayed character XOR a mask byte fixed per layout and
// position.
struct BoardPayload {
    // `fill` varies the bytes that the format leaves unspecified.
    static cts::Bytes encode(PayloadKind kind, const ScoreboardDisplay& display, std::uint8_t fill);

    // An IEEE 802.15.4 broadcast data frame (PAN ID compression, short destination
    // 0xFFFF, extended source), without frame check sequence.
    static cts::Bytes macFrame(std::uint8_t sequence, int pan, std::uint64_t source, cts::ByteView payload);
};

} // namespace tg::sim
