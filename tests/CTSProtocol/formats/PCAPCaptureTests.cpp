/*
 * Builds classic PCAP captures of IEEE 802.15.4 TAP packets in memory and checks that PCAPCapture
 * encodes, reads and refuses them as expected. Small byte builders nest like the format: TLVs go
 * into a TAP header, which goes with a MAC frame into a record behind a file header, so the
 * expected bytes do not depend on the encoder under test. Tests then read the bytes from a buffer,
 * from a file in a temporary folder, or both, and compare owned copies of the packets, the
 * warning, or the PoloError message caught by errorOf. Others go through tshark and Python to
 * check against foreign tools. The later tests limit address space or change a file during
 * reading, so the order of building data, setting the limit and reading matters there.
 */
#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/PoloError.h"
#include "tests/CTSProtocol/formats/TestSupport.h"
#include "tests/support/Programs.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using cts::Bytes;
using cts::CapturePacket;
using cts::PCAPCapture;

using formats_test::errorOf;
using formats_test::TempDir;

namespace {

// Replaces any previous content, which the tests that save to the same path repeatedly rely on.
// The temporary stream closes at the end of the statement, so the data is flushed before a reader
// opens the file. A failed write is not reported.
void save(const std::string& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An independent little-endian writer, field by field, for files the library did not make.
Bytes& operator<<(Bytes& bytes, const Bytes& raw) {
    // `raw` must not be `bytes` itself: inserting a vector's own range into it is undefined.
    // Returning the left operand lets calls chain in the order the fields appear in the file.
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return bytes;
}
// The casts keep the low eight bits of each shifted value, so link type 283 (0x011B) becomes 1B
// 01. Bits above the field's width are dropped silently.
Bytes u16(unsigned v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
Bytes u32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// The defaults form a header the reader accepts, so a test can spoil one field and know that this
// field caused the refusal.
Bytes fileHeader(std::uint32_t signature = 0xA1B2C3D4, unsigned minor = 4, std::uint32_t snapshot = 65535,
                 std::uint32_t link = 283) {
    Bytes b;
    b << u32(signature) << u16(2) << u16(minor) << u32(0) << u32(0) << u32(snapshot) << u32(link);
    return b;
}

// The length field counts the value alone, not the zeros that pad it to four bytes. A 3-byte value
// is stored as length 3 plus one zero, a 4-byte value gets no padding, and the outer modulo is
// what turns 4 into 0 there.
Bytes tlv(unsigned type, Bytes value) {
    Bytes b;
    b << u16(type) << u16(static_cast<unsigned>(value.size())) << value;
    b.resize(b.size() + (4 - value.size() % 4) % 4, 0);
    return b;
}

// The value is three bytes, channel and then page, so the whole TLV takes 4 + 3 + 1 = 8 bytes with
// its padding.
Bytes channelTLV(unsigned channel, std::uint8_t page = 0) {
    Bytes value = u16(channel);
    value.push_back(page);
    return tlv(3, value);
}

// The TAP length covers its own four bytes and the padded TLVs but not the MAC frame, and so tells
// the reader where the frame starts. With a channel TLV alone it is 4 + 8 = 12.
Bytes tap(const std::vector<Bytes>& tlvs, const Bytes& mac) {
    Bytes body;
    for (const auto& t : tlvs) body << t;
    Bytes b;
    b << Bytes{0, 0} << u16(static_cast<unsigned>(4 + body.size())) << body << mac;
    return b;
}

// `original` defaults to the stored size, meaning a packet captured whole. Passing another value
// describes a packet that was cut when captured, which the reader refuses.
Bytes record(std::uint32_t seconds, std::uint32_t micros, const Bytes& data, std::optional<std::uint32_t> original = {}) {
    Bytes b;
    b << u32(seconds) << u32(micros) << u32(static_cast<std::uint32_t>(data.size()))
      << u32(original.value_or(static_cast<std::uint32_t>(data.size()))) << data;
    return b;
}

// A broadcast CTS-style data frame from `source` (most significant byte first) on `pan`.
Bytes macFrame(unsigned pan, std::array<std::uint8_t, 8> source, std::uint8_t sequence, std::size_t payload = 15) {
    // Read as the little-endian value 0xC841, the frame control field means a data frame with a
    // short destination, an extended source and PAN ID compression. That is why the PAN appears
    // once, before the destination, and no source PAN follows.
    Bytes b{0x41, 0xC8, sequence};
    b << u16(pan) << Bytes{0xFF, 0xFF};
    // Addresses travel least significant byte first, so the array is walked backwards. The index
    // is signed because an unsigned one would never fall below zero and end the loop.
    for (int i = 7; i >= 0; --i) b.push_back(source[static_cast<std::size_t>(i)]);
    for (std::size_t i = 0; i < payload; ++i) b.push_back(static_cast<std::uint8_t>(0x81 + i * 7));
    return b;
}

// Holds a 20-byte TAP header (4 + 8 + 8) and a 3-byte frame, 23 bytes in all, which also fits the
// snapshot length of 40 used for the bad-record cases.
Bytes goodPacket(std::uint32_t seconds = 1, unsigned channel = 15) {
    return record(seconds, 0, tap({tlv(0, {0}), channelTLV(channel)}, {0x41, 0xC8, 0x01}));
}

// Uses the library's own header and encoder, unlike fileHeader and record. The signal values -40
// and 200 are the same for each packet and are not part of what the reader returns.
Bytes capture(const std::vector<CapturePacket>& packets) {
    Bytes file(PCAPCapture::header.begin(), PCAPCapture::header.end());
    for (const auto& p : packets) file << PCAPCapture::encoded(p, -40, 200);
    return file;
}

// The tshark test spells out these values as text, so a change here needs the same change there.
// The set covers neighbouring microseconds, the last microsecond of a second, channels 11 and 26,
// and a frame without payload.
std::vector<CapturePacket> samplePackets() {
    return {
        {1'741'975'509'250'000, 15, macFrame(0x00AB, {0x00, 0x12, 0x4b, 0x00, 0x01, 0x02, 0x03, 0x04}, 1)},
        {1'741'975'509'250'001, 11, macFrame(0x1234, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 2, 63)},
        {1'741'975'510'999'999, 26, macFrame(0xFFFE, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x00, 0x00, 0x01}, 3, 65)},
        {1'500'000, 20, macFrame(0x0000, {0, 0, 0, 0, 0, 0, 0, 0}, 255, 0)},
    };
}

} // namespace

TEST(PCAPCaptureTest, WritesTheHeaderAndRecordLayout) {
    // Spelled out byte by byte instead of calling fileHeader, so a mistake in the helpers cannot
    // hide one in the library's constant.
    const Bytes expectedHeader{0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                               0xFF, 0xFF, 0x00, 0x00, 0x1B, 0x01, 0x00, 0x00};
    EXPECT_EQ(Bytes(PCAPCapture::header.begin(), PCAPCapture::header.end()), expectedHeader);

    Bytes mac(20);
    for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = static_cast<std::uint8_t>(i + 1);
    // The timestamp 1'500'000 splits into 1 second and 500000 microseconds. The signal value -40
    // is stored as a little-endian 32-bit float, 0xC2200000, hence the bytes 00 00 20 C2.
    Bytes expected = record(1, 500000, tap({tlv(0, {0}), tlv(1, {0x00, 0x00, 0x20, 0xC2}), channelTLV(15), tlv(10, {200})}, mac));
    const Bytes written = PCAPCapture::encoded({1'500'000, 15, mac}, -40, 200);
    EXPECT_EQ(written, expected);
    // The TAP header takes 4 + 8 + 8 + 8 + 8 = 36 bytes, and with the 20-byte frame that makes 56.
    // Stored and original length must agree.
    EXPECT_EQ(cts::le(written, 8, 4), 56u);
    EXPECT_EQ(cts::le(written, 12, 4), 56u);
}

TEST(PCAPCaptureTest, RefusesTimestampsOutsideClassicRange) {
    const std::string message = "Packet timestamp is outside classic PCAP's supported range.";
    EXPECT_EQ(errorOf([] { PCAPCapture::encoded(CapturePacket{-1, 15, {1}}, 0, 0); }), message);
    // Exactly 2^32 seconds, the first value whose seconds no longer fit the 32-bit field. One
    // microsecond less, tested next, is the last that does.
    EXPECT_EQ(errorOf([] { PCAPCapture::encoded(CapturePacket{4294967296000000, 15, {1}}, 0, 0); }), message);
    const Bytes last = PCAPCapture::encoded(CapturePacket{4294967295999999, 15, {1}}, 0, 0);
    EXPECT_EQ(cts::le(last, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(cts::le(last, 4, 4), 999999u);
    // With the 36-byte TAP header this makes 65536 bytes, one more than the snapshot length of
    // 65535 in the file header. The largest frame that fits is therefore 65499 bytes.
    EXPECT_THROW(PCAPCapture::encoded(CapturePacket{0, 15, Bytes(65500)}, 0, 0), cts::PoloError);
}

TEST(PCAPCaptureTest, ReadsBackWhatItWrote) {
    const auto packets = samplePackets();
    const Bytes file = capture(packets);
    const PCAPCapture fromBuffer(file);
    // The capture's packets refer to frame bytes held elsewhere, so they are turned into owning
    // CapturePacket values before the comparison.
    EXPECT_EQ(cts::owned(fromBuffer.packets), packets);
    EXPECT_EQ(fromBuffer.warning, "");

    TempDir dir;
    save(dir / "live.pcap", file);
    const PCAPCapture fromFile(dir / "live.pcap");
    EXPECT_EQ(cts::owned(fromFile.packets), packets);
    EXPECT_EQ(fromFile.warning, "");
}

TEST(PCAPCaptureTest, FramesFillingSeveralBlocksReadBackIntact) {
    // Frames up to the largest a record holds, about 10 MB in all: some must start a new
    // block where the last one has no room left, and earlier views must not move.
    std::vector<CapturePacket> packets;
    std::size_t total = 0;
    for (int i = 0; i < 300; ++i) {
        // Every fifth frame has the largest size a record can hold. The others vary without a
        // regular step: i = 1 gives 577 bytes and i = 104 gives 60008 % 60000 = 8.
        Bytes mac(i % 5 == 0 ? 65499 : static_cast<std::size_t>(i) * 577 % 60000);
        // The content depends on both position and frame number, so bytes taken from the wrong
        // offset or the wrong frame are likely to show.
        for (std::size_t k = 0; k < mac.size(); ++k) mac[k] = static_cast<std::uint8_t>(k * 31 + static_cast<std::size_t>(i));
        total += mac.size();
        packets.push_back({1'000'000LL * i, 11 + i % 16, std::move(mac)});
    }
    // Guards the test itself: with more than two blocks of data, no reader can hold the frames in
    // fewer than three blocks.
    ASSERT_GT(total, 2 * cts::FrameStore::blockSize);
    const Bytes file = capture(packets);
    TempDir dir;
    save(dir / "big-frames.pcap", file);
    for (const PCAPCapture& read : {PCAPCapture(file), PCAPCapture(dir / "big-frames.pcap")}) {
        EXPECT_EQ(cts::owned(read.packets), packets);
        // A capture without packets has no frame store, so this must stop the test before the next
        // line dereferences the pointer.
        ASSERT_NE(read.frames, nullptr);
        EXPECT_GE(read.frames->reserved(), total);
    }
}

TEST(PCAPCaptureTest, TheFrameStoreOfASmallCaptureIsSmall) {
    // Sized by the guess, not by the 4 MB blocks of a large capture; a frame beyond the
    // guess still fits, and what was stored before it stays where it was.
    cts::FrameStore store(100);
    const Bytes first{1, 2, 3};
    // This view is compared only after the far larger frame has been added. If the store moved its
    // bytes to grow, the view would dangle.
    const cts::ByteView kept = store.add(first);
    EXPECT_LT(store.reserved(), std::size_t{1} << 20);
    EXPECT_TRUE(store.add({}).empty());
    Bytes large(300'000);
    for (std::size_t k = 0; k < large.size(); ++k) large[k] = static_cast<std::uint8_t>(k % 251);
    const cts::ByteView big = store.add(large);
    EXPECT_EQ(Bytes(big.begin(), big.end()), large);
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), first);

    const PCAPCapture read(capture(samplePackets()));
    EXPECT_LT(read.frames->reserved(), std::size_t{1} << 20);
    // Without any packet no store is created at all, so users of `frames` must expect null.
    EXPECT_EQ(PCAPCapture(fileHeader()).frames, nullptr);
}

TEST(PCAPCaptureTest, TsharkSeesTheSameChannelPanSourceAndTime) {
    ASSERT_TRUE(test_support::installed("tshark"));
    TempDir dir;
    const std::string path = dir / "capture.pcap";
    save(path, capture(samplePackets()));

    // Name resolution is off so that addresses print as numbers. Error output is discarded,
    // because only the field lines may reach the exact comparison below.
    const std::string command = "tshark -n -r '" + path +
                                "' -T fields -E separator=, -e frame.time_epoch -e wpan-tap.ch_num -e wpan.dst_pan "
                                "-e wpan.src64 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // Reads until the end of the output before closing the pipe; pclose then waits for the command
    // and returns its status, which must be zero.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << output;

    EXPECT_EQ(output, "1741975509.250000000,15,0x00ab,00:12:4b:00:01:02:03:04\n"
                      "1741975509.250001000,11,0x1234,08:07:06:05:04:03:02:01\n"
                      "1741975510.999999000,26,0xfffe,de:ad:be:ef:00:00:00:01\n"
                      "1.500000000,20,0x0000,00:00:00:00:00:00:00:00\n");
}

TEST(PCAPCaptureTest, ReadsACaptureFromAnotherWriter) {
    ASSERT_TRUE(test_support::installed("python3"));
    TempDir dir;
    const std::string path = dir / "other.pcap";
    // Time zone and accuracy set, a small snapshot length, TLVs in another order, an
    // unknown TLV, a packet without a channel and one on channel page 1.
    const std::string script = R"(
import struct, sys
def tlv(t, v): return struct.pack('<HH', t, len(v)) + v + b'\0' * (-len(v) % 4)
def packet(sec, usec, tlvs, mac):
    body = b''.join(tlvs)
    data = struct.pack('<BBH', 0, 0, 4 + len(body)) + body + mac
    return struct.pack('<IIII', sec, usec, len(data), len(data)) + data
ch = lambda c, page=0: tlv(3, struct.pack('<HB', c, page))
out = struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, -3600, 7, 256, 283)
out += packet(10, 1, [tlv(10, b'\x7f'), ch(25), tlv(0, b'\0')], b'\x41\xc8\x01')
out += packet(11, 2, [tlv(0, b'\0'), tlv(1, struct.pack('<f', -71.0))], b'\x41\xc8\x02')
out += packet(12, 3, [ch(14, 1)], b'\x41\xc8\x03')
out += packet(13, 4, [tlv(99, b'abcde'), ch(12), tlv(3, b'\x10\x00'), ch(18)], b'')
out += packet(14, 999999, [ch(65535)], bytes(range(200)))
open(sys.argv[1], 'wb').write(out)
)";
    const std::string scriptPath = dir / "write.py";
    std::ofstream(scriptPath) << script;
    ASSERT_EQ(std::system(("python3 '" + scriptPath + "' '" + path + "'").c_str()), 0);

    Bytes big(200);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    // Only three of the five packets remain: the second names no channel and the third is on page
    // 1. In the fourth, the 2-byte type 3 TLV is ignored and the last valid channel TLV wins,
    // giving 18 instead of 12. The header's time zone of -3600 does not shift the timestamps.
    const std::vector<CapturePacket> expected{
        {10'000'001, 25, {0x41, 0xC8, 0x01}},
        {13'000'004, 18, {}},
        {14'999'999, 65535, big},
    };
    const PCAPCapture read(path);
    EXPECT_EQ(cts::owned(read.packets), expected);
    EXPECT_EQ(read.warning, "");
}

TEST(PCAPCaptureTest, RefusesFilesOutsideTheProfile) {
    const std::string profile = "Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP.";
    Bytes shortHeader = fileHeader();
    shortHeader.pop_back();
    // Only the signature is byte-swapped. The last zero restores the byte dropped from
    // shortHeader, so the length is a valid 24 and the signature alone causes the refusal.
    Bytes bigEndian{0xA1, 0xB2, 0xC3, 0xD4};
    bigEndian.insert(bigEndian.end(), shortHeader.begin() + 4, shortHeader.end());
    bigEndian.push_back(0);
    Bytes otherMajor = fileHeader();
    otherMajor[4] = 1;

    const std::vector<std::pair<std::string, Bytes>> headers{
        {"empty", {}},
        {"23 bytes", shortHeader},
        {"big-endian", bigEndian},
        {"nanosecond", fileHeader(0xA1B23C4D)},
        {"version 2.3", fileHeader(0xA1B2C3D4, 3)},
        {"version 1.4", otherMajor},
        {"link type 195", fileHeader(0xA1B2C3D4, 4, 65535, 195)},
        {"snapshot 0", fileHeader(0xA1B2C3D4, 4, 0)},
        {"snapshot 65536", fileHeader(0xA1B2C3D4, 4, 65536)},
    };
    // The same message is expected for each case, so the name is printed to tell which header
    // failed.
    for (const auto& [name, bytes] : headers) EXPECT_EQ(errorOf([&] { PCAPCapture{bytes}; }), profile) << name;

    // A file with a valid header and no records is a complete, empty capture, not an error.
    const PCAPCapture headerOnly(fileHeader());
    EXPECT_TRUE(headerOnly.packets.empty());
    EXPECT_EQ(headerOnly.warning, "");
}

TEST(PCAPCaptureTest, RefusesBadRecordsAndTapHeaders) {
    const Bytes mac{0x41, 0xC8};
    // The cases follow the reader's layers: record header, TAP header, TLV bounds, then the FCS
    // value. For example, a TAP length of 2 is below its own four bytes, 6 is not a multiple of
    // four, and 12 exceeds the 8 bytes of data present.
    const std::vector<std::pair<std::string, Bytes>> records{
        {"Invalid/truncated PCAP record.", record(1, 1000000, tap({channelTLV(15)}, mac))},
        {"Invalid/truncated PCAP record.", record(1, 0, tap({channelTLV(15)}, Bytes(30)))}, // 42 > snapshot 40
        {"Invalid/truncated PCAP record.", record(1, 0, tap({channelTLV(15)}, mac), 100)},
        {"Short TAP header.", record(1, 0, {0, 0, 4})},
        {"Short TAP header.", record(1, 0, {})},
        {"Invalid TAP header.", record(1, 0, {1, 0, 4, 0})},
        {"Invalid TAP header.", record(1, 0, {0, 1, 4, 0})},
        {"Invalid TAP header.", record(1, 0, {0, 0, 2, 0})},
        {"Invalid TAP header.", record(1, 0, {0, 0, 6, 0, 0, 0})},
        {"Invalid TAP header.", record(1, 0, {0, 0, 12, 0, 3, 0, 3, 0})},
        {"TAP TLV exceeds header.", record(1, 0, {0, 0, 8, 0, 3, 0, 3, 0, 15, 0, 0, 0})},
        {"TAP TLV exceeds header.", record(1, 0, {0, 0, 12, 0, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"Profile requires absent FCS in TAP.", record(1, 0, tap({tlv(0, {1}), channelTLV(15)}, mac))},
        {"Profile requires absent FCS in TAP.", record(1, 0, tap({tlv(0, {0, 0})}, mac))},
    };
    for (const auto& [message, bad] : records) {
        // A good packet first: an error discards everything read before it.
        Bytes file = fileHeader(0xA1B2C3D4, 4, 40);
        file << goodPacket() << bad << goodPacket();
        EXPECT_EQ(errorOf([&] { PCAPCapture{file}; }), message) << cts::hex(bad);
    }
}

TEST(PCAPCaptureTest, JudgesTheWritersTapHeaderByTheTlvRules) {
    // Bytes of an encoded record's TAP header changed: the reader must judge them by the
    // TLV rules, whatever shortcut it takes for the writer's own layout.
    struct Case {
        std::vector<std::pair<std::size_t, std::uint8_t>> changes; // TAP offset, new byte
        std::string outcome;
    };
    // Offsets in the encoder's TAP header: length at 2, FCS TLV at 4, signal TLV at 12, channel
    // TLV at 20, the last TLV at 28, and the frame at 36. Raising the length to 0x28 turns the
    // first four frame bytes into an empty TLV of type 99, which leaves 15 - 4 = 11 bytes. A
    // signal length of 0x14 spans 16 to 36, the exact end; 0x15 goes one past it.
    const std::vector<Case> cases{
        {{}, "channel 15, 15-byte frame"},
        {{{24, 0x34}, {25, 0x12}}, "channel 4660, 15-byte frame"},
        {{{16, 0xAA}, {32, 0x00}}, "channel 15, 15-byte frame"}, // RSSI and LQI values
        {{{9, 0xFF}, {27, 0xFF}, {35, 0xFF}}, "channel 15, 15-byte frame"}, // padding is not checked
        {{{2, 0x28}, {36, 99}, {37, 0}, {38, 0}, {39, 0}}, "channel 15, 11-byte frame"}, // one more TLV
        {{{26, 0x01}}, "skipped"},                                         // channel page 1
        {{{22, 0x02}}, "skipped"},                                         // channel TLV of another length
        {{{20, 0x04}}, "skipped"},                                         // another TLV type there
        {{{8, 0x01}}, "Profile requires absent FCS in TAP."},
        {{{6, 0x02}}, "Profile requires absent FCS in TAP."},
        {{{0, 0x01}}, "Invalid TAP header."},
        {{{2, 0x26}}, "Invalid TAP header."},
        {{{14, 0x14}}, "skipped"}, // an RSSI value reaching the header's end hides the channel
        {{{14, 0x15}}, "TAP TLV exceeds header."},
    };
    const Bytes mac{0x41, 0xC8, 0x07, 0xAB, 0x00, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& c : cases) {
        Bytes file(PCAPCapture::header.begin(), PCAPCapture::header.end());
        file << PCAPCapture::encoded({5'000'000, 15, mac}, -40, 200);
        // Skips the 24-byte file header and the 16-byte record header. Offsets from 36 on
        // therefore reach into the MAC frame.
        for (const auto& [offset, value] : c.changes) file[24 + 16 + offset] = value;
        std::string outcome;
        const std::string error = errorOf([&] {
            const PCAPCapture read(file);
            outcome = read.packets.empty() ? "skipped"
                                           : "channel " + std::to_string(read.packets[0].channel) + ", " +
                                                 std::to_string(read.packets[0].mac.size()) + "-byte frame";
        });
        // `outcome` stays empty when the constructor throws, so the error text takes its place.
        // The literal must match errorOf's default for the case of no error.
        EXPECT_EQ(error == "(no error)" ? outcome : error, c.outcome) << "change at " << c.changes.front().first;
    }
}

TEST(PCAPCaptureTest, KeepsPacketsBeforeAnIncompleteEnd) {
    Bytes start = fileHeader();
    start << goodPacket(1) << goodPacket(2, 16);
    const std::vector<CapturePacket> expected{{1'000'000, 15, {0x41, 0xC8, 0x01}}, {2'000'000, 16, {0x41, 0xC8, 0x01}}};
    const Bytes next = goodPacket(3);

    Bytes inHeader = start;
    // Ten of the sixteen record header bytes, so not even the record's length can be read.
    inHeader.insert(inHeader.end(), next.begin(), next.begin() + 10);
    const PCAPCapture headerCut(inHeader);
    EXPECT_EQ(cts::owned(headerCut.packets), expected);
    EXPECT_EQ(headerCut.warning, "Ignoring incomplete trailing PCAP header.");

    Bytes inData = start;
    // One byte short is enough to make the packet incomplete. It is left out whole, with a
    // warning, and not returned shortened.
    inData.insert(inData.end(), next.begin(), next.end() - 1);
    const PCAPCapture dataCut(inData);
    EXPECT_EQ(cts::owned(dataCut.packets), expected);
    EXPECT_EQ(dataCut.warning, "Ignoring incomplete trailing PCAP packet.");
}

TEST(PCAPCaptureTest, ReportsFilesThatCannotBeRead) {
    TempDir dir;
    EXPECT_EQ(errorOf([&] { PCAPCapture{dir / "missing.pcap"}; }),
              (dir / "missing.pcap") + ": " + std::strerror(ENOENT));
    // A directory is reported with the system's own error text, unlike the pipe and the devices,
    // which get the message about regular files.
    EXPECT_EQ(errorOf([&] { PCAPCapture{dir.path.string()}; }), dir.path.string() + ": " + std::strerror(EISDIR));
    save(dir / "empty.pcap", {});
    EXPECT_EQ(errorOf([&] { PCAPCapture{dir / "empty.pcap"}; }),
              "Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP.");
}

TEST(PCAPCaptureTest, RefusesWhatIsNotARegularFileAtOnce) {
    TempDir dir;
    // Opening a pipe for reading normally blocks until a writer opens it, so a reader that opens
    // first and checks later would hang here.
    const std::string pipe = dir / "pipe.pcap";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    std::filesystem::create_symlink("/dev/zero", dir.path / "zero.pcap");
    std::filesystem::create_symlink("/dev/null", dir.path / "null.pcap");
    // A reader of /dev/zero then runs out of room at once instead of exhausting the machine.
    const test_files::AddressSpaceLimit memory(std::size_t{256} << 20);
    for (const std::string& path : {pipe, dir / "zero.pcap", dir / "null.pcap"}) {
        // Runs on another thread so that a stuck reader becomes a test failure after one second.
        // The thread must still finish, since both get() and the future's destructor wait for it.
        auto reading = std::async(std::launch::async, [&] { return errorOf([&] { PCAPCapture{path}; }); });
        if (reading.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << path << " held the reader";
            // A writer that comes and goes lets a reader that waits in the pipe go on.
            if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
        }
        EXPECT_EQ(reading.get(), "Cannot read " + path + ": it is not a regular file.");
    }
}

TEST(PCAPCaptureTest, AHugeFileFailsOnItsFirstRecordBeforeTakingMemory) {
    // Zeros after the file header: the first record has an empty TAP header.
    TempDir dir;
    const std::string path = dir / "huge.pcap";
    save(path, fileHeader());
    // Extends the file to 5 GiB without writing data; the added part reads as zeros. A record
    // header of zeros declares zero bytes of data, too few for a TAP header.
    ASSERT_EQ(::truncate(path.c_str(), std::int64_t{5} << 30), 0) << std::strerror(errno);
    Bytes zeros = fileHeader();
    zeros.resize(std::size_t{64} << 20);

    // Must follow the allocation of `zeros`, as only 16 MiB more may be mapped from here on. A
    // reader that reserves memory in proportion to 5 GiB or 64 MiB fails with another exception,
    // which errorOf does not catch.
    const test_files::AddressSpaceLimit memory(std::size_t{16} << 20);
    EXPECT_EQ(errorOf([&] { PCAPCapture{path}; }), "Short TAP header.");
    EXPECT_EQ(errorOf([&] { PCAPCapture{zeros}; }), "Short TAP header.");
}

namespace {

// Either `error` is set and the rest is empty, or `error` is empty. This lets two ways of reading
// be compared field by field.
struct Outcome {
    std::string error;
    std::vector<CapturePacket> packets;
    std::string warning;
};

// The type of `source` selects the constructor: a ByteView is read as bytes, a string as a path.
template <typename Source>
Outcome outcomeOf(const Source& source) {
    try {
        PCAPCapture read(source);
        return {"", cts::owned(read.packets), std::move(read.warning)};
    } catch (const cts::PoloError& error) {
        return {error.message, {}, ""};
    }
}

// Whether this process has `path` open.
bool openHere(const std::string& path) {
    std::error_code ignored;
    // The links hold resolved names, so `path` must be absolute and free of symbolic links to
    // match. A descriptor that closes during the walk yields an empty name, which matches nothing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored))
        if (std::filesystem::read_symlink(entry.path(), ignored) == path) return true;
    return false;
}

} // namespace

TEST(PCAPCaptureTest, AFileReadsAsItsBytesDoWhereverItsRecordsFallInTheReadsPieces) {
    // Small and large frames in turn, so that records cross every boundary of the pieces
    // a file is read in; cut at and around those boundaries, and spoiled past the first.
    Bytes file(PCAPCapture::header.begin(), PCAPCapture::header.end());
    std::size_t spoilAt = 0; // the microseconds of the first record to start in the fourth piece
    for (int i = 0; i < 400; ++i) {
        // Zero means not chosen yet, which no real offset can equal because the file header comes
        // first. Three pieces of 2^18 bytes end at 786432, and the extra 4 skips the record's
        // seconds.
        if (spoilAt == 0 && file.size() > std::size_t{3} << 18) spoilAt = file.size() + 4;
        const std::size_t payload = i % 7 == 0 ? 20000 + static_cast<std::size_t>(i) * 97 : static_cast<std::size_t>(i % 50);
        file << PCAPCapture::encoded({1'000'000LL * i, 11 + i % 16, macFrame(0x1234, {8, 7, 6, 5, 4, 3, 2, 1},
                                                                               static_cast<std::uint8_t>(i), payload)},
                                     -40, 200);
    }
    // Ensures that the file reaches past the fifth boundary, at 1310720, around which the last
    // cuts are made.
    ASSERT_GT(file.size(), std::size_t{5} << 18);
    // Besides the whole file and one byte less, these cut around the file header: 0 and 23 are too
    // short, 24 is a header alone, and 30 leaves six bytes of a record header.
    std::vector<std::size_t> cuts{file.size(), file.size() - 1, 0, 23, 24, 30};
    for (std::size_t piece = 1; piece <= 5; ++piece)
        for (const int shift : {-17, -16, -1, 0, 1, 15, 16, 40})
            cuts.push_back((piece << 18) + static_cast<std::size_t>(shift));

    TempDir dir;
    const std::string path = dir / "pieces.pcap";
    std::set<std::string> warnings;
    for (const bool spoiled : {false, true}) {
        Bytes bytes = file;
        // Sets the highest byte of the little-endian field, making it at least 0x40000000, far
        // above 999999. Cuts before this record must still give the same result as the clean file.
        if (spoiled) bytes[spoilAt + 3] = 0x40; // microseconds beyond a second
        for (const std::size_t cut : cuts) {
            SCOPED_TRACE((spoiled ? "spoiled, cut at " : "cut at ") + std::to_string(cut));
            const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            save(path, prefix);
            // Reading the same prefix from memory provides the expected result, so no packet list
            // has to be worked out for each cut.
            const Outcome whole = outcomeOf(cts::ByteView(prefix));
            const Outcome read = outcomeOf(path);
            EXPECT_EQ(read.error, whole.error);
            EXPECT_EQ(read.warning, whole.warning);
            EXPECT_EQ(read.packets.size(), whole.packets.size());
            // Compared as a plain condition so that a failure does not print the frames; the sizes
            // checked above give the first hint.
            EXPECT_TRUE(read.packets == whole.packets);
            warnings.insert(whole.error + whole.warning);
        }
    }
    // The cuts reach every ending: clean, both warnings, and errors.
    EXPECT_GE(warnings.size(), 5u);
    EXPECT_TRUE(warnings.contains("Ignoring incomplete trailing PCAP header."));
    EXPECT_TRUE(warnings.contains("Ignoring incomplete trailing PCAP packet."));
}

TEST(PCAPCaptureTest, AFileCutShortWhileItIsReadIsAnErrorNotACrash) {
    // Another process (or a removed disk) shortens the file under the reader.
    Bytes file(PCAPCapture::header.begin(), PCAPCapture::header.end());
    // Each record takes 16 + 36 + 30 = 82 bytes, about 16.4 MB in all, which gives the reader
    // enough work for the cut to land in the middle.
    for (int i = 0; i < 200'000; ++i)
        file << PCAPCapture::encoded({1'000LL * i, 15, macFrame(0xAB, {1, 2, 3, 4, 5, 6, 7, 8}, 1)}, -40, 200);
    TempDir dir;
    const std::string path = dir / "shrinking.pcap";
    bool cutWhileRead = false;
    for (int attempt = 0; attempt < 20 && !cutWhileRead; ++attempt) {
        // Writes the full file again, since the previous attempt left it at 1000 bytes.
        save(path, file);
        std::atomic<bool> done = false;
        std::string error;
        std::thread reader([&] {
            error = errorOf([&] { PCAPCapture{path}; });
            done = true;
        });
        // Spins without sleeping to catch the moment the file is open. `done` ends the wait when
        // the reader finishes before it is ever seen.
        while (!done && !openHere(path)) {
        }
        ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
        // `error` belongs to the reader thread until this join, so it may be read only afterwards.
        reader.join();
        // A cut before the reader took the file's size, or after it had finished, tells nothing.
        if (error == "(no error)") continue;
        EXPECT_EQ(error, "The capture " + path + " became shorter while it was read.");
        cutWhileRead = true;
    }
    EXPECT_TRUE(cutWhileRead) << "no attempt cut the file while it was read";
}
