#include "app/replay/NativeReplay.h"

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/PoloError.h"
#include "CTSProtocol/RadioIdentity.h"
#include "app/engine/NativeEngine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace tg {

namespace {

constexpr std::size_t sequenceOffset = 2;

// The inputs of RadioIdentity::parse: the channel and the MAC header without its
// sequence number, which the identity ignores.
struct SourceHeader {
    std::array<char, sizeof(int) + cts::RadioIdentity::headerSize - 1> bytes;

    explicit SourceHeader(const cts::CapturedPacket& packet) {
        std::memcpy(bytes.data(), &packet.channel, sizeof(int));
        char* out = bytes.data() + sizeof(int);
        std::memcpy(out, packet.mac.data(), sequenceOffset);
        std::memcpy(out + sequenceOffset, packet.mac.data() + sequenceOffset + 1,
                    cts::RadioIdentity::headerSize - sequenceOffset - 1);
    }
    bool operator==(const SourceHeader& other) const {
        return std::memcmp(bytes.data(), other.bytes.data(), bytes.size()) == 0;
    }
};

struct SourceHeaderHash {
    std::size_t operator()(const SourceHeader& header) const noexcept {
        return std::hash<std::string_view>{}({header.bytes.data(), header.bytes.size()});
    }
};

// The headers of the sources listed so far. A capture usually holds a handful of
// scoreboards, found fastest by a plain search; a hash set takes over for many.
class ListedSources {
public:
    bool contains(const SourceHeader& header) const {
        if (many_.empty()) return std::find(few_.begin(), few_.end(), header) != few_.end();
        return many_.contains(header);
    }
    void insert(const SourceHeader& header) {
        if (many_.empty() && few_.size() < fewLimit) {
            few_.push_back(header);
            return;
        }
        if (many_.empty()) many_.insert(few_.begin(), few_.end());
        many_.insert(header);
    }

private:
    static constexpr std::size_t fewLimit = 16;
    std::vector<SourceHeader> few_;
    std::unordered_set<SourceHeader, SourceHeaderHash> many_;
};

} // namespace

NativeReplay::NativeReplay(const std::string& path) {
    cts::PCAPCapture capture(path);
    packets_ = std::move(capture.packets);
    frames_ = std::move(capture.frames);
    warning_ = std::move(capture.warning);
    if (packets_.empty()) throw cts::PoloError("This capture contains no packets.");

    sortByTime();

    const std::int64_t first = packets_.front().epochUS;
    offsets_.reserve(packets_.size());
    for (const cts::CapturedPacket& packet : packets_)
        offsets_.push_back(static_cast<double>(packet.epochUS - first) / 1'000'000.0);

    collectIdentities();
}

void NativeReplay::sortByTime() {
    // A capture is in time order except where a receiver restart set its clock back,
    // so the ordered runs are merged rather than everything sorted again. Merging
    // neighbouring runs is stable: equal times keep their file order.
    std::vector<std::size_t> bounds = {0};
    for (std::size_t i = 1; i < packets_.size(); ++i)
        if (packets_[i].epochUS < packets_[i - 1].epochUS) bounds.push_back(i);
    bounds.push_back(packets_.size());

    const auto at = [this](std::size_t i) { return packets_.begin() + static_cast<std::ptrdiff_t>(i); };
    const auto earlier = [](const cts::CapturedPacket& a, const cts::CapturedPacket& b) {
        return a.epochUS < b.epochUS;
    };
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged;
        std::size_t j = 0;
        for (; j + 2 < bounds.size(); j += 2) {
            std::inplace_merge(at(bounds[j]), at(bounds[j + 1]), at(bounds[j + 2]), earlier);
            merged.push_back(bounds[j]);
        }
        merged.insert(merged.end(), bounds.begin() + static_cast<std::ptrdiff_t>(j), bounds.end());
        bounds = std::move(merged);
    }
}

void NativeReplay::collectIdentities() {
    std::map<std::string, cts::RadioIdentity> found;
    // A source is listed once one of its frames decodes; its further frames (and
    // those of any header already listed) cannot change the list, so they are
    // neither decoded nor parsed again.
    ListedSources listed;
    for (const cts::CapturedPacket& packet : packets_) {
        if (packet.mac.size() < cts::RadioIdentity::headerSize) continue;
        const SourceHeader header(packet);
        if (listed.contains(header)) continue;
        const cts::ByteView mac = packet.mac;
        if (cts::CTSDecoder::scoreboard(mac.subspan(cts::RadioIdentity::headerSize)).empty()) continue;
        std::optional<cts::RadioIdentity> identity = cts::RadioIdentity::parse(mac, packet.channel);
        if (!identity) continue;
        std::string key = identity->key();
        found.insert_or_assign(std::move(key), std::move(*identity));
        listed.insert(header);
    }
    identities_.reserve(found.size());
    for (auto& entry : found) identities_.push_back(std::move(entry.second));
}

double NativeReplay::clamp(double position) const {
    if (!std::isfinite(position)) throw cts::PoloError("Replay position must be finite.");
    return std::clamp(position, 0.0, duration());
}

std::size_t NativeReplay::index(double after) const {
    return static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), after) - offsets_.begin());
}

std::size_t NativeReplay::restore(NativeEngine& engine, double to, double origin) const {
    const std::size_t next = index(to);
    for (std::size_t k = 0; k < next; ++k) engine.ingest(packets_[k], offsets_[k] + origin, std::nullopt, std::nullopt);
    return next;
}

} // namespace tg
