/*
 * Recognises a payload's layout by its length and fixed bytes, then unmasks characters at set
 * offsets and turns them into clock, score and period fields. Both public methods rely on
 * decodeClocks, which picks the layout's masks and gives either complete clock texts or nothing.
 * clocks passes that result on, while scoreboard takes what each layout can offer and leaves out
 * fields that fail their checks. The length must be tested before fixed bytes or characters are
 * read, because those reads are not bounds-checked.
 */
#include "CTSProtocol/CTSDecoder.h"

#include <array>
#include <string_view>

namespace cts {

namespace {

// The scoreboards' radio format fixes these bytes and masks; a displayed character
// is its payload byte XOR the mask of its kind and offset.
struct FixedByte {
    std::uint8_t offset;
    std::uint8_t value;
};

constexpr std::size_t short15Length = 15;
constexpr std::size_t long63Length = 63;
constexpr std::size_t long65Length = 65;

constexpr FixedByte short15Lead[] = {{0, 0x81}};
constexpr FixedByte short15Clocks[] = {{1, 0x38}, {2, 0x46}, {4, 0x5A}, {6, 0x0D}, {8, 0x34}, {10, 0x42}, {12, 0x5E}};
constexpr FixedByte long63Fixed[] = {{0, 0x81},  {1, 0x08},  {2, 0x4F},  {4, 0x36},  {6, 0x04},
                                     {8, 0x58},  {10, 0x4B}, {12, 0x32}, {14, 0x40}, {16, 0x5C},
                                     {18, 0x47}, {20, 0x3E}, {22, 0x4C}, {24, 0x70}};
// The lead bytes are kept apart from the clock and score tables because both public methods need
// them, each paired with its own table.
constexpr FixedByte long65Lead[] = {{0, 0x81}, {1, 0x0A}};
constexpr FixedByte long65Clocks[] = {{2, 0x53}, {3, 0x6F}, {4, 0x3D}, {6, 0x0F},
                                      {8, 0x5C}, {10, 0x75}, {12, 0x1C}, {14, 0x10}};
// Checked instead of long65Clocks when reading scores: offsets 6 to 12 are not tested here, and
// the clock check ignores 16 to 24.
constexpr FixedByte long65Scores[] = {{2, 0x53},  {3, 0x6F},  {4, 0x3D},  {14, 0x10}, {16, 0x6A},
                                      {18, 0x5B}, {20, 0x35}, {22, 0x47}, {24, 0x74}};

// Minutes ones, seconds tens, seconds ones, shot clock tens, shot clock ones.
constexpr std::array<std::uint8_t, 5> clockOffsets = {5, 7, 9, 11, 13};
constexpr std::array<std::uint8_t, 5> poolClockMasks = {0x7C, 0x65, 0x34, 0x73, 0x7C}; // short15, long63
constexpr std::array<std::uint8_t, 5> long65ClockMasks = {0x73, 0x37, 0x7C, 0x46, 0x65};
constexpr std::uint8_t minutesTensOffset = 3;
constexpr std::uint8_t minutesTensMask = 0x73; // long65 shows no minutes tens

constexpr std::uint8_t periodOffset = 15;
constexpr std::uint8_t long63PeriodMask = 0x65;
constexpr std::uint8_t long65PeriodMask = 0x5B;

// long63 shows a single score digit behind a raw presence byte.
struct PresenceScore {
    std::uint8_t presenceOffset, presenceValue, onesOffset, onesMask;
};
constexpr PresenceScore long63Dark = {17, 0x34, 19, 0x73};
constexpr PresenceScore long63Light = {21, 0x7C, 23, 0x65};

struct TwoDigitScore {
    std::uint8_t tensOffset, onesOffset, tensMask, onesMask;
};
constexpr TwoDigitScore long65Dark = {17, 19, 0x34, 0x4F};
constexpr TwoDigitScore long65Light = {21, 23, 0x73, 0x37};

// Indexes the payload unchecked, so the caller compares the length first.
template <std::size_t N>
bool matches(ByteView payload, const FixedByte (&table)[N]) {
    for (const auto& fixed : table)
        if (payload[fixed.offset] != fixed.value) return false;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A byte equal to its mask unmasks to NUL, so both NUL and space count as an empty position.
bool isBlank(char c) { return c == '\0' || c == ' '; }
char character(ByteView payload, std::size_t offset, std::uint8_t mask) {
    // For example, 0x4B under the mask 0x7C gives 0x37, the character 7.
    return static_cast<char>(payload[offset] ^ mask);
}

enum class Kind { short15, long63, long65 };

constexpr std::string_view kindName(Kind kind) {
    switch (kind) {
    case Kind::short15: return "short15";
    case Kind::long63: return "long63";
    case Kind::long65: return "long65";
    }
    return "";
}

// Short texts built in place: "99:59" is the longest.
class Text {
public:
    // There is no bounds check: the six places cover the longest text, which has five characters.
    void push(char c) { chars_[size_++] = c; }
    // Decimal without leading zeros, 0 to 99.
    void number(int value) {
        if (value >= 10) push(static_cast<char>('0' + value / 10));
        push(static_cast<char>('0' + value % 10));
    }
    // The view points into this object and must not outlive it.
    operator std::string_view() const { return {chars_.data(), size_}; }

private:
    std::array<char, 6> chars_{};
    std::size_t size_ = 0;
};

struct ClockTexts {
    Kind kind;
    Text clock;
    Text shotclock;
};

std::optional<Kind> clockKind(ByteView payload, bool pool63) {
    if (payload.size() == short15Length) {
        if (!matches(payload, short15Lead) || !matches(payload, short15Clocks)) return std::nullopt;
        return Kind::short15;
    }
    // pool63 already stands for a full match of length and fixed bytes, so nothing more is tested.
    if (pool63) return Kind::long63;
    if (payload.size() == long65Length && matches(payload, long65Lead)) {
        if (!matches(payload, long65Clocks)) return std::nullopt;
        return Kind::long65;
    }
    return std::nullopt;
}

std::optional<ClockTexts> decodeClocks(ByteView payload, bool pool63) {
    const auto kind = clockKind(payload, pool63);
    if (!kind) return std::nullopt;

    const auto& masks = *kind == Kind::long65 ? long65ClockMasks : poolClockMasks;
    std::array<char, 5> c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = character(payload, clockOffsets[i], masks[i]);
    // NUL counts as blank below, so long65 passes the minutes tens check and adds no tens.
    const char minutesTens = *kind == Kind::long65 ? '\0' : character(payload, minutesTensOffset, minutesTensMask);
    const auto [minutesOnes, secondsTens, secondsOnes, shotTens, shotOnes] = c;

    if (!isBlank(minutesTens) && !isDigit(minutesTens)) return std::nullopt;
    if (!isBlank(minutesOnes) && !isDigit(minutesOnes)) return std::nullopt;
    // Seconds have no blank form: both digits are required, and a tens digit above 5 rejects the
    // payload.
    if (secondsTens < '0' || secondsTens > '5' || !isDigit(secondsOnes)) return std::nullopt;

    ClockTexts texts{*kind, {}, {}};
    // The shot clock text stays empty when both places are blank. A blank and 7 give 7, 0 and 7
    // also give 7, and 2 and 5 give 25. A tens digit above 5, or a tens digit with blank ones,
    // rejects the game clock as well.
    if (isBlank(shotTens) && isBlank(shotOnes)) {
        // A blank shot clock display.
    } else if (isBlank(shotTens) && isDigit(shotOnes)) {
        texts.shotclock.push(shotOnes);
    } else if (shotTens >= '0' && shotTens <= '5' && isDigit(shotOnes)) {
        texts.shotclock.number(10 * (shotTens - '0') + (shotOnes - '0'));
    } else {
        return std::nullopt;
    }

    // Blank places count as zero: a blank and 7 before 05 seconds give 7:05, and two blanks give
    // 0:05.
    const int minutes = (isBlank(minutesTens) ? 0 : 10 * (minutesTens - '0')) + (isBlank(minutesOnes) ? 0 : minutesOnes - '0');
    texts.clock.number(minutes);
    texts.clock.push(':');
    texts.clock.push(secondsTens);
    texts.clock.push(secondsOnes);
    return texts;
}

// Halftime and break carry an empty period beside the phase; any other character adds neither
// field.
void addPeriod(CTSDecoder::Fields& fields, char period) {
    if (period >= '1' && period <= '4') {
        fields.emplace("period", std::string_view(&period, 1));
        fields.emplace("phase", "period");
    } else if (period == 'H') {
        fields.emplace("period", "");
        fields.emplace("phase", "halftime");
    } else if (period == 'B') {
        fields.emplace("period", "");
        fields.emplace("phase", "break");
    }
}

void addScore(CTSDecoder::Fields& fields, const char* key, ByteView payload, const PresenceScore& row) {
    // This byte is compared raw, not unmasked. For long63Dark, 0x34 at offset 17 and 0x42 at
    // offset 19 give the score 1, since 0x42 XOR 0x73 is 0x31.
    if (payload[row.presenceOffset] != row.presenceValue) return;
    const char ones = character(payload, row.onesOffset, row.onesMask);
    if (isDigit(ones)) fields.emplace(key, std::string_view(&ones, 1));
}

void addScore(CTSDecoder::Fields& fields, const char* key, ByteView payload, const TwoDigitScore& row) {
    const char tens = character(payload, row.tensOffset, row.tensMask);
    const char ones = character(payload, row.onesOffset, row.onesMask);
    // A NUL tens digit is not a blank here: only a space is.
    if ((tens != ' ' && !isDigit(tens)) || !isDigit(ones)) return;
    Text score;
    // A space and 7 give 7, 1 and 2 give 12, and 0 and 7 lose the zero and give 7.
    score.number((tens == ' ' ? 0 : 10 * (tens - '0')) + (ones - '0'));
    fields.emplace(key, score);
}

} // namespace

bool CTSDecoder::isPool63(ByteView payload) {
    return payload.size() == long63Length && matches(payload, long63Fixed);
}

std::optional<CTSDecoder::Fields> CTSDecoder::clocks(ByteView payload) {
    auto texts = decodeClocks(payload, isPool63(payload));
    if (!texts) return std::nullopt;
    // Built in place, in key order.
    std::optional<Fields> fields(std::in_place);
    fields->emplace("clock", texts->clock);
    fields->emplace("record_kind", kindName(texts->kind));
    fields->emplace("shotclock", texts->shotclock);
    return fields;
}

// Fields are added in key order (clock, dark_score, light_score, period, phase,
// shotclock), which makes every insertion an append, and every path returns
// `fields` itself, so the map is built in the caller's place.
CTSDecoder::Fields CTSDecoder::scoreboard(ByteView payload) {
    Fields fields;
    if (isPool63(payload)) {
        // Scores and period stand on their own even when the clock characters are invalid.
        const auto texts = decodeClocks(payload, true);
        if (texts) fields.emplace("clock", texts->clock);
        addScore(fields, "dark_score", payload, long63Dark);
        addScore(fields, "light_score", payload, long63Light);
        const char period = character(payload, periodOffset, long63PeriodMask);
        // Only digits count in this layout: H and B, which addPeriod would accept, are filtered
        // out.
        if (period >= '1' && period <= '4') addPeriod(fields, period);
        if (texts) fields.emplace("shotclock", texts->shotclock);
        return fields;
    }
    if (payload.size() == short15Length) {
        // An invalid clock character leaves the map empty here, since this layout offers nothing
        // but clocks.
        if (const auto texts = decodeClocks(payload, false)) {
            fields.emplace("clock", texts->clock);
            fields.emplace("shotclock", texts->shotclock);
        }
        return fields;
    }
    // long65 reports scores and period only; its clocks never reach the scoreboard.
    if (payload.size() != long65Length || !matches(payload, long65Lead) || !matches(payload, long65Scores)) return fields;
    addScore(fields, "dark_score", payload, long65Dark);
    addScore(fields, "light_score", payload, long65Light);
    addPeriod(fields, character(payload, periodOffset, long65PeriodMask));
    return fields;
}

} // namespace cts
