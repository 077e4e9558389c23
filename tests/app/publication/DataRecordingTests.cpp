/*
 * Runs `DataRecording` against real files in temporary folders and reads them back through
 * `CTSDataCoding`, so the checks see what a later reader of the file would. Made-up output states
 * and packet times go in through `record`. JSON documents are written in the background, so a test
 * calls `flush` or `stop` before it reads one. The later tests start from files that already
 * exist, are cut off or cannot grow, and check what is kept, refused or reported.
 */
#include "app/publication/DataRecording.h"

#include "CTSProtocol/PoloError.h"
#include "tests/app/publication/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using cts::CTSDataFormat;
using nlohmann::json;
using tg::DataRecording;

namespace {

// A view into the string, not a copy, so the string must outlive every use of the result. The
// callers here pass either a named string or one that is parsed within the same expression.
cts::ByteView bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text(const cts::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<cts::CTSDataDocumentSession> sessionsIn(const std::string& path) {
    return cts::CTSDataCoding::sessions(bytesOf(readFile(path)));
}

// The events as JSON Lines text, to compare and show.
std::string lines(const std::vector<cts::CTSDataRecord>& events) {
    std::string all;
    for (const auto& event : events) all += text(cts::CTSDataCoding::line(event));
    return all;
}

// `std::getline` also returns a last line that has no newline, so this can't tell whether the file
// ends in one. LinesStartOnALineOfTheirOwn checks that separately.
std::vector<cts::CTSDataRecord> linesIn(const std::string& path) {
    std::vector<cts::CTSDataRecord> records;
    std::stringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) records.push_back(cts::CTSDataCoding::record(bytesOf(line)));
    return records;
}

// An output state as the engine publishes it.
json state(const std::string& clock, const json& identity = {{"channel", 15}, {"pan", 4660}, {"source", "08:07:06:05:04:03:02:01"}}) {
    // Most tests vary only the clock, so two calls with the same text give equal states, which is
    // how a repeated state is made. The clock alone is "stale", so a mix-up between the fields'
    // freshness would show, and 3.0 and 250.0 are floating point so that their texts must keep the
    // ".0".
    return {
        {"mode", "replay"},
        {"selected_identity", identity},
        {"values", {{"shotclock", "24"}, {"clock", clock}, {"light_score", "1"}, {"dark_score", "3"}, {"period", "2nd"}}},
        {"freshness", {{"shotclock", "live"}, {"clock", "stale"}, {"light_score", "live"}, {"dark_score", "live"}, {"period", "live"}}},
        {"phase", "period"},
        {"home_team", "dark"},
        {"stale_seconds", 3.0},
        {"stale_policy", "show"},
        {"input_disconnected", false},
        {"video_sync_delay_ms", 250.0},
    };
}

// Three fields have no packet time. Their null must leave the key out of an event's details, so
// only the clock and light_score appear there.
json timestamps(std::int64_t clockUS) {
    return {{"shotclock", nullptr}, {"clock", clockUS}, {"light_score", 7}, {"dark_score", nullptr}, {"period", nullptr}};
}

// Only the constructor runs, with no event recorded, so the message is its verdict on the file
// already at the path. An empty string means the file was accepted.
std::string refusal(const std::string& path, CTSDataFormat format) {
    return failureOf([&] { DataRecording recording(path, format, "live", 0); });
}

} // namespace

