/*
 * Decodes a receiver's description of itself from a byte payload and enforces the form of its id
 * and name. Parsing checks length and version first, then sends the id bytes through the same
 * normalisation as id text and the name through the public name check, so a parsed identity keeps
 * both rules.
 */
#include "CTSProtocol/ReceiverIdentity.h"

namespace cts {

namespace {
constexpr std::string_view namePrefix = "Kestrin-";
constexpr std::size_t maxNameSuffix = 32;
constexpr std::size_t idBytes = 6;
constexpr std::size_t nameOffset = 1 + idBytes;
// The shortest payload has one name character after the prefix, 7 + 8 + 1 bytes; the longest has
// 32, 7 + 8 + 32.
constexpr std::size_t minPayload = nameOffset + namePrefix.size() + 1; // 16
constexpr std::size_t maxPayload = nameOffset + namePrefix.size() + maxNameSuffix; // 47

bool allowedInName(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
} // namespace

std::optional<ReceiverIdentity> ReceiverIdentity::parse(ByteView payload) {
    if (payload.size() < minPayload || payload.size() > maxPayload || payload[0] != 1) return std::nullopt;
    auto id = normalizedID(hex(payload.subspan(1, idBytes)));
    if (!id) return std::nullopt;
    // A valid name is plain ASCII, so it is valid UTF-8 as well.
    const auto nameBytes = payload.subspan(nameOffset);
    std::string name(nameBytes.begin(), nameBytes.end());
    if (!validName(name)) return std::nullopt;
    return ReceiverIdentity{std::move(*id), std::move(name)};
}

nlohmann::json ReceiverIdentity::json() const {
    return {{"id", id}, {"name", name}};
}

bool ReceiverIdentity::validName(std::string_view name) {
    if (!name.starts_with(namePrefix)) return false;
    const auto suffix = name.substr(namePrefix.size());
    if (suffix.empty() || suffix.size() > maxNameSuffix) return false;
    for (char c : suffix)
        if (!allowedInName(c)) return false;
    return true;
}

std::optional<std::string> ReceiverIdentity::normalizedID(std::string_view text) {
    std::string id;
    for (char c : text) {
        // Colons are dropped wherever they stand, so "00:12:4B:01:02:03" and "00124b010203" give
        // the same id.
        if (c == ':') continue;
        // A thirteenth digit ends the loop at once, so long input cannot make the id grow.
        if (id.size() == 12) return std::nullopt;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        id.push_back(c);
    }
    if (id.size() != 12 || id == "000000000000" || id == "ffffffffffff") return std::nullopt;
    return id;
}

} // namespace cts
