// The simulator's encoders are written from the radio formats alone; the protocol
// library's framer and decoder were written separately. Each checks the other.

#include "tools/linkfob-sim/BoardPayload.h"
#include "tools/linkfob-sim/LinkfobFrame.h"
#include "tools/linkfob-sim/Simulation.h"

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/RadioIdentity.h"
#include "CTSProtocol/SerialFramer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

using namespace tg::sim;
using nlohmann::json;

namespace {

// Starts from an empty object because a default json is null: a decoder result with no fields must
// compare equal to {}, not to null.
json asJSON(const cts::CTSDecoder::Fields& fields) {
    json object = json::object();
    for (const auto& [key, value] : fields) object[key] = value;
    return object;
}

// Takes its object by value, so the caller's expectation stays whole for later checks. Erasing a
// key that is absent changes nothing.
json without(json fields, std::initializer_list<const char*> keys) {
    for (const char* key : keys) fields.erase(key);
    return fields;
}

// The dark score comes before the light one. Both are plain ints, so swapped arguments would still
// compile.
ScoreboardDisplay display(int clock, std::optional<int> shot, int dark, int light, int period,
                          GamePhase phase = GamePhase::Period) {
    return {clock, shot, dark, light, period, phase};
}

// Every clock here stays below ten minutes; the tens digit of the minutes is tested separately
// with 750 seconds.
const ScoreboardDisplay displays[] = {
    display(480, 30, 0, 0, 1),                  // 8:00, start of a period
    display(7, 7, 3, 9, 2),                     // 0:07, blank minutes
    display(5, std::nullopt, 10, 4, 3),         // shot clock off; a two-digit score
    display(599, 25, 12, 19, 4),                // 9:59
    display(0, std::nullopt, 6, 6, 4),          // 0:00 at the end
    display(95, std::nullopt, 2, 1, 1, GamePhase::Break),
    display(180, std::nullopt, 5, 7, 2, GamePhase::Halftime),
};

} // namespace

// readableFields gives the expected text for a layout, and the decoder must recover the same from
// the encoded bytes. Sizes and presence are asserted first, since the later lines dereference the
// results.
TEST(BoardPayload, EveryLayoutDecodesToWhatTheBoardShows) {
    for (const ScoreboardDisplay& shown : displays) {
        // The bytes the layouts leave open must not matter.
        for (int fill : {0x00, 0x5A, 0xA5, 0xFF}) {
            SCOPED_TRACE(clockText(shown.clockSeconds) + " fill " + std::to_string(fill));
            const auto fillByte = static_cast<std::uint8_t>(fill);

            const cts::Bytes short15 = BoardPayload::encode(PayloadKind::Short15, shown, fillByte);
            const json short15Fields = readableFields(BoardLayout::Short15, shown);
            ASSERT_EQ(short15.size(), 15u);
            ASSERT_TRUE(cts::CTSDecoder::clocks(short15));
            json withKind = short15Fields;
            // clocks() adds the record kind but scoreboard() does not, so the key goes into a copy
            // and short15Fields stays usable for the second comparison.
            withKind["record_kind"] = "short15";
            EXPECT_EQ(asJSON(*cts::CTSDecoder::clocks(short15)), withKind);
            EXPECT_EQ(asJSON(cts::CTSDecoder::scoreboard(short15)), short15Fields);

            const cts::Bytes long63 = BoardPayload::encode(PayloadKind::Long63, shown, fillByte);
            const json long63Fields = readableFields(BoardLayout::Long63, shown);
            ASSERT_EQ(long63.size(), 63u);
            ASSERT_TRUE(cts::CTSDecoder::clocks(long63));
            // Only the kind is checked here; the clock values of this layout are compared through
            // scoreboard() below.
            EXPECT_EQ(cts::CTSDecoder::clocks(long63)->at("record_kind"), "long63");
            EXPECT_EQ(asJSON(cts::CTSDecoder::scoreboard(long63)), long63Fields);

            // A "long65" board sends clocks and scores in separate frames; only the
            // score frame gives a field map.
            const json long65Fields = readableFields(BoardLayout::Long65, shown);
            const cts::Bytes clocks = BoardPayload::encode(PayloadKind::Long65Clocks, shown, fillByte);
            ASSERT_EQ(clocks.size(), 65u);
            ASSERT_TRUE(cts::CTSDecoder::clocks(clocks));
            EXPECT_EQ(asJSON(*cts::CTSDecoder::clocks(clocks)),
                      json({{"clock", long65Fields["clock"]}, {"shotclock", long65Fields["shotclock"]}, {"record_kind", "long65"}}));
            EXPECT_TRUE(cts::CTSDecoder::scoreboard(clocks).empty());

            const cts::Bytes scores = BoardPayload::encode(PayloadKind::Long65Scores, shown, fillByte);
            ASSERT_EQ(scores.size(), 65u);
            EXPECT_FALSE(cts::CTSDecoder::clocks(scores));
            // Together the two frames account for all of long65Fields: the clock frame gave clock
            // and shotclock, and this one must give exactly the rest.
            EXPECT_EQ(asJSON(cts::CTSDecoder::scoreboard(scores)), without(long65Fields, {"clock", "shotclock"}));
        }
    }
}

