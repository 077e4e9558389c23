/*
 * Turns a run of scoreboard states into game events, such as goals, corrections, period starts and
 * ends, by comparing each state passed to `next` with what the members remember of earlier ones.
 * The first state, or the first after a seek or `cleared`, only sets a baseline in `startSegment`;
 * later ones go through `scores` and then `periods`. The events take clock, period and score from
 * the members when they are built, so the order of updates decides what they show. `periodScores`
 * sums up the running scores that `next` keeps per period.
 */
#include "app/publication/GameEvents.h"

#include <algorithm>
#include <charconv>

namespace tg {

using nlohmann::json;

namespace {

// Falls back to one shared null, so lookups can be chained through missing levels without checks.
// A found member is returned by reference and lives only as long as `object`.
const json& member(const json& object, const std::string& key) {
    static const json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// A value that is missing or not a string, a JSON number included, reads as empty.
std::string text(const json& object, const std::string& key) {
    const json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

bool live(const json& state, const std::string& key) { return text(member(state, "freshness"), key) == "live"; }

// The whole number at the front of `text` ("2nd" → 2), if any.
std::optional<int> leadingNumber(const std::string& text) {
    int n = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), n);
    // Text without a leading number and a number too large for int both give nothing.
    if (parsed.ec != std::errc() || parsed.ptr == text.data()) return std::nullopt;
    return n;
}

// A score shown live: digits only.
std::optional<int> score(const json& state, const std::string& key) {
    // A reading that is not live counts as no score at all, which makes `scores` keep the last
    // known one.
    if (!live(state, key)) return std::nullopt;
    const std::string shown = text(member(state, "values"), key);
    if (shown.empty() || !std::all_of(shown.begin(), shown.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return leadingNumber(shown);
}

bool isZero(const std::string& clock) {
    // Requires at least one digit, since the second test alone would accept an empty clock. "0:00"
    // and "0:00.0" are zero, "0:01" is not.
    return std::any_of(clock.begin(), clock.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::all_of(clock.begin(), clock.end(), [](char c) { return c == '0' || c == ':' || c == '.'; });
}

// "8:00": a clock standing at a whole minute, as it is set for a period.
bool setForStart(const std::string& clock) {
    const auto colon = clock.find(':');
    // The rest from the first colon must be exactly ":00", so "8:00" passes while "8:00.0", ":00"
    // and "0:00" do not.
    return colon != std::string::npos && colon > 0 && clock.substr(colon) == ":00" && !isZero(clock);
}

std::string capitalised(std::string name) {
    // Plain ASCII arithmetic; the name must begin with a lowercase letter.
    if (!name.empty()) name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

json number(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

} // namespace

std::string GameEvents::periodLabel(std::optional<int> period) {
    return period ? "Q" + std::to_string(*period) : std::string();
}

// Each call uses up a sequence number, and the event carries the members as they stand now, so
// update clock, period and scores before calling.
json GameEvents::event(const std::string& kind, const std::string& line) {
    return {{"seq", ++seq_},
            {"event", kind},
            {"game_clock", clock_},
            {"period", number(period_)},
            {"dark_score", number(dark_.score)},
            {"light_score", number(light_.score)},
            {"text", line}};
}

std::string GameEvents::scoreText() const {
    const auto shown = [](const std::optional<int>& value) { return value ? std::to_string(*value) : std::string("?"); };
    return shown(dark_.score) + "–" + shown(light_.score);
}

std::string GameEvents::where() const {
    const std::string label = periodLabel(period_);
    // With either part missing the other is returned alone, without a stray space.
    if (label.empty() || clock_.empty()) return label + clock_;
    return label + " " + clock_;
}

std::vector<json> GameEvents::next(const json& state, const json& timestamps, double at) {
    std::vector<json> out;
    // A reading older than one already seen, or time running back, is a seek.
    bool back = seen_ && at < lastAt_;
    if (timestamps.is_object())
        for (const auto& [key, stamp] : timestamps.items()) {
            if (!stamp.is_number_integer()) continue;
            const auto last = lastStamps_.find(key);
            // An equal stamp is no seek; only a smaller one under the same key is.
            if (seen_ && last != lastStamps_.end() && stamp.get<std::int64_t>() < last->second) back = true;
        }
    std::string segment; // why a new segment starts here, if it does
    if (back) segment = "seek";
    else if (!seen_ && clearedSegment_) segment = "cleared";
    // Cleared only after the reason has been chosen, because "cleared" is told apart by `seen_`
    // already being false.
    if (back) seen_ = false;
    clearedSegment_ = false;
    // After a seek the later stamps must go, or the maximum taken below would hold them and every
    // following state would look like another seek.
    if (back || !seen_) lastStamps_.clear();
    if (timestamps.is_object())
        for (const auto& [key, stamp] : timestamps.items())
            if (stamp.is_number_integer()) lastStamps_[key] = std::max(lastStamps_[key], stamp.get<std::int64_t>());
    lastAt_ = at;
    homeTeam_ = text(state, "home_team");

    // Kept before `clock_` is overwritten, so that `periods` can be told whether the clock moved.
    const std::string previousClock = clock_;
    const std::string clock = text(member(state, "values"), "clock");
    const bool clockLive = live(state, "clock");
    // A clock that is not live leaves the last live reading in place, and events go on showing it.
    if (clockLive && !clock.empty()) clock_ = clock;

    // The game clock tells whether the board is heard; a board whose clock never
    // reaches the receiver (scores and period only) is heard by its scores.
    if (clockLive) clockHeard_ = true;
    const std::string freshness = text(member(state, "freshness"), clockHeard_ ? "clock" : "dark_score");
    if (freshness == "live" || freshness == "stale") {
        const bool stale = freshness == "stale";
        // The first known freshness only sets the baseline; an event needs a change from stale to
        // live or back.
        if (stale_ && *stale_ != stale)
            out.push_back(event(stale ? "stale" : "recovered",
                                stale ? "Scoreboard data stale " + where() : "Scoreboard data back " + where()));
        stale_ = stale;
    }

    if (!seen_) {
        startSegment(state);
        seen_ = true;
        // Announced with the values the segment starts from.
        if (!segment.empty()) {
            out.push_back(event("segment", (segment == "seek" ? "Replay moved back: new segment from "
                                                                : "Outputs cleared: new segment from ") +
                                               scoreText() + " " + where()));
            out.back()["reason"] = segment;
        }
    } else {
        // Scores come first, so a goal arriving together with the end of a period is in that
        // period's final score and carries the old period's label.
        scores(state, at, out);
        if (live(state, "period")) periods(state, clockLive && clock_ != previousClock, out);
    }
    // Overwritten on every state, so the entry left behind is the last score seen while that
    // period was current.
    if (period_ && dark_.score && light_.score) periodEnd_[*period_] = {*dark_.score, *light_.score};
    return out;
}

void GameEvents::cleared() {
    // Set only if a state was seen, so clearing before the first state announces no segment, and
    // clearing twice still announces one.
    if (seen_) clearedSegment_ = true;
    seen_ = false;
}

// Takes over the state without emitting anything. Forgetting the goals keeps a drop in the new
// segment from withdrawing a goal of the old one.
void GameEvents::startSegment(const json& state) {
    goals_.clear();
    dark_.score = score(state, "dark_score");
    light_.score = score(state, "light_score");
    period_.reset();
    started_ = ended_ = gameEnded_ = false;
    if (live(state, "period") && text(state, "phase") == "period") {
        period_ = leadingNumber(text(member(state, "values"), "period"));
        if (period_) {
            // Only a board set for the game (first period, 0–0, a whole minute) is taken
            // as waiting for its start; a later one is taken as under way, since a clock
            // stopped at 5:00 mid-period looks the same as one set for the next period.
            started_ = !(setForStart(clock_) && *period_ == 1 && dark_.score == 0 && light_.score == 0);
            // Joining at 0:00 marks the period as already ended, so no second end is emitted for
            // it.
            ended_ = isZero(clock_);
        }
    }
    // Periods after this one belong to a timeline that a seek left behind.
    if (period_) periodEnd_.erase(periodEnd_.upper_bound(*period_), periodEnd_.end());
}

void GameEvents::scores(const json& state, double at, std::vector<json>& out) {
    struct Change {
        Side* side;
        int before;
        int after;
    };
    std::vector<Change> changes;
    // Both sides are updated before any event is built. If 3–2 becomes 4–3 in one state, both goal
    // events read 4–3.
    for (Side* side : {&dark_, &light_}) {
        const auto now = score(state, side->name + "_score");
        if (!now) continue;
        // A side's first reading has nothing to compare with and only sets its score.
        if (side->score && *side->score != *now) changes.push_back({side, *side->score, *now});
        side->score = now;
    }
    for (const Change& change : changes) {
        const std::string name = capitalised(change.side->name);
        // Only a step of exactly one is a goal; 2→4 is reported as a correction.
        if (change.after == change.before + 1) {
            json goal = event("goal", "Goal " + name + " " + scoreText() + " " + where());
            goal["side"] = change.side->name;
            goal["team"] = homeTeam_.empty() ? json(nullptr) : json(homeTeam_ == change.side->name ? "home" : "away");
            // The sequence number lets a later correction name this goal in `retracts`; score and
            // time decide whether it still can.
            goals_.push_back({goal["seq"].get<std::int64_t>(), change.side->name, change.after, at});
            out.push_back(std::move(goal));
            continue;
        }
        // A score that goes down by one soon after a goal of that side withdraws it.
        Goal* withdrawn = nullptr;
        // Only the side's newest goal not yet withdrawn is considered. After goals to 4 and 5, a
        // drop 5→4 withdraws the second; a further 4→3 skips it and matches the first, if that is
        // still recent enough.
        if (change.after == change.before - 1)
            for (auto goal = goals_.rbegin(); goal != goals_.rend(); ++goal)
                if (goal->side == change.side->name && !goal->withdrawn) {
                    if (goal->score == change.before && at - goal->at <= retractSeconds) withdrawn = &*goal;
                    break;
                }
        const std::string move = name + " " + std::to_string(change.before) + "→" + std::to_string(change.after);
        json correction = event("correction", (withdrawn ? "Goal withdrawn " : "Score corrected ") + move + " · " +
                                                  scoreText() + " " + where());
        correction["side"] = change.side->name;
        correction["from"] = change.before;
        correction["to"] = change.after;
        correction["retracts"] = withdrawn ? json(withdrawn->seq) : json(nullptr);
        if (withdrawn) withdrawn->withdrawn = true;
        out.push_back(std::move(correction));
    }
}

void GameEvents::periods(const json& state, bool clockMoved, std::vector<json>& out) {
    const std::string phase = text(state, "phase");
    if (phase == "period") {
        const auto period = leadingNumber(text(member(state, "values"), "period"));
        if (!period) return;
        if (period != period_) {
            // Closes a period whose zero clock was never seen. It must run before `period_`
            // changes, since the event is labelled from it.
            if (period_ && started_ && !ended_) endPeriod(out);
            // A new period begins when its clock first moves; without a clock, when it shows.
            period_ = period;
            started_ = ended_ = false;
            if (!clockHeard_) {
                started_ = true;
                out.push_back(event("period_start", "Start of " + periodLabel(period_)));
            }
            // Returning here keeps a clock reset from 0:00 to 8:00 in the same state from counting
            // as the new period's first movement.
            return;
        }
        if (!started_ && clockMoved) {
            started_ = true;
            out.push_back(event("period_start", "Start of " + periodLabel(period_)));
        }
        // `ended_` keeps a clock resting at 0:00 from ending the period again on each state.
        if (started_ && !ended_ && live(state, "clock") && isZero(clock_)) endPeriod(out);
    } else if (phase == "halftime" || phase == "break") {
        if (period_ && started_ && !ended_) endPeriod(out);
    }
}

// `period_` must be set, as it is dereferenced below; the callers make sure of it.
void GameEvents::endPeriod(std::vector<json>& out) {
    ended_ = true;
    out.push_back(event("period_end", "End of " + periodLabel(period_) + " · " + scoreText()));
    // A level score after the fourth period goes on to extra time or penalties.
    if (*period_ >= 4 && !gameEnded_ && dark_.score && light_.score && *dark_.score != *light_.score) {
        // Allows one game end per segment; `startSegment` resets it.
        gameEnded_ = true;
        const std::string winner = *dark_.score > *light_.score ? "Dark" : "Light";
        out.push_back(event("game_end", "Game end · " + winner + " wins · " + scoreText()));
    }
}

// The stored scores are running totals, so each period shows the difference from the entry before.
// Totals of 2–1 and 4–4 give "Q1 2–1, Q2 2–3".
std::string GameEvents::periodScores() const {
    std::string summary;
    std::pair<int, int> before{0, 0};
    bool first = true;
    for (const auto& [period, score] : periodEnd_) {
        // If the first entry is a later period, its total covers all play up to then: 7–5 first
        // stored in period 3 reads "Q1–Q3 7–5".
        const std::string label = first && period > 1 ? "Q1–Q" + std::to_string(period) : periodLabel(period);
        summary += (first ? "" : ", ") + label + " " + std::to_string(score.first - before.first) + "–" +
                   std::to_string(score.second - before.second);
        before = score;
        first = false;
    }
    return summary;
}

} // namespace tg
