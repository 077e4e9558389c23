#pragma once

// Cuts a fuzz input into pieces the way a serial port or Bluetooth notifications
// might deliver it: empty reads, single bytes, a few bytes, frame-sized and larger
// pieces, chosen by a generator seeded from the input itself so a saved input
// reproduces its run.

#include "CTSProtocol/Bytes.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::vector<cts::ByteView> pieces(cts::ByteView data) {
    std::uint64_t state = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    auto next = [&state] { // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    std::vector<cts::ByteView> out;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::uint64_t r = next();
        std::size_t size = 0;
        switch (r % 6) {
        case 0: size = 0; break;
        case 1: size = 1; break;
        case 2: size = 2 + (r >> 8) % 3; break;
        case 3: size = (r >> 8) % 160; break;
        case 4: size = (r >> 8) % 512; break;
        default: size = 150 + (r >> 8) % 10; break;
        }
        size = std::min(size, data.size() - at);
        out.push_back(data.subspan(at, size));
        at += size;
    }
    return out;
}

} // namespace fuzz
