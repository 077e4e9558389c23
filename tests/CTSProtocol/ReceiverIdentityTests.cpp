/*
 * Checks the rules for a receiver's id and name, first each alone and then together in an identity
 * payload. The payload is a version byte, six id bytes and the name, and parse returns nothing if
 * a part breaks its rule. An id becomes 12 lowercase hex digits, and a name is a fixed prefix with
 * 1 to 32 more characters.
 */
#include "CTSProtocol/ReceiverIdentity.h"

#include "tests/CTSProtocol/Frames.h"

#include <gtest/gtest.h>

using namespace cts;

TEST(ReceiverIdentity, NormalizedID) {
    // Colons are dropped wherever they stand, but other separators and spaces are not. What
    // remains must be exactly 12 hex digits, neither all zeros nor all F.
    const struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"AA:BB:CC:00:11:22", "aabbcc001122"},
        {"aabbcc001122", "aabbcc001122"},
        {"a:a:b:b:c:c:0:0:1:1:2:2", "aabbcc001122"},
        {"00:00:00:00:00:00", std::nullopt},
        {"FFFFFFFFFFFF", std::nullopt},
        {"ffffffffffff", std::nullopt},
        {"aabbcc00112", std::nullopt},
        {"aabbcc0011223", std::nullopt},
        {"aabbcc00112g", std::nullopt},
        {"aa-bb-cc-00-11-22", std::nullopt},
        {" aabbcc001122", std::nullopt},
        {"", std::nullopt},
        {":::", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ReceiverIdentity::normalizedID(c.text), c.id) << c.text;
}

TEST(ReceiverIdentity, ValidName) {
    // 8 + 30 + 2 = 40 characters, the most a name may have; one more is refused.
    const std::string longest = "Kestrin-" + std::string(30, 'a') + "_-";
    const struct {
        // A std::string, not a const char*, so that one case can carry a zero byte as its tenth
        // character.
        std::string name;
        bool valid;
    } cases[] = {
        {"Kestrin-A", true},
        {"Kestrin-z9_-", true},
        {longest, true},
        {longest + "x", false},
        {"Kestrin-", false},
        {"Kestrin- ", false},
        {"Kestrin-a b", false},
        {"kestrin-A", false},
        {"KESTRIN-A", false},
        {"Kestrin-\xC3\xA9", false},
        {std::string("Kestrin-a\0", 10), false},
        {"Kestrin-a.b", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ReceiverIdentity::validName(c.name), c.valid) << c.name;
}

TEST(ReceiverIdentity, FromPayload) {
    const frames::Bytes id = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    const auto identity = ReceiverIdentity::parse(frames::identityPayload(id, "Kestrin-Linkfob"));
    ASSERT_TRUE(identity);
    // The id bytes keep their order in the text, unlike the reversed source address in
    // RadioIdentity.
    EXPECT_EQ(identity->id, "001b2c3d4e5f");
    EXPECT_EQ(identity->name, "Kestrin-Linkfob");
    EXPECT_EQ(identity->json(), (nlohmann::json{{"id", "001b2c3d4e5f"}, {"name", "Kestrin-Linkfob"}}));

    EXPECT_TRUE(ReceiverIdentity::parse(frames::identityPayload(id, "Kestrin-1"))); // 16 bytes
    EXPECT_TRUE(ReceiverIdentity::parse(frames::identityPayload(id, "Kestrin-" + std::string(32, 'x')))); // 47 bytes

    // Lengths 15 and 48 lie just outside the accepted range: 1 + 6 + 8 is a name with nothing
    // after the prefix, and 1 + 6 + 41 a name one character too long.
    const struct {
        const char* what;
        frames::Bytes payload;
    } rejected[] = {
        {"15 bytes", frames::identityPayload(id, "Kestrin-")},
        {"48 bytes", frames::identityPayload(id, "Kestrin-" + std::string(33, 'x'))},
        {"version 2", frames::identityPayload(id, "Kestrin-Linkfob", 2)},
        {"version 0", frames::identityPayload(id, "Kestrin-Linkfob", 0)},
        {"zero id", frames::identityPayload(frames::Bytes(6, 0x00), "Kestrin-Linkfob")},
        {"all-ones id", frames::identityPayload(frames::Bytes(6, 0xFF), "Kestrin-Linkfob")},
        {"bad name", frames::identityPayload(id, "Kestrin-Link fob")},
        {"invalid UTF-8", frames::identityPayload(id, "Kestrin-\xFF\xFE")},
        {"empty", {}},
    };
    for (const auto& r : rejected) EXPECT_FALSE(ReceiverIdentity::parse(r.payload)) << r.what;
}
