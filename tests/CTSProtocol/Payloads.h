#pragma once

// Builds CTS payloads from the scoreboards' layout tables, written out here on
// their own so the decoder's tables are checked against an independent copy.

#include "CTSProtocol/Bytes.h"

#include <map>
#include <utility>
#include <vector>

namespace payloads {

enum class Kind { short15, long63, long65 };

// What the scoreboard shows; '\0' and ' ' are the two blanks.
struct Display {
    char minutesTens = ' ', minutesOnes = '5', secondsTens = '0', secondsOnes = '7';
    char shotTens = '2', shotOnes = '4';
    char period = '2';
    char darkTens = ' ', darkOnes = '3';
    char lightTens = ' ', lightOnes = '1';
};

struct Layout {
    std::size_t length;
    std::vector<std::pair<int, std::uint8_t>> fixed;
    std::map<int, std::uint8_t> masks; // display offset → mask
};

// long65 keeps its clock and score fixed bytes apart so a test can break one set.
inline const std::vector<std::pair<int, std::uint8_t>> long65ClockFixed = {
    {2, 0x53}, {3, 0x6F}, {4, 0x3D}, {6, 0x0F}, {8, 0x5C}, {10, 0x75}, {12, 0x1C}, {14, 0x10}};
inline const std::vector<std::pair<int, std::uint8_t>> long65ScoreFixed = {
    {2, 0x53}, {3, 0x6F}, {4, 0x3D}, {14, 0x10}, {16, 0x6A}, {18, 0x5B}, {20, 0x35}, {22, 0x47}, {24, 0x74}};

inline Layout layout(Kind kind) {
    switch (kind) {
    case Kind::short15:
        return {15,
                {{0, 0x81}, {1, 0x38}, {2, 0x46}, {4, 0x5A}, {6, 0x0D}, {8, 0x34}, {10, 0x42}, {12, 0x5E}},
                {{3, 0x73}, {5, 0x7C}, {7, 0x65}, {9, 0x34}, {11, 0x73}, {13, 0x7C}}};
    case Kind::long63:
        return {63,
                {{0, 0x81}, {1, 0x08}, {2, 0x4F}, {4, 0x36}, {6, 0x04}, {8, 0x58}, {10, 0x4B}, {12, 0x32},
                 {14, 0x40}, {16, 0x5C}, {18, 0x47}, {20, 0x3E}, {22, 0x4C}, {24, 0x70},
                 {17, 0x34}, {21, 0x7C}}, // score presence bytes
                {{3, 0x73}, {5, 0x7C}, {7, 0x65}, {9, 0x34}, {11, 0x73}, {13, 0x7C}, {15, 0x65}, {19, 0x73}, {23, 0x65}}};
    case Kind::long65: {
        Layout l{65, {{0, 0x81}, {1, 0x0A}}, {{5, 0x73}, {7, 0x37}, {9, 0x7C}, {11, 0x46}, {13, 0x65}, {15, 0x5B},
                                              {17, 0x34}, {19, 0x4F}, {21, 0x73}, {23, 0x37}}};
        l.fixed.insert(l.fixed.end(), long65ClockFixed.begin(), long65ClockFixed.end());
        l.fixed.insert(l.fixed.end(), long65ScoreFixed.begin(), long65ScoreFixed.end());
        return l;
    }
    }
    return {};
}

inline cts::Bytes build(Kind kind, const Display& d = {}) {
    const Layout l = layout(kind);
    cts::Bytes payload(l.length, 0x00);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0xC3 ^ i); // filler
    for (const auto& [offset, value] : l.fixed) payload[offset] = value;
    const std::map<int, char> shown = {{3, d.minutesTens}, {5, d.minutesOnes}, {7, d.secondsTens}, {9, d.secondsOnes},
                                       {11, d.shotTens},   {13, d.shotOnes},   {15, d.period},     {17, d.darkTens},
                                       {19, d.darkOnes},   {21, d.lightTens},  {23, d.lightOnes}};
    for (const auto& [offset, mask] : l.masks)
        payload[offset] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(shown.at(offset)) ^ mask);
    return payload;
}

// A whole broadcast MAC frame around a payload.
inline cts::Bytes macFrame(const cts::Bytes& payload, std::uint8_t sequence = 0) {
    cts::Bytes mac = {0x41, 0xC8, sequence, 0x34, 0x12, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    mac.insert(mac.end(), payload.begin(), payload.end());
    return mac;
}

} // namespace payloads
