// The game's events from sequences of published values: one table of sequences and
// the events each must bring, and the period scores it leaves.

#include "app/publication/GameEvents.h"

#include <gtest/gtest.h>

#include <sstream>

using nlohmann::json;

namespace {

// One publication as "<at> <period 1-4, B for a break, H for halftime> <clock or -> <dark>-<light> [stale|noclock]",
// or "blank" for outputs that were blanked. A score left out is blank; "stale" marks every field stale,
// "noclock" the clocks alone.
struct Step {
    // Seconds, passed to next() as its last argument. A step may go lower than the one before it,
    // which is how the table plays a seek backwards.
    double at = 0;
    json state;
    json timestamps;
    // When set, the other fields keep their defaults and the test calls cleared() in place of
    // next().
    bool blank = false;
};

// Gives the text a period value carries, "3rd" for 3. Anything outside 1 to 4 makes at() throw
// std::out_of_range, so a mistyped table line fails its test instead of publishing a made-up
// period.
std::string ordinal(const std::string& digit) {
    static const std::map<std::string, std::string> suffix{{"1", "st"}, {"2", "nd"}, {"3", "rd"}, {"4", "th"}};
    return digit + suffix.at(digit);
}

Step parse(const std::string& line) {
    Step step;
    if (line == "blank") {
        step.blank = true;
        return step;
    }
    // Extraction splits at whitespace, so a score must be written without spaces. With the last
    // word left out, `stale` stays empty and every field counts as live.
    std::istringstream in(line);
    std::string period, clock, score, stale;
    in >> step.at >> period >> clock >> score >> stale;
    // Either side of the dash may be empty: "0-" gives dark "0" and a blank light score. The dash
    // itself is required, since without one both sides would take the whole word.
    const auto dash = score.find('-');
    const std::string dark = score.substr(0, dash), light = score.substr(dash + 1);
    const std::string phase = period == "B" ? "break" : period == "H" ? "halftime" : "period";
    const std::string freshness = stale == "stale" ? "stale" : "live";
    // A board whose clock never reaches the receiver: the clock is never live.
    const std::string clockFreshness = stale == "noclock" ? "stale" : freshness;
    // Light is at home in every step, so the table expects a Dark goal as "/away" and a Light one
    // as "/home". In a break or halftime the conditional skips ordinal(), which would throw on B
    // or H, and the period is blank.
    step.state = {{"values",
                   {{"clock", clock == "-" ? "" : clock},
                    {"shotclock", ""},
                    {"dark_score", dark},
                    {"light_score", light},
                    {"period", phase == "period" ? ordinal(period) : ""}}},
                  {"freshness",
                   {{"clock", clockFreshness},
                    {"shotclock", clockFreshness},
                    {"dark_score", freshness},
                    {"light_score", freshness},
                    {"period", freshness}}},
                  {"phase", phase},
                  {"home_team", "light"}};
    // Readings are as old as the publication: a replay seek takes both back.
    const auto stamp = static_cast<std::int64_t>(step.at * 1e6);
    // Seconds become whole microseconds, so a step at 19.5 is stamped 19500000.
    step.timestamps = {{"clock", stamp}, {"dark_score", stamp}, {"light_score", stamp}, {"period", stamp}};
    return step;
}

// The event as the table writes it: its text, the team of a goal and the goal a correction withdraws.
std::string described(const json& event) {
    // An event must have a text, or at() throws. The other two keys may be absent or null;
    // contains() is asked first because operator[] on a const json must not be given a missing
    // key.
    std::string text = event.at("text").get<std::string>();
    if (event.contains("team") && !event["team"].is_null()) text += " /" + event["team"].get<std::string>();
    if (event.contains("retracts") && !event["retracts"].is_null()) text += " ^" + event["retracts"].dump();
    return text;
}

struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> steps; // publication → events it brings
    // What periodScores() must return after the last step. Periods that ended unseen are lumped
    // with the first one seen: starting in the third at 5–4 and finishing 6–4 gives "Q1–Q3 5–4, Q4
    // 1–0".
    std::string periodScores;
};

