#include "CTSProtocol/PCAPCapture.h"

#include "CTSProtocol/PoloError.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cts {

namespace {

constexpr std::size_t fileHeaderSize = 24;
constexpr std::size_t recordHeaderSize = 16;
constexpr std::size_t tapHeaderSize = 36;
constexpr std::uint64_t maximumSnapshot = 65535;
constexpr std::int64_t microsPerSecond = 1'000'000;

// Fixed-width little-endian reads for the hot loop: one load where the host is
// little-endian, le() elsewhere.
template <typename T>
T leFixed(ByteView bytes, std::size_t offset) {
    if constexpr (std::endian::native == std::endian::little) {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    } else {
        return static_cast<T>(le(bytes, offset, sizeof(T)));
    }
}

inline std::uint16_t le16(ByteView bytes, std::size_t offset) { return leFixed<std::uint16_t>(bytes, offset); }
inline std::uint32_t le32(ByteView bytes, std::size_t offset) { return leFixed<std::uint32_t>(bytes, offset); }
inline std::uint64_t le64(ByteView bytes, std::size_t offset) { return leFixed<std::uint64_t>(bytes, offset); }

PoloError fileError(const std::string& path) { return PoloError(path + ": " + std::strerror(errno)); }

// Large packet lists fault in 2 MB pages instead of thousands of 4 KB ones, where the
// system offers transparent huge pages on request.
void adviseHugePages([[maybe_unused]] const void* start, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The TAP header our writer makes (FCS absent, RSSI, channel on page 0, LQI), recognised
// by its fixed bytes; padding and the RSSI, channel and LQI values are masked out. A
// match is exactly what parseTap accepts with the same channel, so it may take its place.
bool writerTap(ByteView packet, int& channel) {
    if (packet.size() < tapHeaderSize) return false;
    const std::uint64_t channelTLV = le64(packet, 20);
    if (le64(packet, 0) != 0x0001'0000'0024'0000 || (le64(packet, 8) & 0xFFFF'FFFF'0000'00FF) != 0x0004'0001'0000'0000 ||
        (channelTLV & 0x00FF'0000'FFFF'FFFF) != 0x0000'0000'0003'0003 || (le64(packet, 28) & 0xFFFF'FFFF) != 0x0001'000A)
        return false;
    channel = static_cast<int>((channelTLV >> 32) & 0xFFFF);
    return true;
}

// Checks one packet's TAP header; returns its length (where the MAC frame starts) and
// sets `channel` from the last page-0 channel TLV, or to -1 when there is none.
std::size_t parseTap(ByteView packet, int& channel) {
    if (packet.size() < 4) throw PoloError("Short TAP header.");
    const std::size_t length = le16(packet, 2);
    if (packet[0] != 0 || packet[1] != 0 || length < 4 || length % 4 != 0 || length > packet.size())
        throw PoloError("Invalid TAP header.");

    channel = -1;
    for (std::size_t offset = 4; offset < length;) {
        if (length - offset < 4) throw PoloError("Short TAP TLV.");
        const auto type = le16(packet, offset);
        const auto valueLength = le16(packet, offset + 2);
        const std::size_t padded = (valueLength + 3) & ~std::size_t{3};
        if (padded > length - offset - 4) throw PoloError("TAP TLV exceeds header.");
        if (type == 3 && valueLength == 3) {
            if (packet[offset + 6] == 0) channel = le16(packet, offset + 4);
        } else if (type == 0 && (valueLength != 1 || packet[offset + 4] != 0)) {
            throw PoloError("Profile requires absent FCS in TAP.");
        }
        offset += 4 + padded;
    }
    return length;
}

// The snapshot length of a valid file header; the profile refusal otherwise.
std::uint64_t checkedSnapshot(ByteView data) {
    if (data.size() < fileHeaderSize || le32(data, 0) != 0xA1B2C3D4 || le16(data, 4) != 2 || le16(data, 6) != 4 ||
        le32(data, 20) != 283)
        throw PoloError("Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP.");
    const std::uint64_t snapshot = le32(data, 16);
    if (snapshot < 1 || snapshot > maximumSnapshot)
        throw PoloError("Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP.");
    return snapshot;
}

// Walks the records after the file header, from one buffer or from a file piece by
// piece. Memory for the packets and their frames is taken only once a first record has
// proved valid, so a large file that is not a capture fails with the format's message,
// not for memory.
class RecordReader {
public:
    RecordReader(PCAPCapture& capture, std::uint64_t snapshot, std::uint64_t recordBytes)
        : capture_(capture), snapshot_(snapshot), recordBytes_(recordBytes),
          // Room for as many packets as records of our writer's smallest size (a one-byte
          // frame) fit: one allocation for the captures we make, and untouched capacity
          // costs no memory. Capped so that the guess never asks for absurd address space.
          expected_(std::min<std::uint64_t>(recordBytes / (recordHeaderSize + tapHeaderSize + 1), maximumReserve)) {}

    // Reads every complete record at the start of `data`; returns the bytes they took.
    // A record header is judged as soon as it is all there, before its data is.
    std::size_t complete(ByteView data) {
        std::size_t offset = 0;
        while (data.size() - offset >= recordHeaderSize) {
            const std::uint64_t seconds = le32(data, offset);
            const std::uint64_t micros = le32(data, offset + 4);
            const std::uint64_t length = le32(data, offset + 8);
            if (micros >= microsPerSecond || length > snapshot_ || length != le32(data, offset + 12))
                throw PoloError("Invalid/truncated PCAP record.");
            if (length > data.size() - offset - recordHeaderSize) break;
            const ByteView packet = data.subspan(offset + recordHeaderSize, length);
            int channel;
            const std::size_t tapLength = writerTap(packet, channel) ? tapHeaderSize : parseTap(packet, channel);
            if (channel >= 0) {
                if (!frames_) reserve();
                capture_.packets.push_back(CapturedPacket{static_cast<std::int64_t>(seconds * microsPerSecond + micros),
                                                          channel, frames_->add(packet.subspan(tapLength))});
            }
            offset += recordHeaderSize + length;
        }
        return offset;
    }

    // The end of the data came `left` bytes into a record.
    void finish(std::size_t left) {
        if (left == 0) return;
        capture_.warning =
            left < recordHeaderSize ? "Ignoring incomplete trailing PCAP header." : "Ignoring incomplete trailing PCAP packet.";
    }

private:
    static constexpr std::uint64_t maximumReserve = std::uint64_t{1} << 24;

    void reserve() {
        capture_.packets.reserve(static_cast<std::size_t>(expected_));
        adviseHugePages(capture_.packets.data(), capture_.packets.capacity() * sizeof(CapturedPacket));
        // Every frame is part of a record, so the records' bytes bound the frames'.
        auto frames = std::make_shared<FrameStore>(recordBytes_);
        frames_ = frames.get();
        capture_.frames = std::move(frames);
    }

    PCAPCapture& capture_;
    std::uint64_t snapshot_;
    std::uint64_t recordBytes_;
    std::uint64_t expected_;
    FrameStore* frames_ = nullptr; // owned by the capture once the first packet is read
};

// Reads up to `size` bytes into `buffer`, short only at the end of the file.
std::size_t readSome(int fd, std::uint8_t* buffer, std::size_t size, const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t result = ::read(fd, buffer + done, size - done);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) throw fileError(path);
        if (result == 0) break;
        done += static_cast<std::size_t>(result);
    }
    return done;
}

} // namespace

