/*
 * Turns a scoreboard's state into the texts a receiver could decode from it, cut down to what the
 * board's layout carries. Simulation::show compares one such object with the last to find changes,
 * so a difference that leaves these texts alone goes unnoticed.
 */
#include "tools/linkfob-sim/ScoreboardDisplay.h"

namespace tg::sim {

std::string layoutName(BoardLayout layout) {
    switch (layout) {
    case BoardLayout::Short15: return "short15";
    case BoardLayout::Long63: return "long63";
    case BoardLayout::Long65: return "long65";
    }
    return "";
}

// Needs a non-negative count, since both digits come from the remainder: 65 gives "1:05", 600
// gives "10:00".
std::string clockText(int seconds) {
    const int s = seconds % 60;
    return std::to_string(seconds / 60) + ":" + static_cast<char>('0' + s / 10) + static_cast<char>('0' + s % 10);
}

nlohmann::json readableFields(BoardLayout layout, const ScoreboardDisplay& display) {
    nlohmann::json fields = nlohmann::json::object();
    fields["clock"] = clockText(display.clockSeconds);
    fields["shotclock"] = display.shotSeconds ? std::to_string(*display.shotSeconds) : "";
    if (layout == BoardLayout::Short15) return fields;

    if (layout == BoardLayout::Long63) {
        // Its score cells have a blank tens position only; two-digit scores do not decode.
        if (display.dark < 10) fields["dark_score"] = std::to_string(display.dark);
        // From 10 up the key is left out altogether, unlike a blank shot clock, which stays as an
        // empty text.
        if (display.light < 10) fields["light_score"] = std::to_string(display.light);
        // This layout has no phase: a break reads as the period just played.
        fields["period"] = std::to_string(display.period);
        fields["phase"] = "period";
        return fields;
    }

    fields["dark_score"] = std::to_string(display.dark);
    fields["light_score"] = std::to_string(display.light);
    switch (display.phase) {
    case GamePhase::Period:
        fields["period"] = std::to_string(display.period);
        fields["phase"] = "period";
        break;
    case GamePhase::Break:
        fields["period"] = "";
        fields["phase"] = "break";
        break;
    case GamePhase::Halftime:
        fields["period"] = "";
        fields["phase"] = "halftime";
        break;
    }
    return fields;
}

} // namespace tg::sim
