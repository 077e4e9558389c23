/*
 * Tests frames against CTSDecoder and tracks the current undecodable run, which a single decodable
 * frame ends.
 */
#include "CTSProtocol/CTSUndecodableMonitor.h"

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/RadioIdentity.h"

namespace cts {

bool CTSUndecodableMonitor::isDecodable(ByteView mac) {
    const ByteView payload = mac.size() > RadioIdentity::headerSize ? mac.subspan(RadioIdentity::headerSize) : ByteView{};
    return CTSDecoder::clocks(payload).has_value() || !CTSDecoder::scoreboard(payload).empty();
}

bool CTSUndecodableMonitor::record(bool decodable, double now) {
    if (decodable) {
        reset();
        return false;
    }
    // The run is timed from its first frame: at 0.25 s spacing the 40th frame is only 9.75 s in,
    // so the 41st flags.
    if (!runStart_) runStart_ = now;
    ++run_;
    // Once flagged, a source stays flagged until a decodable frame or reset.
    if (run_ >= minimumPackets && now - *runStart_ >= minimumDuration) isFlagged_ = true;
    return isFlagged_;
}

} // namespace cts