PCAPCapture::PCAPCapture(ByteView data) {
    const std::uint64_t snapshot = checkedSnapshot(data);
    RecordReader reader(*this, snapshot, data.size() - fileHeaderSize);
    const ByteView records = data.subspan(fileHeaderSize);
    reader.finish(records.size() - reader.complete(records));
}

PCAPCapture::PCAPCapture(const std::string& path) {
    // Without O_NONBLOCK a FIFO would hold the open until some writer came along.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) throw fileError(path);
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) throw fileError(path);
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        throw fileError(path);
    }
    // A pipe never ends until its writer says so, and a device like /dev/zero never ends.
    if (!S_ISREG(status.st_mode)) throw PoloError("Cannot read " + path + ": it is not a regular file.");

    // Read piece by piece rather than mapped: a mapped file that another process (or a
    // removed disk) shortens kills the reader with SIGBUS, where read() just ends early.
    const auto size = static_cast<std::uint64_t>(status.st_size);
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto shrank = [&] { return PoloError("The capture " + path + " became shorter while it was read."); };

    try {
        std::uint8_t header[fileHeaderSize];
        const auto headerWanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, fileHeaderSize));
        const std::size_t headerBytes = readSome(file.fd, header, headerWanted, path);
        if (headerBytes < headerWanted) throw shrank();
        RecordReader reader(*this, checkedSnapshot(ByteView(header, headerBytes)), size - fileHeaderSize);

        // Big enough for the largest record and then some, small enough to stay in cache.
        constexpr std::size_t chunk = std::size_t{1} << 18;
        static_assert(chunk >= 2 * (recordHeaderSize + maximumSnapshot));
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
        std::uint64_t left = size - fileHeaderSize;
        std::size_t held = 0;
        while (left > 0) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk - held, left));
            const std::size_t got = readSome(file.fd, buffer.get() + held, wanted, path);
            if (got < wanted) throw shrank();
            left -= got;
            held += got;
            const std::size_t used = reader.complete(ByteView(buffer.get(), held));
            std::memmove(buffer.get(), buffer.get() + used, held - used);
            held -= used;
        }
        reader.finish(held);
    } catch (const PoloError&) {
        // A read that races a truncation may see the cut page already zeroed, which reads
        // as a damaged record: name the cause, not what the zeros look like.
        struct stat now {};
        if (::fstat(file.fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) < size) throw shrank();
        throw;
    }
}

