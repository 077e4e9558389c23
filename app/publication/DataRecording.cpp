#include "app/publication/DataRecording.h"

#include "CTSProtocol/PoloError.h"
#include "CTSProtocol/Timestamp.h"
#include "app/files/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

namespace tg {

using nlohmann::json;

namespace {

// A version 4 UUID in its 36-character lower-case form.
std::string randomUUID() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t word = generator();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// The text a detail value is recorded with: integers as plain digits, doubles in their
// shortest round-trip form with at least one fraction digit (3.0, 0.5, 0.0005). Only
// magnitudes below 1e-4 or above 2^54 take an exponent (1e-05): the shortest form
// alone would pick 5e-04 for 0.0005 and 1e+06 for a million.
std::string detailText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        const double magnitude = std::fabs(number);
        const bool exponent = !std::isfinite(number) || (magnitude != 0 && (magnitude < 1e-4 || magnitude > 0x1p54));
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, number,
                                       exponent ? std::chars_format::scientific : std::chars_format::fixed)
                             .ptr;
        std::string text(buffer, end);
        if (!exponent && text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    return value.dump();
}

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string asText(const cts::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The file's content, or "" when there is none; with `firstLine` only as far as the
// first line feed. Any other failure is the read error.
std::string readExisting(const std::string& path, bool firstLine) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        throw systemError("Cannot read recording");
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const auto failure = systemError("Cannot read recording");
            ::close(fd);
            throw failure;
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
        if (firstLine && std::memchr(buffer, '\n', static_cast<std::size_t>(count))) break;
    }
    ::close(fd);
    return content;
}

cts::ByteView view(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string& closing() {
    static const std::string text = asText(cts::CTSDataCoding::documentSuffix());
    return text;
}

// How much of `line` a JSON object at its start takes, or 0 when the line does not
// start with a whole one. What follows it (a comma, the remnants of a closing that the
// object was written over) is not counted.
std::size_t wholeObject(std::string_view line) {
    if (!line.starts_with('{')) return 0;
    int depth = 0;
    bool inText = false;
    bool escaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inText) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return json::accept(line.substr(0, i + 1)) ? i + 1 : 0;
        }
    }
    return 0;
}

// The sessions of a json recording whose events were being added in place when the
// computer stopped: the file ends inside the events being added, over the remnants of
// the old closing, or with zeros where they were to go. Every event written whole is
// kept: the document is cut after the last whole event and closed again. Absent when
// that does not make a valid document, so anything else stays refused.
std::optional<std::vector<cts::CTSDataDocumentSession>> recoveredSessions(const std::string& content) {
    // Each event is one line of its own, so only a line's start can begin one. Lines
    // that do not are passed over cheaply; a full parse is tried at most twice.
    int attempts = 2;
    for (std::size_t end = content.size(); end > 0 && attempts > 0;) {
        const std::size_t newline = content.rfind('\n', end - 1);
        const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
        const std::string_view line(content.data() + start, end - start);
        std::size_t kept = wholeObject(line);
        if (kept == 0 && line.ends_with(",\"events\":[")) kept = line.size(); // no event yet
        if (kept > 0) {
            --attempts;
            const std::string document = content.substr(0, start + kept) + closing();
            try {
                return cts::CTSDataCoding::sessions(view(document));
            } catch (const std::exception&) {
            }
        }
        if (newline == std::string::npos) break;
        end = newline;
    }
    return std::nullopt;
}

} // namespace

// The json form's writer thread and its one hand-over slot, which holds what the
// recording posted since the thread last took it: the events' encoded elements and the
// session header when it changed. Each pass brings the file to the newest document, so
// events posted during a slow write go out together with the next one. The slot and
// the counters are the only shared state; the document and the file belong to the
// thread alone.
//
// Rewriting a long day's document for every pass would keep the disk busy and hold up
// the text files' renames behind its flushes, so a pass that only adds events writes
// them in place over the closing, with the closing again after them, and flushes that.
// The whole document is replaced atomically only when the header changes (at the first
// event and at the stop), so the stopped document is always written whole.
class DataRecording::DocumentWriter {
public:
    // `earlier`: the document's earlier sessions, short of the closing of their list.
    DocumentWriter(std::string path, std::string earlier)
        : path_(std::move(path)), document_(std::move(earlier)), headerStart_(document_.size()),
          thread_([this] { run(); }) {}

