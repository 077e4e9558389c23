#pragma once

#include "CTSProtocol/SerialRecord.h"

#include <cstdint>
#include <map>
#include <optional>

namespace cts {

// Gives records an absolute capture time: anchors the receiver's own microsecond
// clock to host time once, then follows the device clock so frames keep their true
// spacing; starts over when the device clock goes back. One per capture.
class CaptureClock {
public:
    std::optional<std::int64_t> offset; // host minus device time, fixed at anchoring
    std::map<int, std::int64_t> last;   // latest device time per record kind
    int resets = 0;                     // anchors dropped

    // The record's capture time in microseconds since 1970; host time for records
    // without a device clock.
    std::int64_t timestamp(const SerialRecord& record, std::int64_t hostUS);
};

} // namespace cts
