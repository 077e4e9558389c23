/*
 * Builds payloads of three kinds from the characters of a display, then checks what the decoder
 * reads from them. A test changes either the display before building or single bytes afterwards,
 * and compares the complete set of fields, so an unexpected extra field fails too. clocks() gives
 * an optional result that names the kind, while scoreboard() gives a set of fields that may be
 * empty. For long65 the two check separate fixed bytes, and its clocks appear only in clocks().
 */
#include "CTSProtocol/CTSDecoder.h"

#include "tests/CTSProtocol/Payloads.h"

#include <gtest/gtest.h>

#include <random>

using namespace cts;
using payloads::build;
using payloads::Display;
using payloads::Kind;
using Fields = CTSDecoder::Fields;

namespace {

// These strings are also the expected record_kind values, so they must match what the decoder
// writes, not just read well in a failure message.
const char* name(Kind kind) {
    return kind == Kind::short15 ? "short15" : kind == Kind::long63 ? "long63" : "long65";
}

// One display and the clock texts it must give. An absent expectation means the decoder must
// return nothing at all, which differs from an empty shot clock text, a valid result.
struct ClockCase {
    Kind kind;
    Display display;
    std::optional<std::pair<std::string, std::string>> expected; // clock, shotclock; absent: no clocks
};

// Takes the characters in display order, minutes to shot clock. The shot clock defaults to 24, so
// cases about the game clock need not repeat it, and the other fields keep their Display defaults.
Display clock(char mt, char mo, char st, char so, char ct = '2', char co = '4') {
    Display d;
    d.minutesTens = mt, d.minutesOnes = mo, d.secondsTens = st, d.secondsOnes = so, d.shotTens = ct, d.shotOnes = co;
    return d;
}

using Expected = std::pair<std::string, std::string>;

// Clock rules are the same for the two pool layouts; long65 has no minutes tens.
std::vector<ClockCase> clockCases() {
    std::vector<ClockCase> cases;
    for (Kind kind : {Kind::short15, Kind::long63}) {
        // Blank or NUL minutes count as zero, even after a tens digit: '1' and ' ' give 10:00.
        // Seconds are stricter: both must be digits, and the tens at most 5. For the shot clock,
        // blank tens are dropped, two blanks give empty text, and a digit followed by a blank is
        // refused, as is anything above 59. One bad shot clock character also voids the game
        // clock. The ':' case is the character just after '9', which catches a digit test with a
        // wrong upper bound.
        const std::vector<ClockCase> pool = {
            {kind, clock(' ', ' ', '0', '7'), Expected{"0:07", "24"}},
            {kind, clock('\0', '\0', '0', '5'), Expected{"0:05", "24"}},
            {kind, clock('\0', ' ', '0', '5'), Expected{"0:05", "24"}},
            {kind, clock('1', '2', '3', '0'), Expected{"12:30", "24"}},
            {kind, clock(' ', '5', '0', '0'), Expected{"5:00", "24"}},
            {kind, clock('0', '5', '0', '0'), Expected{"5:00", "24"}},
            {kind, clock('1', ' ', '0', '0'), Expected{"10:00", "24"}},
            {kind, clock('9', '9', '5', '9'), Expected{"99:59", "24"}},
            {kind, clock('0', '0', '0', '0'), Expected{"0:00", "24"}},
            // Shot clock display.
            {kind, clock(' ', '1', '0', '0', ' ', '7'), Expected{"1:00", "7"}},
            {kind, clock(' ', '1', '0', '0', '\0', '7'), Expected{"1:00", "7"}},
            {kind, clock(' ', '1', '0', '0', ' ', ' '), Expected{"1:00", ""}},
            {kind, clock(' ', '1', '0', '0', '\0', '\0'), Expected{"1:00", ""}},
            {kind, clock(' ', '1', '0', '0', '0', '5'), Expected{"1:00", "5"}},
            {kind, clock(' ', '1', '0', '0', '0', '0'), Expected{"1:00", "0"}},
            {kind, clock(' ', '1', '0', '0', '3', '0'), Expected{"1:00", "30"}},
            {kind, clock(' ', '1', '0', '0', '5', '9'), Expected{"1:00", "59"}},
            {kind, clock(' ', '1', '0', '0', '6', '0'), std::nullopt},
            {kind, clock(' ', '1', '0', '0', '1', ' '), std::nullopt},
            {kind, clock(' ', '1', '0', '0', ' ', 'x'), std::nullopt},
            {kind, clock(' ', '1', '0', '0', 'A', '1'), std::nullopt},
            // Invalid game clock characters.
            {kind, clock(' ', '1', '6', '0'), std::nullopt},
            {kind, clock(' ', '1', ' ', '0'), std::nullopt},
            {kind, clock(' ', '1', '0', ' '), std::nullopt},
            {kind, clock(' ', '1', '0', '\0'), std::nullopt},
            {kind, clock('A', '1', '0', '0'), std::nullopt},
            {kind, clock(' ', ':', '0', '0'), std::nullopt},
            {kind, clock('\x7F', '1', '0', '0'), std::nullopt},
        };
        cases.insert(cases.end(), pool.begin(), pool.end());
    }
    // The same rules with the minutes tens ignored: '9' and '5' give 5:00, not 95:00. The ones may
    // still be blank or NUL, so NUL with seconds 45 gives 0:45.
    const std::vector<ClockCase> long65 = {
        {Kind::long65, clock('9', '5', '0', '0'), Expected{"5:00", "24"}}, // minutes tens never shown
        {Kind::long65, clock(' ', ' ', '0', '7'), Expected{"0:07", "24"}},
        {Kind::long65, clock(' ', '\0', '4', '5', ' ', ' '), Expected{"0:45", ""}},
        {Kind::long65, clock(' ', '9', '5', '9', '\0', '3'), Expected{"9:59", "3"}},
        {Kind::long65, clock(' ', '1', '0', '0', '1', '0'), Expected{"1:00", "10"}},
        {Kind::long65, clock(' ', '1', '6', '0'), std::nullopt},
        {Kind::long65, clock(' ', 'x', '0', '0'), std::nullopt},
        {Kind::long65, clock(' ', '1', '0', '0', '7', '0'), std::nullopt},
        {Kind::long65, clock(' ', '1', '0', '0', '2', '\0'), std::nullopt},
    };
    cases.insert(cases.end(), long65.begin(), long65.end());
    return cases;
}

// Spells out NUL and space, which could not be told apart or seen in a failure message.
std::string describe(const Display& d) {
    std::string text;
    for (char c : {d.minutesTens, d.minutesOnes, d.secondsTens, d.secondsOnes, d.shotTens, d.shotOnes})
        text += c == '\0' ? std::string("NUL") : c == ' ' ? std::string("SP") : std::string(1, c), text += ' ';
    return text;
}

} // namespace

