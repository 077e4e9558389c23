#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/CaptureClock.h"
#include "CTSProtocol/SerialFramer.h"
#include "CTSProtocol/SerialRecord.h"
#include "app/capture/CaptureFiles.h"
#include "app/capture/TimedSerialRecord.h"
#include "app/files/OutputFiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tg {

// The road of live receiver bytes: raw sidecar, framing, capture time, record
// sidecar and PCAP file. The capture files wait until the capture clock is anchored
// (at most 2 s or 2048 records) so that status records can set the anchor; the
// records themselves are handed on as soon as they are read, so nothing downstream
// waits for the anchor.
class SerialCapturePipeline {
public:
    // A record with the moment its bytes were read: wall-clock microseconds and
    // monotonic seconds. A record held back for the anchor keeps both.
    struct HostRecord {
        cts::SerialRecord record;
        std::int64_t hostUS = 0;
        double arrival = 0;
    };

    static constexpr double anchorWaitSeconds = 2.0;
    static constexpr std::size_t maxPending = 2048;

    explicit SerialCapturePipeline(const std::string& path, double now = monotonic(),
                                   CaptureFiles::Naming naming = CaptureFiles::Naming::exact);

    // The bytes of one read, stamped with the host wall-clock time of that read;
    // `now` is the monotonic time of the read, the records' arrival.
    // Returns the records framed from them, each exactly once. While the clock is not
    // anchored, a record's epochUS is the best capture time known so far (its device
    // time on the smallest host-minus-device offset seen yet, else its host time);
    // the capture files get the anchored times.
    std::vector<TimedSerialRecord> feed(cts::ByteView bytes, std::int64_t hostUS, double now);
    std::vector<TimedSerialRecord> accept(std::vector<HostRecord> records, double now, bool finish = false);
    // Writes whatever is still held back, anchoring with what there is. Returns
    // nothing: every record was handed on when it was read.
    std::vector<TimedSerialRecord> flush(double now);

    CaptureFiles& files() { return files_; }
    const CaptureFiles& files() const { return files_; }
    const cts::SerialFramer& framer() const { return framer_; }
    const cts::CaptureClock& clock() const { return clock_; }
    double started() const { return started_; }
    const std::vector<HostRecord>& pending() const { return pending_; }
    std::optional<std::uint32_t> lastReceived() const { return lastReceived_; }
    std::uint64_t sequenceGaps() const { return sequenceGaps_; }

private:
    bool waiting(double now, bool finish) const;
    void anchor();
    // Stamps, counts and writes `batch` on the anchored clock.
    std::vector<TimedSerialRecord> write(std::vector<HostRecord> batch);
    std::int64_t provisional(const cts::SerialRecord& record, std::int64_t hostUS);

    CaptureFiles files_;
    cts::SerialFramer framer_;
    cts::CaptureClock clock_;
    double started_;
    std::vector<HostRecord> pending_;
    std::optional<std::uint32_t> lastReceived_;
    std::uint64_t sequenceGaps_ = 0;
    std::optional<std::int64_t> provisionalOffset_; // smallest host minus device time while anchoring
};

} // namespace tg
