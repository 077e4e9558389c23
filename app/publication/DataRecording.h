#pragma once

#include "CTSProtocol/CTSDataRecording.h"
#include "CTSProtocol/Timestamp.h"
#include "app/publication/Publication.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tg {

// Writes one writing session into a CTSDataRecording file: a "session" event, one
// "update" event per change of the published state, and an "end" event at `stop`.
// An existing compatible file is appended to, so sessions accumulate in one file.
//
// The json form keeps the file on disk a complete document. A tournament day's
// document takes longer to write than publication can wait, so a writer thread of the
// recording's own does it: an event costs the caller its encoding and a hand-over, and
// each pass of the thread writes every event handed over so far, in place before the
// document's closing, and flushes it; the whole document is replaced atomically when
// the session header changes (the first event and the stop). A failed write leaves the
// last complete document and surfaces at the next `record`, `check` or `stop`.
// The jsonl form appends one line per event and flushes at `stop`.
class DataRecording final : public PublicationSink {
public:
    // Refuses a non-empty existing file of the wrong kind, leaving it untouched. A json
    // document that a crash or power loss cut off while events were being added keeps
    // every event written whole; the cut-off rest is dropped at the next write.
    DataRecording(std::string path, cts::CTSDataFormat format, std::string mode, double now);
    ~DataRecording() override; // closes the file without finishing the session (after writing what was recorded)
    DataRecording(const DataRecording&) = delete;
    DataRecording& operator=(const DataRecording&) = delete;

    // Adds an "update" event when `state` differs from the last recorded one
    // (timestamps alone never count as a change). `now` is engine-clock seconds.
    void record(const nlohmann::json& state, const nlohmann::json& timestamps, double now);

    // A publication is recorded as an update; blanked outputs record nothing (the file
    // ends its session at `stop`).
    void publish(const Publication& publication) override {
        record(publication.state, publication.timestamps, publication.at);
    }
    void blank(const std::optional<std::string>&) override {}

    // Adds the "end" event and finishes the file; always closes it. In the json form
    // the finished document is on disk when it returns.
    void stop();

    // Throws the failure of a background write of the json form, if there was one;
    // nothing is written after it.
    void check() const;
    // Waits until every event recorded so far is on disk, then does what `check` does.
    void flush();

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

    class DocumentWriter;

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

    // json form: the earlier sessions as read, encoded, until the writer takes them.
    std::string earlier_;
    bool firstSession_ = true; // no earlier session precedes this one in the document
    std::string header_;       // this session's header as last handed to the writer
    std::size_t eventCount_ = 0;
    std::unique_ptr<DocumentWriter> writer_; // started by the first event
};

} // namespace tg