TEST(CTSDecoder, ClockLayoutsAndRules) {
    for (const auto& c : clockCases()) {
        SCOPED_TRACE(std::string(name(c.kind)) + ": " + describe(c.display));
        const auto result = CTSDecoder::clocks(build(c.kind, c.display));
        if (!c.expected) {
            EXPECT_FALSE(result);
            continue;
        }
        // The result is dereferenced next, so this must stop the test; the remaining cases then do
        // not run.
        ASSERT_TRUE(result);
        // Compares the whole map, so the kind must be right and no other field may be present.
        EXPECT_EQ(*result, (Fields{{"clock", c.expected->first},
                                   {"shotclock", c.expected->second},
                                   {"record_kind", name(c.kind)}}));
    }
}

// Valid display characters are not enough: a payload is read only if its length and all the fixed
// bytes of its kind match.
TEST(CTSDecoder, ClocksNeedTheKindsFixedBytes) {
    EXPECT_FALSE(CTSDecoder::clocks({}));
    Bytes short15 = build(Kind::short15);
    short15[0] = 0x80;
    EXPECT_FALSE(CTSDecoder::clocks(short15));
    // The scoreboard must reject the same damage, or it would show clocks that clocks() refuses.
    EXPECT_TRUE(CTSDecoder::scoreboard(short15).empty());

    // Every fixed byte of every kind is required; damaging one voids the clocks.
    const std::vector<std::pair<Kind, std::vector<std::pair<int, std::uint8_t>>>> fixedForClocks = {
        {Kind::short15, payloads::layout(Kind::short15).fixed},
        {Kind::long63, {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {10, 0}, {12, 0}, {14, 0}, {16, 0}, {18, 0}, {20, 0}, {22, 0}, {24, 0}}},
        {Kind::long65, payloads::long65ClockFixed},
    };
    for (const auto& [kind, fixed] : fixedForClocks) {
        for (const auto& [offset, value] : fixed) {
            // A fresh payload for each offset, so one damaged byte is tested at a time and must be
            // enough alone to void the clocks.
            Bytes payload = build(kind);
            // Confirms that the undamaged payload decodes, without which the check below would
            // prove nothing.
            ASSERT_TRUE(CTSDecoder::clocks(payload));
            // Flipping a bit changes the byte whatever its value, so no replacement has to be
            // chosen for each offset.
            payload[offset] ^= 0x01;
            EXPECT_FALSE(CTSDecoder::clocks(payload)) << name(kind) << " offset " << offset;
        }
    }
    Bytes long65 = build(Kind::long65);
    long65[1] = 0x0B;
    EXPECT_FALSE(CTSDecoder::clocks(long65));

    // Length decides the kind before any offset is read.
    for (Kind kind : {Kind::short15, Kind::long63, Kind::long65}) {
        // Adding or removing one byte must leave a length that no kind accepts. The bytes in front
        // are still correct, so only the length can cause the refusal.
        Bytes longer = build(kind);
        longer.push_back(0);
        EXPECT_FALSE(CTSDecoder::clocks(longer)) << name(kind);
        EXPECT_TRUE(CTSDecoder::scoreboard(longer).empty()) << name(kind);
        Bytes shorter = build(kind);
        shorter.pop_back();
        EXPECT_FALSE(CTSDecoder::clocks(shorter)) << name(kind);
        EXPECT_TRUE(CTSDecoder::scoreboard(shorter).empty()) << name(kind);
    }
}

