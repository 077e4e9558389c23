/*
 * Splits a whole byte stream into frames by looking at one position at a time. At each position
 * the loop steps one byte past what cannot be a frame, jumps over a complete valid frame, or stops
 * because the rest may still grow into one. serial() accepts short A5 5A and long A5 5B frames,
 * while cts() looks only for long ones. Both return their counters and leftover with the frames
 * and keep no state between calls.
 */
#pragma once

// The two framing algorithms written the plain way, one byte step at a time over
// the whole stream, as the oracle for the optimised framers.

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/CTSFramer.h"
#include "CTSProtocol/ReceiverIdentity.h"
#include "CTSProtocol/SerialRecord.h"

#include <optional>
#include <vector>

namespace reference {

using cts::Bytes;
using cts::ByteView;

inline bool channelOK(int channel) { return channel >= 11 && channel <= 26; }

// The checksum covers the two length bytes and the payload, not the sync pair. With length 22 it
// spans i+2 to i+25 and is compared with the four bytes from i+26, so the caller must first know
// that all length + 8 bytes are there.
inline bool crcOK(ByteView data, std::size_t i, std::size_t length) {
    return cts::crc32(data.subspan(i + 2, length + 2)) == cts::le(data, i + 4 + length, 4);
}

struct SerialResult {
    std::vector<cts::SerialRecord> records;
    std::uint64_t bad = 0;
    std::uint64_t discarded = 0;
    Bytes rest;
};

inline SerialResult serial(ByteView data) {
    SerialResult out;
    const std::size_t n = data.size();
    std::size_t i = 0;
    // One or two last bytes are left unexamined in rest, even if they are not a sync pair.
    while (n - i >= 3) {
        if (data[i] != 0xA5 || (data[i + 1] != 0x5A && data[i + 1] != 0x5B)) {
            ++out.discarded;
            ++i;
            continue;
        }
        const bool isLong = data[i + 1] == 0x5B;
        if (isLong && n - i == 3) break;
        const std::size_t length = isLong ? cts::le(data, i + 2, 2) : data[i + 2];
        if (isLong ? (length < 22 || length > 147) : (length < 4 || length > 128)) {
            ++out.bad;
            // Only one byte is skipped, not the claimed length, so a real frame starting inside a
            // bad one is still found.
            ++i;
            continue;
        }
        const std::size_t total = length + (isLong ? 8 : 3);
        // Waiting comes before the content checks: an incomplete frame is kept even if its channel
        // is already visibly wrong.
        if (n - i < total) break;
        cts::SerialRecord record;
        if (!isLong) {
            const ByteView p = data.subspan(i + 3, length);
            if (!channelOK(p[2])) {
                ++out.bad;
                ++i;
                continue;
            }
            record.rssi = static_cast<std::int8_t>(p[0]);
            record.lqi = p[1];
            record.channel = p[2];
            record.mac.assign(p.begin() + 3, p.end());
        } else {
            const ByteView p = data.subspan(i + 4, length);
            const ByteView tail = p.subspan(22);
            const int kind = p[1];
            const bool tailOK = (kind == 1 && !tail.empty()) || (kind == 2 && tail.empty()) ||
                                (kind == 3 && cts::ReceiverIdentity::parse(tail).has_value());
            // A device time with its top bit set turns negative here and is rejected below.
            const auto deviceUS = static_cast<std::int64_t>(cts::le(p, 2, 8));
            if (!crcOK(data, i, length) || p[0] != 2 || !channelOK(p[20]) || p[21] > 1 || !tailOK || deviceUS < 0) {
                ++out.bad;
                ++i;
                continue;
            }
            record.version = 2;
            record.kind = kind;
            record.deviceUS = deviceUS;
            record.received = static_cast<std::uint32_t>(cts::le(p, 10, 4));
            record.dropped = static_cast<std::uint32_t>(cts::le(p, 14, 4));
            record.rssi = static_cast<std::int8_t>(p[18]);
            record.lqi = p[19];
            record.channel = p[20];
            record.scanning = p[21] == 1;
            record.mac.assign(tail.begin(), tail.end());
        }
        out.records.push_back(std::move(record));
        i += total;
    }
    out.rest.assign(data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
    return out;
}

struct CTSResult {
    std::vector<cts::CTSFramer::Frame> frames;
    std::uint64_t corrupt = 0;
    std::size_t rest = 0;
};

// Unlike serial(), this does not count skipped bytes and checks neither the tail's form nor the
// sign of the device time.
inline CTSResult cts(ByteView data) {
    CTSResult out;
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (n - i > 3) {
        if (data[i] != 0xA5 || data[i + 1] != 0x5B) {
            ++i;
            continue;
        }
        const std::size_t length = cts::le(data, i + 2, 2);
        if (length < 22 || length > 147) {
            ++out.corrupt;
            ++i;
            continue;
        }
        if (n - i < length + 8) break;
        const ByteView p = data.subspan(i + 4, length);
        if (!crcOK(data, i, length) || p[0] != 2 || !channelOK(p[20]) || p[21] > 1) {
            ++out.corrupt;
            ++i;
            continue;
        }
        // Other kinds and empty tails are consumed as valid frames, without adding a frame or a
        // corrupt count.
        if (length > 22 && p[1] == 1) out.frames.push_back({p[20], Bytes(p.begin() + 22, p.end())});
        i += length + 8;
    }
    out.rest = n - i;
    return out;
}

} // namespace reference
