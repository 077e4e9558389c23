/*
 * Cuts a byte stream into short and long frames and decodes them into records. Feeding joins bytes
 * held back from the last call to the new ones, scans for frames and keeps the unconsumed tail for
 * next time. The scan tests the sync pair, then the length, then the content. A rejected candidate
 * gives up just one byte, so a real frame that starts inside a false one can still be found.
 */
#include "CTSProtocol/SerialFramer.h"

#include "CTSProtocol/LinkFrames.h"

#include <algorithm>
#include <cstring>

namespace cts {

namespace {

using namespace link;

// The payload holds signal strength, link quality and channel, then the MAC frame. The first byte
// is signed: 0xC4 reads as -60.
std::optional<SerialRecord> shortRecord(ByteView payload) {
    const int channel = payload[2];
    if (!validChannel(channel)) return std::nullopt;
    SerialRecord record;
    record.version = 1;
    record.kind = 1;
    record.rssi = static_cast<std::int8_t>(payload[0]);
    record.lqi = payload[1];
    record.channel = channel;
    record.mac.assign(payload.begin() + 3, payload.end());
    return record;
}

// The kind decides what may follow the header: something, nothing, or an identity that parses. A
// false result makes the scan count the frame as bad.
bool tailFitsKind(int kind, ByteView tail) {
    switch (kind) {
    case 1: return !tail.empty();
    case 2: return tail.empty();
    case 3: return ReceiverIdentity::parse(tail).has_value();
    default: return false;
    }
}

std::optional<SerialRecord> longRecord(ByteView frame) {
    if (!crcMatches(frame)) return std::nullopt;
    const ByteView payload = longPayload(frame);
    if (!validLongHeader(payload)) return std::nullopt;
    const int kind = payload[kindOffset];
    const ByteView tail = payload.subspan(longHeaderSize);
    if (!tailFitsKind(kind, tail)) return std::nullopt;
    // A value with its top bit set turns negative in the signed type and is refused, so a record's
    // device time is never below zero.
    const auto deviceUS = static_cast<std::int64_t>(le(payload, 2, 8));
    if (deviceUS < 0) return std::nullopt;

    SerialRecord record;
    record.version = 2;
    record.kind = kind;
    record.deviceUS = deviceUS;
    record.received = static_cast<std::uint32_t>(le(payload, 10, 4));
    record.dropped = static_cast<std::uint32_t>(le(payload, 14, 4));
    record.rssi = static_cast<std::int8_t>(payload[18]);
    record.lqi = payload[19];
    record.channel = payload[channelOffset];
    record.scanning = payload[scanningOffset] == 1;
    record.mac.assign(tail.begin(), tail.end());
    return record;
}

} // namespace

std::vector<SerialRecord> SerialFramer::feed(ByteView bytes) {
    std::vector<SerialRecord> records;
    if (!buffer_.empty()) {
        // Join the pending frame start with only as many new bytes as a whole frame
        // needs: the scan then always ends beyond the old bytes, and the rest of the
        // input is read in place, so the buffer never grows with the piece size.
        const std::size_t pending = buffer_.size();
        const std::size_t head = std::min(bytes.size(), maxFrameSize);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
        const std::size_t used = scan(buffer_, records);
        if (head == bytes.size()) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
            return records;
        }
        // The first scan consumed all the old bytes, so this difference is the number of new bytes
        // already used: with 10 pending and 50 used, reading goes on at input byte 40.
        bytes = bytes.subspan(used - pending);
        buffer_.clear();
    }
    const std::size_t used = scan(bytes, records);
    buffer_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
    return records;
}

std::size_t SerialFramer::scan(ByteView data, std::vector<SerialRecord>& records) {
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (n - i >= 3) {
        if (data[i] != sync || (data[i + 1] != shortForm && data[i + 1] != longForm)) {
            // Skip straight to the next possible sync byte.
            const auto* next = static_cast<const std::uint8_t*>(std::memchr(data.data() + i + 1, sync, n - i - 1));
            const std::size_t to = next ? static_cast<std::size_t>(next - data.data()) : n;
            // With at least three bytes left, the skip is at least 1, so the loop moves on. For 10
            // bytes without a sync byte, 8 are skipped and 2 are kept.
            const std::size_t skip = std::min(to, n - 2) - i; // the last two bytes wait for the next call
            discarded_ += skip;
            i += skip;
            continue;
        }
        const bool isLong = data[i + 1] == longForm;
        if (isLong && n - i == 3) break; // the length field is incomplete
        const std::size_t length = isLong ? le(data, i + 2, 2) : data[i + 2];
        if (isLong ? !validLongLength(length) : (length < minShortLength || length > maxShortLength)) {
            // Only the candidate is counted; the byte stepped over is not added to discarded_.
            ++bad_;
            ++i;
            continue;
        }
        const std::size_t total = length + (isLong ? longOverhead : shortOverhead);
        // The index stays on the frame's first byte, so feed keeps the whole start until the rest
        // arrives.
        if (n - i < total) break;
        const ByteView frame = data.subspan(i, total);
        auto record = isLong ? longRecord(frame) : shortRecord(frame.subspan(shortOverhead));
        if (!record) {
            ++bad_;
            ++i;
            continue;
        }
        records.push_back(std::move(*record));
        i += total;
    }
    return i;
}

} // namespace cts
