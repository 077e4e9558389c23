/*
 * Packs one record into the receiver's serial format, and builds the tail that an identity record
 * carries.
 */
#include "tools/linkfob-sim/LinkfobFrame.h"

namespace tg::sim {

cts::Bytes LinkfobFrame::encoded() const {
    cts::Bytes frame{0xA5, 0x5B};
    // 22 is the size of the fixed fields from the version to the scanning flag, so a 7-byte tail
    // gives 29. A tail above 65513 bytes would overflow the two length bytes.
    cts::little(frame, 22 + tail.size(), 2);
    frame.push_back(2); // payload version
    frame.push_back(kind);
    cts::little(frame, static_cast<std::uint64_t>(deviceUS), 8);
    cts::little(frame, received, 4);
    cts::little(frame, dropped, 4);
    frame.push_back(static_cast<std::uint8_t>(rssi));
    frame.push_back(static_cast<std::uint8_t>(lqi));
    frame.push_back(static_cast<std::uint8_t>(channel));
    frame.push_back(scanning ? 1 : 0);
    frame.insert(frame.end(), tail.begin(), tail.end());
    // The CRC skips the two sync bytes and is computed before its own bytes are appended.
    cts::little(frame, cts::crc32(cts::ByteView(frame).subspan(2)), 4);
    return frame;
}

cts::Bytes LinkfobFrame::identityTail(const std::array<std::uint8_t, 6>& id, std::string_view name) {
    cts::Bytes tail;
    tail.reserve(1 + id.size() + name.size());
    tail.push_back(1);
    tail.insert(tail.end(), id.begin(), id.end());
    tail.insert(tail.end(), name.begin(), name.end());
    return tail;
}

} // namespace tg::sim
