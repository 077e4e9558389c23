#pragma once

#include "CTSProtocol/SerialRecord.h"

#include <cstdint>

namespace tg {

// A receiver record with the host time its bytes were read and its capture time.
struct TimedSerialRecord {
    cts::SerialRecord record;
    std::int64_t hostUS = 0;
    std::int64_t epochUS = 0;
    double arrival = 0; // monotonic seconds when its bytes were read; a delayed output is due from here
};

} // namespace tg