    // Writes what was posted, then ends the thread.
    ~DocumentWriter() {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    void post(std::optional<std::string> header, const std::string& elements) {
        {
            const std::lock_guard lock(mutex_);
            if (header) slot_.header = std::move(header);
            slot_.elements += elements;
            ++posted_;
        }
        changed_.notify_all();
    }

    void waitWritten() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return written_ == posted_; });
    }

    std::optional<std::string> failure() const {
        const std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    struct Slot {
        std::optional<std::string> header;
        std::string elements;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return written_ != posted_ || closing_; });
            if (written_ == posted_) return;
            Slot taken = std::exchange(slot_, Slot{});
            const std::uint64_t upTo = posted_;
            // After a failure nothing more is written: the file keeps its last whole document.
            const bool stopped = failure_.has_value();
            lock.unlock();
            std::optional<std::string> failure = stopped ? std::nullopt : write(taken);
            lock.lock();
            if (failure) failure_ = std::move(failure);
            written_ = upTo;
            changed_.notify_all();
        }
    }

    std::optional<std::string> write(Slot& slot) noexcept {
        try {
            if (slot.header || fd_ < 0) {
                replace(slot);
            } else {
                append(slot.elements);
            }
            return std::nullopt;
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
    }

    // The header changes at most twice (its identity, then the stop), each time in place.
    void replace(Slot& slot) {
        std::string document = document_;
        if (slot.header) document.replace(headerStart_, header_.size(), *slot.header);
        if (closed_) document.resize(document.size() - closing().size());
        document += slot.elements;
        document += closing();
        atomicFile(path_, std::string_view(document), true, true);
        document_ = std::move(document);
        if (slot.header) header_ = std::move(*slot.header);
        closed_ = true;
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC); // the next pass appends, or replaces again
    }

    void append(const std::string& elements) {
        const std::size_t at = document_.size() - closing().size();
        const std::string tail = elements + closing();
        try {
            for (std::size_t done = 0; done < tail.size();) {
                const ssize_t count = ::pwrite(fd_, tail.data() + done, tail.size() - done, static_cast<off_t>(at + done));
                if (count < 0 && errno == EINTR) continue;
                if (count < 0) throw systemError("Write failed");
                done += static_cast<std::size_t>(count);
            }
            if (::fdatasync(fd_) != 0) throw systemError("Cannot flush output");
        } catch (...) {
            // A full disk takes part of the tail: the closing goes back, so the file
            // keeps its last complete document.
            if (::pwrite(fd_, closing().data(), closing().size(), static_cast<off_t>(at)) ==
                static_cast<ssize_t>(closing().size()))
                (void)::ftruncate(fd_, static_cast<off_t>(document_.size()));
            throw;
        }
        document_.resize(at);
        document_ += tail;
    }

    const std::string path_;
    std::string document_; // earlier sessions, this session's header, its events, the closing
    const std::size_t headerStart_;
    std::string header_;  // this session's header as it stands in document_
    bool closed_ = false; // document_ ends with the closing
    int fd_ = -1;         // the file as last replaced, for appending in place

    mutable std::mutex mutex_;
    std::condition_variable changed_; // a post, a finished write, or closing
    Slot slot_;
    std::uint64_t posted_ = 0;
    std::uint64_t written_ = 0;
    bool closing_ = false;
    std::optional<std::string> failure_;
    std::thread thread_; // last: it starts once everything above exists
};

