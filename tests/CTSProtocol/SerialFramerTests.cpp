/*
 * Tests the framer that cuts a serial byte stream into records while it counts rejected candidates
 * and skipped bytes. Small builders pair stretches of bytes with the records and counts they must
 * yield, and two tables of these segments, valid and faulty, drive the first two tests. One puts
 * each segment before a valid frame; the other joins them into one long stream and cuts it at many
 * places, where the result must not depend on the cuts. The remaining tests cover waiting for
 * incomplete frames, the CRC, and random input, where what the framer holds back must stay small.
 */
#include "CTSProtocol/SerialFramer.h"

#include "tests/CTSProtocol/Frames.h"
#include "tests/CTSProtocol/Payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

using namespace cts;
using namespace frames;

namespace {

// A piece of the stream and exactly what the framer must make of it.
struct Segment {
    std::string what;
    Bytes bytes;
    std::vector<SerialRecord> records;
    std::uint64_t bad = 0;
    // Bytes that were skipped and belong to no record. The first byte of a rejected candidate is
    // counted by `bad` instead, so a rejected frame of 43 bytes adds 1 to `bad` and 42 here.
    std::uint64_t discarded = 0;
};

const Bytes readerID = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

Bytes ctsMac(payloads::Kind kind, std::uint8_t sequence) { return payloads::macFrame(payloads::build(kind), sequence); }

Segment valid(std::string what, const Long& f) { return {std::move(what), longFrame(f), {longRecord(f)}}; }

Segment validShort(std::string what, int rssi, int lqi, int channel, const Bytes& mac) {
    return {std::move(what), shortFrame(rssi, lqi, channel, mac), {shortRecord(rssi, lqi, channel, mac)}};
}

// A long candidate that fails a check: it costs one `bad`, and its other bytes
// are skipped one by one. The receive counter only varies the CRC until no byte
// but the first is a sync byte.
Segment rejectedLong(std::string what, Long f, int length = -1, const std::function<void(Bytes&)>& damage = {}) {
    for (int attempt = 0; attempt < 1000; ++attempt, ++f.received) {
        Bytes frame = longFrame(f, length);
        if (damage) damage(frame);
        if (clean(frame)) return {std::move(what), frame, {}, 1, frame.size() - 1};
    }
    ADD_FAILURE() << "no clean frame for " << what;
    return {};
}

// For short frames, which have no CRC or counter to vary: their total is the length byte plus 3.
// The caller must therefore pick bytes without a second sync byte, and the expectation catches a
// bad pick.
Segment rejected(std::string what, const Bytes& frame) {
    EXPECT_TRUE(clean(frame)) << what;
    return {std::move(what), frame, {}, 1, frame.size() - 1};
}

Segment garbage(std::string what, Bytes bytes) {
    // The size is taken before the move. Initializers in braces run from left to right, so asking
    // for it after `bytes` was moved would give the size of an emptied vector.
    const auto n = bytes.size();
    return {std::move(what), std::move(bytes), {}, 0, n};
}

Long radio(const Bytes& mac, std::uint64_t deviceUS = 1'000'000) {
    Long f;
    f.tail = mac;
    f.deviceUS = deviceUS;
    return f;
}

std::vector<Segment> validSegments() {
    Long status;
    status.kind = 2;
    status.scanning = 1;
    Long identity;
    identity.kind = 3;
    identity.tail = identityPayload(readerID, "Kestrin-Linkfob_01");
    // Upper limits: the largest device clock with a clear top bit, both counters at 32 bits of
    // ones, and the highest channel. The faulty table holds the neighbours just outside, a clock
    // with bit 63 set and channel 27.
    Long extremes = radio(ctsMac(payloads::Kind::long65, 9), std::numeric_limits<std::int64_t>::max());
    extremes.received = extremes.dropped = 0xFFFFFFFF;
    extremes.rssi = 0x80;
    extremes.lqi = 255;
    extremes.channel = 26;
    Long lowest = radio({0x42}, 0);
    lowest.channel = 11;
    lowest.rssi = 0x7F;
    lowest.lqi = 0;
    Long outer = radio(scrubbed(payloads::macFrame(payloads::build(payloads::Kind::short15))));
    append(outer.tail, shortFrame(-70, 50, 20, {0x01, 0x02})); // swallowed whole by the valid frame around it

    return {
        valid("long radio short15", radio(ctsMac(payloads::Kind::short15, 1))),
        valid("long radio long63", radio(ctsMac(payloads::Kind::long63, 2), 2'000'000)),
        valid("long radio largest frame", radio(Bytes(125, 0x5B))),
        valid("long status", status),
        valid("long identity", identity),
        valid("long extremes", extremes),
        valid("long one-byte frame", lowest),
        valid("long frame carrying a short frame", outer),
        validShort("short long65", -1, 120, 15, ctsMac(payloads::Kind::long65, 3)),
        validShort("short RSSI 0xFF", 0xFF, 7, 11, ctsMac(payloads::Kind::short15, 4)),
        validShort("short RSSI 0x80", 0x80, 7, 26, {0xA5, 0x5B}),
        validShort("short one-byte frame", -30, 1, 12, {0x99}),
        validShort("short largest frame", -30, 1, 13, Bytes(125, 0xA5)),
    };
}

std::vector<Segment> faultySegments() {
    // The MAC bytes stay the same through the attempts of rejectedLong, which changes just the
    // receive counter. A sync byte among them would therefore make all 1000 attempts fail, hence
    // the scrubbed payload.
    const Bytes mac = scrubbed(ctsMac(payloads::Kind::long63, 5));
    // Starts from a fresh valid radio frame on each call, so a case differs from a good frame by
    // the one change it names.
    const auto with = [&](const std::function<void(Long&)>& change) {
        Long f = radio(mac);
        change(f);
        return f;
    };
    const auto flipCRC = [](Bytes& frame) { frame.back() ^= 0x10; };
    const auto flipPayload = [](Bytes& frame) { frame[30] ^= 0x01; };

    // A damaged frame hiding a valid short frame: the inner frame is found one byte
    // at a time after the outer one is rejected, and consumed whole.
    const Bytes inner = shortFrame(-44, 90, 14, {0x07, 0x08, 0x09});
    Segment embedded{"damaged frame with a valid short frame inside", {}, {shortRecord(-44, 90, 14, {0x07, 0x08, 0x09})}};
    // The counter is raised until the damaged frame has exactly two sync bytes. A third could
    // start another candidate and spoil the counts below. The CRC is flipped before counting,
    // since that may itself create or remove a sync byte.
    for (Long f = with([&](Long& f) { f.tail = {0x41, 0xC8}; append(f.tail, inner); append(f.tail, {0x10, 0x20}); });
         embedded.bytes.empty(); ++f.received) {
        Bytes frame = longFrame(f);
        flipCRC(frame);
        if (std::count(frame.begin(), frame.end(), 0xA5) == 2) embedded.bytes = frame; // its own and the inner one
    }
    embedded.bad = 1;
    // The outer frame's first byte goes to `bad` and the inner frame becomes a record, so neither
    // is discarded. Here the inner frame has 3 + 6 = 9 bytes and the outer 8 + 22 + 13 = 43, which
    // leaves 43 - 1 - 9 = 33.
    embedded.discarded = embedded.bytes.size() - 1 - inner.size();

    return {
        garbage("ten zero bytes", Bytes(10, 0x00)),
        garbage("sync byte without a form byte", {0xA5, 0x00, 0x13}),
        garbage("lone sync byte", {0xA5}),
        garbage("form bytes without sync", {0x5A, 0x5B, 0x5A}),
        rejectedLong("CRC altered", radio(mac), -1, flipCRC),
        rejectedLong("payload altered", radio(mac), -1, flipPayload),
        rejectedLong("version 1 in a long frame", with([](Long& f) { f.version = 1; })),
        rejectedLong("version 3", with([](Long& f) { f.version = 3; })),
        rejectedLong("channel 10", with([](Long& f) { f.channel = 10; })),
        rejectedLong("channel 27", with([](Long& f) { f.channel = 27; })),
        rejectedLong("scanning 2", with([](Long& f) { f.scanning = 2; })),
        rejectedLong("status with a tail", with([](Long& f) { f.kind = 2; })),
        rejectedLong("radio without a frame", with([](Long& f) { f.tail.clear(); })),
        rejectedLong("kind 4", with([](Long& f) { f.kind = 4; })),
        rejectedLong("kind 0", with([](Long& f) { f.kind = 0; })),
        rejectedLong("identity with a bad name", with([](Long& f) {
            f.kind = 3;
            f.tail = identityPayload(readerID, "kestrin-Linkfob");
        })),
        rejectedLong("identity of zero id", with([](Long& f) {
            f.kind = 3;
            f.tail = identityPayload(Bytes(6, 0), "Kestrin-Linkfob");
        })),
        rejectedLong("device clock with its top bit set", with([](Long& f) { f.deviceUS |= 1ull << 63; })),
        rejectedLong("long length 21", with([](Long& f) { f.tail.clear(); }), 21),
        rejectedLong("long length 148", radio(Bytes(126, 0x33)), 148),
        rejectedLong("long length 0xFFFF", radio(mac), 0xFFFF),
        rejected("short length 3", shortFrame(-60, 100, 15, {0x01}, 3)),
        rejected("short length 129", shortFrame(-60, 100, 15, Bytes(126, 0x01), 129)),
        rejected("short channel 10", shortFrame(-60, 100, 10, {0x01, 0x02})),
        rejected("short channel 27", shortFrame(-60, 100, 27, {0x01, 0x02})),
        embedded,
    };
}

// The buffer holds fewer than 3 bytes, or the start of one frame it is still waiting for.
testing::AssertionResult holdsOneFrameStartAtMost(const Bytes& buffer) {
    if (buffer.size() < 3) return testing::AssertionSuccess();
    if (buffer[0] != 0xA5 || (buffer[1] != 0x5A && buffer[1] != 0x5B))
        return testing::AssertionFailure() << "buffer starts " << hex(ByteView(buffer).first(2));
    // The long form has a two-byte length, so with three bytes its total is still unknown. The
    // short form has its whole length in the third byte and goes on to the check below.
    if (buffer[1] == 0x5B && buffer.size() == 3) return testing::AssertionSuccess();
    // Total size on the wire. A short frame adds two sync bytes and one length byte; a long one
    // adds two sync bytes, two length bytes and four CRC bytes. The largest long length, 147,
    // gives 155.
    const std::size_t total = buffer[1] == 0x5A ? buffer[2] + 3u : le(buffer, 2, 2) + 8;
    // A buffer that already has the whole frame should have been consumed, and a total above 155
    // should have been rejected from its length alone. Either one means the framer is waiting for
    // nothing useful.
    if (buffer.size() >= total || total > 155)
        return testing::AssertionFailure() << buffer.size() << " bytes held for a frame of " << total;
    return testing::AssertionSuccess();
}

struct Outcome {
    std::vector<SerialRecord> records;
    std::uint64_t bad = 0;
    std::uint64_t discarded = 0;
    bool operator==(const Outcome&) const = default;
};

// Feeds the stream cut at the given ascending positions, each piece a copy of its own.
Outcome feedCut(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    SerialFramer framer;
    Outcome outcome;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
        const Bytes piece(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.begin() + static_cast<std::ptrdiff_t>(to));
        for (auto& r : framer.feed(piece)) outcome.records.push_back(std::move(r));
        EXPECT_TRUE(holdsOneFrameStartAtMost(framer.buffer())) << "after byte " << to;
        from = to;
    }
    outcome.bad = framer.bad();
    outcome.discarded = framer.discarded();
    return outcome;
}

} // namespace

