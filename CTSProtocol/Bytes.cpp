/*
 * Converts bytes to and from hexadecimal text and computes a table-driven CRC-32. The checksum
 * fetches its lookup table through a function-local static, so the first call builds it and later
 * calls share the same array. Nothing else is kept between calls.
 */
#include "CTSProtocol/Bytes.h"

namespace cts {

std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

namespace {
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

Bytes unhex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) return {};
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        // One bad character discards the bytes decoded so far, so the caller never sees a partial
        // result.
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

const std::array<std::uint32_t, 256>& crcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Each pass shifts out one bit: n = 128 reaches 1 after seven shifts, and the eighth
            // pass yields 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t crc32(ByteView bytes) {
    if (bytes.empty()) return 0;
    const auto& table = crcTable();
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) reg = (reg >> 8) ^ table[(reg ^ b) & 0xFF];
    return reg ^ 0xFFFFFFFFu;
}

} // namespace cts