TEST(DataRecording, JsonFileIsACompleteDocumentAfterEveryEvent) {
    TempDirectory dir;
    const std::string path = dir / "game.json";
    DataRecording recording(path, CTSDataFormat::json, "replay", 100);
    EXPECT_FALSE(std::filesystem::exists(path)); // created by the first event

    for (int i = 0; i < 4; ++i) {
        recording.record(state("5:0" + std::to_string(i)), timestamps(i), 100 + i);
        // Waits for the background writer. Without it the read below could find the previous
        // document, or no file at all on the first round.
        recording.flush();
        const auto sessions = sessionsIn(path);
        ASSERT_EQ(sessions.size(), 1u);
        ASSERT_EQ(sessions[0].events.size(), 2u + i); // the session event, then one update each
        EXPECT_EQ(sessions[0].events.back().fields->at("clock"), "5:0" + std::to_string(i));
        // The file parses as a whole document at each step, so only this status tells a running or
        // interrupted session from a finished one.
        EXPECT_EQ(sessions[0].session.status, "recording");
        // The framing is exactly the format's own document of what was read back.
        EXPECT_EQ(readFile(path), text(cts::CTSDataCoding::document(sessions)));
    }
    // Stopping adds the "end" event and also changes the session's header: its status and its end
    // time.
    recording.stop();
    const auto sessions = sessionsIn(path);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].session.status, "stopped");
    EXPECT_TRUE(sessions[0].session.endedAt.has_value());
    EXPECT_EQ(sessions[0].events.back().type, "end");
    EXPECT_EQ(sessions[0].session.mode, "replay");
    // The text form of a random UUID: 36 characters, with the version digit 4 after eight digits,
    // a hyphen, four digits and a hyphen, which is index 14.
    EXPECT_EQ(sessions[0].session.id.size(), 36u);
    EXPECT_EQ(sessions[0].session.id[14], '4');
}

// Both formats must give the same events, so one set of expectations serves the JSON document and
// the JSON Lines file.
TEST(DataRecording, StartUpdateAndEndEvents) {
    for (const auto format : {CTSDataFormat::json, CTSDataFormat::jsonl}) {
        SCOPED_TRACE(format == CTSDataFormat::json ? "json" : "jsonl");
        TempDirectory dir;
        const std::string path = dir / (format == CTSDataFormat::json ? "r.json" : "r.jsonl");
        DataRecording recording(path, format, "replay", 100);
        EXPECT_EQ(recording.started(), 100);
        // Times are seconds on the same scale as the start passed to the constructor: 101.5 - 100
        // gives the 1.5 expected below, and 104.25 gives 4.25.
        recording.record(state("5:00"), timestamps(123), 101.5);
        recording.record(state("5:00"), timestamps(456), 102);   // only timestamps changed: nothing
        recording.record(state("4:59"), timestamps(789), 104.25);
        recording.stop();

        const auto events = format == CTSDataFormat::json ? sessionsIn(path)[0].events : linesIn(path);
        // Session, two updates and end. The repeated state at 102 left no event, although its
        // clock timestamp had moved from 123 to 456.
        ASSERT_EQ(events.size(), 4u);

        EXPECT_EQ(events[0].type, "session");
        EXPECT_EQ(events[0].elapsedSeconds, 0);
        EXPECT_EQ(events[0].details, (std::map<std::string, std::string>{{"mode", "replay"}, {"app", "Tallyglass"}}));
        EXPECT_FALSE(events[0].fields || events[0].identity || events[0].rawMAC);

        const auto& update = events[1];
        EXPECT_EQ(update.type, "update");
        EXPECT_EQ(update.schemaVersion, 1);
        EXPECT_EQ(update.elapsedSeconds, 1.5);
        // The phase sits outside "values" in the state but is recorded as a sixth field beside the
        // five scoreboard texts.
        EXPECT_EQ(update.fields, (std::map<std::string, std::string>{{"shotclock", "24"}, {"clock", "5:00"},
                                                                     {"light_score", "1"}, {"dark_score", "3"},
                                                                     {"period", "2nd"}, {"phase", "period"}}));
        EXPECT_EQ(update.identity, (cts::CTSDataIdentity{15, 4660, "08:07:06:05:04:03:02:01"}));
        // Details are a flat map of texts: nested objects become dotted keys such as
        // "freshness.clock", and numbers and booleans are written out as words. An exact
        // comparison also catches a key that should have been left out, such as the null packet
        // times.
        EXPECT_EQ(update.details, (std::map<std::string, std::string>{
                                      {"mode", "replay"},
                                      {"stale_policy", "show"},
                                      {"home_team", "dark"},
                                      {"stale_seconds", "3.0"},
                                      {"video_sync_delay_ms", "250.0"},
                                      {"input_disconnected", "false"},
                                      {"freshness.shotclock", "live"},
                                      {"freshness.clock", "stale"},
                                      {"freshness.light_score", "live"},
                                      {"freshness.dark_score", "live"},
                                      {"freshness.period", "live"},
                                      {"last_packet_epoch_us.clock", "123"},
                                      {"last_packet_epoch_us.light_score", "7"},
                                  }));
        EXPECT_FALSE(update.rawMAC);
        EXPECT_TRUE(cts::Timestamp::parse(update.timestamp));

        EXPECT_EQ(events[2].elapsedSeconds, 4.25);
        // The end event carries the elapsed time of the last update, not of the stop.
        EXPECT_EQ(events[3].type, "end");
        EXPECT_EQ(events[3].elapsedSeconds, 4.25);
        EXPECT_FALSE(events[3].details || events[3].fields || events[3].identity);
    }
}

