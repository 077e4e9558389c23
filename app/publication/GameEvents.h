#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tg {

// The game as events, read from the published values and phase alone (never from
// frames): goals, score corrections, period start and end, game end, stale and
// recovered. Each event is a JSON object with "seq" (1, 2, … in one session),
// "event", "game_clock", "period" (a number or null), "dark_score", "light_score"
// (numbers or null), "text" (one line for people: "Goal Dark 4–3 Q2 3:12") and what
// its kind adds:
//   goal        "side" ("dark"/"light"), "team" ("home"/"away", null without a home team)
//   correction  "side", "from", "to", "retracts" (the seq of the goal it withdraws, or null)
//   segment     "reason": "seek" (time went back) or "cleared" (the outputs were blanked)
// Scores are always written Dark–Light.
//
// A goal is reported the moment the score goes up by one, so that a replay cue is not
// late. When that side's score comes back down by one within `retractSeconds`, the
// correction names the goal it withdraws; readers count the goals not withdrawn.
//
// Time that goes back (a replay seek) or outputs that were blanked start a new segment:
// the values that follow are taken as they are, with no goal or correction for the jump.
class GameEvents {
public:
    static constexpr double retractSeconds = 10;

    // The events that `state` (values, freshness, phase, home_team) brings, published at
    // `at` (engine-clock seconds) with the capture times `timestamps` (field → epoch µs or null).
    std::vector<nlohmann::json> next(const nlohmann::json& state, const nlohmann::json& timestamps, double at);
    // The outputs were blanked: what follows is a new segment.
    void cleared();

    // The score of each period so far, Dark–Light: "Q1 3–2, Q2 1–1". When the session
    // began after the first period, the first entry covers every period up to it: "Q1–Q3 5–4".
    std::string periodScores() const;

    // "Q2"; "" for none.
    static std::string periodLabel(std::optional<int> period);

private:
    struct Goal {
        std::int64_t seq;
        std::string side;
        int score; // that side's score after it
        double at;
        bool withdrawn = false;
    };
    struct Side {
        std::string name; // "dark" or "light"
        std::optional<int> score;
    };

    nlohmann::json event(const std::string& kind, const std::string& text);
    void startSegment(const nlohmann::json& state);
    void scores(const nlohmann::json& state, double at, std::vector<nlohmann::json>& out);
    void periods(const nlohmann::json& state, bool clockMoved, std::vector<nlohmann::json>& out);
    void endPeriod(std::vector<nlohmann::json>& out);
    std::string scoreText() const;
    std::string where() const; // "Q2 3:12"

    std::int64_t seq_ = 0;
    bool seen_ = false;           // a segment has its first values
    bool clearedSegment_ = false; // blanked after values were seen
    double lastAt_ = 0;
    std::map<std::string, std::int64_t> lastStamps_;
    Side dark_{"dark", {}};
    Side light_{"light", {}};
    std::vector<Goal> goals_;
    std::optional<bool> stale_;
    bool clockHeard_ = false; // the game clock was live at least once
    std::string clock_; // the last live game clock
    std::string homeTeam_;
    std::optional<int> period_; // the period in play or last played
    bool started_ = false;
    bool ended_ = false;
    bool gameEnded_ = false;
    std::map<int, std::pair<int, int>> periodEnd_; // period → the last score seen in it
};

} // namespace tg
