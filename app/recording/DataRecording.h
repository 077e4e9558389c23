#pragma once

#include "CTSProtocol/CTSDataRecording.h"
#include "CTSProtocol/Timestamp.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tg {

// Writes one writing session into a CTSDataRecording file: a "session" event, one
// "update" event per change of the published state, and an "end" event at `stop`.
// An existing compatible file is appended to, so sessions accumulate in one file.
//
// The json form rewrites the whole document durably for every event, so the file
// on disk is always complete; the document is kept encoded, so an event costs one
// encoding plus the write, however long the file is.
// The jsonl form appends one line per event and flushes at `stop`.
class DataRecording {
public:
    // Refuses a non-empty existing file of the wrong kind, leaving it untouched.
    DataRecording(std::string path, cts::CTSDataFormat format, std::string mode, double now);
    ~DataRecording(); // closes the file without finishing the session
    DataRecording(const DataRecording&) = delete;
    DataRecording& operator=(const DataRecording&) = delete;

    // Adds an "update" event when `state` differs from the last recorded one
    // (timestamps alone never count as a change). `now` is engine-clock seconds.
    void record(const nlohmann::json& state, const nlohmann::json& timestamps, double now);

    // Adds the "end" event and finishes the file; always closes it.
    void stop();

    static cts::CTSDataRecord update(const nlohmann::json& state, const nlohmann::json& timestamps,
                                     double elapsed, cts::TimePoint date = cts::Timestamp::now());
    // From a map with integer "channel" and "pan" and string "source"; absent otherwise.
    static std::optional<cts::CTSDataIdentity> identity(const nlohmann::json& map);

    const std::string& path() const { return path_; }
    cts::CTSDataFormat format() const { return format_; }
    const std::string& mode() const { return mode_; }
    double started() const { return started_; }
    const cts::CTSDataSession& session() const { return session_; }

private:
    void loadExisting();
    void emitStart();
    void emit(const cts::CTSDataRecord& event);
    void appendLine(const cts::CTSDataRecord& event);
    void appendToDocument(const cts::CTSDataRecord& event);
    void close() noexcept;

    std::string path_;
    cts::CTSDataFormat format_;
    std::string mode_;
    double started_;
    cts::TimePoint startDate_;
    cts::CTSDataSession session_;
    int handle_ = -1; // jsonl only, opened by the first emit
    bool pendingStart_ = true;
    std::optional<nlohmann::json> lastState_;
    double lastElapsed_ = 0;

    // json form: the document as last written, kept encoded, so that an event only
    // replaces the closing bytes with its element and the closing again.
    std::string document_;        // earlier sessions, this session's header, its events, the closing
    std::size_t headerStart_ = 0; // 0 when this is the first session of the document
    std::string header_;          // this session's header as it stands in document_
    std::size_t eventCount_ = 0;
};

} // namespace tg
