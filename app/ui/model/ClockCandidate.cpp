#include "app/ui/model/ClockCandidate.h"

#include "app/ui/model/JsonRead.h"

#include <limits>

namespace tg {

namespace {

std::optional<int> smallInteger(const nlohmann::json& row, const char* key) {
    const auto value = jsonInteger(row, key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

} // namespace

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
    return candidate;
}

} // namespace tg
