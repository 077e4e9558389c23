/*
 * Bundles display texts and staleness flags into one value, built in a single step and compared as
 * a whole.
 */
#pragma once

#include <optional>
#include <string>

namespace cts {

// The current display values of one scoreboard, for consumers that present them.
struct CTSValues {
    std::optional<std::string> clock;
    std::optional<std::string> shotclock;
    std::optional<std::string> lightScore;
    std::optional<std::string> darkScore;
    bool clockIsStale = false;
    bool shotclockIsStale = false;
    std::optional<std::string> period;

    // The period precedes the flags here but is the last field; with no default constructor,
    // callers must pass all seven values.
    CTSValues(std::optional<std::string> clock, std::optional<std::string> shotclock,
              std::optional<std::string> lightScore, std::optional<std::string> darkScore,
              std::optional<std::string> period, bool clockIsStale, bool shotclockIsStale)
        : clock(std::move(clock)), shotclock(std::move(shotclock)), lightScore(std::move(lightScore)),
          darkScore(std::move(darkScore)), clockIsStale(clockIsStale), shotclockIsStale(shotclockIsStale),
          period(std::move(period)) {}

    // Equal texts with a different stale flag compare unequal.
    bool operator==(const CTSValues&) const = default;
};

} // namespace cts
