// A noisy link: every bit of a long stream of valid frames flips with probability
// 1/1000. Whatever the damage, no record may come from a damaged long frame, and
// resynchronisation must recover the undamaged frames.

#include "CTSProtocol/CTSFramer.h"
#include "CTSProtocol/SerialFramer.h"

#include "tests/CTSProtocol/Frames.h"
#include "tests/CTSProtocol/Payloads.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace cts;

namespace {

struct NoisyStream {
    std::vector<Bytes> frames;             // as sent, one unique record each
    std::vector<SerialRecord> records;     // what each frame carries
    std::vector<bool> damaged;             // per frame: at least one bit flipped
    Bytes received;                        // the whole stream after the noise
    std::map<Bytes, std::size_t> byMac;    // radio frames by their unique MAC frame
};

// Radio records of all three payload layouts with status and identity records
// between them; the sequence number and source address make every MAC frame unique.
NoisyStream noisy(std::size_t count, std::uint32_t seed) {
    NoisyStream s;
    std::mt19937 random(seed);
    const payloads::Kind kinds[] = {payloads::Kind::short15, payloads::Kind::long63, payloads::Kind::long65};
    for (std::size_t i = 0; i < count; ++i) {
        frames::Long f;
        f.deviceUS = 1'000'000 + 20'000 * i;
        f.received = static_cast<std::uint32_t>(i);
        f.channel = 11 + static_cast<int>(i % 16);
        if (i % 50 == 0) {
            f.kind = 2;
        } else if (i % 50 == 25) {
            f.kind = 3;
            f.tail = frames::identityPayload({0x00, 0x12, 0x4b, 0x01, 0x02, static_cast<std::uint8_t>(i)},
                                             "Kestrin-Pool" + std::to_string(i % 7));
        } else {
            f.tail = payloads::macFrame(payloads::build(kinds[i % 3]), static_cast<std::uint8_t>(i));
            for (int b = 0; b < 4; ++b) f.tail[7 + b] = static_cast<std::uint8_t>(i >> (8 * b)); // source address
            s.byMac[f.tail] = i;
        }
        s.frames.push_back(frames::longFrame(f));
        s.records.push_back(frames::longRecord(f));
    }
    std::bernoulli_distribution flip(1.0 / 1000);
    for (const Bytes& frame : s.frames) {
        bool hit = false;
        for (std::uint8_t byte : frame) {
            for (int bit = 0; bit < 8; ++bit)
                if (flip(random)) {
                    byte ^= static_cast<std::uint8_t>(1 << bit);
                    hit = true;
                }
            s.received.push_back(byte);
        }
        s.damaged.push_back(hit);
    }
    return s;
}

// Pieces of 1 to 300 bytes, as reads of a serial port would give them.
template <typename Feed>
void inPieces(const Bytes& stream, std::uint32_t seed, Feed&& feed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, 300);
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min(size(random), stream.size() - at);
        feed(ByteView(stream).subspan(at, n));
        at += n;
    }
}

TEST(FramerBitFlips, NoRecordComesFromADamagedLongFrame) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const NoisyStream s = noisy(20'000, seed);
        std::size_t damaged = 0;
        for (bool d : s.damaged) damaged += d;
        ASSERT_GT(damaged, s.frames.size() / 4) << "the noise must hit a good share of the frames";

        // Every long-frame record is unique by its receive counter.
        SerialFramer framer;
        std::vector<bool> seen(s.frames.size());
        std::size_t spuriousShort = 0;
        inPieces(s.received, seed, [&](ByteView piece) {
            for (const SerialRecord& record : framer.feed(piece)) {
                if (record.version == 1) {
                    ++spuriousShort; // no checksum: noise can look like a short frame
                    continue;
                }
                ASSERT_TRUE(record.received && *record.received < s.frames.size());
                const std::size_t index = *record.received;
                EXPECT_FALSE(s.damaged[index]) << "a record from damaged frame " << index;
                EXPECT_EQ(record, s.records[index]) << "frame " << index;
                EXPECT_FALSE(seen[index]) << "frame " << index << " twice";
                seen[index] = true;
            }
        });
        std::size_t recovered = 0;
        for (std::size_t i = 0; i < s.frames.size(); ++i) recovered += seen[i];
        // Resynchronisation loses an undamaged frame only when noise forged a short
        // frame that runs into it.
        EXPECT_GE(recovered, (s.frames.size() - damaged) * 99 / 100);
        EXPECT_LE(recovered + spuriousShort, s.frames.size());
        EXPECT_LE(framer.buffer().size(), 155u);

        CTSFramer radio;
        std::size_t radioFrames = 0;
        inPieces(s.received, seed + 100, [&](ByteView piece) {
            for (const auto& frame : radio.feed(piece)) {
                const auto found = s.byMac.find(frame.mac);
                ASSERT_NE(found, s.byMac.end()) << "a radio frame that was never sent";
                EXPECT_FALSE(s.damaged[found->second]) << "a radio frame from damaged frame " << found->second;
                EXPECT_EQ(frame.channel, s.records[found->second].channel);
                ++radioFrames;
            }
        });
        std::size_t undamagedRadio = 0;
        for (const auto& [mac, index] : s.byMac) undamagedRadio += !s.damaged[index];
        EXPECT_EQ(radioFrames, undamagedRadio) << "the radio framer has no short frames to be fooled by";
    }
}

} // namespace
