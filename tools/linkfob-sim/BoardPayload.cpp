#include "tools/linkfob-sim/BoardPayload.h"

#include <span>

namespace tg::sim {

namespace {

struct Fixed {
    std::size_t offset;
    std::uint8_t value;
};

// A display cell: where the character travels and the mask it is XORed with.
struct Cell {
    std::size_t offset;
    std::uint8_t mask;
};

constexpr Fixed short15Fixed[] = {{0, 0x81}, {1, 0x38}, {2, 0x46}, {4, 0x5A}, {6, 0x0D}, {8, 0x34}, {10, 0x42}, {12, 0x5E}};
constexpr Fixed long63Fixed[] = {{0, 0x81},  {1, 0x08},  {2, 0x4F},  {4, 0x36},  {6, 0x04},  {8, 0x58},  {10, 0x4B},
                                 {12, 0x32}, {14, 0x40}, {16, 0x5C}, {18, 0x47}, {20, 0x3E}, {22, 0x4C}, {24, 0x70}};
constexpr Fixed long65ClockFixed[] = {{0, 0x81}, {1, 0x0A},  {2, 0x53},  {3, 0x6F},  {4, 0x3D},
                                      {6, 0x0F}, {8, 0x5C}, {10, 0x75}, {12, 0x1C}, {14, 0x10}};
constexpr Fixed long65ScoreFixed[] = {{0, 0x81},  {1, 0x0A},  {2, 0x53},  {3, 0x6F},  {4, 0x3D}, {14, 0x10},
                                      {16, 0x6A}, {18, 0x5B}, {20, 0x35}, {22, 0x47}, {24, 0x74}};

// Game clock minutes tens and ones, seconds tens and ones, shot clock tens and ones.
struct ClockCells {
    std::optional<Cell> minutesTens;
    Cell minutesOnes, secondsTens, secondsOnes, shotTens, shotOnes;
};
constexpr ClockCells poolClockCells{Cell{3, 0x73}, {5, 0x7C}, {7, 0x65}, {9, 0x34}, {11, 0x73}, {13, 0x7C}};
constexpr ClockCells long65ClockCells{std::nullopt, {5, 0x73}, {7, 0x37}, {9, 0x7C}, {11, 0x46}, {13, 0x65}};

// Period character, then tens and ones of the dark and light scores.
struct ScoreCells {
    Cell period, darkTens, darkOnes, lightTens, lightOnes;
};
// A blank "long63" tens cell leaves the raw presence byte (0x34, 0x7C) that marks a score.
constexpr ScoreCells long63ScoreCells{{15, 0x65}, {17, 0x34}, {19, 0x73}, {21, 0x7C}, {23, 0x65}};
constexpr ScoreCells long65ScoreCells{{15, 0x5B}, {17, 0x34}, {19, 0x4F}, {21, 0x73}, {23, 0x37}};

constexpr char nul = '\0';

void put(cts::Bytes& payload, Cell cell, char character) {
    payload[cell.offset] = static_cast<std::uint8_t>(character) ^ cell.mask;
}

char digit(int value) { return static_cast<char>('0' + value % 10); }

// Two-digit number with a blank tens position below ten; blank entirely when absent.
void putNumber(cts::Bytes& payload, Cell tens, Cell ones, std::optional<int> value, char blank) {
    if (!value) {
        put(payload, tens, blank);
        put(payload, ones, blank);
        return;
    }
    put(payload, tens, *value >= 10 ? digit(*value / 10) : blank);
    put(payload, ones, digit(*value));
}

// `zeroMinutes` is what a board shows in the minutes ones position below one minute.
void putClocks(cts::Bytes& payload, const ClockCells& cells, const ScoreboardDisplay& display, char blank,
               char zeroMinutes) {
    const int minutes = display.clockSeconds / 60;
    const int seconds = display.clockSeconds % 60;
    if (cells.minutesTens) put(payload, *cells.minutesTens, minutes >= 10 ? digit(minutes / 10) : blank);
    put(payload, cells.minutesOnes, minutes == 0 ? zeroMinutes : digit(minutes));
    put(payload, cells.secondsTens, digit(seconds / 10));
    put(payload, cells.secondsOnes, digit(seconds));
    putNumber(payload, cells.shotTens, cells.shotOnes, display.shotSeconds, blank);
}

char periodCharacter(const ScoreboardDisplay& display) {
    switch (display.phase) {
    case GamePhase::Break: return 'B';
    case GamePhase::Halftime: return 'H';
    case GamePhase::Period: break;
    }
    return digit(display.period);
}

cts::Bytes filled(std::size_t length, std::uint8_t fill, std::span<const Fixed> fixed) {
    cts::Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(fill + 29 * i);
    for (const Fixed& f : fixed) payload[f.offset] = f.value;
    return payload;
}

} // namespace

cts::Bytes BoardPayload::encode(PayloadKind kind, const ScoreboardDisplay& display, std::uint8_t fill) {
    switch (kind) {
    case PayloadKind::Short15: {
        cts::Bytes payload = filled(15, fill, short15Fixed);
        putClocks(payload, poolClockCells, display, nul, nul);
        return payload;
    }
    case PayloadKind::Long63: {
        cts::Bytes payload = filled(63, fill, long63Fixed);
        putClocks(payload, poolClockCells, display, ' ', '0');
        const ScoreCells& cells = long63ScoreCells;
        // This layout has no break or halftime character: the period just played stays up.
        put(payload, cells.period, digit(display.period));
        putNumber(payload, cells.darkTens, cells.darkOnes, display.dark, nul);
        putNumber(payload, cells.lightTens, cells.lightOnes, display.light, nul);
        return payload;
    }
    case PayloadKind::Long65Clocks: {
        cts::Bytes payload = filled(65, fill, long65ClockFixed);
        putClocks(payload, long65ClockCells, display, ' ', ' ');
        // A clock frame carries no scores: keep it from passing for a score frame.
        if (payload[16] == 0x6A) payload[16] ^= 0x80;
        return payload;
    }
    case PayloadKind::Long65Scores: {
        cts::Bytes payload = filled(65, fill, long65ScoreFixed);
        const ScoreCells& cells = long65ScoreCells;
        put(payload, cells.period, periodCharacter(display));
        putNumber(payload, cells.darkTens, cells.darkOnes, display.dark, ' ');
        putNumber(payload, cells.lightTens, cells.lightOnes, display.light, ' ');
        // And a score frame carries no clocks.
        if (payload[6] == 0x0F) payload[6] ^= 0x80;
        return payload;
    }
    }
    return {};
}

cts::Bytes BoardPayload::macFrame(std::uint8_t sequence, int pan, std::uint64_t source, cts::ByteView payload) {
    cts::Bytes frame{0x41, 0xC8, sequence};
    cts::little(frame, static_cast<std::uint64_t>(pan), 2);
    frame.push_back(0xFF); // broadcast
    frame.push_back(0xFF);
    cts::little(frame, source, 8);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace tg::sim
