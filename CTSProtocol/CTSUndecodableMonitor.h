#pragma once

#include "CTSProtocol/Bytes.h"

#include <optional>

namespace cts {

// Flags a source after a sustained run of frames the decoder cannot read: at least
// `minimumPackets` frames over at least `minimumDuration` seconds.
class CTSUndecodableMonitor {
public:
    static constexpr int minimumPackets = 40;
    static constexpr double minimumDuration = 10.0;

    // Whether the payload after the 15-byte header of this MAC frame decodes.
    static bool isDecodable(ByteView mac);

    // Counts one frame at the caller's steady time `now` (seconds); whether the
    // source is flagged after it.
    bool record(bool decodable, double now);
    void reset() { *this = {}; }

    int run() const { return run_; }
    std::optional<double> runStart() const { return runStart_; }
    bool isFlagged() const { return isFlagged_; }

    bool operator==(const CTSUndecodableMonitor&) const = default;

private:
    int run_ = 0;
    std::optional<double> runStart_;
    bool isFlagged_ = false;
};

} // namespace cts
