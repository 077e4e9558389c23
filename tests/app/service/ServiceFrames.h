#pragma once

// Builds what a Linkfob sends, written from the wire layouts alone: version-2
// records of the three kinds (framed by the capture tests' encoder), IEEE 802.15.4
// broadcast frames and "long63" scoreboard payloads.

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/PCAPCapture.h"
#include "tests/app/capture/CaptureFixtures.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace service_frames {

using cts::Bytes;

// A version-1 short frame: no checksum, no device clock.
inline Bytes shortFrame(int channel, const Bytes& mac, int rssi = -45, int lqi = 180) {
    Bytes frame{0xA5, 0x5A, static_cast<std::uint8_t>(mac.size() + 3),
                static_cast<std::uint8_t>(static_cast<std::int8_t>(rssi)), static_cast<std::uint8_t>(lqi),
                static_cast<std::uint8_t>(channel)};
    frame.insert(frame.end(), mac.begin(), mac.end());
    return frame;
}

// A version-2 record: its fields, and the long frame that carries it.
using Record = fixtures::Long;
inline Bytes record(const Record& r) { return fixtures::longFrame(r); }

inline Bytes status(int channel, std::int64_t deviceUS, bool scanning = false, std::uint32_t dropped = 0) {
    return record({.kind = 2, .deviceUS = deviceUS, .dropped = dropped, .channel = channel, .scanning = scanning, .tail = {}});
}

// Identity payload: version 1, six id bytes, the UTF-8 name.
inline Bytes identity(const Bytes& id6, const std::string& name, std::int64_t deviceUS) {
    Bytes tail{1};
    tail.insert(tail.end(), id6.begin(), id6.end());
    tail.insert(tail.end(), name.begin(), name.end());
    return record({.kind = 3, .deviceUS = deviceUS, .tail = tail});
}

// A broadcast data frame with PAN id compression from a 64-bit source address.
inline Bytes mac(int pan, std::uint64_t source, const Bytes& payload, std::uint8_t sequence = 0) {
    Bytes frame{0x41, 0xC8, sequence};
    cts::little(frame, static_cast<std::uint64_t>(pan), 2);
    frame.push_back(0xFF);
    frame.push_back(0xFF);
    cts::little(frame, source, 8);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// What one scoreboard shows.
struct Board {
    std::string clock = "7:45"; // "m:ss" or "mm:ss"
    std::optional<int> shot = 30;
    char period = '2';
    int dark = 3;  // single digits: the "long63" layout has no tens
    int light = 4;
};

// A "long63" payload: the fixed bytes, and every displayed character XOR its mask.
inline Bytes long63(const Board& board) {
    Bytes p(63, 0);
    const std::pair<int, std::uint8_t> fixed[] = {{0, 0x81},  {1, 0x08},  {2, 0x4F},  {4, 0x36},  {6, 0x04},
                                                   {8, 0x58},  {10, 0x4B}, {12, 0x32}, {14, 0x40}, {16, 0x5C},
                                                   {18, 0x47}, {20, 0x3E}, {22, 0x4C}, {24, 0x70}};
    for (auto [offset, value] : fixed) p[offset] = value;
    auto show = [&](int offset, char c, std::uint8_t mask) { p[offset] = static_cast<std::uint8_t>(c) ^ mask; };
    const auto colon = board.clock.find(':');
    const std::string minutes = board.clock.substr(0, colon);
    const std::string seconds = board.clock.substr(colon + 1);
    show(3, minutes.size() == 2 ? minutes[0] : ' ', 0x73);
    show(5, minutes.back(), 0x7C);
    show(7, seconds[0], 0x65);
    show(9, seconds[1], 0x34);
    show(11, board.shot && *board.shot >= 10 ? static_cast<char>('0' + *board.shot / 10) : ' ', 0x73);
    show(13, board.shot ? static_cast<char>('0' + *board.shot % 10) : ' ', 0x7C);
    show(15, board.period, 0x65);
    p[17] = 0x34; // dark score present
    show(19, static_cast<char>('0' + board.dark), 0x73);
    p[21] = 0x7C; // light score present
    show(23, static_cast<char>('0' + board.light), 0x65);
    return p;
}

// One scoreboard transmitter on the air.
struct Scoreboard {
    int channel;
    int pan;
    std::uint64_t source;

    std::string key() const {
        char text[64];
        std::snprintf(text, sizeof text, "%d|%04x|", channel, pan);
        std::string key = text;
        for (int i = 7; i >= 0; --i) {
            std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>((source >> (8 * i)) & 0xFF));
            key += text;
            if (i) key += ':';
        }
        return key;
    }
    Bytes frame(const Board& board, std::uint8_t sequence = 0) const { return mac(pan, source, long63(board), sequence); }
    Bytes radio(const Board& board, std::int64_t deviceUS, std::uint32_t received = 0) const {
        return record({.kind = 1, .deviceUS = deviceUS, .received = received, .channel = channel, .tail = frame(board)});
    }
};

} // namespace service_frames
