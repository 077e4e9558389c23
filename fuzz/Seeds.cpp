// Writes the fuzz targets' starting corpora, generated rather than kept in the
// repository: frames, payloads, recordings and settings built from the tests'
// fixtures, plus cuts of the simulator's streams and of the files in samples/.
// Usage: fuzz-seeds CORPUS_DIR SOURCE_DIR [FILE...]  (FILEs: streams, captures, recordings)

#include "CTSProtocol/CTSDataRecording.h"
#include "CTSProtocol/PCAPCapture.h"
#include "tests/CTSProtocol/Frames.h"
#include "tests/CTSProtocol/Payloads.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using cts::Bytes;

// Set by main before the first seed is written, since each path is built on it.
fs::path corpus;
int written = 0;

// Writes one input as corpus/target/name, creating the target's folder when needed. An existing
// file of that name is replaced, so names must differ within a target.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(corpus / target);
    std::ofstream(corpus / target / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++written;
}
void seed(const std::string& target, const std::string& name, const std::string& text) {
    seed(target, name, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened gives empty bytes, not an error.
Bytes slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Builds one stream that takes a framer through its main branches, then seeds both framers with it
// and with two single frames.
void receiverStreams() {
    using namespace frames;
    const Bytes mac = payloads::macFrame(payloads::build(payloads::Kind::short15));
    Long radio;
    radio.tail = mac;
    Long status;
    status.kind = 2;
    Long identity;
    identity.kind = 3;
    identity.tail = identityPayload({0x00, 0x12, 0x4b, 0x0a, 0x0b, 0x0c}, "Kestrin-Pool1");
    // Copied from radio, so only the tail, channel and scanning flag differ from it.
    Long long63 = radio;
    long63.tail = payloads::macFrame(payloads::build(payloads::Kind::long63));
    long63.channel = 20;
    long63.scanning = 1;
    // The ten zero bytes between frames are junk to skip, and the bare sync pair at the end is a
    // frame start that never completes.
    const Bytes stream = cat({longFrame(status), longFrame(identity), longFrame(radio), shortFrame(-40, 200, 15, mac),
                              Bytes(10, 0x00), longFrame(long63), {0xA5, 0x5B}});
    for (const char* target : {"serial_framer", "cts_framer"}) {
        seed(target, "fixture-stream", stream);
        // A one-byte MAC frame makes the shortest payload the short form allows, 3 + 1 = 4 bytes,
        // on the highest accepted channel, 26.
        seed(target, "fixture-short", shortFrame(-1, 0, 26, {0x01}));
        seed(target, "fixture-status", longFrame(status));
    }
}

// Writes six inputs, three kinds times two displays, each a channel byte followed by a MAC frame.
// file() uses the same form for packets from captures, so both must change together.
void decoderInputs() {
    using payloads::Kind;
    int n = 0;
    for (const Kind kind : {Kind::short15, Kind::long63, Kind::long65}) {
        payloads::Display halftime;
        halftime.period = 'H';
        halftime.darkTens = '1';
        for (const auto& display : {payloads::Display{}, halftime}) {
            // The braces make one byte of value 15; parentheses would make fifteen zero bytes.
            Bytes input{15};
            const Bytes mac = payloads::macFrame(payloads::build(kind, display));
            input.insert(input.end(), mac.begin(), mac.end());
            seed("decoder", "fixture-" + std::to_string(n++), input);
        }
    }
}

// Seeds each golden file whole, then each of its events again as a single line, so the target gets
// both forms it parses. The folder must exist, because the directory iterator throws otherwise.
void recordings(const fs::path& source) {
    const fs::path golden = source / "tests/CTSProtocol/formats/golden";
    // Counts across all files, not per file, so that lines from two documents never share a name.
    // Directory order is unspecified, so a number need not mean the same event on another machine.
    int n = 0;
    for (const auto& entry : fs::directory_iterator(golden)) {
        const Bytes document = slurp(entry.path());
        // Written before parsing, so a document the reader rejects still becomes a seed.
        seed("recording", "golden-" + entry.path().filename().string(), document);
        try {
            for (const auto& session : cts::CTSDataCoding::sessions(document))
                for (const auto& event : session.events)
                    seed("recording", "line-" + std::to_string(n++), cts::CTSDataCoding::line(event));
        } catch (const cts::PoloError&) {
            // legacy input reads, the rest are written by us; nothing to cut from a failure
        }
    }
    // The two raw literals join without a line break, which keeps this a single JSON Lines line.
    seed("recording", "legacy-line",
         std::string(R"({"schemaVersion":1,"type":"state","timestamp":"2024-06-01T18:00:00.000Z",)"
                     R"("elapsedSeconds":1.5,"rawMAC":"41c8","identity":{"channel":15,"pan":4660,"source":"a"}})"));
}

void settings() {
    const nlohmann::json paths = {{"clock", "/tmp/out/clock.txt"},           {"shotclock", "/tmp/out/shotclock.txt"},
                                  {"dark_score", "/tmp/out/dark_score.txt"}, {"light_score", "/tmp/out/light.txt"},
                                  {"period", "/tmp/out/period.txt"}};
    // A document with a value for many settings at once, including nested objects, a null inside
    // an array and an empty string, so that mutations start from deep structure.
    const nlohmann::json full = {{"paths", paths},
                                 {"stale_seconds", 4.5},
                                 {"video_sync_delay_ms", 250},
                                 {"policy", "hold"},
                                 {"text_enabled", true},
                                 {"json_enabled", true},
                                 {"json_format", "jsonl"},
                                 {"json_path", "/tmp/out/kestrin.jsonl"},
                                 {"home_team", "dark"},
                                 {"selected", "15|1234|00:11:22:33:44:55:66:77"},
                                 {"receiver_names", {{"00124b0a0b0c", "Kestrin-Pool1"}}},
                                 {"transport", "usb"},
                                 {"port", "/dev/ttyACM0"},
                                 {"capture_path", ""},
                                 {"custom", {1, "a/b", nullptr}}};
    seed("settings", "full", full.dump());
    seed("settings", "empty", std::string("{}"));
    // Each value has a different JSON type from the one in the full document: text for a number, a
    // number for a flag, an array for an object and a number for text.
    seed("settings", "wrong-types", std::string(R"({"stale_seconds":"5","text_enabled":1,"paths":[],"selected":12})"));
}

// Seeds from one file: a capture's first packets (and their frames for the decoder),
// a recording's first 8000 bytes, or a byte stream in pieces of 6000.
void file(const fs::path& path) {
    Bytes bytes = slurp(path);
    const std::string name = path.filename().string();
    // These four bytes open a little-endian pcap file with microsecond timestamps, and 24 bytes is
    // the size of its global header. The size test runs first, so taking the first four bytes
    // stays in range. Content decides before the name does, so a capture is recognised whatever
    // its extension.
    const bool capture = bytes.size() >= 24 && Bytes(bytes.begin(), bytes.begin() + 4) == Bytes{0xD4, 0xC3, 0xB2, 0xA1};
    if (capture) {
        try {
            const cts::PCAPCapture read{cts::ByteView(bytes)};
            // Starts a new capture with the shared header; only whole records are appended below,
            // so the seed never ends in the middle of one.
            Bytes head(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end());
            int n = 0;
            // Two limits apply: the first 40 packets become decoder seeds, while records go on
            // filling head until the next would take it past 12000 bytes. The decoder seed is
            // written before that size test, so the packet that ends the loop may still have one.
            for (const auto& packet : read.packets) {
                if (n < 40) {
                    Bytes input{static_cast<std::uint8_t>(packet.channel)};
                    input.insert(input.end(), packet.mac.begin(), packet.mac.end());
                    seed("decoder", name + "-" + std::to_string(n), input);
                }
                // The signal values are fixed at -50 and 200 for every packet.
                const Bytes record = cts::PCAPCapture::encoded(packet, -50, 200);
                if (head.size() + record.size() > 12000) break;
                head.insert(head.end(), record.begin(), record.end());
                ++n;
            }
            seed("pcap_reader", name, head);
        } catch (const cts::PoloError& error) {
            // A capture that fails to read is reported and the run goes on with the next file.
            std::cerr << path << ": " << error.message << "\n";
        }
    } else if (name.ends_with(".md") || name.ends_with(".txt")) {
        return; // notes beside the samples
    } else if (name.ends_with(".json") || name.ends_with(".jsonl")) {
        // The cut can fall inside a JSON value, which gives the reader a truncated document;
        // shorter files stay whole.
        bytes.resize(std::min<std::size_t>(bytes.size(), 8000));
        seed("recording", name, bytes);
    } else {
        // At most eight pieces, so no more than the first 48000 bytes are used. A file of 13000
        // bytes gives pieces of 6000, 6000 and 1000, and a frame lying across a cut is split
        // between two seeds.
        for (std::size_t at = 0, n = 0; at < bytes.size() && n < 8; at += 6000, ++n) {
            const Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 6000)));
            seed("serial_framer", name + "-" + std::to_string(n), piece);
            seed("cts_framer", name + "-" + std::to_string(n), piece);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: fuzz-seeds CORPUS_DIR SOURCE_DIR [FILE...]\n";
        return 2;
    }
    corpus = argv[1];
    receiverStreams();
    decoderInputs();
    recordings(argv[2]);
    settings();
    for (int i = 3; i < argc; ++i) file(argv[i]);
    std::cout << written << " seeds in " << corpus << "\n";
    return 0;
}
