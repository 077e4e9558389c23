// The receiver framer over arbitrary bytes cut into arbitrary pieces: the records
// and counters never depend on the cut, match the plain algorithm, and the buffer
// never holds more than the start of one frame.

#include "CTSProtocol/SerialFramer.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/Pieces.h"
#include "fuzz/ReferenceFramers.h"

#include <cstddef>
#include <cstdint>

namespace {

// Must hold after every feed, whatever the input was.
void checkBuffer(const cts::SerialFramer& framer) {
    const auto& buffer = framer.buffer();
    // 155 is the longest complete frame: 147 payload bytes plus sync pair, length and checksum, 8
    // bytes together.
    FUZZ_CHECK(buffer.size() <= 155, "buffer holds %zu bytes", buffer.size());
    // One or two bytes are too few for the framer to judge, so they may still be junk.
    if (buffer.size() >= 3)
        FUZZ_CHECK(buffer[0] == 0xA5 && (buffer[1] == 0x5A || buffer[1] == 0x5B),
                   "a buffer of %zu bytes does not start with a sync pair", buffer.size());
}

// Checks a record against its frame form: version 1 comes from short frames, version 2 from long
// ones.
void checkRecord(const cts::SerialRecord& r) {
    FUZZ_CHECK(r.channel >= 11 && r.channel <= 26, "channel %d", r.channel);
    FUZZ_CHECK(r.rssi >= -128 && r.rssi <= 127 && r.lqi >= 0 && r.lqi <= 255, "rssi %d lqi %d", r.rssi, r.lqi);
    if (r.version == 1) {
        FUZZ_CHECK(r.kind == 1 && !r.deviceUS && !r.received && !r.dropped && !r.scanning, "version 1 extras");
        // 125 is the limit in both forms: 128 - 3 for short frames and 147 - 22 for long ones.
        FUZZ_CHECK(!r.mac.empty() && r.mac.size() <= 125, "version 1 mac of %zu bytes", r.mac.size());
    } else {
        // The optional fields are tested for presence, so a scanning flag that is set to false
        // passes.
        FUZZ_CHECK(r.version == 2 && r.deviceUS && *r.deviceUS >= 0 && r.received && r.dropped && r.scanning,
                   "version 2 fields");
        FUZZ_CHECK(r.mac.size() <= 125, "tail of %zu bytes", r.mac.size());
        FUZZ_CHECK((r.kind == 1 && !r.mac.empty()) || (r.kind == 2 && r.mac.empty()) ||
                       (r.kind == 3 && r.receiverIdentity()),
                   "kind %d with a tail of %zu bytes", r.kind, r.mac.size());
    }
}

} // namespace

// One feed of the whole input gives the expected result. It is compared first with the plain
// algorithm, then with the same bytes fed in pieces and one at a time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const cts::ByteView input(data, size);

    cts::SerialFramer whole;
    const auto expected = whole.feed(input);
    checkBuffer(whole);
    for (const auto& record : expected) checkRecord(record);

    const auto plain = reference::serial(input);
    FUZZ_CHECK(expected == plain.records, "%zu records, the plain algorithm finds %zu", expected.size(),
               plain.records.size());
    FUZZ_CHECK(whole.bad() == plain.bad && whole.discarded() == plain.discarded,
               "bad %llu discarded %llu, plain %llu %llu", (unsigned long long)whole.bad(),
               (unsigned long long)whole.discarded(), (unsigned long long)plain.bad,
               (unsigned long long)plain.discarded);
    FUZZ_CHECK(whole.buffer() == plain.rest, "buffer of %zu bytes, plain leaves %zu", whole.buffer().size(),
               plain.rest.size());

    cts::SerialFramer cut;
    std::vector<cts::SerialRecord> records;
    for (const auto piece : fuzz::pieces(input)) {
        auto got = cut.feed(piece);
        // Checked after each piece, because a buffer that grows too far in between could shrink
        // again by the end.
        checkBuffer(cut);
        records.insert(records.end(), got.begin(), got.end());
    }
    FUZZ_CHECK(records == expected, "cut into pieces: %zu records instead of %zu", records.size(), expected.size());
    FUZZ_CHECK(cut.bad() == whole.bad() && cut.discarded() == whole.discarded() && cut.buffer() == whole.buffer(),
               "cut into pieces: counters or buffer differ");

    // This pass makes a feed call and a buffer check per byte, so larger inputs skip it.
    if (size <= 2048) {
        cts::SerialFramer bytewise;
        std::size_t count = 0;
        for (std::size_t i = 0; i < size; ++i) {
            for (const auto& record : bytewise.feed(input.subspan(i, 1))) {
                // The count test comes first, so a surplus record fails here instead of indexing
                // past the end.
                FUZZ_CHECK(count < expected.size() && record == expected[count], "byte by byte: record %zu differs",
                           count);
                ++count;
            }
            checkBuffer(bytewise);
        }
        // The loop compares only the records that arrived; the final count catches missing ones at
        // the end.
        FUZZ_CHECK(count == expected.size() && bytewise.bad() == whole.bad() &&
                       bytewise.discarded() == whole.discarded(),
                   "byte by byte: %zu records", count);
    }
    return 0;
}
