/*
 * Builds receiver bytes in memory and handles the small files that tests compare. longFrame()
 * wraps the fields of a Long in a marker, a length and a checksum; radio(), status() and
 * identity() go through it with a fixed kind, while shortFrame() makes the older format.
 * scoreboardFrame() gives a MAC frame for radio() or shortFrame() to carry. The helpers share no
 * state, so a stream is just their results appended in the wanted order.
 */
#pragma once

// Receiver byte streams and temporary folders for the capture and replay tests.

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/PoloError.h"
#include "tests/CTSProtocol/Payloads.h"
#include "tests/TestFiles.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fixtures {

// A fresh folder, removed with its contents.
struct TempDir : test_files::TempFolder {
    std::string file(const std::string& name) const { return *this / name; }
};

using test_files::errorOf;

// A file that cannot be opened reads as empty, so a test that must tell a missing file from an
// empty one has to check existence as well.
inline cts::Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes can be read back as soon as this returns.
inline void writeFile(const std::string& path, const cts::Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The two arguments must be different objects: inserting a vector's own range into itself is
// undefined.
inline void append(cts::Bytes& to, const cts::Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// Fields of a long (version 2) receiver frame.
struct Long {
    // Decides what the tail holds: a MAC frame for 1, nothing for 2, the receiver's id and name
    // for 3.
    int kind = 1;
    std::int64_t deviceUS = 0;
    std::uint32_t received = 0;
    std::uint32_t dropped = 0;
    int rssi = -40;
    int lqi = 200;
    int channel = 15;
    bool scanning = false;
    cts::Bytes tail;
};

// The payload is 22 fixed bytes and then the tail; marker, length and checksum add 8, so a status
// frame with its empty tail is 30 bytes long.
inline cts::Bytes longFrame(const Long& f) {
    cts::Bytes payload = {2, static_cast<std::uint8_t>(f.kind)};
    cts::little(payload, static_cast<std::uint64_t>(f.deviceUS), 8);
    cts::little(payload, f.received, 4);
    cts::little(payload, f.dropped, 4);
    // Negative values go out as two's complement: -40 becomes 0xD8.
    payload.push_back(static_cast<std::uint8_t>(f.rssi));
    payload.push_back(static_cast<std::uint8_t>(f.lqi));
    payload.push_back(static_cast<std::uint8_t>(f.channel));
    payload.push_back(f.scanning ? 1 : 0);
    append(payload, f.tail);

    // The checksum runs over the length field and the payload but not over the marker, so the two
    // are joined first.
    cts::Bytes covered;
    cts::little(covered, payload.size(), 2);
    append(covered, payload);
    cts::Bytes frame = {0xA5, 0x5B};
    append(frame, covered);
    cts::little(frame, cts::crc32(covered), 4);
    return frame;
}

// A short (version 1) radio frame.
inline cts::Bytes shortFrame(const cts::Bytes& mac, int channel = 15, int rssi = -50, int lqi = 180) {
    // The length byte counts rssi, lqi and channel besides the MAC frame, hence the 3, which
    // leaves room for at most 252 MAC bytes. There is no device time, counter or checksum in this
    // format.
    cts::Bytes frame = {0xA5, 0x5A, static_cast<std::uint8_t>(mac.size() + 3), static_cast<std::uint8_t>(rssi),
                        static_cast<std::uint8_t>(lqi), static_cast<std::uint8_t>(channel)};
    append(frame, mac);
    return frame;
}

// Signal values stay at the defaults of Long, -40 and 200; the write failure test of the pipeline
// expects exactly these in the PCAP packet.
inline cts::Bytes radio(std::int64_t deviceUS, std::uint32_t received, const cts::Bytes& mac, int channel = 15) {
    return longFrame({.kind = 1, .deviceUS = deviceUS, .received = received, .channel = channel, .tail = mac});
}

inline cts::Bytes status(std::int64_t deviceUS) { return longFrame({.kind = 2, .deviceUS = deviceUS, .tail = {}}); }

inline cts::Bytes identity(std::int64_t deviceUS, const std::string& name = "Kestrin-Pool1") {
    // After the leading 1 come the six id bytes, which the record sidecar shows as "021122334455".
    // The name follows without a length or terminator and runs to the end of the payload.
    cts::Bytes tail = {1, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Appended byte by byte: GCC 12 misreads a range insert here (-Warray-bounds).
    std::copy(name.begin(), name.end(), std::back_inserter(tail));
    return longFrame({.kind = 3, .deviceUS = deviceUS, .tail = tail});
}

// A decodable "short15" scoreboard frame showing `clock` and shot clock `shot`,
// from the source whose last address byte is `source`.
inline cts::Bytes scoreboardFrame(const std::string& clock, int shot, std::uint8_t source = 0x08,
                                  std::uint8_t sequence = 0) {
    // The clock must have the form "5:07": characters 0, 2 and 3 are used and the colon is
    // skipped. The shot clock must lie in 0 to 99 and keeps its leading zero, so 5 is sent as '0'
    // and '5'.
    payloads::Display display;
    display.minutesTens = ' ';
    display.minutesOnes = clock[0];
    display.secondsTens = clock[2];
    display.secondsOnes = clock[3];
    display.shotTens = static_cast<char>('0' + shot / 10);
    display.shotOnes = static_cast<char>('0' + shot % 10);
    cts::Bytes mac = payloads::macFrame(payloads::build(payloads::Kind::short15, display), sequence);
    mac[14] = source;
    return mac;
}

} // namespace fixtures
