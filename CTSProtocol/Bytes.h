#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cts {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Each byte as two lower-case hexadecimal digits, no separators.
std::string hex(ByteView bytes);

// Inverse of hex, either case; empty for empty, odd-length or non-hex text.
Bytes unhex(std::string_view text);

// `count` (≤ 8) bytes at `offset` as an unsigned little-endian integer; the caller
// guarantees that they exist.
inline std::uint64_t le(ByteView bytes, std::size_t offset, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[offset + i];
    return value;
}

// Appends the `count` lowest bytes of `value`, least significant first.
inline void little(Bytes& buffer, std::uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The reflected IEEE 802.3 table, built once on first use.
const std::array<std::uint32_t, 256>& crcTable();

// CRC-32 of IEEE 802.3 (zlib's crc32); 0 for an empty sequence.
std::uint32_t crc32(ByteView bytes);

} // namespace cts
