#pragma once

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/SerialRecord.h"

#include <cstdint>
#include <string>

namespace tg {

// The three files of one live capture: the PCAP file at `path`, the raw byte
// sidecar path + ".serial.bin" and the record sidecar path + ".records.jsonl".
// Every file is created exclusively and never replaces anything; the descriptors
// belong to this object and are closed by `close` or on destruction.
class CaptureFiles {
public:
    static constexpr const char* rawSuffix = ".serial.bin";
    static constexpr const char* notesSuffix = ".records.jsonl";
    static constexpr int maxNumber = 9999;

    // What a name that is already taken means.
    enum class Naming {
        exact,    // the capture fails
        nextFree, // the first free numbered name is used instead: name-2.pcap, name-3.pcap, …
    };

    // The normalised path, or fails when it is unusable or any of the three files exists.
    static std::string validate(const std::string& path);
    // `path` with "-number" before its extension: /a/game.pcap, 3 → /a/game-3.pcap.
    static std::string numbered(const std::string& path, int number);

    // Validates, creates the directory and the three files, and writes the PCAP
    // header. On failure nothing is created when validation failed; otherwise the
    // files created so far stay on disk and their descriptors are closed.
    // With `nextFree` a name whose PCAP file or sidecar exists, or appears while the
    // files are being created, is passed over for the next number; `path()` tells
    // the name used. Nothing that exists is ever opened for writing.
    explicit CaptureFiles(const std::string& path, Naming naming = Naming::exact);
    ~CaptureFiles();

    CaptureFiles(CaptureFiles&& other) noexcept;
    CaptureFiles& operator=(CaptureFiles&& other) noexcept;
    CaptureFiles(const CaptureFiles&) = delete;
    CaptureFiles& operator=(const CaptureFiles&) = delete;

    const std::string& path() const { return path_; }
    int pcap() const { return pcap_; }
    int raw() const { return raw_; }
    int notes() const { return notes_; }

    void appendRaw(cts::ByteView bytes);
    // The record's JSON line and, for a radio record, its PCAP packet record.
    void append(const cts::SerialRecord& record, std::int64_t hostUS, std::int64_t epochUS, int resets);

    // Flushes each open file to stable storage and closes it; harmless when repeated.
    void close() noexcept;

private:
    // Creates the three files at path_; false when `yield` and another program took
    // one of the names first, after removing what this call created.
    bool create(bool yield);

    std::string path_;
    int pcap_ = -1;
    int raw_ = -1;
    int notes_ = -1;
};

} // namespace tg
