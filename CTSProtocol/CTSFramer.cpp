/*
 * Buffers incoming bytes and extracts radio frames from the long records among them. feed scans
 * for a record start, then validates length, CRC and header in that order. Bytes it has passed are
 * dropped, and an unfinished record stays buffered for the next call.
 */
#include "CTSProtocol/CTSFramer.h"

#include "CTSProtocol/LinkFrames.h"

namespace cts {

using namespace link;

std::vector<CTSFramer::Frame> CTSFramer::feed(ByteView data) {
    std::vector<Frame> frames;
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    const std::size_t n = bytes_.size();
    std::size_t i = 0;
    while (n - i > 3) {
        if (bytes_[i] != sync || bytes_[i + 1] != longForm) {
            ++i;
            continue;
        }
        const std::size_t length = le(bytes_, i + 2, 2);
        if (!validLongLength(length)) {
            ++corruptRecords_;
            ++i;
            continue;
        }
        if (n - i < length + longOverhead) break;
        const ByteView frame = ByteView(bytes_).subspan(i, length + longOverhead);
        const ByteView payload = longPayload(frame);
        if (!crcMatches(frame) || !validLongHeader(payload)) {
            ++corruptRecords_;
            // Moves on by one byte, not the whole length, so a good record starting inside the
            // rejected span is still found. One damaged record can thus be counted more than once.
            ++i;
            continue;
        }
        // Status and identity records, and radio records without a frame, pass silently.
        if (length > longHeaderSize && payload[kindOffset] == 1)
            frames.push_back({payload[channelOffset], Bytes(payload.begin() + longHeaderSize, payload.end())});
        i += length + longOverhead;
    }
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(i));
    return frames;
}

} // namespace cts
