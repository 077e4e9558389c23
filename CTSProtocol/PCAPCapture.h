#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/FrameStore.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cts {

struct CapturePacket;

// A radio packet as read from a capture: its MAC frame is a view into the frame store
// of the capture that read it (or into a CapturePacket, for as long as that lives).
struct CapturedPacket {
    std::int64_t epochUS = 0;
    int channel = 0;
    ByteView mac;

    CapturePacket owned() const;
};

// One radio packet of a capture: when it was heard, on which channel, and the MAC
// frame without its frame check sequence.
struct CapturePacket {
    std::int64_t epochUS = 0;
    int channel = 0;
    Bytes mac;

    bool operator==(const CapturePacket&) const = default;
    // A view of this packet, for code that reads packets of either kind.
    operator CapturedPacket() const { return {epochUS, channel, mac}; }
};

inline CapturePacket CapturedPacket::owned() const { return {epochUS, channel, Bytes(mac.begin(), mac.end())}; }

// Owning copies, for comparing what was read with what was written.
std::vector<CapturePacket> owned(const std::vector<CapturedPacket>& packets);

// Classic little-endian microsecond PCAP with link type 283 (IEEE 802.15.4 TAP).
// The reader takes exactly what the writer produces, plus harmless variations
// (other TLVs, time zone and accuracy fields, a smaller snapshot length).
struct PCAPCapture {
    std::vector<CapturedPacket> packets; // in file order
    // Holds every packet's MAC frame: whoever keeps the packets keeps this with them.
    // Null when no packet was read.
    std::shared_ptr<const FrameStore> frames;
    std::string warning; // "" when the file was read to its end

    // Reads the whole file, piece by piece. Throws PoloError with the system's text when
    // the file cannot be read, with a sentence naming it when it is not a regular file or
    // shrinks while it is read, or with the format's message when it is not valid.
    explicit PCAPCapture(const std::string& path);
    explicit PCAPCapture(ByteView data);

    static constexpr std::array<std::uint8_t, 24> header{
        0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x00, 0x04, 0x00, // signature, version 2.4
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // time zone, accuracy
        0xFF, 0xFF, 0x00, 0x00, 0x1B, 0x01, 0x00, 0x00, // snapshot length 65535, link type 283
    };

    // One packet record: record header, TAP header (FCS absent, RSSI, channel, LQI), MAC frame.
    // The caller gives a channel of 0 to 65535 and an LQI of 0 to 255.
    static Bytes encoded(const CapturedPacket& packet, int rssi, int lqi);
};

} // namespace cts
