#include "CTSProtocol/CaptureClock.h"

namespace cts {

namespace {
// Host minus device time; absent when the difference does not fit, which only a
// host time near the bottom of the range can cause.
std::optional<std::int64_t> anchorOf(std::int64_t hostUS, std::int64_t deviceUS) {
    std::int64_t anchor = 0;
    if (__builtin_sub_overflow(hostUS, deviceUS, &anchor)) return std::nullopt;
    return anchor;
}
} // namespace

std::int64_t CaptureClock::timestamp(const SerialRecord& record, std::int64_t hostUS) {
    if (!record.deviceUS) return hostUS;
    const std::int64_t d = *record.deviceUS;
    const int k = record.kind;

    // Kinds are compared only with themselves: a status and a radio record may
    // carry slightly different device times.
    if (auto it = last.find(k); it != last.end() && d < it->second) {
        offset.reset();
        last.clear();
        ++resets;
    }
    if (!offset) offset = anchorOf(hostUS, d);
    last[k] = d;

    std::int64_t epochUS = 0;
    if (!offset) return hostUS;
    if (!__builtin_add_overflow(d, *offset, &epochUS)) return epochUS;

    // Re-anchor rather than overflow.
    offset = anchorOf(hostUS, d);
    last = {{k, d}};
    ++resets;
    return hostUS;
}

} // namespace cts