TEST(DataRecording, StateVariants) {
    TempDirectory dir;
    const std::string path = dir / "r.json";
    DataRecording recording(path, CTSDataFormat::json, "live", 10);
    // A state with no source, no phase and no home team. Each must be absent from the event, not
    // present as an empty text.
    json noPhase = state("1:00", nullptr);
    noPhase["phase"] = "";
    noPhase["home_team"] = nullptr;
    noPhase["stale_seconds"] = 0.5;
    noPhase["video_sync_delay_ms"] = 0; // an integer is written as digits
    // The plain difference would be 5 - 10 = -5.
    recording.record(noPhase, timestamps(1), 5); // before the start: elapsed 0
    EXPECT_FALSE(recording.session().identity);  // a null identity leaves the header unset

    recording.record(state("0:59"), timestamps(2), 12);
    // A change of source in mid-recording: this event carries the new identity while the session's
    // header keeps the first one.
    json other = state("0:58", {{"channel", 20}, {"pan", 1}, {"source", "x"}});
    recording.record(other, timestamps(3), 13);
    recording.stop();

    const auto sessions = sessionsIn(path);
    // Index 0 is the session event, so the three recorded states are at 1 to 3.
    const auto& first = sessions[0].events[1];
    EXPECT_FALSE(first.fields->contains("phase"));
    EXPECT_FALSE(first.identity);
    EXPECT_EQ(first.elapsedSeconds, 0);
    EXPECT_FALSE(first.details->contains("home_team"));
    EXPECT_EQ(first.details->at("stale_seconds"), "0.5");
    EXPECT_EQ(first.details->at("video_sync_delay_ms"), "0");
    // Set once from the first state that names a source, then kept.
    EXPECT_EQ(sessions[0].session.identity, (cts::CTSDataIdentity{15, 4660, "08:07:06:05:04:03:02:01"}));
    EXPECT_EQ(sessions[0].events[3].identity, (cts::CTSDataIdentity{20, 1, "x"}));

    // An identity needs all its parts with the right types. A pan given as text or left out yields
    // none at all, not a partial one.
    EXPECT_EQ(DataRecording::identity({{"channel", 15}, {"pan", "1"}, {"source", "x"}}), std::nullopt);
    EXPECT_EQ(DataRecording::identity({{"channel", 15}, {"source", "x"}}), std::nullopt);
}

// The file is otherwise created by the first event, so `stop` has to write the session event
// itself before the end. With no update to take a time from, the end's elapsed time is 0.
TEST(DataRecording, StartedAndStoppedWithoutState) {
    for (const auto format : {CTSDataFormat::json, CTSDataFormat::jsonl}) {
        TempDirectory dir;
        const std::string path = dir / (format == CTSDataFormat::json ? "r.json" : "r.jsonl");
        DataRecording recording(path, format, "live", 10);
        recording.stop();
        const auto events = format == CTSDataFormat::json ? sessionsIn(path)[0].events : linesIn(path);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].type, "session");
        EXPECT_EQ(events[1].type, "end");
        EXPECT_EQ(events[1].elapsedSeconds, 0);
    }
}

