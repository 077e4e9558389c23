#pragma once

#include "tests/app/service/ServiceHarness.h"

#include <vector>

namespace web_test {

// One scoreboard counting down a packet a second for six seconds, then silent for
// ten, then one more packet: long enough for the clock to go stale.
inline std::vector<cts::CapturePacket> countdownWithAGap() {
    constexpr std::int64_t captureStartUS = 1'700'000'000'000'000;
    std::vector<cts::CapturePacket> packets;
    for (int second : {0, 1, 2, 3, 4, 5, 16})
        packets.push_back({captureStartUS + second * 1'000'000, service_test::poolA.channel,
                           service_test::poolA.frame(
                               service_test::Board{"7:" + std::to_string(50 - second), 30 - second, '1', 2, 3})});
    return packets;
}

} // namespace web_test
