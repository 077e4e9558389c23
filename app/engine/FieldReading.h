#pragma once

#include <cstdint>
#include <string>

namespace tg {

// The latest decoded text of one scoreboard field, with when it was captured and
// when it reached the engine.
struct FieldReading {
    std::string value;
    std::int64_t epochUS = 0; // capture time of the carrying packet
    double updated = 0;       // ingest time on the engine clock, seconds

    bool operator==(const FieldReading&) const = default;
};

} // namespace tg