TEST(DataRecording, AnotherSessionIsAppendedToACompatibleDocument) {
    TempDirectory dir;
    const std::string path = dir / "season.json";
    // An earlier file with the legacy key names and a started_at that is re-written
    // with three fraction digits.
    writeFile(path,
              "{\"format\":\"CTSDataRecording\",\"schema_version\":1,\"sessions\":[{\"id\":\"old\","
              "\"started_at\":\"2025-03-14T18:05:09.2Z\",\"ended_at\":\"whenever\",\"status\":\"stopped\",\"events\":["
              "{\"schemaVersion\":1,\"type\":\"update\",\"timestamp\":\"t\",\"elapsedSeconds\":2.5,\"rawMAC\":\"41c8\","
              "\"fields\":{\"clock\":\"1:00\"}}]}]}\n");
    {
        // The constructor takes in the sessions already in the file. The block ends this recording
        // before the file is read and before the third one opens the same path.
        DataRecording recording(path, CTSDataFormat::json, "live", 0);
        recording.record(state("5:00"), timestamps(1), 1);
        recording.stop();
    }
    // The old session is rewritten too: its legacy key names are gone from the file, while the
    // values they held must still be there below.
    const std::string written = readFile(path);
    EXPECT_EQ(written.find("elapsedSeconds"), std::string::npos);
    EXPECT_EQ(written.find("rawMAC"), std::string::npos);
    const auto sessions = sessionsIn(path);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].session.id, "old");
    EXPECT_EQ(sessions[0].session.startedAt, "2025-03-14T18:05:09.200Z");
    // Not a timestamp, yet kept word for word, unlike started_at, whose fraction .2 is padded to
    // .200.
    EXPECT_EQ(sessions[0].session.endedAt, "whenever");
    ASSERT_EQ(sessions[0].events.size(), 1u);
    EXPECT_EQ(sessions[0].events[0].elapsedSeconds, 2.5);
    EXPECT_EQ(sessions[0].events[0].rawMAC, "41c8");
    EXPECT_EQ(sessions[1].session.status, "stopped");
    EXPECT_TRUE(sessions[1].session.endedAt);
    EXPECT_EQ(sessions[1].events.size(), 3u);
    EXPECT_EQ(written, text(cts::CTSDataCoding::document(sessions)));

    // A third writing session appends again.
    DataRecording third(path, CTSDataFormat::json, "live", 0);
    // A session without a single update still counts and is appended after the other two.
    third.stop();
    EXPECT_EQ(sessionsIn(path).size(), 3u);
}

TEST(DataRecording, LinesStartOnALineOfTheirOwn) {
    TempDirectory dir;
    const std::string valid = "{\"elapsed_seconds\":0,\"timestamp\":\"t\",\"type\":\"session\"}\n";
    // The first file ends in a newline, the second in a line cut off partway. Appending straight
    // to the cut line would spoil the first new record as well.
    for (const std::string& tail : {std::string(), std::string("{\"type\":\"upd")}) {
        const std::string path = dir / "r.jsonl";
        writeFile(path, valid + tail);
        DataRecording recording(path, CTSDataFormat::jsonl, "live", 0);
        recording.record(state("5:00"), timestamps(1), 1);
        recording.stop();
        const std::string written = readFile(path);
        // The cut line stays in the file as it was and only gets the newline it lacked. With no
        // tail, no blank line may be added.
        const std::string expectedStart = valid + (tail.empty() ? "" : tail + "\n");
        ASSERT_EQ(written.substr(0, expectedStart.size()), expectedStart);
        // Every new line is a record of its own.
        std::stringstream lines(written.substr(expectedStart.size()));
        std::vector<std::string> types;
        for (std::string line; std::getline(lines, line);) types.push_back(cts::CTSDataCoding::record(bytesOf(line)).type);
        EXPECT_EQ(types, (std::vector<std::string>{"session", "update", "end"}));
        EXPECT_EQ(written.back(), '\n');
    }
}

