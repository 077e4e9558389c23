/*
 * Checks how CTSFramer cuts a byte stream into radio frames, each a channel with its MAC bytes,
 * and how it counts rejected records. Input comes from the encoders in frames and payloads,
 * adjusted here so that a rejected frame holds a known number of sync bytes. Single cases run
 * first, then the same bytes joined and split in two, and last random input.
 */
#include "CTSProtocol/CTSFramer.h"

#include "tests/CTSProtocol/Frames.h"
#include "tests/CTSProtocol/Payloads.h"

#include <gtest/gtest.h>

#include <random>

using namespace cts;
using namespace frames;

namespace {

Long radio(std::uint8_t sequence, int channel = 15) {
    Long f;
    f.tail = payloads::macFrame(payloads::build(payloads::Kind::long63), sequence);
    f.channel = channel;
    return f;
}

// A rejected frame whose other bytes cannot start a frame.
Bytes cleanFrame(Long f, bool flipCRC = false) {
    f.tail = scrubbed(f.tail);
    // Raising the receive counter changes the header and the CRC until neither holds a sync byte.
    // A second one could be taken for another start and raise the corrupt count above 1.
    for (;; ++f.received) {
        Bytes frame = longFrame(f);
        // The flip comes before the check because it can itself make a sync byte: 0xA4 becomes
        // 0xA5.
        if (flipCRC) frame.back() ^= 0x01;
        if (clean(frame)) return frame;
    }
}

// A damaged frame around a valid one: the outer is rejected, the inner is found.
std::pair<Bytes, Long> damagedAroundValid() {
    Long inner = radio(8, 20);
    inner.tail = scrubbed(inner.tail);
    while (!clean(longFrame(inner))) ++inner.received;
    Long outer = radio(7);
    outer.tail = {0x41};
    // The inner frame has 108 bytes: 22 of header, 78 of tail and 8 for sync, length and CRC. The
    // outer payload is then 22 + 1 + 108 = 131, within the limit of 147, so only its CRC is wrong.
    append(outer.tail, longFrame(inner));
    for (;; ++outer.received) {
        Bytes frame = longFrame(outer);
        frame.back() ^= 0x01;
        if (std::count(frame.begin(), frame.end(), 0xA5) == 2) return {frame, inner};
    }
}

} // namespace

TEST(CTSFramer, RadioFramesOnlyWithCorruptionCounted) {
    const auto [aroundValid, inner] = damagedAroundValid();
    Long status;
    status.kind = 2;
    Long identity;
    identity.kind = 3;
    identity.tail = identityPayload({1, 2, 3, 4, 5, 6}, "Kestrin-A");
    Long unnamed = identity;
    unnamed.tail = identityPayload({1, 2, 3, 4, 5, 6}, "not a receiver"); // not checked here
    Long empty;
    Long oddKind = radio(4);
    oddKind.kind = 7;
    Long negative = radio(5, 26);
    negative.deviceUS |= 1ull << 63; // not checked here either
    // The CRC is computed over these bad values and matches, so only the field itself can get the
    // frame rejected.
    Long badVersion = radio(6), badChannel = radio(6, 27), badScanning = radio(6);
    badVersion.version = 1;
    badScanning.scanning = 2;

    const struct {
        const char* what;
        Bytes bytes;
        std::vector<CTSFramer::Frame> frames;
        std::uint64_t corrupt;
    } cases[] = {
        {"radio", longFrame(radio(1)), {{15, radio(1).tail}}, 0},
        {"radio with its top-bit device clock", longFrame(negative), {{26, negative.tail}}, 0},
        {"status", longFrame(status), {}, 0},
        {"identity", longFrame(identity), {}, 0},
        {"identity with any tail", longFrame(unnamed), {}, 0},
        {"radio without a frame", longFrame(empty), {}, 0},
        {"kind 7", longFrame(oddKind), {}, 0},
        {"short frame", shortFrame(-40, 1, 15, {1, 2, 3}), {}, 0},
        {"garbage", {0x00, 0xA5, 0x5A, 0x5B, 0x11}, {}, 0},
        {"CRC altered", cleanFrame(radio(2), true), {}, 1},
        {"version 1", cleanFrame(badVersion), {}, 1},
        {"channel 27", cleanFrame(badChannel), {}, 1},
        {"scanning 2", cleanFrame(badScanning), {}, 1},
        {"length 21", {0xA5, 0x5B, 21, 0x00, 0x01}, {}, 1},
        {"length 148", {0xA5, 0x5B, 148, 0x00, 0x01}, {}, 1},
        {"damaged frame around a valid one", aroundValid, {{20, inner.tail}}, 1},
    };

    // Follows every case, to show that the framer finds the next frame whatever came before it.
    const Long next = radio(9, 11);
    Bytes stream;
    std::vector<CTSFramer::Frame> expected;
    std::uint64_t corrupt = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTSFramer framer;
        Bytes input = c.bytes;
        append(input, longFrame(next));
        auto want = c.frames;
        want.push_back({11, next.tail});
        EXPECT_EQ(framer.feed(input), want);
        EXPECT_EQ(framer.corruptRecords(), c.corrupt);
        EXPECT_EQ(framer.buffered(), 0u);

        append(stream, input);
        expected.insert(expected.end(), want.begin(), want.end());
        corrupt += c.corrupt;
    }

    // The whole run split at every position gives the same frames and count.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        CTSFramer framer;
        auto frames = framer.feed(ByteView(stream).first(cut));
        // The longest frame is 147 payload bytes plus 8, so an unfinished one leaves at most 154
        // waiting.
        ASSERT_LE(framer.buffered(), 154u);
        for (auto& f : framer.feed(ByteView(stream).subspan(cut))) frames.push_back(std::move(f));
        ASSERT_EQ(frames, expected) << "split at " << cut;
        ASSERT_EQ(framer.corruptRecords(), corrupt) << "split at " << cut;
        ASSERT_EQ(framer.buffered(), 0u);
    }
}

TEST(CTSFramer, KeepsShortInputAndIncompleteFrames) {
    const Bytes frame = longFrame(radio(3));
    CTSFramer framer;
    EXPECT_TRUE(framer.feed(ByteView(frame).first(3)).empty());
    EXPECT_EQ(framer.buffered(), 3u);
    EXPECT_TRUE(framer.feed(ByteView(frame).subspan(3, frame.size() - 4)).empty());
    EXPECT_EQ(framer.buffered(), frame.size() - 1);
    EXPECT_EQ(framer.feed(ByteView(frame).last(1)).size(), 1u);
    EXPECT_EQ(CTSFramer::crc({}), 0u);
}

TEST(CTSFramer, ArbitraryBytesStayBounded) {
    std::mt19937 rng(5);
    // Sync bytes, the length limits 22 (0x16) and 147 (0x93), version 2 and kind 1 come up often,
    // so that random input gets past the first checks.
    const std::uint8_t hot[] = {0xA5, 0x5B, 0x00, 0x16, 0x93, 0x02, 0x01};
    CTSFramer framer;
    for (int round = 0; round < 20000; ++round) {
        Bytes piece(rng() % 200);
        for (auto& b : piece) b = rng() % 2 ? hot[rng() % std::size(hot)] : static_cast<std::uint8_t>(rng());
        for (const auto& f : framer.feed(piece)) EXPECT_TRUE(f.channel >= 11 && f.channel <= 26);
        ASSERT_LE(framer.buffered(), 154u);
    }
    // Shows that the rounds really reached the rejection code.
    EXPECT_GT(framer.corruptRecords(), 1000u);
}
