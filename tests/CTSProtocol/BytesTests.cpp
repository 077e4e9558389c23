/*
 * Tests the byte helpers: CRC-32 against zlib, hex text in both directions, and little-endian
 * reads and appends.
 */
#include "CTSProtocol/Bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

using namespace cts;

TEST(Bytes, CrcMatchesZlibOnRandomBuffers) {
    std::mt19937 rng(12345);
    // The step grows with the length: 1 to 8 one by one, then 10, 12, 14 and wider.
    for (std::size_t length = 1; length < 2048; length += 1 + length / 8) {
        Bytes data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        const auto expected = static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
        EXPECT_EQ(crc32(data), expected) << "length " << length;
    }
    EXPECT_EQ(crc32({}), 0u);
}

TEST(Bytes, HexRoundTrip) {
    const Bytes bytes{0x0A, 0xFF};
    EXPECT_EQ(hex(bytes), "0aff");
    EXPECT_EQ(unhex("0AfF"), bytes);
    EXPECT_EQ(hex({}), "");
    // Empty text, an odd length and non-hex digits give no bytes, not a partial result.
    for (const char* bad : {"", "abc", "0g", "zz"}) EXPECT_TRUE(unhex(bad).empty()) << bad;
}

TEST(Bytes, LittleEndianReadAndAppend) {
    Bytes buffer;
    little(buffer, 0x0102030405060708ull, 8);
    little(buffer, 0xABCD, 2);
    EXPECT_EQ(hex(buffer), "0807060504030201cdab");
    EXPECT_EQ(le(buffer, 0, 8), 0x0102030405060708ull);
    EXPECT_EQ(le(buffer, 8, 2), 0xABCDu);
}