TEST(DataRecording, IncompatibleFilesAreRefusedAndLeftAlone) {
    TempDirectory dir;
    const std::string jsonMessage = "Existing file is not a supported Tallyglass JSON recording. Choose another file.";
    const std::string linesMessage = "Existing file is not a supported Tallyglass JSONL recording. Choose another file.";
    // An empty message marks a file that is accepted, as both empty files are. For JSON the format
    // name is matched with its case and the schema version must be 1. For JSON Lines a valid
    // record without its newline is refused, since the file then has no finished line; a cut line
    // after a finished one is accepted, as the test above shows.
    struct Case {
        CTSDataFormat format;
        std::string content, message;
    } cases[] = {
        {CTSDataFormat::json, "not json", jsonMessage},
        {CTSDataFormat::json, "{\"format\":\"ctsdatarecording\",\"schema_version\":1,\"sessions\":[]}", jsonMessage},
        {CTSDataFormat::json, "{\"format\":\"CTSDataRecording\",\"schema_version\":2,\"sessions\":[]}", jsonMessage},
        {CTSDataFormat::json, "{\"elapsed_seconds\":0,\"timestamp\":\"t\",\"type\":\"session\"}\n", jsonMessage},
        {CTSDataFormat::jsonl, "garbage\n", linesMessage},
        {CTSDataFormat::jsonl, "{\"timestamp\":\"t\",\"type\":\"session\"}\n", linesMessage}, // no elapsed time
        {CTSDataFormat::jsonl, "{\"elapsed_seconds\":0,\"timestamp\":\"t\",\"type\":\"session\"}", linesMessage},
        {CTSDataFormat::json, "", ""},
        {CTSDataFormat::jsonl, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir / "existing";
        writeFile(path, c.content);
        struct stat before {};
        ::stat(path.c_str(), &before);
        EXPECT_EQ(refusal(path, c.format), c.message);
        struct stat after {};
        ::stat(path.c_str(), &after);
        EXPECT_EQ(readFile(path), c.content);
        // Equal content alone would not reveal a file replaced by an identical copy; the inode
        // number would change. This holds for the accepted empty files too: opening a recording
        // does not touch them until there is something to write.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST(DataRecording, WriteFailures) {
    TempDirectory dir;
    // No folder to create the file in.
    DataRecording lines(dir / "missing/r.jsonl", CTSDataFormat::jsonl, "live", 0);
    // The constructor let the missing folder pass. The failure comes with the first event, when
    // the file has to be created, and for JSON Lines it is thrown by that very call.
    try {
        lines.record(state("5:00"), timestamps(1), 1);
        ADD_FAILURE() << "recorded into a missing folder";
    } catch (const cts::PoloError& error) {
        EXPECT_EQ(error.message, "Create recording: " + std::string(std::strerror(ENOENT)));
    }

    // A full disk keeps the last complete document. The document is written in the
    // background: its failure is reported by the next call, and nothing is written after it.
    const std::string path = dir / "r.json";
    DataRecording document(path, CTSDataFormat::json, "live", 0);
    document.record(state("5:00"), timestamps(1), 1);
    // Makes sure the first update is on disk, so that `before` is a complete document to compare
    // with at the end.
    document.flush();
    const std::string before = readFile(path);
    const std::string tooLarge = "Write failed: " + std::string(std::strerror(EFBIG));
    {
        // The limit is the file's present size, so a document with one more event cannot fit. This
        // plays the part of the full disk, which is why the expected error is EFBIG.
        FileSizeLimit full(before.size());
        document.record(state("4:59"), timestamps(2), 2);
        EXPECT_EQ(failureOf([&] { document.flush(); }), tooLarge);
    }
    // The limit is lifted by now, but the failure is not forgotten: `check`, `record` and `stop`
    // each report it again instead of resuming with the 4:59 event missing.
    EXPECT_EQ(failureOf([&] { document.check(); }), tooLarge);
    EXPECT_EQ(failureOf([&] { document.record(state("4:58"), timestamps(3), 3); }), tooLarge);
    EXPECT_EQ(failureOf([&] { document.stop(); }), tooLarge);
    // Even `stop` wrote nothing, so the file still ends with the 5:00 update and has no end event.
    EXPECT_EQ(readFile(path), before);
}

TEST(DataRecording, JsonEventsPostedDuringAWriteAreAllWrittenInPlace) {
    // Events come much faster than the disk takes them: the caller never waits for a
    // write, the events posted meanwhile go out together, added in place after the first
    // write, and each time the writer has caught up the file is the whole document so far.
    TempDirectory dir;
    const std::string path = dir / "busy.json";
    DataRecording recording(path, CTSDataFormat::json, "live", 0);
    constexpr int events = 300;
    ino_t first = 0;
    for (int i = 0; i < events; ++i) {
        // The clock text is the event's own number, so a lost, doubled or misplaced event shows up
        // in the comparison below.
        recording.record(state(std::to_string(i)), timestamps(i), i);
        // Reads back after each 20th event only, at i = 19, 39 and so on up to 299. The 19 events
        // in between are posted without waiting, which lets them pile up behind a write.
        if (i % 20 != 19) continue;
        recording.flush();
        const auto sessions = sessionsIn(path);
        ASSERT_EQ(sessions.size(), 1u);
        const auto& seen = sessions[0].events;
        // At i = 19 that is 21 events: the session event and updates 0 to 19. Update number k - 1
        // therefore sits at index k.
        ASSERT_EQ(seen.size(), i + 2u); // the session event and every update so far
        for (std::size_t k = 1; k < seen.size(); ++k) ASSERT_EQ(seen[k].fields->at("clock"), std::to_string(k - 1));
        EXPECT_EQ(readFile(path), text(cts::CTSDataCoding::document(sessions)));
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // Taken once the first batch is on disk; 0 means not taken yet. Later rounds must find the
        // same inode, which a file written anew and renamed into place would not have.
        if (first == 0) first = status.st_ino;
        EXPECT_EQ(status.st_ino, first) << "events are added to the file, not by replacing it";
    }
    recording.stop(); // the finished document is on disk when it returns
    const auto sessions = sessionsIn(path);
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0].events.size(), events + 2u);
    // With the session event at index 0, the last of the 300 updates is at index 300 and shows
    // "299"; the end event follows it at 301.
    EXPECT_EQ(sessions[0].events[events].fields->at("clock"), std::to_string(events - 1));
    EXPECT_EQ(sessions[0].events.back().type, "end");
    EXPECT_EQ(sessions[0].session.status, "stopped");
}

