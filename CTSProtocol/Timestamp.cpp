/*
 * Converts between microsecond time points and ISO 8601 text. Parsing walks the text once with a
 * position that the helpers advance only on success, collects the numbers, then checks the ranges
 * and applies the zone offset last. Formatting keeps milliseconds, so a time that is written and
 * read back loses its finer digits.
 */
#include "CTSProtocol/Timestamp.h"

#include <cstdio>

namespace cts {

namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `position`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& position, std::size_t count) {
    // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text.size() - position < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[position + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    position += count;
    return value;
}

bool literal(std::string_view text, std::size_t& position, char expected) {
    if (position >= text.size() || text[position] != expected) return false;
    ++position;
    return true;
}

} // namespace

std::string Timestamp::text(TimePoint time) {
    const auto millis = floor<milliseconds>(time);
    // Rounding down rather than towards zero keeps the clock part positive before 1970: -1 ms
    // becomes day -1 at 23:59:59.999.
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return buffer;
}

std::optional<TimePoint> Timestamp::parse(std::string_view text) {
    std::size_t at = 0;
    const auto y = digits(text, at, 4);
    if (!y || !literal(text, at, '-')) return std::nullopt;
    const auto mo = digits(text, at, 2);
    if (!mo || !literal(text, at, '-')) return std::nullopt;
    const auto d = digits(text, at, 2);
    if (!d || !literal(text, at, 'T')) return std::nullopt;
    const auto h = digits(text, at, 2);
    if (!h || !literal(text, at, ':')) return std::nullopt;
    const auto mi = digits(text, at, 2);
    if (!mi || !literal(text, at, ':')) return std::nullopt;
    const auto s = digits(text, at, 2);
    if (!s || !literal(text, at, '.')) return std::nullopt;

    // The fraction: at least one digit; microseconds are kept, finer digits dropped.
    long micros = 0;
    std::size_t fractionDigits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++fractionDigits)
        if (fractionDigits < 6) micros = micros * 10 + (text[at] - '0');
    if (fractionDigits == 0) return std::nullopt;
    // Scales a short fraction to microseconds: ".25" has left 25, and four more steps make it
    // 250000.
    for (std::size_t i = fractionDigits; i < 6; ++i) micros *= 10;

    int offsetMinutes = 0;
    if (!literal(text, at, 'Z')) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
        const int sign = text[at++] == '-' ? -1 : 1;
        const auto oh = digits(text, at, 2);
        if (!oh || !literal(text, at, ':')) return std::nullopt;
        const auto om = digits(text, at, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offsetMinutes = sign * (*oh * 60 + *om);
    }
    if (at != text.size()) return std::nullopt;

    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // The date check refuses days the month does not have, such as 2025-02-29. A leap second,
    // written as 60, is refused too.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    // Local time east of UTC is ahead of it, so the offset is subtracted: 18:05 at +02:00 is 16:05
    // UTC. The sum may cross into another day.
    return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} + microseconds{micros} - minutes{offsetMinutes};
}

// The system clock may tick finer than a microsecond, and such a time does not convert to
// TimePoint without explicit rounding.
TimePoint Timestamp::now() { return floor<microseconds>(system_clock::now()); }

} // namespace cts