std::vector<CapturePacket> owned(const std::vector<CapturedPacket>& packets) {
    std::vector<CapturePacket> copies;
    copies.reserve(packets.size());
    for (const CapturedPacket& packet : packets) copies.push_back(packet.owned());
    return copies;
}

Bytes PCAPCapture::encoded(const CapturedPacket& packet, int rssi, int lqi) {
    if (packet.epochUS < 0 || packet.epochUS >= std::int64_t{4294967296} * microsPerSecond)
        throw PoloError("Packet timestamp is outside classic PCAP's supported range.");
    // A longer record would make the reader refuse the whole file.
    if (packet.mac.size() > maximumSnapshot - tapHeaderSize)
        throw PoloError("Packet is larger than a PCAP record can hold.");
    const std::uint64_t length = tapHeaderSize + packet.mac.size();

    Bytes record;
    record.reserve(recordHeaderSize + length);
    little(record, static_cast<std::uint64_t>(packet.epochUS / microsPerSecond), 4);
    little(record, static_cast<std::uint64_t>(packet.epochUS % microsPerSecond), 4);
    little(record, length, 4);
    little(record, length, 4);

    little(record, 0, 2);             // version, reserved
    little(record, tapHeaderSize, 2); // header length
    little(record, 0, 2);             // FCS type: none follows the frame
    little(record, 1, 2);
    little(record, 0, 4);
    little(record, 1, 2); // RSSI in dBm
    little(record, 4, 2);
    little(record, std::bit_cast<std::uint32_t>(static_cast<float>(rssi)), 4);
    little(record, 3, 2); // channel assignment, page 0
    little(record, 3, 2);
    little(record, static_cast<std::uint64_t>(packet.channel), 2);
    little(record, 0, 2);
    little(record, 10, 2); // LQI
    little(record, 1, 2);
    little(record, static_cast<std::uint64_t>(lqi), 4);

    record.insert(record.end(), packet.mac.begin(), packet.mac.end());
    return record;
}

} // namespace cts
