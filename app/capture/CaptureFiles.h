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

    // The normalised path, or fails when it is unusable or any of the three files exists.
    static std::string validate(const std::string& path);

    // Validates, creates the directory and the three files, and writes the PCAP
    // header. On failure nothing is created when validation failed; otherwise the
    // files created so far stay on disk and their descriptors are closed.
    explicit CaptureFiles(const std::string& path);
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
    std::string path_;
    int pcap_ = -1;
    int raw_ = -1;
    int notes_ = -1;
};

} // namespace tg