TEST(DataRecording, AJsonDocumentCutOffWhileEventsWereAddedKeepsEveryWholeEvent) {
    // A session interrupted while its writer was adding an event in place: the new
    // element and closing stopped after k bytes, over the old closing or followed by the
    // zeros a power loss can leave. The next session keeps every event written whole.
    TempDirectory dir;
    const std::string path = dir / "day.json";
    {
        // Destroyed without `stop`, as after a crash: the file keeps its four events and gets no
        // end event.
        DataRecording interrupted(path, CTSDataFormat::json, "live", 0);
        for (int i = 0; i < 3; ++i) interrupted.record(state("5:0" + std::to_string(i)), timestamps(i), i);
        interrupted.flush();
    }
    const std::string whole = readFile(path);
    const auto before = sessionsIn(path)[0];
    ASSERT_EQ(before.events.size(), 4u);
    // Builds the event the writer was adding when it was cut off, without a recording or a file.
    const cts::CTSDataRecord added = DataRecording::update(state("4:59"), timestamps(9), 9);
    const std::string element = text(cts::CTSDataCoding::documentElement(added, false));
    const std::string closing = text(cts::CTSDataCoding::documentSuffix());
    const std::string tail = element + closing;
    // Where the old closing starts. An event added in place is written from here, over the
    // closing, and is followed by a new closing, so `tail` is exactly what a finished write would
    // have put at this offset.
    const std::size_t at = whole.size() - closing.size();
    ASSERT_EQ(whole.substr(at), closing);

    // Every cut within the old closing's reach, inside the event, either side of its
    // end, and inside the new closing.
    std::vector<std::size_t> cuts;
    // Runs one byte past the old closing's length, so the cuts cover each mix of new and old bytes
    // as well as the first one where nothing of the old closing is left.
    for (std::size_t k = 0; k <= closing.size() + 1; ++k) cuts.push_back(k);
    for (std::size_t k : {element.size() / 2, element.size() - 1, element.size(), element.size() + 1, tail.size() - 1})
        cuts.push_back(k);
    for (const std::size_t k : cuts) {
        for (const bool zeros : {false, true}) {
            SCOPED_TRACE("k=" + std::to_string(k) + (zeros ? " zeros" : " over the closing"));
            // What follows the k new bytes. With zeros, the file has its full new length but the
            // remainder never arrived. Otherwise the old closing shows through: if it were 5 bytes
            // long and k were 2, its last 3 would remain. The `min` matters once k exceeds the
            // closing, since `substr` throws when it starts beyond the end.
            const std::string rest = zeros ? std::string(tail.size() - k, '\0') : whole.substr(std::min(at + k, whole.size()));
            writeFile(path, whole.substr(0, at) + tail.substr(0, k) + rest);
            DataRecording next(path, CTSDataFormat::json, "live", 0);
            next.record(state("4:58"), timestamps(10), 10);
            next.stop();

            const auto sessions = sessionsIn(path);
            ASSERT_EQ(sessions.size(), 2u);
            auto kept = lines(before.events);
            // From k = element.size() on, the event is there in full and must be kept even if no
            // byte of its closing was written. One byte less and it is dropped, leaving the four
            // earlier events.
            if (k >= element.size()) kept += text(cts::CTSDataCoding::line(added));
            // The interrupted session keeps its header unchanged; the next recording must not mark
            // it as stopped.
            EXPECT_EQ(sessions[0].session, before.session);
            EXPECT_EQ(lines(sessions[0].events), kept);
            EXPECT_EQ(sessions[1].session.status, "stopped");
            EXPECT_EQ(sessions[1].events.size(), 3u);
            // The repaired file is byte for byte the format's own document, so no zeros or scraps
            // of the cut event are left between the two sessions.
            EXPECT_EQ(readFile(path), text(cts::CTSDataCoding::document(sessions)));
        }
    }

    // A document cut inside its first line is not ours to guess at.
    const std::string cut = whole.substr(0, whole.find('\n') - 5);
    writeFile(path, cut);
    EXPECT_EQ(refusal(path, CTSDataFormat::json),
              "Existing file is not a supported Tallyglass JSON recording. Choose another file.");
    EXPECT_EQ(readFile(path), cut);
}

TEST(DataRecording, DetailNumbersAreDecimalTexts) {
    // The JSON type decides the form: floating-point values keep a ".0" even when whole, as 1e6
    // gives "1000000.0", while the integer 2500 stays "2500". Small values stay decimal down to
    // 0.0001, and 0.00001 comes out as "1e-05".
    const std::pair<json, std::string> cases[] = {
        {3.0, "3.0"},       {0.5, "0.5"},         {250.0, "250.0"},     {5000.0, "5000.0"},
        {0.0, "0.0"},       {123.25, "123.25"},   {0.0005, "0.0005"},   {0.0001, "0.0001"},
        {0.00001, "1e-05"}, {1e6, "1000000.0"},   {2500, "2500"},       {-1, "-1"},
    };
    for (const auto& [value, expected] : cases) {
        // The state holds this one key and the packet times are empty, so `update` must also cope
        // with a state that lacks everything else.
        const auto event = DataRecording::update({{"video_sync_delay_ms", value}}, json::object(), 0);
        EXPECT_EQ(event.details->at("video_sync_delay_ms"), expected) << value.dump();
    }
}
