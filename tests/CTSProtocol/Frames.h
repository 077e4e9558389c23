#pragma once

// Encodes receiver frames for tests, on their own: the CRC comes from zlib.

#include "CTSProtocol/SerialRecord.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace frames {

using cts::Bytes;

inline void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

inline void appendLittle(Bytes& to, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint32_t zlibCrc(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32(0L, data, static_cast<uInt>(size)));
}

// A short frame; `length` overrides the length byte.
inline Bytes shortFrame(int rssi, int lqi, int channel, const Bytes& mac, int length = -1) {
    Bytes frame = {0xA5, 0x5A, static_cast<std::uint8_t>(length >= 0 ? length : static_cast<int>(mac.size()) + 3),
                   static_cast<std::uint8_t>(rssi), static_cast<std::uint8_t>(lqi), static_cast<std::uint8_t>(channel)};
    append(frame, mac);
    return frame;
}

inline cts::SerialRecord shortRecord(int rssi, int lqi, int channel, const Bytes& mac) {
    cts::SerialRecord r;
    r.version = 1;
    r.kind = 1;
    r.rssi = static_cast<std::int8_t>(rssi);
    r.lqi = lqi;
    r.channel = channel;
    r.mac = mac;
    return r;
}

struct Long {
    int version = 2;
    int kind = 1;
    std::uint64_t deviceUS = 1'000'000;
    std::uint32_t received = 17;
    std::uint32_t dropped = 2;
    int rssi = -52;
    int lqi = 211;
    int channel = 15;
    int scanning = 0;
    Bytes tail;
};

inline Bytes longPayload(const Long& f) {
    Bytes payload = {static_cast<std::uint8_t>(f.version), static_cast<std::uint8_t>(f.kind)};
    appendLittle(payload, f.deviceUS, 8);
    appendLittle(payload, f.received, 4);
    appendLittle(payload, f.dropped, 4);
    payload.push_back(static_cast<std::uint8_t>(f.rssi));
    payload.push_back(static_cast<std::uint8_t>(f.lqi));
    payload.push_back(static_cast<std::uint8_t>(f.channel));
    payload.push_back(static_cast<std::uint8_t>(f.scanning));
    append(payload, f.tail);
    return payload;
}

// A long frame; `length` overrides the length field (the CRC still covers it).
inline Bytes longFrame(const Long& f, int length = -1) {
    const Bytes payload = longPayload(f);
    Bytes frame = {0xA5, 0x5B};
    appendLittle(frame, length >= 0 ? static_cast<std::uint64_t>(length) : payload.size(), 2);
    append(frame, payload);
    appendLittle(frame, zlibCrc(frame.data() + 2, frame.size() - 2), 4);
    return frame;
}

inline cts::SerialRecord longRecord(const Long& f) {
    cts::SerialRecord r;
    r.version = 2;
    r.kind = f.kind;
    r.deviceUS = static_cast<std::int64_t>(f.deviceUS);
    r.received = f.received;
    r.dropped = f.dropped;
    r.rssi = static_cast<std::int8_t>(f.rssi);
    r.lqi = f.lqi;
    r.channel = f.channel;
    r.scanning = f.scanning == 1;
    r.mac = f.tail;
    return r;
}

inline Bytes identityPayload(const Bytes& id, const std::string& name, int version = 1) {
    Bytes payload(1 + id.size() + name.size());
    payload[0] = static_cast<std::uint8_t>(version);
    std::copy(name.begin(), name.end(), std::copy(id.begin(), id.end(), payload.begin() + 1));
    return payload;
}

// True when no byte after the first is a sync byte: once the candidate at the
// first byte is rejected, every other byte of it is skipped one by one.
inline bool clean(const Bytes& frame) {
    return std::find(frame.begin() + 1, frame.end(), 0xA5) == frame.end();
}

// Replaces sync bytes so that content cannot start a frame of its own.
inline Bytes scrubbed(Bytes bytes) {
    std::replace(bytes.begin(), bytes.end(), std::uint8_t{0xA5}, std::uint8_t{0xA4});
    return bytes;
}

} // namespace frames
