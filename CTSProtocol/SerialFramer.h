#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/SerialRecord.h"

#include <cstdint>
#include <vector>

namespace cts {

// Turns the receiver's byte stream, in pieces of any size, back into records.
// One framer per input stream; it never fails: malformed input is counted or
// waits for more bytes.
class SerialFramer {
public:
    // Every record completed by these bytes, in stream order.
    std::vector<SerialRecord> feed(ByteView bytes);

    // At most the start of one incomplete frame, or fewer than 3 bytes.
    const Bytes& buffer() const { return buffer_; }
    // Candidate frames rejected after a sync pair was found.
    std::uint64_t bad() const { return bad_; }
    // Bytes skipped while hunting for a sync pair.
    std::uint64_t discarded() const { return discarded_; }

    static std::uint32_t crc(ByteView bytes) { return crc32(bytes); }

private:
    std::size_t scan(ByteView data, std::vector<SerialRecord>& records);

    Bytes buffer_;
    std::uint64_t bad_ = 0;
    std::uint64_t discarded_ = 0;
};

} // namespace cts
