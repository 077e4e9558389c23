/*
 * Checks how a saved PCAP capture is loaded and replayed. The tests write capture files into a
 * temporary directory, by hand or through the serial pipeline, load them with NativeReplay and
 * examine the timeline: packets in time order, offsets in seconds from the earliest packet, and
 * the identities found. The central test seeks one engine from position to position and compares
 * it with a second engine fed the same packets one at a time; both are reset and told the
 * identities before any packet goes in. The later tests cover clamping, damaged files and files
 * that cannot be replayed.
 */
#include "app/replay/NativeReplay.h"

#include "CTSProtocol/PCAPCapture.h"
#include "app/capture/SerialCapturePipeline.h"
#include "app/engine/NativeEngine.h"
#include "tests/app/capture/CaptureFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace fixtures;
using tg::NativeEngine;
using tg::NativeReplay;

// Base capture time in microseconds. Test times are written as H plus microseconds, so H + 500'000
// lies half a second into the timeline when the earliest packet is at H.
constexpr std::int64_t H = 1'700'000'000'000'000;

cts::Bytes pcapOf(const std::vector<cts::CapturePacket>& packets) {
    cts::Bytes file(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end());
    for (const auto& packet : packets) append(file, cts::PCAPCapture::encoded(packet, -40, 200));
    return file;
}

std::string writeCapture(const TempDir& dir, const std::vector<cts::CapturePacket>& packets) {
    const std::string path = dir.file("hand.pcap");
    writeFile(path, pcapOf(packets));
    return path;
}

// A frame whose ten zero payload bytes do not decode. Byte 14 is overwritten so that the frame
// shares its source with a scoreboardFrame made with the same number, which lets a test put
// undecodable frames ahead of good ones from one source.
cts::Bytes undecodable(std::uint8_t source) {
    cts::Bytes mac = payloads::macFrame(cts::Bytes(10, 0x00));
    mac[14] = source;
    return mac;
}

std::vector<std::string> keys(const std::vector<cts::RadioIdentity>& identities) {
    std::vector<std::string> result;
    for (const auto& identity : identities) result.push_back(identity.key());
    return result;
}

// Both clock callbacks read now through the captured this pointer, so a copied or moved
// EngineClocks would still read the old object. The time stays at 1000 unless a test changes it,
// which keeps clock differences out of the comparisons.
struct EngineClocks {
    double now = 1000.0;
    NativeEngine engine{[this] { return now; }, [this] { return now; }};
};

// Everything a candidate holds, so two engines can be compared field by field.
void expectSameCandidates(const NativeEngine& actual, const NativeEngine& expected) {
    // Equal sizes plus the lookup of each expected key prove that both maps hold the same keys. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(actual.candidates.size(), expected.candidates.size());
    for (const auto& [key, candidate] : expected.candidates) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(actual.candidates.contains(key));
        const auto& other = actual.candidates.at(key);
        EXPECT_EQ(other.identity, candidate.identity);
        EXPECT_EQ(other.fields, candidate.fields);
        EXPECT_EQ(other.packets, candidate.packets);
        EXPECT_EQ(other.rssi, candidate.rssi);
        EXPECT_EQ(other.lastSeen, candidate.lastSeen);
    }
}

