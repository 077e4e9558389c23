/*
 * Reads the transmitter's channel, PAN and address out of a raw MAC header and turns them into the
 * text key and the JSON object that stand for it. The key is built from the same three fields that
 * equality compares, so equal identities have equal keys and hashes.
 */
#include "CTSProtocol/RadioIdentity.h"

#include <cstdio>

namespace cts {

namespace {
// The header: frame control 0x41 0xC8 (data frame, PAN compression, short destination,
// extended source), then sequence, PAN, the broadcast destination 0xFFFF and the source.
constexpr std::uint8_t frameControl[2] = {0x41, 0xC8};
constexpr std::size_t panOffset = 3;
constexpr std::size_t destinationOffset = 5;
constexpr std::size_t sourceOffset = 7;
} // namespace

std::optional<RadioIdentity> RadioIdentity::parse(ByteView mac, int channel) {
    if (mac.size() < headerSize || channel < 11 || channel > 26) return std::nullopt;
    if (mac[0] != frameControl[0] || mac[1] != frameControl[1]) return std::nullopt;
    if (mac[destinationOffset] != 0xFF || mac[destinationOffset + 1] != 0xFF) return std::nullopt;

    static constexpr char digits[] = "0123456789abcdef";
    RadioIdentity identity;
    identity.channel = channel;
    identity.pan = static_cast<int>(le(mac, panOffset, 2));
    identity.source.reserve(23);
    // The address lies least significant byte first, so the loop runs from offset 14 down to 7.
    // Testing before decrementing lets the unsigned index stop at 7 without a separate check.
    for (std::size_t i = sourceOffset + 8; i-- > sourceOffset;) {
        if (!identity.source.empty()) identity.source.push_back(':');
        identity.source.push_back(digits[mac[i] >> 4]);
        identity.source.push_back(digits[mac[i] & 0x0F]);
    }
    return identity;
}

std::string RadioIdentity::key() const {
    char pan4[16];
    std::snprintf(pan4, sizeof pan4, "%04x", static_cast<unsigned>(pan));
    return std::to_string(channel) + "|" + pan4 + "|" + source;
}

nlohmann::json RadioIdentity::json() const {
    return {{"channel", channel}, {"pan", pan}, {"source", source}};
}

} // namespace cts
