/*
 * Checks the JSON written for a serial record and the receiver identity read from its payload.
 * Records come from the same frame builders as the framer tests, and `json` adds the host time,
 * epoch time and clock reset count that the caller passes in.
 */
#include "CTSProtocol/SerialRecord.h"

#include "tests/CTSProtocol/Frames.h"

#include <gtest/gtest.h>

using namespace cts;
using nlohmann::json;

TEST(SerialRecord, JsonOfShortRecord) {
    const SerialRecord record = frames::shortRecord(-1, 200, 11, {0x0A, 0xFF});
    // A short frame carries just RSSI, LQI, channel and MAC. The long-only fields must still
    // appear, as null, so that a line has the same keys for both forms.
    EXPECT_EQ(record.json(1700000000000000, 1700000000000123, 0), (json{
                                                                      {"version", 1},
                                                                      {"kind", 1},
                                                                      {"device_us", nullptr},
                                                                      {"received", nullptr},
                                                                      {"dropped", nullptr},
                                                                      {"rssi", -1},
                                                                      {"lqi", 200},
                                                                      {"channel", 11},
                                                                      {"scanning", nullptr},
                                                                      {"mac", "0aff"},
                                                                      {"host_us", 1700000000000000},
                                                                      {"epoch_us", 1700000000000123},
                                                                      {"clock_resets", 0},
                                                                  }));
}

TEST(SerialRecord, JsonOfLongRecords) {
    frames::Long status;
    status.kind = 2;
    status.scanning = 1;
    // 9,000,000,000 does not fit in 32 bits, and 4,000,000,000 does not fit in a signed 32-bit
    // integer, so narrowing either value on its way to JSON would show.
    status.deviceUS = 9'000'000'000;
    status.received = 4'000'000'000;
    const json line = frames::longRecord(status).json(-5, 7, 3);
    EXPECT_EQ(line.size(), 13u);
    EXPECT_EQ(line["device_us"], 9'000'000'000);
    EXPECT_EQ(line["received"], 4'000'000'000u);
    EXPECT_EQ(line["dropped"], 2);
    EXPECT_EQ(line["scanning"], 1);
    EXPECT_TRUE(line["scanning"].is_number()) << "written as a number, not a boolean";
    EXPECT_EQ(line["mac"], "");
    EXPECT_EQ(line["host_us"], -5);
    EXPECT_EQ(line["clock_resets"], 3);

    status.scanning = 0;
    EXPECT_EQ(frames::longRecord(status).json(0, 0, 0)["scanning"], 0);

    frames::Long identity;
    identity.kind = 3;
    identity.tail = frames::identityPayload({0xAA, 0xBB, 0xCC, 0x00, 0x11, 0x22}, "Kestrin-Pool_2");
    const SerialRecord record = frames::longRecord(identity);
    EXPECT_EQ(record.receiverIdentity(), (ReceiverIdentity{"aabbcc001122", "Kestrin-Pool_2"}));
    const json withIdentity = record.json(0, 0, 0);
    // One more than the 13 keys of other records: `receiver_identity` is added when an identity
    // can be read and is left out, not null, when it cannot.
    EXPECT_EQ(withIdentity.size(), 14u);
    EXPECT_EQ(withIdentity["receiver_identity"], (json{{"id", "aabbcc001122"}, {"name", "Kestrin-Pool_2"}}));

    // The same tail on a radio record is no identity, and a broken one gives none.
    SerialRecord radio = record;
    radio.kind = 1;
    EXPECT_FALSE(radio.receiverIdentity());
    EXPECT_FALSE(radio.json(0, 0, 0).contains("receiver_identity"));
    SerialRecord broken = record;
    // The rest of the payload is intact, so the first byte alone must be enough to refuse it. The
    // JSON then falls back to 13 keys.
    broken.mac[0] = 2;
    EXPECT_FALSE(broken.receiverIdentity());
    EXPECT_EQ(broken.json(0, 0, 0).size(), 13u);
}