TEST(SerialFramer, EachCaseBeforeAValidFrame) {
    // The frame behind each segment shows that the framer has found its place again: one byte too
    // many taken by the segment would lose this record. Its sequence and clock differ from those
    // in the tables.
    const Long next = radio(ctsMac(payloads::Kind::short15, 200), 42);
    auto cases = validSegments();
    for (auto& s : faultySegments()) cases.push_back(std::move(s));
    for (const auto& s : cases) {
        SCOPED_TRACE(s.what);
        SerialFramer framer;
        Bytes input = s.bytes;
        append(input, longFrame(next));
        auto expected = s.records;
        expected.push_back(longRecord(next));
        EXPECT_EQ(framer.feed(input), expected);
        EXPECT_EQ(framer.bad(), s.bad);
        EXPECT_EQ(framer.discarded(), s.discarded);
        EXPECT_TRUE(framer.buffer().empty());
    }
}

TEST(SerialFramer, MixedStreamInPiecesOfEverySize) {
    // Valid and faulty pieces interleaved, with garbage between some of them.
    const auto valids = validSegments();
    const auto faults = faultySegments();
    // The fixed seed gives the same noise and cuts on each run, so a reported split position or
    // round can be reproduced.
    std::mt19937 rng(99);
    Bytes stream;
    Outcome expected;
    const auto add = [&](const Segment& s) {
        append(stream, s.bytes);
        expected.records.insert(expected.records.end(), s.records.begin(), s.records.end());
        expected.bad += s.bad;
        expected.discarded += s.discarded;
    };
    // Runs for the longer table and wraps around the shorter. With 13 valid and 26 faulty
    // segments, the valid ones are used twice.
    for (std::size_t i = 0; i < std::max(valids.size(), faults.size()); ++i) {
        add(valids[i % valids.size()]);
        add(faults[i % faults.size()]);
        if (i % 3 == 0) {
            Bytes noise(rng() % 40);
            for (auto& b : noise) b = static_cast<std::uint8_t>(rng() % 0x50); // neither sync nor form bytes
            add(garbage("noise", noise));
        }
    }
    add(valids.front()); // end on a whole frame so nothing waits
    ASSERT_GT(stream.size(), 3000u);

    EXPECT_EQ(feedCut(stream, {}), expected);
    // Tries each position for a single cut, inside headers, lengths and CRCs alike. It stops at
    // the first mismatch, as one fault would otherwise repeat for thousands of positions.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        if (feedCut(stream, {cut}) != expected) {
            ADD_FAILURE() << "split at " << cut;
            break;
        }
    }
    std::vector<std::size_t> everyByte(stream.size() - 1);
    for (std::size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i + 1;
    EXPECT_EQ(feedCut(stream, everyByte), expected);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> cuts;
        // The first cut may be 0, which feeds an empty piece. Later steps are 1 to 300 bytes, so
        // the cuts stay strictly ascending as feedCut needs.
        for (std::size_t at = rng() % 300; at < stream.size(); at += 1 + rng() % 300) cuts.push_back(at);
        EXPECT_EQ(feedCut(stream, cuts), expected) << "round " << round;
    }
}

