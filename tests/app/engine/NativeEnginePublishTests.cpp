/*
 * Follows an output's values from a scoreboard frame through the delay queue to the text files and
 * the JSON recording, and checks what stays on disk when writing stops, fails or loses its input.
 * Readings are stamped with the engine clock `t`, but queued outputs fall due on the publication
 * clock `p`, so the tests move the two separately. Feeding a frame does not touch the files: the
 * next `tick` queues or publishes the change. Starting, stopping, selecting and losing the input
 * act on the files at once. A recording has to be flushed or closed before its document is read
 * back.
 */
#include "tests/app/engine/EngineFixture.h"

#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"

#include <cerrno>
#include <cstring>

using nlohmann::json;

namespace {

// The order matters: `replaced` reports keys in this order, and the tests compare its result as a
// vector.
const std::vector<std::string> fieldKeys = {"shotclock", "clock", "light_score", "dark_score", "period"};

// The view points into `document`, so that string has to stay alive until the sessions are
// decoded.
std::vector<cts::CTSDataDocumentSession> recordedSessions(const std::string& path) {
    const std::string document = readFile(path);
    return cts::CTSDataCoding::sessions(
        cts::ByteView(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()));
}

// One document can hold several sessions, one for each start on the same path; the last is the
// newest. Without a session the list is empty, so `back()` on the result needs a document known to
// have events.
std::vector<cts::CTSDataRecord> recordedEvents(const std::string& path) {
    const auto sessions = recordedSessions(path);
    return sessions.empty() ? std::vector<cts::CTSDataRecord>{} : sessions.back().events;
}

// Session and end records are skipped because `fields` is dereferenced unchecked, which is only
// right for a record that carries the values.
std::vector<std::string> clocksOf(const std::vector<cts::CTSDataRecord>& events) {
    std::vector<std::string> clocks;
    for (const auto& event : events)
        if (event.type == "update") clocks.push_back(event.fields->at("clock"));
    return clocks;
}

// The message atomicFile gives for writing `path` as things stand.
std::string atomicFailure(const std::string& path) {
    // The expected text comes from a real attempt, so the tests need not spell out the system's
    // error message. If the write succeeds, the result is empty and the file holds "x"; call this
    // only once the path is blocked.
    try {
        tg::atomicFile(path, std::string_view("x"), false, true);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace

struct PublishTest : EngineTest {
    ReplacementWatch watch;

    // The fields whose files were replaced since the last call.
    std::vector<std::string> replaced() {
        std::vector<std::string> keys;
        for (const auto& key : fieldKeys)
            if (watch.replaced(path(key))) keys.push_back(key);
        return keys;
    }

    std::map<std::string, std::string> texts() const {
        std::map<std::string, std::string> all;
        for (const auto& key : fieldKeys) all[key] = text(key);
        return all;
    }
};

using Texts = std::map<std::string, std::string>;
const Texts blank = {{"shotclock", ""}, {"clock", ""}, {"light_score", ""}, {"dark_score", ""}, {"period", ""}};

TEST_F(PublishTest, NotWritingWritesNothing) {
    engine.first().configure(options(500));
    feed(showing('5'));
    engine.first().select(firstKey);
    // Due at 1 while the publication clock stands at 10: long overdue, so only the fact that
    // writing is off can keep it in the queue.
    engine.first().pendingOutput.push_back({1, json::object(), json::object()});
    engine.tick();
    EXPECT_EQ(engine.first().pendingOutput.size(), 1u);
    for (const auto& key : fieldKeys) EXPECT_FALSE(std::filesystem::exists(path(key))) << key;
}

TEST_F(PublishTest, WithoutDelayOnlyChangedTextsAreRewritten) {
    startWritingWith(options());
    // No tick has run yet: without a delay, starting publishes the current values itself.
    EXPECT_EQ(texts(), (Texts{{"shotclock", "24"}, {"clock", "5:07"}, {"light_score", "1"}, {"dark_score", "3"},
                              {"period", "2nd"}}));
    EXPECT_EQ(replaced(), fieldKeys);

    // The state has not changed since the start, so a rewrite here would be needless work for
    // whatever watches the files.
    engine.tick();
    engine.tick();
    EXPECT_TRUE(replaced().empty());

    t += 1;
    feed(showing('6'));
    engine.tick();
    EXPECT_EQ(replaced(), std::vector<std::string>{"clock"});
    EXPECT_EQ(text("clock"), "6:07");

    t += 1;
    // The clock goes from 6:07 to 6:17 and the shot clock from 24 to 29. Scores and period stay
    // the same, so their files must not be replaced.
    feed(showing('6', '1', '9')); // clock and shot clock
    engine.tick();
    EXPECT_EQ(replaced(), (std::vector<std::string>{"shotclock", "clock"}));
    EXPECT_EQ(text("shotclock"), "29");
}

TEST_F(PublishTest, StartingWithADelayBlanksEveryFileFirst) {
    // Texts left from earlier use would stay visible for the whole delay if the start did not
    // blank them.
    for (const auto& key : fieldKeys) writeFile(path(key), "old " + key);
    startWritingWith(options(500));
    EXPECT_EQ(texts(), blank);
    EXPECT_EQ(engine.first().pendingOutput.size(), 1u);
    // Publication time 10 plus 500 ms. The start itself queues the current values; no tick is
    // needed for that.
    EXPECT_EQ(engine.first().pendingOutput.front().due, 10.5);
}

TEST_F(PublishTest, DelayedOutputsLeaveTheQueueWhenDue) {
    startWritingWith(options(500)); // queued at publication time 10.0
    // Called for its side effect: it forgets the blanking done by the start, so later calls report
    // only what the queue releases.
    replaced();

    p = 10.49;
    for (int i = 0; i < 3; ++i) engine.tick(); // an unchanged state is queued once
    EXPECT_EQ(engine.first().pendingOutput.size(), 1u);
    EXPECT_TRUE(replaced().empty());

    p = 10.5;
    // The due time is inclusive, so the output leaves at exactly 10.5. The files were blank until
    // now, which is why all five are replaced.
    engine.tick();
    EXPECT_EQ(text("clock"), "5:07");
    EXPECT_EQ(replaced(), fieldKeys);
    EXPECT_TRUE(engine.first().pendingOutput.empty());
}

TEST_F(PublishTest, OnlyTheNewestDueOutputIsWritten) {
    auto chosen = options(500);
    chosen.jsonEnabled = true;
    chosen.jsonFormat = cts::CTSDataFormat::json;
    startWritingWith(chosen, showing('5')); // A at 10.0
    p = 10.2;
    t += 0.2;
    feed(showing('6')); // B at 10.2
    engine.tick();
    // A is due at 10.5 and B at 10.7; at 10.2 both are still held back.
    EXPECT_EQ(engine.first().pendingOutput.size(), 2u);
    p = 10.8; // both are due
    engine.tick();
    EXPECT_TRUE(engine.first().pendingOutput.empty());
    EXPECT_EQ(text("clock"), "6:07");
    engine.first().recording->flush();
    // The recording follows what was published, not what was queued: 5:07 was overtaken before it
    // came out, so it leaves no update.
    EXPECT_EQ(clocksOf(recordedEvents(chosen.jsonPath)), std::vector<std::string>{"6:07"});
}

TEST_F(PublishTest, DelayIsRealTimeWhileAReplayRunsFaster) {
    startWritingWith(options(500)); // due at publication time 10.5
    // The engine clock runs at twice real speed: after 0.3 real seconds it has moved
    // 0.6, beyond the delay, but only real time counts.
    p += 0.3;
    t += 0.6;
    engine.tick();
    EXPECT_EQ(text("clock"), "");
    // Now 0.5 real seconds have passed, which reaches the due time of 10.5.
    p += 0.2;
    t += 0.4;
    engine.tick();
    EXPECT_EQ(text("clock"), "5:07");
}

TEST_F(PublishTest, StoppingDropsHeldBackOutputs) {
    startWritingWith(options(500));
    p = 10.6;
    engine.tick();
    EXPECT_EQ(text("clock"), "5:07");
    feed(showing('6'));
    engine.tick(); // queued until 11.1
    // Stopping does two things that belong together: it empties the queue and blanks the files.
    // With the queue kept, 6:07 could still come out after the stop.
    engine.first().stopWriting();
    EXPECT_TRUE(engine.first().pendingOutput.empty());
    EXPECT_EQ(texts(), blank);
    // Past 11.1, when the dropped output would have been due.
    p = 12;
    engine.tick();
    EXPECT_EQ(texts(), blank);
    EXPECT_FALSE(engine.first().writing);
}

TEST_F(PublishTest, SelectingAnotherClockDropsTheHeldBackValuesOfTheOld) {
    auto chosen = options(500);
    chosen.jsonEnabled = true;
    startWritingWith(chosen, showing('5')); // 5:07 of source 1 held back until 10.5
    // Source 2 becomes a candidate here, which `select` requires before it accepts the key.
    feed(showing('8'), 2);
    p = 10.2;
    // Selecting does not end writing. It blanks the files and drops the queue, so the old clock's
    // 5:07 cannot appear under the new selection.
    engine.first().select("15|1234|08:07:06:05:04:03:02:02");
    EXPECT_TRUE(engine.first().pendingOutput.empty());

    p = 10.6; // the old clock's output would have been due now
    engine.tick();
    EXPECT_EQ(texts(), blank);
    // The new clock's values were queued by the tick at 10.6, so they fall due half a second
    // later.
    p = 11.1;
    engine.tick();
    EXPECT_EQ(text("clock"), "8:07");
    engine.first().recording->flush(); // the document is written off the publication path
    EXPECT_EQ(clocksOf(recordedEvents(chosen.jsonPath)), std::vector<std::string>{"8:07"});
}

TEST_F(PublishTest, InputLossPublishesTheStalePolicyAtOnce) {
    struct Case {
        std::string policy, clock, shotclock;
    } cases[] = {{"blank", "", ""}, {"hold", "5:07", "24"}, {"show", "5:07 [STALE]", "24 [STALE]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        // Live mode, unlike a replay, stores a reading only when its capture time is close to the
        // wall clock. The packet below is therefore stamped with `wall`.
        engine.reset("live");
        auto chosen = options(500, c.policy);
        chosen.jsonEnabled = true;
        chosen.jsonPath = dir / (c.policy + ".json");
        engine.first().configure(chosen);
        engine.ingest(scoreboardPacket(showing('5'), wall), t);
        engine.first().select(firstKey);
        engine.first().startWriting();
        // Waits out the delay, so that the files hold real values before the loss and the change
        // that follows is the policy's.
        p += 0.5;
        engine.tick();
        ASSERT_EQ(text("clock"), "5:07");

        engine.stopForInputLoss(); // the delay does not hold the loss back
        // `p` has not moved since the last tick, so these texts did not wait in the queue. Only
        // the two clocks follow the policy; scores and period keep their last values.
        EXPECT_EQ(texts(), (Texts{{"shotclock", c.shotclock}, {"clock", c.clock}, {"light_score", "1"},
                                  {"dark_score", "3"}, {"period", "2nd"}}));
        EXPECT_FALSE(engine.first().writing);
        EXPECT_TRUE(engine.inputDisconnected);
        EXPECT_EQ(engine.first().recording, nullptr);
        const auto events = recordedEvents(chosen.jsonPath);
        // Guards the index below: `size()` is unsigned, and subtracting 2 from a shorter list
        // would wrap around.
        ASSERT_GE(events.size(), 2u);
        // The loss is recorded just before the session is closed, so it stands second to last.
        EXPECT_EQ(events[events.size() - 2].details->at("input_disconnected"), "true");
        EXPECT_EQ(events.back().type, "end");
    }
}

TEST_F(PublishTest, SelectConfigureAndResetBlankAfterAnInputLoss) {
    const std::string elsewhere = dir / "elsewhere";
    auto moved = options();
    for (auto& [key, file] : moved.paths) file = elsewhere + "/" + key + ".txt";
    // Reset stands last on purpose: the check after the loop needs it to be the operation that ran
    // most recently.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"select", [&] { engine.first().select(firstKey); }},
        {"configure", [&] { engine.first().configure(options()); }},
        {"configure other files", [&] { engine.first().configure(moved); }}, // the old files still show the loss
        {"reset", [&] { engine.reset("idle"); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        engine.reset("replay");
        std::filesystem::remove_all(elsewhere);
        // With "hold" the loss leaves 5:07 in the files, so blank texts afterwards can only come
        // from the operation under test.
        startWritingWith(options(0, "hold"));
        engine.stopForInputLoss();
        ASSERT_EQ(text("clock"), "5:07"); // the files keep the loss output
        operation();
        EXPECT_EQ(texts(), blank);
        // Blanking goes to the files that were in use, and configuring new paths does not create
        // their folder.
        EXPECT_FALSE(std::filesystem::exists(elsewhere));
    }
    EXPECT_FALSE(engine.inputDisconnected); // only reset clears it
}

TEST_F(PublishTest, AFolderThatCannotBeWrittenStopsWriting) {
    auto chosen = options();
    // This folder does not exist yet; writing creates it on demand, as the assertion after the
    // start shows.
    chosen.paths["clock"] = dir / "clocks/clock.txt";
    chosen.jsonEnabled = true;
    startWritingWith(chosen);
    ASSERT_EQ(readFile(dir / "clocks/clock.txt"), "5:07");

    // The folder becomes a plain file: nothing can be created in it any more.
    std::filesystem::remove_all(dir.path / "clocks");
    writeFile(dir / "clocks", "");
    // Taken after the folder was blocked, so it is the message the tick is going to run into.
    const std::string message = atomicFailure(dir / "clocks/clock.txt");
    ASSERT_FALSE(message.empty());

    t += 1;
    feed(showing('6'));
    // The failure does not leave `tick` as an exception: writing is switched off, and the returned
    // state already carries the message.
    const json state = engine.tick();
    EXPECT_EQ(state["error"], "Writing stopped: " + message);
    EXPECT_EQ(state["writing"], false);
    // One failing file blanks the others as well, so that no display is left with a value that has
    // stopped updating. The clock is left out because its path can no longer be read.
    for (const auto& key : {"shotclock", "light_score", "dark_score", "period"}) EXPECT_EQ(text(key), "") << key;
    EXPECT_EQ(engine.first().recording, nullptr);
    EXPECT_EQ(recordedEvents(chosen.jsonPath).back().type, "update"); // dropped, not finished
}

TEST_F(PublishTest, ARecordingThatCannotBeFinishedKeepsItsLastDocument) {
    auto chosen = options();
    chosen.jsonEnabled = true;
    startWritingWith(chosen);
    // The start flushed the recording, so this is a whole document that can be compared byte for
    // byte later.
    const std::string before = readFile(chosen.jsonPath);
    ASSERT_EQ(recordedEvents(chosen.jsonPath).size(), 2u); // session and update
    {
        // The limit equals the present size: the document fits as it is, but not with the end
        // record that finishing adds.
        FileSizeLimit full(before.size()); // the finished document is larger
        engine.first().stopWriting();
    }
    EXPECT_EQ(engine.error, "Could not finalize JSON; the last complete file is preserved: Write failed: " +
                                std::string(std::strerror(EFBIG)));
    EXPECT_FALSE(engine.first().writing);
    EXPECT_EQ(engine.first().recording, nullptr);
    EXPECT_EQ(readFile(chosen.jsonPath), before);
    // Empty files need no room, so blanking succeeds under the size limit even though the
    // recording fails.
    EXPECT_EQ(texts(), blank);
}

TEST_F(PublishTest, RefusalsAndClearingFailures) {
    auto chosen = options();
    engine.first().configure(chosen);
    feed(showing('5'));

    // With no output on there is nothing to refuse, not even a missing selection.
    engine.first().options.textEnabled = false;
    EXPECT_EQ(failureOf([&] { engine.first().startWriting(); }), "");
    EXPECT_FALSE(engine.first().writing);
    engine.first().options.textEnabled = true;

    EXPECT_EQ(failureOf([&] { engine.first().startWriting(); }), "Select one clock before writing files.");
    // Announced only: the key can be selected, but no packet has played, so there are no values to
    // write yet.
    engine.discover({20, 1, "00:00:00:00:00:00:00:01"});
    engine.first().select("20|0001|00:00:00:00:00:00:00:01");
    EXPECT_EQ(failureOf([&] { engine.first().startWriting(); }),
              "Play or seek the capture to preview this clock before writing files.");
    engine.first().select(firstKey);

    // `startWriting` checks the range itself and does not rely on `configure` having done so.
    engine.first().options.staleSeconds = 100; // set behind configure's back
    EXPECT_EQ(failureOf([&] { engine.first().startWriting(); }), "Stale timeout must be between 0.5 and 60 seconds.");
    EXPECT_FALSE(engine.first().writing);
    engine.first().options.staleSeconds = 3;

    engine.first().options.textEnabled = false;
    engine.first().startWriting(); // nothing to write: nothing happens
    EXPECT_FALSE(engine.first().writing);
    EXPECT_EQ(engine.error, "");
    engine.first().options.textEnabled = true;

    engine.first().startWriting();
    auto changed = chosen;
    changed.policy = "show";
    // A refused change must leave the options untouched, as the next line checks. The same call is
    // accepted once writing has stopped.
    EXPECT_EQ(failureOf([&] { engine.first().configure(changed); }), "Stop writing before changing output settings.");
    EXPECT_EQ(engine.first().options.policy, "blank");
    engine.first().stopWriting();

    // Blanking fails on two files: starting with a delay stops again, and a select
    // while writing is refused with the clearing messages, in field order.
    auto blocked = options(500);
    blocked.paths["clock"] = dir / "blocked/clock.txt";
    blocked.paths["period"] = dir / "jammed/period.txt";
    engine.first().configure(blocked);
    // Puts a plain file where each folder should be, whatever stood there before. It is called
    // twice, since successful writing in between makes the folders again.
    const auto block = [&] {
        for (const char* folder : {"blocked", "jammed"}) {
            std::filesystem::remove_all(dir.path / folder);
            writeFile(dir / folder, "");
        }
    };
    block();
    const std::string messages =
        atomicFailure(dir / "blocked/clock.txt") + "; " + atomicFailure(dir / "jammed/period.txt");
    // Blanking before a delayed start fails here. This call reports it through `engine.error` and
    // does not throw, whereas `select` further down throws the same text.
    engine.first().startWriting();
    EXPECT_FALSE(engine.first().writing);
    EXPECT_EQ(engine.error, "Some output files could not be cleared: " + messages);
    EXPECT_EQ(text("dark_score"), "");

    // Removing the two plain files lets the next start create the folders and write normally.
    for (const char* folder : {"blocked", "jammed"}) std::filesystem::remove(dir.path / folder);
    engine.first().startWriting();
    p += 0.5;
    engine.tick();
    ASSERT_EQ(readFile(dir / "blocked/clock.txt"), "5:07");
    block();
    // Even choosing the clock that is already selected blanks the files first, so it meets the
    // blocked folders.
    EXPECT_EQ(failureOf([&] { engine.first().select(firstKey); }), "Some output files could not be cleared: " + messages);
    EXPECT_FALSE(engine.first().writing);
}

TEST_F(PublishTest, ARecordingLeftOpenByAFailedSelectIsFinishedBeforeTheNextStarts) {
    auto chosen = options();
    chosen.paths["clock"] = dir / "blocked/clock.txt";
    chosen.jsonEnabled = true;
    startWritingWith(chosen);
    std::filesystem::remove_all(dir.path / "blocked");
    writeFile(dir / "blocked", "");
    // The failed blanking ends writing but leaves the recording open, which is the state this test
    // needs.
    ASSERT_NE(failureOf([&] { engine.first().select(firstKey); }), "");
    ASSERT_FALSE(engine.first().writing);

    std::filesystem::remove(dir.path / "blocked");
    // The open recording has to be closed first: the new session goes into the same document, and
    // the old one would otherwise stay without its end.
    engine.first().startWriting();
    ASSERT_TRUE(engine.first().writing) << engine.error;
    engine.first().stopWriting();
    const auto sessions = recordedSessions(chosen.jsonPath);
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& session : sessions) EXPECT_EQ(session.events.back().type, "end");
}

TEST_F(PublishTest, StartingToWriteRemovesOnlyTheTemporariesOfInterruptedWrites) {
    auto chosen = options();
    chosen.jsonEnabled = true; // dir/recording.json
    // The pattern is a dot, the name of a file this output writes, another dot and six letters or
    // digits.
    const std::vector<std::string> leftovers = {".clock.txt.a1B2c3", ".period.txt.ZZZZZZ", ".recording.json.0q9W8e"};
    // Each name misses the pattern in one way, such as five or seven characters at the end, an
    // underscore, a missing or doubled dot, other capitals, or a file this output does not write.
    const std::vector<std::string> others = {
        ".clock.txt.a1B2c",   ".clock.txt.a1B2c3d",  ".clock.txt.a1_2c3",       "clock.txt.a1B2c3",
        ".Clock.txt.a1B2c3",  ".clock.txt",          ".clock.txt.",             ".clock.txt.a1B2c3.bak",
        "..clock.txt.a1B2c3", ".other.txt.a1B2c3",   ".recording.jsonl.a1B2c3",
        ".clock.txt.a1B2\xc3\xa9", // six bytes, but not six letters or digits
    };
    for (const auto& name : leftovers) writeFile(dir / name, "5:0");
    for (const auto& name : others) writeFile(dir / name, "kept");
    // Named like a temporary, but not what mkstemp makes.
    std::filesystem::create_directory(dir.path / ".shotclock.txt.f0ld3r");
    writeFile(dir / ".shotclock.txt.f0ld3r/inside", "kept");
    // The link points to a regular file from the list above, so a check that followed links would
    // take it for a leftover. The link itself has to be examined.
    std::filesystem::create_symlink(dir.path / ".other.txt.a1B2c3", dir.path / ".dark_score.txt.l1nk3d");

    startWritingWith(chosen);
    ASSERT_TRUE(engine.first().writing) << engine.error;
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir.path / name)) << name;
    for (const auto& name : others) EXPECT_EQ(readFile(dir / name), "kept") << name;
    EXPECT_EQ(readFile(dir / ".shotclock.txt.f0ld3r/inside"), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / ".dark_score.txt.l1nk3d"));
}
