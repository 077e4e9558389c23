// cts-inspect: prints what Tallyglass reads from a PCAP capture or a raw serial
// sidecar, one compact JSON object per line, then a summary line.

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/PoloError.h"
#include "CTSProtocol/RadioIdentity.h"
#include "CTSProtocol/SerialFramer.h"

#include "TallyglassVersion.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

namespace {

const char* usage = R"(usage: cts-inspect CAPTURE.pcap
       cts-inspect --serial CAPTURE.pcap.serial.bin

Prints one JSON object per radio packet of a PCAP capture, or per record of a raw
serial sidecar, and a last line {"summary":{...}}. "-" reads standard input.
--version prints the version.
)";

// The identity key and decoded fields of a MAC frame, as the engine sees it: frames
// without a scoreboard identity are not decoded.
struct Reading {
    // Stays null for a frame without an identity, which KeyCounts and the printed line rely on.
    nlohmann::json key;
    nlohmann::json recordKind;
    nlohmann::json fields = nlohmann::json::object();
};

// Only a frame that RadioIdentity accepts has its header cut off and its payload decoded. Clocks
// and scoreboard fields are read independently, so a payload without clocks keeps a null
// recordKind but may still fill `fields`.
Reading read(cts::ByteView mac, int channel) {
    Reading reading;
    const auto identity = cts::RadioIdentity::parse(mac, channel);
    if (!identity) return reading;
    reading.key = identity->key();
    const cts::ByteView payload = mac.subspan(cts::RadioIdentity::headerSize);
    if (const auto clocks = cts::CTSDecoder::clocks(payload)) reading.recordKind = clocks->at("record_kind");
    for (const auto& [name, text] : cts::CTSDecoder::scoreboard(payload)) reading.fields[name] = text;
    return reading;
}

// Counts per identity key; frames without an identity are counted apart.
struct KeyCounts {
    std::map<std::string, std::uint64_t> keys;
    std::uint64_t unidentified = 0;

    // `key` is null or a string. Two frames with key K and one without identity give keys {"K": 2}
    // and unidentified 1.
    void add(const nlohmann::json& key) {
        if (key.is_null()) ++unidentified;
        else ++keys[key.get<std::string>()];
    }
    void into(nlohmann::json& summary) const {
        summary["keys"] = keys;
        summary["unidentified"] = unidentified;
    }
};

// A string that is not valid UTF-8 would make dump() throw; `replace` prints U+FFFD for the bad
// bytes instead. Indent -1 keeps the object on one line.
void print(const nlohmann::json& line) {
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// fread returns 0 at the end and on an error alike, so ferror tells them apart afterwards. `path`
// serves only the message, and empty input gives empty data.
cts::Bytes readAll(std::FILE* file, const std::string& path) {
    cts::Bytes data;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) data.insert(data.end(), chunk, chunk + n);
    if (std::ferror(file)) throw cts::PoloError("Cannot read " + path + ": " + std::strerror(errno));
    return data;
}

void inspectPCAP(const std::string& path) {
    const cts::PCAPCapture capture = path == "-" ? cts::PCAPCapture(readAll(stdin, "standard input"))
                                                 : cts::PCAPCapture(path);
    KeyCounts counts;
    for (const cts::CapturedPacket& packet : capture.packets) {
        Reading reading = read(packet.mac, packet.channel);
        counts.add(reading.key);
        print({{"epoch_us", packet.epochUS},
               {"channel", packet.channel},
               {"key", reading.key},
               {"record_kind", reading.recordKind},
               {"fields", reading.fields}});
    }
    nlohmann::json summary = {{"packets", capture.packets.size()}};
    counts.into(summary);
    if (!capture.warning.empty()) summary["warning"] = capture.warning;
    print({{"summary", summary}});
}

// Streams the file through the framer, so a sidecar of any size (or a live pipe)
// is printed as it is read.
void inspectSerial(const std::string& path) {
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) throw cts::PoloError("Cannot open " + path + ": " + std::strerror(errno));
    // Kept across chunks, since a record may begin in one and end in the next.
    cts::SerialFramer framer;
    KeyCounts counts;
    std::map<std::string, std::uint64_t> kinds;
    std::uint64_t records = 0;
    std::uint8_t chunk[4096];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (n == 0) break;
        for (const cts::SerialRecord& record : framer.feed(cts::ByteView(chunk, n))) {
            ++records;
            // Text keys make the map a JSON object, such as {"1": 5}; with integer keys it would
            // become an array of pairs.
            ++kinds[std::to_string(record.kind)];
            nlohmann::json line = record.json(0, 0, 0);
            line.erase("host_us");
            line.erase("epoch_us");
            line.erase("clock_resets");
            // Only kind 1 is read as a radio frame, so in the summary the key counts and
            // `unidentified` add up to the number of kind 1 records.
            if (record.kind == 1) {
                Reading reading = read(record.mac, record.channel);
                counts.add(reading.key);
                line["key"] = reading.key;
                line["fields"] = reading.fields;
            }
            print(line);
        }
        // Output to a pipe is normally block-buffered, so without this a reader following live
        // input would see lines late.
        if (path == "-") std::fflush(stdout);
    }
    const bool failed = std::ferror(file);
    // Saved here because fclose may change errno before the message is built.
    const int error = errno;
    if (file != stdin) std::fclose(file);
    if (failed) throw cts::PoloError("Cannot read " + path + ": " + std::strerror(error));

    // trailing_bytes is what the framer still held when the input ended.
    nlohmann::json summary = {{"records", records},
                              {"kinds", kinds},
                              {"bad", framer.bad()},
                              {"discarded", framer.discarded()},
                              {"trailing_bytes", framer.buffer().size()}};
    counts.into(summary);
    print({{"summary", summary}});
}

} // namespace

// Exit status: 0 after a complete run or for --help and --version, 1 for a failed read or write, 2
// for bad arguments.
int main(int argc, char** argv) {
    std::string path;
    bool serial = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        }
        if (argument == "--version") {
            std::cout << "cts-inspect " << tg::version << "\n";
            return 0;
        }
        // Takes the next argument as the path whatever it looks like. A final --serial, or one
        // after a path, falls through to the error below.
        if (argument == "--serial" && i + 1 < argc && path.empty()) {
            serial = true;
            path = argv[++i];
        } else if (path.empty() && !argument.empty() && (argument == "-" || argument[0] != '-')) {
            path = argument;
        } else {
            std::cerr << "cts-inspect: unexpected argument: " << argument << "\n" << usage;
            return 2;
        }
    }
    if (path.empty()) {
        std::cerr << usage;
        return 2;
    }
    try {
        if (serial) inspectSerial(path);
        else inspectPCAP(path);
    } catch (const cts::PoloError& error) {
        std::fflush(stdout);
        std::cerr << error.message << "\n";
        return 1;
    }
    // A full disk may show only when the buffer is written, so success is decided after this
    // flush.
    if (std::fflush(stdout) != 0) {
        std::cerr << "Cannot write the output: " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}
