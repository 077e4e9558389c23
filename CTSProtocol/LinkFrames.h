#pragma once

// Frame layout of the receiver's byte stream, shared by both framers.

#include "CTSProtocol/Bytes.h"

namespace cts::link {

constexpr std::uint8_t sync = 0xA5;
constexpr std::uint8_t shortForm = 0x5A;
constexpr std::uint8_t longForm = 0x5B;

// Short: sync, form, 1-byte length, payload. Long: sync, form, 2-byte length,
// payload, CRC-32 of length and payload.
constexpr std::size_t shortOverhead = 3;
constexpr std::size_t longOverhead = 8;
constexpr std::size_t minShortLength = 4;
constexpr std::size_t maxShortLength = 128;
constexpr std::size_t minLongLength = 22;
constexpr std::size_t maxLongLength = 147;
constexpr std::size_t maxFrameSize = maxLongLength + longOverhead;

// Long payload: version, kind, device clock, counters, RSSI, LQI, channel, scanning, tail.
constexpr std::size_t versionOffset = 0;
constexpr std::size_t kindOffset = 1;
constexpr std::size_t channelOffset = 20;
constexpr std::size_t scanningOffset = 21;
constexpr std::size_t longHeaderSize = 22;

inline bool validChannel(int channel) { return channel >= 11 && channel <= 26; }
inline bool validLongLength(std::size_t length) { return length >= minLongLength && length <= maxLongLength; }

// `frame` is one whole long frame.
inline ByteView longPayload(ByteView frame) { return frame.subspan(4, frame.size() - longOverhead); }
inline bool crcMatches(ByteView frame) {
    const std::size_t length = frame.size() - longOverhead;
    return crc32(frame.subspan(2, length + 2)) == le(frame, 4 + length, 4);
}

// Version 2, a radio channel, and a scanning flag of 0 or 1.
inline bool validLongHeader(ByteView payload) {
    return payload[versionOffset] == 2 && validChannel(payload[channelOffset]) && payload[scanningOffset] <= 1;
}

} // namespace cts::link
