// A scoreboard frame's identity and fields from arbitrary bytes: the identity is
// present exactly for a broadcast data frame on a radio channel and names its
// source; decoded texts always have the shape of a scoreboard display.

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/RadioIdentity.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// 0 to 99 in decimal without leading zeros.
bool number(const std::string& text, int highestTens = 9) {
    // With highestTens 5, "7" and "59" pass, while "60", "07" and an empty text fail.
    if (text.size() == 1) return digit(text[0]);
    return text.size() == 2 && text[0] >= '1' && text[0] <= '0' + highestTens && digit(text[1]);
}

// Minutes follow number(), seconds are two digits from 00 to 59: "7:05" has its colon at 1 and
// size 4, so it passes, while "07:05" and "7:5" fail. The size test comes before the indexing and
// keeps it inside the text.
bool gameClock(const std::string& text) {
    const auto colon = text.find(':');
    return colon != std::string::npos && number(text.substr(0, colon)) && text.size() == colon + 3 &&
           text[colon + 1] >= '0' && text[colon + 1] <= '5' && digit(text[colon + 2]);
}

} // namespace

// The first byte picks the channel, so values outside the radio range are tried as well, and the
// rest is the MAC frame. An empty input has no channel byte and ends at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int channel = data[0];
    const cts::ByteView mac(data + 1, size - 1);

    const auto identity = cts::RadioIdentity::parse(mac, channel);
    // The 15 bytes are two of frame control, one sequence number, two of PAN, two of destination
    // (FF FF is broadcast) and eight of source. The size test must stay first, as it guards the
    // indexing after it.
    const bool expected = mac.size() >= 15 && mac[0] == 0x41 && mac[1] == 0xC8 && mac[5] == 0xFF && mac[6] == 0xFF &&
                          channel >= 11 && channel <= 26;
    FUZZ_CHECK(identity.has_value() == expected, "identity %d, expected %d", identity.has_value(), expected);
    if (identity) {
        // The source address travels lowest byte first, so it is printed from byte 14 down to 7.
        // Eight hex pairs, seven colons and the terminator fill the 24 characters exactly.
        char source[24];
        std::snprintf(source, sizeof source, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", mac[14], mac[13], mac[12],
                      mac[11], mac[10], mac[9], mac[8], mac[7]);
        char key[64];
        // The PAN is little-endian too: bytes 34 12 give "1234".
        std::snprintf(key, sizeof key, "%d|%04x|%s", channel, mac[3] | (mac[4] << 8), source);
        FUZZ_CHECK(identity->channel == channel && identity->pan == (mac[3] | (mac[4] << 8)) &&
                       identity->source == source && identity->key() == key && identity->id() == key,
                   "identity %s, expected %s", identity->key().c_str(), key);
    }

    // Decoding goes on even without an identity, so payloads behind any header are tested. A frame
    // under 15 bytes gives an empty payload, since subspan(15) would reach past its end.
    const cts::ByteView payload = mac.size() >= 15 ? mac.subspan(15) : cts::ByteView();
    const auto clocks = cts::CTSDecoder::clocks(payload);
    if (clocks) {
        FUZZ_CHECK(clocks->size() == 3 && clocks->contains("clock") && clocks->contains("shotclock") &&
                       clocks->contains("record_kind"),
                   "clocks with %zu keys", clocks->size());
        const std::string& kind = clocks->at("record_kind");
        FUZZ_CHECK((kind == "short15" && payload.size() == 15) || (kind == "long63" && payload.size() == 63) ||
                       (kind == "long65" && payload.size() == 65),
                   "kind %s for %zu bytes", kind.c_str(), payload.size());
        FUZZ_CHECK(gameClock(clocks->at("clock")), "clock text '%s'", clocks->at("clock").c_str());
        const std::string& shot = clocks->at("shotclock");
        // An empty shot clock is allowed; otherwise it runs from 0 to 59.
        FUZZ_CHECK(shot.empty() || number(shot, 5), "shot clock text '%s'", shot.c_str());
    }

    const auto fields = cts::CTSDecoder::scoreboard(payload);
    static const std::set<std::string> keys{"clock", "shotclock", "dark_score", "light_score", "period", "phase"};
    for (const auto& [key, value] : fields) FUZZ_CHECK(keys.contains(key), "key %s", key.c_str());
    if (payload.size() != 15 && payload.size() != 63 && payload.size() != 65)
        FUZZ_CHECK(fields.empty() && !clocks, "fields from a payload of %zu bytes", payload.size());
    // Either key alone enters this check, yet at() needs both, so the two clock fields must come
    // together. A long65 payload may give clocks but no clock fields here.
    if (fields.contains("clock") || fields.contains("shotclock")) {
        FUZZ_CHECK(clocks && clocks->at("record_kind") != "long65" && fields.at("clock") == clocks->at("clock") &&
                       fields.at("shotclock") == clocks->at("shotclock"),
                   "clock fields without the same clocks result");
    }
    for (const char* score : {"dark_score", "light_score"})
        if (fields.contains(score)) FUZZ_CHECK(number(fields.at(score)), "%s '%s'", score, fields.at(score).c_str());
    // This must hold before the block below, which reads both keys once it has seen phase.
    FUZZ_CHECK(fields.contains("period") == fields.contains("phase"), "period without phase or phase without period");
    if (fields.contains("phase")) {
        const std::string& phase = fields.at("phase");
        const std::string& period = fields.at("period");
        // Only the phase "period" carries a number, 1 to 4; at halftime or in a break the period
        // key is still present but its text is empty.
        FUZZ_CHECK(phase == "period" ? period.size() == 1 && period[0] >= '1' && period[0] <= '4'
                                     : (phase == "halftime" || phase == "break") && period.empty(),
                   "phase '%s' with period '%s'", phase.c_str(), period.c_str());
    }
    return 0;
}