TEST(SerialFramer, WaitsForTheRestOfAFrame) {
    const Long f = radio(ctsMac(payloads::Kind::long63, 1));
    const Bytes frame = longFrame(f);

    SerialFramer framer;
    EXPECT_TRUE(framer.feed(ByteView(frame).first(2)).empty());
    EXPECT_EQ(framer.buffer(), (Bytes{0xA5, 0x5B}));
    // The third byte is just the low half of the length, so the framer must hold all three bytes
    // and not judge the frame yet.
    EXPECT_TRUE(framer.feed(ByteView(frame).subspan(2, 1)).empty());
    EXPECT_EQ(framer.buffer().size(), 3u);
    EXPECT_EQ(framer.feed(ByteView(frame).subspan(3)), std::vector{longRecord(f)});
    EXPECT_TRUE(framer.buffer().empty());

    // One byte per call: the record comes with the last CRC byte, not before.
    SerialFramer bytewise;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) ASSERT_TRUE(bytewise.feed(ByteView(frame).subspan(i, 1)).empty()) << i;
    EXPECT_EQ(bytewise.feed(ByteView(frame).last(1)), std::vector{longRecord(f)});
    EXPECT_EQ(bytewise.bad() + bytewise.discarded(), 0u);
    EXPECT_TRUE(bytewise.feed({}).empty());

    // Hunting stops with two bytes left: they may yet begin a sync pair.
    SerialFramer hunting;
    EXPECT_TRUE(hunting.feed(Bytes(5, 0x00)).empty());
    EXPECT_EQ(hunting.discarded(), 3u);
    EXPECT_EQ(hunting.buffer().size(), 2u);
}

