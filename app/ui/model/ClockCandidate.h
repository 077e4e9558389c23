#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tg {

// One scoreboard on the air, as a row of the candidate list.
struct ClockCandidate {
    QString id;
    QString source;
    int pan = 0;
    int channel = 0;
    QString clock;
    QString shot;
    double age = 0; // seconds
    std::optional<int> rssi;
    qint64 packets = 0;
    QString name; // the operator's name for the board; "" for none
    QString darkScore;
    QString lightScore;
    // The last minute of link health, one entry a second, oldest first.
    std::vector<int> linkPackets;
    std::vector<std::optional<double>> linkRssi; // mean RSSI of the second; none when nothing was heard

    // The radio identity:
    // "<source> · Ch <channel> · PAN <PAN as at least four upper-case hex digits>"
    QString label() const;
    // The operator's name for the board, else a short id from the end of its source
    // address and its channel ("Board 0F01 · Ch 15").
    QString title() const;
    // The title, the game clock and the score, as the picker lists the board.
    QString summary() const;
    // "last heard 3 s ago"
    QString heard() const;

    // A row needs "id", "source", "pan" and "channel" of the right types;
    // the other keys fall back to their defaults.
    static std::optional<ClockCandidate> fromJSON(const nlohmann::json& row);

    bool operator==(const ClockCandidate&) const = default;
};

} // namespace tg
