/*
 * Turns each publication into zero or more game events, stamps them with the time and passes them
 * on in a fixed order: memory, JSON Lines file, CSV file, then the live callback. The two file
 * descriptors are shared state, where -1 means there is nothing to write to. Files are opened by
 * the first publish, and close ends file output for good, while later events would still reach
 * memory and the callback.
 */
#include "app/publication/GameLog.h"

#include "app/files/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>

namespace tg {

using nlohmann::json;

namespace {

cts::ByteView view(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int openLog(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666); // the umask decides
    if (fd < 0) throw systemError("Could not create the game log ", path);
    return fd;
}

// A null gives an empty cell, a string its own text, anything else its JSON form. Text with a
// comma, quote or line break is wrapped in quotes and its quotes doubled: a "b" becomes "a ""b""".
std::string cell(const json& value) {
    if (value.is_null()) return "";
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

const std::vector<std::string> GameLog::columns{"seq",        "event",      "wall_time",   "since_start", "game_clock",
                                                "period",     "dark_score", "light_score", "side",        "team",
                                                "from",       "to",         "retracts",    "reason",      "text"};

std::string GameLog::isoTime(std::int64_t wallUS) {
    const std::time_t seconds = static_cast<std::time_t>(wallUS / 1'000'000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char millis[8];
    // The remainder keeps the milliseconds within the second: 1500250 µs is second 1 and 1500 ms,
    // which leaves .500Z.
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>((wallUS / 1000) % 1000));
    return std::string(text, length) + millis;
}

GameLog::Paths GameLog::sessionPaths(const std::string& directory, std::int64_t wallUS) {
    const std::time_t seconds = static_cast<std::time_t>(wallUS / 1'000'000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    const auto length = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::filesystem::path folder(directory);
    const std::string base = "game-log-" + std::string(stamp, length);
    // Both names must be free, so that the pair shares one suffix. A check that fails counts as
    // free, which ends the loop and leaves the error to the opening.
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        Paths paths{(folder / (name + ".jsonl")).string(), (folder / (name + ".csv")).string()};
        std::error_code ignored;
        if (!std::filesystem::exists(paths.jsonl, ignored) && !std::filesystem::exists(paths.csv, ignored)) return paths;
    }
}

// started_ reads the member clocks_, as the parameter has been moved from; this relies on clocks_
// being declared before started_.
GameLog::GameLog(const std::optional<Paths>& paths, Clocks clocks, const Send& send)
    : paths_(paths), clocks_(std::move(clocks)), send_(send), started_(clocks_.seconds()) {}

// opened_ is set first, so a failed opening is not tried again by the next publish.
void GameLog::open() {
    opened_ = true;
    jsonl_ = openLog(paths_->jsonl);
    csv_ = openLog(paths_->csv);
    // The header goes into an empty file only; appending to one with rows must not put a second
    // header among them.
    struct stat status {};
    if (::fstat(csv_, &status) == 0 && status.st_size == 0) {
        // The byte-order mark lets spreadsheets read the dashes and arrows as UTF-8.
        std::string header = "\xEF\xBB\xBF";
        for (std::size_t i = 0; i < columns.size(); ++i) header += (i ? "," : "") + columns[i];
        write(csv_, paths_->csv, header + "\r\n");
    }
}

GameLog::~GameLog() { close(); }

void GameLog::close() {
    opened_ = true; // nothing is written after it
    if (jsonl_ >= 0) ::close(jsonl_);
    if (csv_ >= 0) ::close(csv_);
    jsonl_ = csv_ = -1;
}

// A key the event lacks still gets its empty cell, so every row lines up with the header.
std::string GameLog::csvRow(const json& event) {
    std::string row;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto found = event.find(columns[i]);
        row += (i ? "," : "") + (found == event.end() ? std::string() : cell(*found));
    }
    return row + "\r\n";
}

void GameLog::write(int fd, const std::string& path, const std::string& line) {
    // A line that fails part-way (a full disk) is cut off again, so the file ends
    // with the last whole event.
    const off_t start = ::lseek(fd, 0, SEEK_END);
    try {
        writeAll(fd, view(line));
    } catch (const cts::PoloError& failure) {
        // start is -1 when the position could not be read, and then there is no length to cut back
        // to.
        if (start >= 0) (void)::ftruncate(fd, start);
        throw cts::PoloError("Could not write the game log " + path + ": " + failure.message);
    }
}

void GameLog::publish(const Publication& publication) {
    if (paths_ && !opened_) open();
    for (json& event : events_.next(publication.state, publication.timestamps, publication.at)) {
        event["wall_time"] = isoTime(clocks_.wallUS());
        // Rounded to milliseconds: 12.34567 becomes 12.346.
        event["since_start"] = std::round((clocks_.seconds() - started_) * 1000) / 1000;
        log_.push_back(event);
        // Without the replace handler, dump would throw on text that is not valid UTF-8. The
        // compact form keeps the event on one line.
        if (jsonl_ >= 0) write(jsonl_, paths_->jsonl, event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
        if (csv_ >= 0) write(csv_, paths_->csv, csvRow(event));
        if (send_) send_(event);
    }
}

} // namespace tg