DataRecording::DataRecording(std::string path, cts::CTSDataFormat format, std::string mode, double now)
    : path_(std::move(path)), format_(format), mode_(std::move(mode)), started_(now), startDate_(cts::Timestamp::now()) {
    session_.id = randomUUID();
    session_.startedAt = cts::Timestamp::text(startDate_);
    session_.status = "recording";
    session_.mode = mode_;
    loadExisting();
}

DataRecording::~DataRecording() { close(); }

void DataRecording::loadExisting() {
    // A JSON Lines file is only checked by its first line: no need to read a long season.
    const std::string content = readExisting(path_, format_ == cts::CTSDataFormat::jsonl);
    if (content.empty()) return; // created by the first write
    const cts::PoloError unsupported("Existing file is not a supported Tallyglass " + upper(std::string(cts::rawText(format_))) +
                                     " recording. Choose another file.");
    if (format_ == cts::CTSDataFormat::jsonl) {
        const auto lineEnd = content.find('\n');
        if (lineEnd == std::string::npos) throw unsupported;
        try {
            cts::CTSDataCoding::record(view(content.substr(0, lineEnd)));
        } catch (const std::exception&) {
            throw unsupported;
        }
        return;
    }
    std::vector<cts::CTSDataDocumentSession> sessions;
    try {
        sessions = cts::CTSDataCoding::sessions(view(content));
    } catch (const std::exception&) {
        auto recovered = recoveredSessions(content);
        if (!recovered) throw unsupported;
        sessions = std::move(*recovered); // the cut-off tail goes with the next write
    }
    // Encoded once here, in the current key names, short of the session list's closing;
    // every event then only appends. With no session this one opens the document.
    if (!sessions.empty()) {
        earlier_ = asText(cts::CTSDataCoding::document(sessions));
        earlier_.resize(earlier_.size() - std::string_view("]}\n").size());
        firstSession_ = false;
    }
}

void DataRecording::record(const json& state, const json& timestamps, double now) {
    check();
    if (lastState_ && *lastState_ == state) return;
    if (!session_.identity) {
        if (const auto found = state.find("selected_identity"); found != state.end() && found->is_object())
            session_.identity = identity(*found);
    }
    emitStart();
    const double elapsed = std::max(now - started_, 0.0);
    emit(update(state, timestamps, elapsed, cts::Timestamp::now()));
    lastElapsed_ = elapsed;
    lastState_ = state;
}

