/*
 * Turns one JSON row of the candidate list into a ClockCandidate and words it for display. The
 * parser refuses a row that lacks one of its identity keys and gives the optional keys defaults,
 * so the text builders can meet empty strings, which they replace with dashes or leave out. The
 * builders read the fields and change nothing.
 */
#include "app/ui/model/ClockCandidate.h"

#include "app/ui/model/JsonRead.h"

#include <algorithm>
#include <limits>

namespace tg {

namespace {

// A value outside the int range counts as missing instead of being cut down by the cast:
// 4294967297 gives none, not 1.
std::optional<int> smallInteger(const nlohmann::json& row, const char* key) {
    const auto value = jsonInteger(row, key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

QString scoreText(const QString& score) { return score.isEmpty() ? QStringLiteral("–") : score; }

} // namespace

// The colons go before the last four characters are taken, so "00:12:4b:0f:01" on channel 15 gives
// "Board 0F01 · Ch 15". A source of fewer than four characters is used whole.
QString ClockCandidate::title() const {
    if (!name.isEmpty()) return name;
    QString tail = source;
    tail.remove(QLatin1Char(':'));
    return QStringLiteral("Board %1 · Ch %2").arg(tail.right(4).toUpper()).arg(channel);
}

QString ClockCandidate::summary() const {
    QString text = title() + QStringLiteral(" · ") + (clock.isEmpty() ? QStringLiteral("–:––") : clock);
    // One known score is enough to show the pair; the other side then gets a dash, as in "Dark 12
    // – – Light".
    if (!darkScore.isEmpty() || !lightScore.isEmpty())
        text += QStringLiteral(" · Dark %1 – %2 Light").arg(scoreText(darkScore), scoreText(lightScore));
    return text;
}

// The cast drops the fraction: an age of 3.9 reads as 3 s.
QString ClockCandidate::heard() const { return QStringLiteral("last heard %1 s ago").arg(qint64(age)); }

QString ClockCandidate::label() const {
    return QStringLiteral("%1 · Ch %2 · PAN %3")
        .arg(source)
        .arg(channel)
        .arg(QString::number(pan, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

std::optional<ClockCandidate> ClockCandidate::fromJSON(const nlohmann::json& row) {
    auto id = jsonString(row, "id");
    auto source = jsonString(row, "source");
    const auto pan = smallInteger(row, "pan");
    const auto channel = smallInteger(row, "channel");
    if (!id || !source || !pan || !channel) return std::nullopt;
    ClockCandidate candidate;
    candidate.id = std::move(*id);
    candidate.source = std::move(*source);
    candidate.pan = *pan;
    candidate.channel = *channel;
    candidate.clock = jsonString(row, "clock").value_or(QString());
    candidate.shot = jsonString(row, "shotclock").value_or(QString());
    candidate.age = jsonNumber(row, "age").value_or(0);
    candidate.rssi = smallInteger(row, "rssi");
    candidate.packets = jsonInteger(row, "packets").value_or(0);
    candidate.name = jsonString(row, "name").value_or(QString());
    candidate.darkScore = jsonString(row, "dark_score").value_or(QString());
    candidate.lightScore = jsonString(row, "light_score").value_or(QString());
    if (const auto link = row.find("link"); link != row.end() && link->is_object()) {
        // An element that is no number still takes its place in both lists, as 0 packets or an
        // empty level, so that positions keep matching seconds. Counts are clamped to 0 to
        // 1,000,000 before the cast, because converting a double outside the int range is
        // undefined.
        if (const auto counts = link->find("packets"); counts != link->end() && counts->is_array())
            for (const auto& count : *counts) candidate.linkPackets.push_back(count.is_number() ? int(std::clamp(count.get<double>(), 0.0, 1e6)) : 0);
        if (const auto levels = link->find("rssi"); levels != link->end() && levels->is_array())
            for (const auto& level : *levels)
                candidate.linkRssi.push_back(level.is_number() ? std::optional<double>(level.get<double>())
                                                               : std::nullopt);
    }
    return candidate;
}

} // namespace tg