TEST(BoardPayload, ReadableFieldsFollowWhatEachLayoutCarries) {
    // The dark score of 12 and the halftime phase are chosen because the layouts differ in whether
    // they can carry them. 180 seconds reads as 3:00, and a shot clock that is off reads as an
    // empty string.
    const ScoreboardDisplay halftime = display(180, std::nullopt, 12, 4, 2, GamePhase::Halftime);
    EXPECT_EQ(readableFields(BoardLayout::Short15, halftime), json({{"clock", "3:00"}, {"shotclock", ""}}));
    // No halftime character and no two-digit scores: the period just played stays up.
    EXPECT_EQ(readableFields(BoardLayout::Long63, halftime),
              json({{"clock", "3:00"}, {"shotclock", ""}, {"light_score", "4"}, {"period", "2"}, {"phase", "period"}}));
    EXPECT_EQ(readableFields(BoardLayout::Long65, halftime),
              json({{"clock", "3:00"}, {"shotclock", ""}, {"dark_score", "12"}, {"light_score", "4"}, {"period", ""},
                    {"phase", "halftime"}}));
    // Minutes tens travel in the two layouts that have them.
    const ScoreboardDisplay long_ = display(750, 30, 0, 0, 1);
    // 750 seconds is 12 minutes and 30 seconds; losing the tens digit would give 2:30.
    for (PayloadKind kind : {PayloadKind::Short15, PayloadKind::Long63})
        EXPECT_EQ(cts::CTSDecoder::clocks(BoardPayload::encode(kind, long_, 0))->at("clock"), "12:30");
}

TEST(BoardPayload, ScoreboardFramesCarryTheBoardsIdentity) {
    const Simulation simulation{SimulationOptions{}};
    // Stops the test before the index into boards() at the end.
    ASSERT_EQ(simulation.boards().size(), 3u);
    for (const Simulation::Board& board : simulation.boards()) {
        const cts::Bytes payload = BoardPayload::encode(PayloadKind::Short15, display(60, 30, 0, 0, 1), 0);
        const cts::Bytes mac = BoardPayload::macFrame(200, board.setup.pan, board.setup.source, payload);
        // The channel is handed over beside the frame, while the other parts of the key have to be
        // recovered from the frame's bytes.
        const auto identity = cts::RadioIdentity::parse(mac, board.setup.channel);
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->key(), board.key);
        // Fifteen bytes come before the payload, and nothing may follow it: the remainder must be
        // exactly as long as what was encoded.
        EXPECT_EQ(cts::ByteView(mac).subspan(15).size(), payload.size());
    }
    // The loop compares two computed keys, which could change together; this literal pins the text
    // format itself.
    EXPECT_EQ(simulation.boards()[0].key, "15|2a01|00:12:4b:00:0a:1c:0f:01");
}

TEST(LinkfobFrame, RecordsOfEveryKindFrameBackWithTheirFields) {
    const cts::Bytes mac{0x41, 0xC8, 0x01, 0x02, 0x03};
    // The second row holds the extremes: the largest signed 64-bit and unsigned 32-bit values, a
    // negative rssi, an lqi of 255 and an empty tail. Channels 11 and 26 are the ends of the 2.4
    // GHz range of IEEE 802.15.4.
    const LinkfobFrame frames[] = {
        {LinkfobFrame::radio, 123456789, 7, 1, -77, 72, 25, true, mac},
        {LinkfobFrame::status, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFF, 0, -1, 255, 11, false, {}},
        {LinkfobFrame::identity, 5, 0, 0, 0, 0, 26, true, LinkfobFrame::identityTail({0x5E, 0xA1, 0, 1, 2, 3}, "Kestrin-Sim")},
    };
    cts::Bytes stream;
    for (const LinkfobFrame& frame : frames) {
        const cts::Bytes bytes = frame.encoded();
        // zlib's CRC-32 over length and payload is the frame's last four bytes.
        const uLong crc = ::crc32(0, bytes.data() + 2, static_cast<uInt>(bytes.size() - 6));
        EXPECT_EQ(crc, cts::le(bytes, bytes.size() - 4, 4));
        // The frames are joined without separators and fed in one call, so the framer has to find
        // each boundary itself.
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    cts::SerialFramer framer;
    const auto records = framer.feed(stream);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(framer.bad() + framer.discarded(), 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        const LinkfobFrame& sent = frames[i];
        const cts::SerialRecord& got = records[i];
        // The rows above set no version, yet every kind must read back as 2.
        EXPECT_EQ(got.version, 2);
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.deviceUS, sent.deviceUS);
        EXPECT_EQ(got.received, sent.received);
        EXPECT_EQ(got.dropped, sent.dropped);
        EXPECT_EQ(got.rssi, sent.rssi);
        EXPECT_EQ(got.lqi, sent.lqi);
        EXPECT_EQ(got.channel, sent.channel);
        EXPECT_EQ(got.scanning, sent.scanning);
        // The tail comes back in mac whatever the kind, so for the identity record it holds the
        // identity bytes rather than a radio frame.
        EXPECT_EQ(got.mac, sent.tail);
    }
    ASSERT_TRUE(records[2].receiverIdentity());
    // The six id bytes become lower-case hex with two digits each, so 0, 1, 2, 3 keep their
    // leading zeros as 00010203.
    EXPECT_EQ(records[2].receiverIdentity()->id, "5ea100010203");
    EXPECT_EQ(records[2].receiverIdentity()->name, "Kestrin-Sim");
}
