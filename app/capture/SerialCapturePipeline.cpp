#include "app/capture/SerialCapturePipeline.h"

#include <algorithm>
#include <iterator>

namespace tg {

SerialCapturePipeline::SerialCapturePipeline(const std::string& path, double now, CaptureFiles::Naming naming)
    : files_(path, naming), started_(now) {}

std::vector<TimedSerialRecord> SerialCapturePipeline::feed(cts::ByteView bytes, std::int64_t hostUS, double now) {
    // Raw bytes first, so that the sidecar holds everything even when framing drops it.
    files_.appendRaw(bytes);
    std::vector<HostRecord> records;
    for (cts::SerialRecord& record : framer_.feed(bytes)) records.push_back({std::move(record), hostUS, now});
    return accept(std::move(records), now, false);
}

bool SerialCapturePipeline::waiting(double now, bool finish) const {
    if (finish || now - started_ >= anchorWaitSeconds || pending_.size() >= maxPending) return false;
    // The older receiver format has no device time, so there is nothing to wait for.
    return std::none_of(pending_.begin(), pending_.end(),
                        [](const HostRecord& held) { return held.record.version == 1; });
}

void SerialCapturePipeline::anchor() {
    // The smallest host-minus-device difference belongs to the status record that
    // reached the host with the least delay on the link.
    std::optional<std::int64_t> offset;
    for (const auto& [record, hostUS, arrival] : pending_) {
        if (record.kind != 2 || !record.deviceUS) continue;
        std::int64_t difference;
        if (__builtin_sub_overflow(hostUS, *record.deviceUS, &difference)) continue;
        if (!offset || difference < *offset) offset = difference;
    }
    if (offset) clock_.offset = offset;
}

std::int64_t SerialCapturePipeline::provisional(const cts::SerialRecord& record, std::int64_t hostUS) {
    if (!record.deviceUS) return hostUS;
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(hostUS, *record.deviceUS, &difference) &&
        (!provisionalOffset_ || difference < *provisionalOffset_))
        provisionalOffset_ = difference;
    std::int64_t epochUS = 0;
    if (!provisionalOffset_ || __builtin_add_overflow(*record.deviceUS, *provisionalOffset_, &epochUS)) return hostUS;
    return epochUS;
}

std::vector<TimedSerialRecord> SerialCapturePipeline::accept(std::vector<HostRecord> records, double now,
                                                             bool finish) {
    if (clock_.offset) return write(std::move(records));

    // Only the files wait for the anchor: the records go on now, with the capture time
    // as far as it is known.
    std::vector<TimedSerialRecord> early;
    early.reserve(records.size());
    for (const auto& [record, hostUS, arrival] : records)
        early.push_back(TimedSerialRecord{record, hostUS, provisional(record, hostUS), arrival});
    const std::size_t fresh = records.size();
    pending_.insert(pending_.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    if (waiting(now, finish)) return early;

    anchor();
    std::vector<HostRecord> batch = std::move(pending_);
    pending_.clear();
    std::vector<TimedSerialRecord> written = write(std::move(batch));
    // The records of this call leave with their anchored times; the earlier ones have gone on already.
    written.erase(written.begin(), written.end() - static_cast<std::ptrdiff_t>(fresh));
    return written;
}

std::vector<TimedSerialRecord> SerialCapturePipeline::write(std::vector<HostRecord> batch) {
    std::vector<TimedSerialRecord> result;
    result.reserve(batch.size());
    for (auto& [record, hostUS, arrival] : batch) {
        const auto resets = clock_.resets;
        const std::int64_t epochUS = clock_.timestamp(record, hostUS);
        // After a receiver restart its counters start over too.
        if (clock_.resets != resets) lastReceived_.reset();

        if (record.kind == 1 && record.received) {
            if (lastReceived_) {
                const auto step = static_cast<std::int32_t>(*record.received - *lastReceived_);
                if (step >= 2) sequenceGaps_ += static_cast<std::uint64_t>(step - 1);
            }
            lastReceived_ = record.received;
        }

        // A failure leaves the records before this one in the files and returns none.
        files_.append(record, hostUS, epochUS, clock_.resets);
        result.push_back(TimedSerialRecord{std::move(record), hostUS, epochUS, arrival});
    }
    return result;
}

std::vector<TimedSerialRecord> SerialCapturePipeline::flush(double now) {
    accept({}, now, true);
    return {};
}

} // namespace tg
