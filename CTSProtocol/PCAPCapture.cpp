#include "CTSProtocol/PCAPCapture.h"

#include "CTSProtocol/PoloError.h"

#include <bit>
#include <cerrno>
#include <cstring>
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
    ~Descriptor() { ::close(fd); }
};

struct Mapping {
    void* address;
    std::size_t size;
    ~Mapping() { ::munmap(address, size); }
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

} // namespace

PCAPCapture::PCAPCapture(ByteView data) {
    if (data.size() < fileHeaderSize || le32(data, 0) != 0xA1B2C3D4 || le16(data, 4) != 2 || le16(data, 6) != 4 ||
        le32(data, 20) != 283)
        throw PoloError("Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP.");
    const std::uint64_t snapshot = le32(data, 16);
    if (snapshot < 1 || snapshot > maximumSnapshot)
        throw PoloError("Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP.");

    // Room for as many packets as records of our writer's smallest size (a one-byte frame)
    // fit: one allocation for the captures we make, and untouched capacity costs no memory.
    packets.reserve((data.size() - fileHeaderSize) / (recordHeaderSize + tapHeaderSize + 1));
    adviseHugePages(packets.data(), packets.capacity() * sizeof(CapturePacket));

    std::size_t offset = fileHeaderSize;
    while (offset < data.size()) {
        const std::size_t left = data.size() - offset;
        if (left < recordHeaderSize) {
            warning = "Ignoring incomplete trailing PCAP header.";
            break;
        }
        const std::uint64_t seconds = le32(data, offset);
        const std::uint64_t micros = le32(data, offset + 4);
        const std::uint64_t length = le32(data, offset + 8);
        if (micros >= microsPerSecond || length > snapshot || length != le32(data, offset + 12))
            throw PoloError("Invalid/truncated PCAP record.");
        if (length > left - recordHeaderSize) {
            warning = "Ignoring incomplete trailing PCAP packet.";
            break;
        }
        const ByteView packet = data.subspan(offset + recordHeaderSize, length);
        int channel;
        const std::size_t tapLength = writerTap(packet, channel) ? tapHeaderSize : parseTap(packet, channel);
        if (channel >= 0) {
            packets.push_back(CapturePacket{static_cast<std::int64_t>(seconds * microsPerSecond + micros), channel,
                                            Bytes(packet.begin() + static_cast<std::ptrdiff_t>(tapLength), packet.end())});
        }
        offset += recordHeaderSize + length;
    }
}

PCAPCapture::PCAPCapture(const std::string& path) {
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw fileError(path);
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) throw fileError(path);

    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (address == MAP_FAILED) throw fileError(path);
        const Mapping mapping{address, size};
        ::madvise(address, size, MADV_SEQUENTIAL);
        *this = PCAPCapture(ByteView(static_cast<const std::uint8_t*>(address), size));
        return;
    }

    // Pipes, devices and folders: read what there is (a folder fails here with its own text).
    Bytes data;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t result = ::read(file.fd, buffer, sizeof buffer);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) throw fileError(path);
        if (result == 0) break;
        data.insert(data.end(), buffer, buffer + result);
    }
    *this = PCAPCapture(ByteView(data));
}

Bytes PCAPCapture::encoded(const CapturePacket& packet, int rssi, int lqi) {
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
