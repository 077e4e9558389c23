#pragma once

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/RadioIdentity.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tg {

class NativeEngine;

// A loaded capture, ready to replay: its packets in capture-time order, each
// packet's place on the replay timeline, and the scoreboard sources found in it.
// Never changes after loading.
class NativeReplay {
public:
    // Reads and parses the capture; fails with the read or reader error, or when it
    // holds no packet.
    explicit NativeReplay(const std::string& path);

    // Sorted by capture time; packets with equal times keep their file order. Their
    // frames live as long as this replay.
    const std::vector<cts::CapturedPacket>& packets() const { return packets_; }
    // Seconds from the first packet, one per packet.
    const std::vector<double>& offsets() const { return offsets_; }
    double duration() const { return offsets_.back(); }
    // The reader's warning about a damaged end of the file; "" when read cleanly.
    const std::string& warning() const { return warning_; }
    // Each source whose frames decode, once, sorted by key.
    const std::vector<cts::RadioIdentity>& identities() const { return identities_; }

    // `position` limited to the timeline; fails when it is not finite.
    double clamp(double position) const;
    // How many packets lie at or before `after`.
    std::size_t index(double after) const;
    // Feeds the engine every packet up to `to`, timed from `origin` on the engine
    // clock, and returns the index of the next packet to deliver.
    std::size_t restore(NativeEngine& engine, double to, double origin) const;

private:
    void sortByTime();
    void collectIdentities();

    std::vector<cts::CapturedPacket> packets_;
    std::shared_ptr<const cts::FrameStore> frames_; // what packets_ point into
    std::vector<double> offsets_;
    std::string warning_;
    std::vector<cts::RadioIdentity> identities_;
};

} // namespace tg