// A live session through the pipeline: two scoreboards (one on two channels), a
// source that only decodes from its third frame, a non-scoreboard frame, equal
// capture times with different texts, and a receiver restart that makes the file
// go back in time.
TEST(NativeReplay, RestoreToAnyPositionMatchesFeedingThePacketsOneByOne) {
    TempDir dir;
    const std::string path = dir.file("session.pcap");
    std::vector<cts::CapturePacket> radios; // in file order, as the pipeline stamped them
    {
        // The inner block destroys the pipeline before the file is read back below.
        tg::SerialCapturePipeline pipeline(path, 0.0);
        std::uint32_t received = 0;
        const auto send = [&](std::int64_t deviceUS, const cts::Bytes& mac, int channel, std::int64_t hostUS) {
            pipeline.feed(radio(deviceUS, ++received, mac, channel), hostUS, 5.0);
        };
        send(1'000'000, scoreboardFrame("5:00", 30, 0x08), 15, H);
        // The host time is 10 µs later, but the device time is unchanged, and the device time
        // decides here. Only the file order can separate these two packets.
        send(1'000'000, scoreboardFrame("4:59", 29, 0x08), 15, H + 10); // same capture time
        send(1'200'000, undecodable(0x0C), 15, H + 200'000);
        send(1'300'000, scoreboardFrame("7:00", 20, 0x09), 20, H + 300'000);
        send(1'400'000, undecodable(0x0C), 15, H + 400'000);
        send(1'500'000, scoreboardFrame("3:00", 10, 0x0C), 15, H + 500'000);
        send(1'600'000, cts::Bytes{0x01, 0x02, 0x03}, 15, H + 600'000);
        send(1'700'000, scoreboardFrame("4:58", 28, 0x08), 16, H + 700'000);
        for (int i = 0; i < 10; ++i)
            send(2'000'000 + 250'000 * i, scoreboardFrame("4:" + std::to_string(50 - i), 25 - i, i % 2 ? 0x09 : 0x08),
                 i % 2 ? 20 : 15, H + 1'000'000 + 250'000 * i);
        // Restart: the device clock starts over and capture times follow the host again,
        // which lies before the last packets above.
        send(100, scoreboardFrame("2:00", 5, 0x08), 15, H + 2'000'000);
        // Device and host both moved on by 500'000 µs since the restart frame. The loop above
        // reached H + 3'250'000, so these two packets, near H + 2'000'000 and H + 2'500'000, must
        // be sorted back among its frames.
        send(500'100, scoreboardFrame("1:59", 4, 0x09), 20, H + 2'500'000);
        pipeline.flush(6.0);
    }
    for (const auto& packet : cts::PCAPCapture(path).packets) radios.push_back(packet.owned());

    const NativeReplay replay(path);
    EXPECT_EQ(replay.warning(), "");
    // The channel is part of the key, so source 08 appears once for channel 15 and once for
    // channel 16. The three-byte frame adds no identity.
    EXPECT_EQ(keys(replay.identities()),
              (std::vector<std::string>{"15|1234|08:07:06:05:04:03:02:01", "15|1234|0c:07:06:05:04:03:02:01",
                                        "16|1234|08:07:06:05:04:03:02:01", "20|1234|09:07:06:05:04:03:02:01"}));

    // The timeline, worked out on its own: time order, file order among equal times.
    std::vector<cts::CapturePacket> timeline = radios;
    // The sort must be stable: with a plain sort, packets with equal times could swap and the
    // comparison by index would fail.
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const auto& a, const auto& b) { return a.epochUS < b.epochUS; });
    ASSERT_EQ(replay.packets().size(), timeline.size());
    for (std::size_t k = 0; k < timeline.size(); ++k) {
        EXPECT_EQ(replay.packets()[k].owned().mac, timeline[k].mac) << k;
        // The comparison is exact, so the offset has to be computed the same way: subtract as
        // integers, then divide by 1e6.
        EXPECT_EQ(replay.offsets()[k], static_cast<double>(timeline[k].epochUS - timeline[0].epochUS) / 1e6) << k;
    }
    EXPECT_EQ(replay.duration(), replay.offsets().back());

    // Before the start, past the end, exactly at the end, then at each offset and 0.1 ms after it.
    // The list jumps forward and back, so state left over from an earlier position would show up.
    std::vector<double> positions = {-1.0, replay.duration() + 5.0, replay.duration()};
    for (double offset : replay.offsets()) positions.insert(positions.end(), {offset, offset + 0.0001});

    const double origin = 500.0;
    EngineClocks seeked; // one engine seeked from position to position, as a replay is
    for (double position : positions) {
        SCOPED_TRACE(position);
        EngineClocks fed;
        fed.engine.reset("replay");
        for (const auto& identity : replay.identities()) fed.engine.discover(identity);
        std::size_t count = 0;
        for (const auto& packet : timeline) {
            const double offset = static_cast<double>(packet.epochUS - timeline[0].epochUS) / 1e6;
            // A packet exactly at the position still counts. Stopping at the first later one is
            // enough because the timeline is sorted.
            if (offset > position) break;
            fed.engine.ingest(packet, offset + origin, std::nullopt, std::nullopt);
            ++count;
        }

        seeked.engine.reset("replay");
        for (const auto& identity : replay.identities()) seeked.engine.discover(identity);
        // The origin is the engine time of offset 0, so a packet at offset 1.5 is seen at 501.5.
        // The return value is the number of packets at or before the position.
        EXPECT_EQ(replay.restore(seeked.engine, position, origin), count);
        expectSameCandidates(seeked.engine, fed.engine);
    }
}

// The packets at one second, b and d, come first in file order, then c at two and a at three
// seconds. Offsets count from b, so the duration is 2.0 and not 3.0.
TEST(NativeReplay, PacketsPlayInTimeOrderAndEqualTimesKeepFileOrder) {
    TempDir dir;
    const auto a = scoreboardFrame("1:00", 1, 0x08);
    const auto b = scoreboardFrame("1:01", 2, 0x08);
    const auto c = scoreboardFrame("1:02", 3, 0x08);
    const auto d = scoreboardFrame("1:03", 4, 0x08);
    const NativeReplay replay(writeCapture(dir, {{H + 3'000'000, 15, a}, {H + 1'000'000, 15, b},
                                                 {H + 2'000'000, 15, c}, {H + 1'000'000, 15, d}}));
    std::vector<cts::Bytes> order;
    for (const auto& packet : replay.packets()) order.push_back(packet.owned().mac);
    EXPECT_EQ(order, (std::vector<cts::Bytes>{b, d, c, a}));
    EXPECT_EQ(replay.offsets(), (std::vector<double>{0.0, 0.0, 1.0, 2.0}));
    EXPECT_EQ(replay.duration(), 2.0);
}

TEST(NativeReplay, ManyShuffledPacketsWithTiesComeOutInStableTimeOrder) {
    TempDir dir;
    std::vector<cts::CapturePacket> packets;
    std::uint32_t state = 12345;
    for (int i = 0; i < 301; ++i) {
        // Unsigned arithmetic wraps, so each run gets the same sequence. The times take at most 40
        // values, from 0 to 39 ms after H, so 301 packets must share many of them.
        state = state * 1103515245u + 12345u;
        // Times from a small range: many short rising runs and many equal times.
        const std::int64_t time = H + (state >> 16) % 40 * 1000;
        cts::Bytes mac = scoreboardFrame("1:00", 1);
        // Two bytes are needed because the index passes 255: packet 300 gets 0x2C, 0x01.
        cts::little(mac, static_cast<std::uint64_t>(i), 2); // tells the packets apart
        packets.push_back({time, 15, mac});
    }
    std::vector<cts::CapturePacket> expected = packets;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.epochUS < b.epochUS; });
    EXPECT_EQ(cts::owned(NativeReplay(writeCapture(dir, packets)).packets()), expected);
}

TEST(NativeReplay, ASinglePacketIsATimelineOfLengthZero) {
    TempDir dir;
    const NativeReplay replay(writeCapture(dir, {{H, 15, scoreboardFrame("1:00", 1)}}));
    EXPECT_EQ(replay.offsets(), std::vector<double>{0.0});
    EXPECT_EQ(replay.duration(), 0.0);
    for (double position : {-2.0, 0.0, 7.5}) EXPECT_EQ(replay.clamp(position), 0.0);
    EXPECT_EQ(replay.index(0.0), 1u);
}

TEST(NativeReplay, ClampAndIndexOnTheTimeline) {
    TempDir dir;
    const auto mac = scoreboardFrame("1:00", 1);
    const NativeReplay replay(writeCapture(dir, {{H, 15, mac}, {H + 500'000, 15, mac}, {H + 1'000'000, 15, mac}}));

    // The index is the number of packets at or before the given offset: 0.49 gives 1, while 0.5
    // already includes the second packet.
    const std::vector<std::pair<double, std::size_t>> indices = {
        {-1.0, 0}, {0.0, 1}, {0.49, 1}, {0.5, 2}, {0.99, 2}, {1.0, 3}, {5.0, 3}};
    for (const auto& [after, count] : indices) EXPECT_EQ(replay.index(after), count) << after;

    EXPECT_EQ(replay.clamp(-3.0), 0.0);
    EXPECT_EQ(replay.clamp(0.7), 0.7);
    EXPECT_EQ(replay.clamp(replay.duration() + 10.0), 1.0);
    // Infinity is refused with an error instead of being moved to the nearest end.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(errorOf([&] { replay.clamp(bad); }), "Replay position must be finite.") << bad;
}

TEST(NativeReplay, RestoreBeforeTheFirstPacketFeedsNothing) {
    TempDir dir;
    const NativeReplay replay(writeCapture(dir, {{H, 15, scoreboardFrame("1:00", 1)}}));
    EngineClocks clocks;
    clocks.engine.reset("replay");
    EXPECT_EQ(replay.restore(clocks.engine, -0.5, 100.0), 0u);
    EXPECT_TRUE(clocks.engine.candidates.empty());
}

// Packets that yield no identity stay on the timeline, even a frame of one byte.
TEST(NativeReplay, FramesThatNeverDecodeLoadWithNoIdentities) {
    TempDir dir;
    const NativeReplay replay(
        writeCapture(dir, {{H, 15, undecodable(0x08)}, {H + 1, 15, cts::Bytes{0x41}}, {H + 2, 26, undecodable(0x09)}}));
    EXPECT_EQ(replay.packets().size(), 3u);
    EXPECT_TRUE(replay.identities().empty());
}

TEST(NativeReplay, ADamagedEndLoadsWhatCameBeforeWithTheReadersWarning) {
    TempDir dir;
    const std::string path = dir.file("cut.pcap");
    cts::Bytes file = pcapOf({{H, 15, scoreboardFrame("1:00", 1)}, {H + 1, 15, scoreboardFrame("1:00", 1)}});
    // Three missing bytes make the second record incomplete. The first still loads, and the damage
    // is reported as a warning, not as an exception.
    file.resize(file.size() - 3);
    writeFile(path, file);
    const NativeReplay replay(path);
    EXPECT_EQ(replay.packets().size(), 1u);
    EXPECT_EQ(replay.warning(), "Ignoring incomplete trailing PCAP packet.");
}

TEST(NativeReplay, CapturesThatCannotBeReplayedFailWithTheirReason) {
    TempDir dir;
    cts::Bytes noChannel(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end());
    // One record whose TAP header carries no channel TLV: the reader leaves it out.
    cts::Bytes tap = {0, 0, 4, 0};
    append(tap, scoreboardFrame("1:00", 1));
    // A classic PCAP record header: seconds, microseconds, captured length and original length,
    // four bytes each. The TAP header in front of the frame gives its own length as 4, which
    // leaves no room for a TLV.
    cts::little(noChannel, 1, 4);
    cts::little(noChannel, 0, 4);
    cts::little(noChannel, tap.size(), 4);
    cts::little(noChannel, tap.size(), 4);
    append(noChannel, tap);

    struct Case {
        const char* name;
        cts::Bytes content;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"header only", {cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end()}, "This capture contains no packets."},
        {"no usable packet", noChannel, "This capture contains no packets."},
        {"empty file", {}, "Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP."},
        {"not a capture", {'h', 'e', 'l', 'l', 'o'}, "Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP."},
    };
    // The constructor itself must throw. A capture whose records were all left out fails like one
    // that has none.
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".pcap");
        writeFile(path, c.content);
        EXPECT_EQ(errorOf([&] { NativeReplay replay(path); }), c.message) << c.name;
    }
    const std::string missing = dir.file("missing.pcap");
    EXPECT_EQ(errorOf([&] { NativeReplay replay(missing); }), missing + ": No such file or directory");
}

} // namespace