TEST(GameEvents, SequencesOfValuesBringTheirEvents) {
    // An empty list is a check too: that publication must bring nothing. The 10 s limit is tried
    // from both sides: a goal at 10 undone at 19.5 is withdrawn, one undone at 21 is corrected.
    // Likewise 8:00 to 7:59 starts a period, while 3:00 to 2:59 does not, the board being first
    // seen mid-period.
    const std::vector<Case> cases{
        {"a period starts when its clock moves, and each goal names its side and team",
         {{"0 1 8:00 0-0", {}},
          {"1 1 7:59 0-0", {"Start of Q1"}},
          {"30 1 7:30 1-0", {"Goal Dark 1–0 Q1 7:30 /away"}},
          {"60 1 7:00 1-1", {"Goal Light 1–1 Q1 7:00 /home"}},
          {"61 1 6:59 1-1", {}}},
         "Q1 1–1"},
        {"a goal taken back within 10 s is withdrawn, not a second goal",
         {{"0 2 5:00 2-2", {}},
          {"10 2 4:50 3-2", {"Goal Dark 3–2 Q2 4:50 /away"}},
          {"19.5 2 4:41 2-2", {"Goal withdrawn Dark 3→2 · 2–2 Q2 4:41 ^1"}},
          {"25 2 4:35 2-3", {"Goal Light 2–3 Q2 4:35 /home"}}},
         "Q1–Q2 2–3"},
        {"a score that goes down later, or jumps, is a correction",
         {{"0 2 5:00 2-2", {}},
          {"10 2 4:50 3-2", {"Goal Dark 3–2 Q2 4:50 /away"}},
          {"21 2 4:39 2-2", {"Score corrected Dark 3→2 · 2–2 Q2 4:39"}},
          {"30 2 4:30 2-4", {"Score corrected Light 2→4 · 2–4 Q2 4:30"}}},
         "Q1–Q2 2–4"},
        {"periods end at 0:00 or when the board moves on; the game ends after the fourth",
         {{"0 3 0:05 5-4", {}},
          {"5 3 0:00 5-4", {"End of Q3 · 5–4"}},
          {"10 B 2:00 5-4", {}},
          {"100 4 8:00 5-4", {}},
          {"101 4 7:59 5-4", {"Start of Q4"}},
          {"200 4 0:01 6-4", {"Goal Dark 6–4 Q4 0:01 /away"}},
          {"201 4 0:00 6-4", {"End of Q4 · 6–4", "Game end · Dark wins · 6–4"}},
          {"202 4 0:00 6-4", {}}},
         "Q1–Q3 5–4, Q4 1–0"},
        {"a board moved on before 0:00, a halftime, and a level score after the fourth",
         {{"0 1 3:00 1-1", {}},
          {"1 1 2:59 1-1", {}},
          {"5 2 8:00 1-1", {"End of Q1 · 1–1"}},
          {"6 2 7:59 1-1", {"Start of Q2"}},
          {"7 H 7:59 1-1", {"End of Q2 · 1–1"}},
          {"8 3 8:00 1-1", {}},
          {"9 3 7:59 1-1", {"Start of Q3"}},
          {"10 4 0:01 1-1", {"End of Q3 · 1–1"}},
          {"11 4 0:00 1-1", {"Start of Q4", "End of Q4 · 1–1"}}},
         "Q1 1–1, Q2 0–0, Q3 0–0, Q4 0–0"},
        {"a stale gap and the recovery; a goal during the gap shows at the recovery",
         {{"0 2 5:00 1-1", {}},
          {"3 2 - 1-1 stale", {"Scoreboard data stale Q2 5:00"}},
          {"9 2 - 1-1 stale", {}},
          {"10 2 4:40 2-1", {"Scoreboard data back Q2 4:40", "Goal Dark 2–1 Q2 4:40 /away"}}},
         "Q1–Q2 2–1"},
        {"a stale score that reads lower is no correction",
         {{"0 2 5:00 3-3", {}}, {"3 2 - 0-0 stale", {"Scoreboard data stale Q2 5:00"}}, {"4 2 4:59 3-3", {"Scoreboard data back Q2 4:59"}}},
         "Q1–Q2 3–3"},
        {"a board without a clock: periods as it shows them, goals, and its scores going stale",
         {{"0 1 - 1-0 noclock", {}},
          {"5 1 - 1-1 noclock", {"Goal Light 1–1 Q1 /home"}},
          {"9 B - 1-1 noclock", {"End of Q1 · 1–1"}},
          {"20 2 - 1-1 noclock", {"Start of Q2"}},
          {"30 2 - 1-1 stale", {"Scoreboard data stale Q2"}},
          {"31 2 - 2-1 noclock", {"Scoreboard data back Q2", "Goal Dark 2–1 Q2 /away"}}},
         "Q1 1–1, Q2 1–0"},
        {"a replay seek backwards starts a segment without goals or corrections",
         {{"100 2 4:00 3-2", {}},
          {"101 2 3:59 4-2", {"Goal Dark 4–2 Q2 3:59 /away"}},
          {"50 1 6:00 1-0", {"Replay moved back: new segment from 1–0 Q1 6:00"}},
          {"51 1 5:59 2-0", {"Goal Dark 2–0 Q1 5:59 /away"}},
          {"52 1 5:58 1-0", {"Goal withdrawn Dark 2→1 · 1–0 Q1 5:58 ^3"}}},
         "Q1 1–0"},
        {"blanked outputs (another board) start a segment; a blank score is no change",
         {{"0 2 4:00 3-2", {}},
          {"blank", {}},
          {"1 1 8:00 0-0", {"Outputs cleared: new segment from 0–0 Q1 8:00"}},
          {"2 1 7:59 0-0", {"Start of Q1"}},
          {"3 1 7:58 0-", {}},
          {"4 1 7:57 0-0", {}}},
         "Q1 0–0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tg::GameEvents events;
        // Numbering runs through a whole case, across new segments too: in the replay case the
        // first goal is 1, the move back 2 and the next goal 3, hence the withdrawal's ^3.
        std::int64_t seq = 0;
        for (const auto& [line, expected] : c.steps) {
            SCOPED_TRACE(line);
            const Step step = parse(line);
            if (step.blank) {
                // Nothing is compared at this step. The effect shows in the next publication,
                // which must report the new segment.
                events.cleared();
                continue;
            }
            std::vector<std::string> got;
            for (const json& event : events.next(step.state, step.timestamps, step.at)) {
                got.push_back(described(event));
                EXPECT_EQ(event.at("seq"), ++seq);
            }
            // Whole lists are compared, so order counts: at 0:00 in the fourth, the period's end
            // must come before the game's.
            EXPECT_EQ(got, expected);
        }
        EXPECT_EQ(events.periodScores(), c.periodScores);
    }
}

TEST(GameEvents, AGoalCarriesTheGameAsNumbers) {
    tg::GameEvents events;
    // Sets the 3–3 baseline that the next call is measured against. Both calls pass empty
    // timestamps, so a goal must be found without them.
    events.next(parse("0 2 3:13 3-3").state, json::object(), 0);
    const auto got = events.next(parse("1 2 3:12 4-3").state, json::object(), 1);
    ASSERT_EQ(got.size(), 1u);
    // Compares the whole object, so an extra key fails as surely as a wrong value. Period and
    // scores must be numbers, although the state holds them as "2nd" and "4".
    EXPECT_EQ(got[0],
              (json{{"seq", 1}, {"event", "goal"}, {"side", "dark"}, {"team", "away"}, {"game_clock", "3:12"},
                    {"period", 2}, {"dark_score", 4}, {"light_score", 3}, {"text", "Goal Dark 4–3 Q2 3:12"}}));
}

} // namespace