void DataRecording::stop() {
    try {
        emitStart();
        const auto ended = cts::Timestamp::now();
        session_.status = "stopped";
        session_.endedAt = cts::Timestamp::text(ended);
        const cts::CTSDataRecord end("end", ended, lastElapsed_, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        emit(end);
        if (format_ == cts::CTSDataFormat::jsonl && ::fsync(handle_) != 0) throw systemError("Cannot flush recording");
        flush();
    } catch (...) {
        close();
        throw;
    }
    close();
}

cts::CTSDataRecord DataRecording::update(const json& state, const json& timestamps, double elapsed,
                                         cts::TimePoint date) {
    std::map<std::string, std::string> fields;
    if (const auto values = state.find("values"); values != state.end() && values->is_object() &&
                                                  std::ranges::all_of(*values, [](const json& v) { return v.is_string(); }))
        fields = values->get<std::map<std::string, std::string>>();
    if (const auto phase = state.find("phase"); phase != state.end() && phase->is_string() && !phase->get<std::string>().empty())
        fields["phase"] = phase->get<std::string>();

    std::optional<cts::CTSDataIdentity> source;
    if (const auto found = state.find("selected_identity"); found != state.end() && found->is_object())
        source = identity(*found);

    std::map<std::string, std::string> details;
    for (const char* key : {"mode", "stale_policy", "home_team"})
        if (const auto found = state.find(key); found != state.end() && found->is_string()) details[key] = found->get<std::string>();
    for (const char* key : {"stale_seconds", "video_sync_delay_ms"})
        if (const auto found = state.find(key); found != state.end()) details[key] = detailText(*found);
    if (const auto found = state.find("input_disconnected"); found != state.end() && found->is_boolean())
        details["input_disconnected"] = found->get<bool>() ? "true" : "false";
    if (const auto freshness = state.find("freshness"); freshness != state.end() && freshness->is_object() &&
                                                        std::ranges::all_of(*freshness, [](const json& v) { return v.is_string(); }))
        for (const auto& [key, value] : freshness->items()) details["freshness." + key] = value.get<std::string>();
    if (timestamps.is_object())
        for (const auto& [key, value] : timestamps.items())
            if (!value.is_null()) details["last_packet_epoch_us." + key] = detailText(value);

    return cts::CTSDataRecord("update", date, elapsed, source, fields, std::nullopt, details);
}

std::optional<cts::CTSDataIdentity> DataRecording::identity(const json& map) {
    if (!map.is_object()) return std::nullopt;
    const auto channel = map.find("channel");
    const auto pan = map.find("pan");
    const auto source = map.find("source");
    if (channel == map.end() || pan == map.end() || source == map.end()) return std::nullopt;
    if (!channel->is_number_integer() || !pan->is_number_integer() || !source->is_string()) return std::nullopt;
    return cts::CTSDataIdentity{channel->get<int>(), pan->get<int>(), source->get<std::string>()};
}

void DataRecording::emitStart() {
    if (!pendingStart_) return;
    pendingStart_ = false; // once per recording, even when this emit fails
    emit(cts::CTSDataRecord("session", startDate_, 0, std::nullopt, std::nullopt, std::nullopt,
                            std::map<std::string, std::string>{{"mode", mode_}, {"app", "Tallyglass"}}));
}

void DataRecording::emit(const cts::CTSDataRecord& event) {
    if (format_ == cts::CTSDataFormat::jsonl)
        appendLine(event);
    else
        appendToDocument(event);
}

void DataRecording::appendLine(const cts::CTSDataRecord& event) {
    const cts::Bytes line = cts::CTSDataCoding::line(event);
    if (handle_ < 0) {
        int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666); // the umask decides
            if (fd < 0) throw systemError("Create recording");
        }
        if (fd < 0) throw systemError("Cannot open recording");
        // New lines must start on a line of their own, whatever the file ends with.
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            const auto failure = systemError("Cannot read recording");
            ::close(fd);
            throw failure;
        }
        if (status.st_size > 0) {
            char last = 0;
            if (::pread(fd, &last, 1, status.st_size - 1) != 1 || last != '\n') {
                try {
                    writeAll(fd, view("\n"));
                } catch (...) {
                    ::close(fd);
                    throw;
                }
            }
        }
        handle_ = fd;
    }
    // A write that fails part-way (a full disk) must not leave a torn line behind:
    // the file is cut back to where the line began, so it stays valid and resumable.
    const off_t lineStart = ::lseek(handle_, 0, SEEK_END);
    try {
        writeAll(handle_, line);
    } catch (...) {
        if (lineStart >= 0) (void)::ftruncate(handle_, lineStart);
        throw;
    }
}

void DataRecording::appendToDocument(const cts::CTSDataRecord& event) {
    check();
    std::optional<std::string> changed;
    if (std::string header = asText(cts::CTSDataCoding::documentPrefix(session_, firstSession_)); header != header_) {
        header_ = header;
        changed = std::move(header);
    }
    const std::string element = asText(cts::CTSDataCoding::documentElement(event, eventCount_ == 0));
    if (!writer_) writer_ = std::make_unique<DocumentWriter>(path_, std::exchange(earlier_, {}));
    writer_->post(std::move(changed), element);
    ++eventCount_;
}

void DataRecording::check() const {
    if (!writer_) return;
    if (auto failure = writer_->failure()) throw cts::PoloError(std::move(*failure));
}

void DataRecording::flush() {
    if (writer_) writer_->waitWritten();
    check();
}

void DataRecording::close() noexcept {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
    writer_.reset(); // after it has written what it was given
}

} // namespace tg
