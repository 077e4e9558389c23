/*
 * Checks how RadioIdentity reads a sender from the 15-byte header of a broadcast MAC frame and the
 * channel it arrived on. Both parts must be valid, or parse returns nothing. Channel, PAN and
 * source address make up the key, while the sequence byte stays out, so frames from one sender
 * share an identity.
 */
#include "CTSProtocol/RadioIdentity.h"

#include <gtest/gtest.h>

using namespace cts;

namespace {
// Broadcast data frame header: PAN 0x00AB, source 08:07:06:05:04:03:02:01.
Bytes broadcastFrame() {
    return {0x41, 0xC8, 0x99, 0xAB, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x81};
}
} // namespace

TEST(RadioIdentity, ParsesBroadcastHeader) {
    const auto identity = RadioIdentity::parse(broadcastFrame(), 15);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->channel, 15);
    EXPECT_EQ(identity->pan, 0xAB);
    EXPECT_EQ(identity->source, "08:07:06:05:04:03:02:01");
    // PAN and source are stored low byte first: AB 00 reads as 00ab, padded to four digits, and
    // the address bytes 01 to 08 are printed in reverse.
    EXPECT_EQ(identity->key(), "15|00ab|08:07:06:05:04:03:02:01");
    EXPECT_EQ(identity->id(), identity->key());
    EXPECT_EQ(identity->json(), (nlohmann::json{{"channel", 15}, {"pan", 171}, {"source", "08:07:06:05:04:03:02:01"}}));

    Bytes wide = broadcastFrame();
    wide[3] = 0xEF;
    wide[4] = 0xBE;
    EXPECT_EQ(RadioIdentity::parse(wide, 26)->key(), "26|beef|08:07:06:05:04:03:02:01");

    const Bytes frame = broadcastFrame();
    const Bytes headerOnly(frame.begin(), frame.begin() + 15);
    EXPECT_TRUE(RadioIdentity::parse(headerOnly, 11)) << "a bare header still names its sender";
}

TEST(RadioIdentity, RejectsOtherFramesAndChannels) {
    // 10 and 27 lie just outside the accepted range of 11 to 26.
    for (int channel : {10, 27, 0, -1}) EXPECT_FALSE(RadioIdentity::parse(broadcastFrame(), channel)) << channel;

    const struct {
        std::size_t offset;
        std::uint8_t value;
    } damage[] = {{0, 0x61}, {1, 0xCC}, {5, 0xFE}, {6, 0x00}};
    // Each round damages one byte of a fresh frame, in the first two bytes or the broadcast
    // destination, so one wrong byte is enough for rejection.
    for (const auto& d : damage) {
        Bytes frame = broadcastFrame();
        frame[d.offset] = d.value;
        EXPECT_FALSE(RadioIdentity::parse(frame, 15)) << "offset " << d.offset;
    }
    const Bytes whole = broadcastFrame();
    const Bytes shortFrame(whole.begin(), whole.begin() + 14);
    EXPECT_FALSE(RadioIdentity::parse(shortFrame, 15));
    EXPECT_FALSE(RadioIdentity::parse({}, 15));
}

TEST(RadioIdentity, EqualityAndHashCoverEveryField) {
    const auto a = *RadioIdentity::parse(broadcastFrame(), 15);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<RadioIdentity>{}(a), std::hash<RadioIdentity>{}(b));
    b.channel = 16;
    EXPECT_NE(a, b);
    // Starting again from a leaves just one field different in each comparison.
    b = a;
    b.pan = 1;
    EXPECT_NE(a, b);
    b = a;
    b.source[0] = '9';
    EXPECT_NE(a, b);
}
