#pragma once

#include "CTSProtocol/Bytes.h"

#include <cstdint>
#include <vector>

namespace cts {

// A lighter framer for callers that only want radio frames: long frames only,
// radio records only.
class CTSFramer {
public:
    struct Frame {
        int channel = 0;
        Bytes mac;
        bool operator==(const Frame&) const = default;
    };

    // Every radio frame completed by `data`, in stream order.
    std::vector<Frame> feed(ByteView data);

    // Long frames rejected for their length, CRC or header.
    std::uint64_t corruptRecords() const { return corruptRecords_; }

    // How many bytes wait for the rest of a frame (fewer than 4, or the start of one frame).
    std::size_t buffered() const { return bytes_.size(); }

    static std::uint32_t crc(ByteView bytes) { return crc32(bytes); }

private:
    Bytes bytes_;
    std::uint64_t corruptRecords_ = 0;
};

} // namespace cts