// Covers which fields each kind contributes and which are dropped alone when one part is invalid.
TEST(CTSDecoder, ScoreboardPerLayout) {
    // Changes characters before the payload is built, so the fixed bytes stay intact and only the
    // displayed value is tested.
    const auto withDisplay = [](Kind kind, auto change) {
        Display d;
        change(d);
        return build(kind, d);
    };
    // Overwrites a finished payload, which reaches bytes that no display character controls, such
    // as presence and fixed bytes.
    const auto withByte = [](Kind kind, int offset, std::uint8_t value) {
        Bytes payload = build(kind);
        payload[offset] = value;
        return payload;
    };
    // The unchanged display reads 5:07, 24, dark 3, light 1, period 2, and each case lists what is
    // left after its change. In long63 the parts fail separately: shot tens '9' drops both clocks
    // but keeps scores and period, and a wrong presence byte drops only that team's score. Score
    // tens may be '0' or a space, so '0' and '7' give 7, but NUL there voids the score, unlike in
    // the clocks. Period 'H' or 'B' gives a phase with an empty period in long65, while long63
    // leaves both out for 'H'.
    const struct {
        const char* what;
        Bytes payload;
        Fields expected;
    } cases[] = {
        {"short15 clocks only", build(Kind::short15), {{"clock", "5:07"}, {"shotclock", "24"}}},
        {"short15 invalid clock", withDisplay(Kind::short15, [](Display& d) { d.secondsTens = '6'; }), {}},
        {"long63 everything", build(Kind::long63),
         {{"clock", "5:07"}, {"shotclock", "24"}, {"dark_score", "3"}, {"light_score", "1"}, {"period", "2"}, {"phase", "period"}}},
        {"long63 invalid clock keeps scores", withDisplay(Kind::long63, [](Display& d) { d.shotTens = '9'; }),
         {{"dark_score", "3"}, {"light_score", "1"}, {"period", "2"}, {"phase", "period"}}},
        {"long63 dark presence byte", withByte(Kind::long63, 17, 0x35),
         {{"clock", "5:07"}, {"shotclock", "24"}, {"light_score", "1"}, {"period", "2"}, {"phase", "period"}}},
        {"long63 light presence byte", withByte(Kind::long63, 21, 0x00),
         {{"clock", "5:07"}, {"shotclock", "24"}, {"dark_score", "3"}, {"period", "2"}, {"phase", "period"}}},
        {"long63 score ones not a digit", withDisplay(Kind::long63, [](Display& d) { d.darkOnes = ' ', d.lightOnes = 'A'; }),
         {{"clock", "5:07"}, {"shotclock", "24"}, {"period", "2"}, {"phase", "period"}}},
        {"long63 period 4", withDisplay(Kind::long63, [](Display& d) { d.period = '4'; }),
         {{"clock", "5:07"}, {"shotclock", "24"}, {"dark_score", "3"}, {"light_score", "1"}, {"period", "4"}, {"phase", "period"}}},
        {"long63 halftime is not shown", withDisplay(Kind::long63, [](Display& d) { d.period = 'H'; }),
         {{"clock", "5:07"}, {"shotclock", "24"}, {"dark_score", "3"}, {"light_score", "1"}}},
        {"long63 period 0", withDisplay(Kind::long63, [](Display& d) { d.period = '0'; }),
         {{"clock", "5:07"}, {"shotclock", "24"}, {"dark_score", "3"}, {"light_score", "1"}}},
        {"long65 scores and period, never clocks", build(Kind::long65),
         {{"dark_score", "3"}, {"light_score", "1"}, {"period", "2"}, {"phase", "period"}}},
        {"long65 clock bytes only", withByte(Kind::long65, 16, 0x00), {}},
        {"long65 score bytes without clock bytes", withByte(Kind::long65, 6, 0x00),
         {{"dark_score", "3"}, {"light_score", "1"}, {"period", "2"}, {"phase", "period"}}},
        {"long65 halftime", withDisplay(Kind::long65, [](Display& d) { d.period = 'H'; }),
         {{"dark_score", "3"}, {"light_score", "1"}, {"period", ""}, {"phase", "halftime"}}},
        {"long65 break", withDisplay(Kind::long65, [](Display& d) { d.period = 'B'; }),
         {{"dark_score", "3"}, {"light_score", "1"}, {"period", ""}, {"phase", "break"}}},
        {"long65 period 5", withDisplay(Kind::long65, [](Display& d) { d.period = '5'; }),
         {{"dark_score", "3"}, {"light_score", "1"}}},
        {"long65 period lower-case h", withDisplay(Kind::long65, [](Display& d) { d.period = 'h'; }),
         {{"dark_score", "3"}, {"light_score", "1"}}},
        {"long65 two-digit scores", withDisplay(Kind::long65, [](Display& d) { d.darkTens = '1', d.darkOnes = '2', d.lightTens = '9', d.lightOnes = '9'; }),
         {{"dark_score", "12"}, {"light_score", "99"}, {"period", "2"}, {"phase", "period"}}},
        {"long65 leading zero and space tens", withDisplay(Kind::long65, [](Display& d) { d.darkTens = '0', d.darkOnes = '7', d.lightTens = ' ', d.lightOnes = '0'; }),
         {{"dark_score", "7"}, {"light_score", "0"}, {"period", "2"}, {"phase", "period"}}},
        {"long65 NUL tens is no score", withDisplay(Kind::long65, [](Display& d) { d.darkTens = '\0', d.lightOnes = ' '; }),
         {{"period", "2"}, {"phase", "period"}}},
        {"long65 non-digit tens", withDisplay(Kind::long65, [](Display& d) { d.darkTens = 'x', d.lightTens = '/'; }),
         {{"period", "2"}, {"phase", "period"}}},
    };
    // The case's text is added to a failure, since the payload bytes alone would not tell which
    // row it was.
    for (const auto& c : cases) EXPECT_EQ(CTSDecoder::scoreboard(c.payload), c.expected) << c.what;

    // Every long65 score fixed byte is required.
    for (const auto& [offset, value] : payloads::long65ScoreFixed) {
        Bytes payload = build(Kind::long65);
        // One changed byte must remove scores, period and phase together, leaving the map empty.
        payload[offset] ^= 0x80;
        EXPECT_TRUE(CTSDecoder::scoreboard(payload).empty()) << "offset " << offset;
    }
}

