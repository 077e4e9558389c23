#pragma once

#include "app/publication/GameEvents.h"
#include "app/publication/Publication.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tg {

// One writing session's game events (see GameEvents), fed the output's publications
// after its video-sync delay so that they line up with the video. Each event gains
// "wall_time" (UTC, ISO 8601 with milliseconds) and "since_start" (seconds since Start
// Writing). With files, every event is appended at once as one JSON Lines line and as
// one CSV row (the same columns, for spreadsheets), each written straight to the file,
// so a session cut off at any moment leaves both files readable up to its last event.
class GameLog final : public PublicationSink {
public:
    using Send = std::function<void(const nlohmann::json& event)>;
    struct Clocks {
        std::function<std::int64_t()> wallUS; // microseconds since 1970
        std::function<double()> seconds;      // any clock in seconds that only moves forward
    };
    struct Paths {
        std::string jsonl;
        std::string csv;
    };

    // The CSV's columns, in order; each row holds these keys of one event.
    static const std::vector<std::string> columns;

    // Fresh file names in `directory` for a session starting at `wallUS`:
    // game-log-20261218T052042Z.jsonl and .csv, with "-2", "-3", … when taken.
    static Paths sessionPaths(const std::string& directory, std::int64_t wallUS);

    // Both files are opened (created or appended to) at the first publication, after
    // the sinks before this one took it; without paths the events stay in memory only.
    // `send` is read at each event, so it follows its owner; it must outlive this object.
    GameLog(const std::optional<Paths>& paths, Clocks clocks, const Send& send);
    ~GameLog() override;
    GameLog(const GameLog&) = delete;
    GameLog& operator=(const GameLog&) = delete;

    // Throws cts::PoloError, naming the file, when a file cannot be opened or an event
    // cannot be written; the file keeps every whole event before it.
    void publish(const Publication& publication) override;
    void blank(const std::optional<std::string>&) override { events_.cleared(); }

    // Closes the files; the events stay readable. Nothing is written after it.
    void close();

    const std::vector<nlohmann::json>& events() const { return log_; }
    std::string periodScores() const { return events_.periodScores(); }
    const std::optional<Paths>& paths() const { return paths_; }

    // The event as the live feed sends it beside the output's states, which have no "type":
    // {"type": "event", "event": {…the log line's object…}}.
    static nlohmann::json liveMessage(const nlohmann::json& event) { return {{"type", "event"}, {"event", event}}; }
    // The event as one CSV row (with its line feed), quoted where needed.
    static std::string csvRow(const nlohmann::json& event);
    // "2026-12-18T05:20:42.123Z"
    static std::string isoTime(std::int64_t wallUS);

private:
    void open();
    void write(int fd, const std::string& path, const std::string& line);

    std::optional<Paths> paths_;
    Clocks clocks_;
    const Send& send_;
    double started_ = 0;
    GameEvents events_;
    std::vector<nlohmann::json> log_;
    bool opened_ = false; // the files were opened, or closed before they were
    int jsonl_ = -1;
    int csv_ = -1;
};

} // namespace tg