// With no input there are no steps between the CRC's starting value and its final inversion, so
// the two must cancel to zero. The second check compares real bytes with zlibCrc.
TEST(SerialFramer, CrcOfNothingIsZero) {
    EXPECT_EQ(SerialFramer::crc({}), 0u);
    const Bytes data = {1, 2, 3};
    EXPECT_EQ(SerialFramer::crc(data), zlibCrc(data.data(), data.size()));
}

TEST(SerialFramer, ArbitraryBytesStayBounded) {
    // Random bytes rich in sync pairs and plausible lengths reach every rejection path.
    std::mt19937 rng(2024);
    const std::uint8_t hot[] = {0xA5, 0x5A, 0x5B, 0x00, 0x16, 0x93, 0x0F, 0x02, 0x01};
    SerialFramer framer;
    std::uint64_t bad = 0, discarded = 0;
    std::size_t records = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes piece(rng() % 200);
        // About half the bytes come from the `hot` list and half are uniform. Uniform bytes alone
        // would form a sync pair far too rarely to test the length and field checks.
        for (auto& b : piece) b = rng() % 2 ? hot[rng() % std::size(hot)] : static_cast<std::uint8_t>(rng());
        for (const auto& r : framer.feed(piece)) {
            ++records;
            EXPECT_TRUE(r.channel >= 11 && r.channel <= 26);
            // A status record has an empty MAC and would fail here. Random bytes are very unlikely
            // to match the 32-bit CRC of a long frame, so the records seen are in practice short
            // ones, which carry a MAC.
            EXPECT_TRUE(!r.mac.empty() && r.mac.size() <= 125);
        }
        ASSERT_TRUE(holdsOneFrameStartAtMost(framer.buffer()));
        ASSERT_GE(framer.bad(), bad);
        ASSERT_GE(framer.discarded(), discarded);
        bad = framer.bad();
        discarded = framer.discarded();
    }
    // Guards against a test that passes because nothing happened: both the rejecting and the
    // accepting path must have been taken.
    EXPECT_GT(bad, 1000u);
    EXPECT_GT(records, 0u);

    // One huge piece is read in place: only the tail is kept.
    Bytes huge(1 << 22);
    for (auto& b : huge) b = static_cast<std::uint8_t>(rng());
    // Plants the start of a long frame three bytes before the end, so that the framer has
    // something to keep. The capacity limit then shows that the 4 MiB piece was not copied into
    // the buffer on the way.
    huge[huge.size() - 3] = 0xA5;
    huge[huge.size() - 2] = 0x5B;
    framer.feed(huge);
    EXPECT_TRUE(holdsOneFrameStartAtMost(framer.buffer()));
    EXPECT_LE(framer.buffer().capacity(), 1024u);
}
