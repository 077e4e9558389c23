/*
 * Turns a decoded record into the JSON object of one sidecar line and reads the identity out of
 * its tail. Optional fields without a value become null, so the keys stay the same from line to
 * line, apart from the identity, which is added when it parses.
 */
#include "CTSProtocol/SerialRecord.h"

namespace cts {

namespace {
template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}
} // namespace

std::optional<ReceiverIdentity> SerialRecord::receiverIdentity() const {
    // The bytes of another kind could happen to look like an identity, so the kind decides first.
    if (kind != 3) return std::nullopt;
    return ReceiverIdentity::parse(mac);
}

nlohmann::json SerialRecord::json(std::int64_t hostUS, std::int64_t epochUS, int resets) const {
    nlohmann::json line = {
        {"version", version},
        {"kind", kind},
        {"device_us", orNull(deviceUS)},
        {"received", orNull(received)},
        {"dropped", orNull(dropped)},
        {"rssi", rssi},
        {"lqi", lqi},
        {"channel", channel},
        // A number, not a JSON boolean.
        {"scanning", scanning ? nlohmann::json(*scanning ? 1 : 0) : nlohmann::json(nullptr)},
        {"mac", hex(mac)},
        {"host_us", hostUS},
        {"epoch_us", epochUS},
        {"clock_resets", resets},
    };
    if (auto identity = receiverIdentity()) line["receiver_identity"] = identity->json();
    return line;
}

} // namespace cts
