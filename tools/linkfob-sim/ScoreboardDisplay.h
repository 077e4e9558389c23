#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tg::sim {

enum class GamePhase { Period, Break, Halftime };

// The three payload layouts a scoreboard may send.
enum class BoardLayout { Short15, Long63, Long65 };

// What a scoreboard shows at one moment.
struct ScoreboardDisplay {
    int clockSeconds = 0;            // game clock, or the countdown of a break
    std::optional<int> shotSeconds;  // blank when absent
    int dark = 0;
    int light = 0;
    int period = 1;                  // during a break: the period just played
    GamePhase phase = GamePhase::Period;

    bool operator==(const ScoreboardDisplay&) const = default;
};

std::string layoutName(BoardLayout layout); // "short15", "long63", "long65"

// "M:SS", minutes without leading zeros.
std::string clockText(int seconds);

// What a receiver can read from a board of this layout, as field texts keyed like
// the decoded field maps ("clock", "shotclock", "dark_score", "light_score",
// "period", "phase"). A "long63" board carries single-digit scores and period
// digits only; a "short15" board carries the clocks only.
nlohmann::json readableFields(BoardLayout layout, const ScoreboardDisplay& display);

} // namespace tg::sim
