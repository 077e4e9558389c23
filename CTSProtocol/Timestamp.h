#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace cts {

// A wall-clock point in time, in the system's unit: microseconds since 1970-01-01 UTC.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// Timestamp text: ISO 8601 in UTC with milliseconds and the zone letter Z,
// for example 2025-03-14T18:05:09.250Z.
struct Timestamp {
    // The text of `time`, rounded down to the millisecond.
    static std::string text(TimePoint time);

    // Reads timestamp text: date, "T", time with a fraction of one or more digits,
    // then "Z" or a "+hh:mm"/"-hh:mm" offset. Text without the fraction is refused.
    static std::optional<TimePoint> parse(std::string_view text);

    static TimePoint now();
};

} // namespace cts
