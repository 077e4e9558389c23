#pragma once

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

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

    // "<source> · Ch <channel> · PAN <PAN as at least four upper-case hex digits>"
    QString label() const;

    // A row needs "id", "source", "pan" and "channel" of the right types;
    // the other keys fall back to their defaults.
    static std::optional<ClockCandidate> fromJSON(const nlohmann::json& row);

    bool operator==(const ClockCandidate&) const = default;
};

} // namespace tg