// The counterpart of the offset 6 case above: there damage to a clock byte left the scores
// readable, here damage to a score byte leaves the clocks readable. A shared check for both groups
// would break one of the two.
TEST(CTSDecoder, ClocksOfLong65StayOutOfTheScoreboard) {
    Bytes payload = build(Kind::long65);
    payload[24] = 0x00; // breaks the score bytes only
    const auto clocks = CTSDecoder::clocks(payload);
    ASSERT_TRUE(clocks);
    EXPECT_EQ(clocks->at("record_kind"), "long65");
    EXPECT_TRUE(CTSDecoder::scoreboard(payload).empty());
}

// Runs both decoders over damaged payloads and checks only what must hold for any input, because
// the exact fields are not known here.
TEST(CTSDecoder, ArbitraryBytesNeverFail) {
    // The fixed seed repeats the same payloads on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::size_t decoded = 0;
    for (int round = 0; round < 200000; ++round) {
        // Mostly real layouts with random damage, so deep paths are reached too.
        const Kind kind = static_cast<Kind>(rng() % 3);
        // Three rounds in four start from a real layout; the others use 0 to 79 zero bytes, so an
        // empty payload occurs as well.
        Bytes payload = rng() % 4 ? build(kind) : Bytes(rng() % 80);
        // Replaces up to three bytes. The test for an empty payload keeps the modulo below from
        // dividing by zero.
        for (int flips = static_cast<int>(rng() % 4); flips-- > 0 && !payload.empty();)
            payload[rng() % payload.size()] = static_cast<std::uint8_t>(rng());
        const auto fields = CTSDecoder::scoreboard(payload);
        const auto clocks = CTSDecoder::clocks(payload);
        // The kind belongs to the result of clocks() alone and must not reach the scoreboard.
        EXPECT_FALSE(fields.contains("record_kind"));
        // A phase must be one of three words. Any other value fits in five characters, the length
        // of the longest clock, such as 99:59.
        for (const auto& [key, value] : fields) {
            if (key == "phase")
                EXPECT_TRUE(value == "period" || value == "halftime" || value == "break") << value;
            else
                EXPECT_LE(value.size(), 5u) << key;
        }
        // No clocks is a valid outcome here, but when present they come complete: clock, shotclock
        // and record_kind.
        if (clocks) {
            EXPECT_EQ(clocks->size(), 3u);
        }
        // Adds one for each payload that gave at least one scoreboard field.
        decoded += !fields.empty();
    }
    // Guards the test itself: if nearly all payloads were rejected, the loop would pass without
    // having checked many decoded fields.
    EXPECT_GT(decoded, 1000u);
}
