// The game log's files: one JSON Lines line and one CSV row per event, written as the
// event happens, so a process killed mid-session leaves both readable; a full disk is
// a failure, never a silent loss.

#include "app/publication/GameLog.h"

#include "tests/app/publication/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

using nlohmann::json;

namespace {

// Every field is live and the period stays the second, so clock and scores alone vary. Dark is at
// home here, so its goals carry the team "home".
json state(const std::string& clock, int dark, int light) {
    const json live = {{"clock", "live"}, {"dark_score", "live"}, {"light_score", "live"}, {"period", "live"}};
    return {{"values",
             {{"clock", clock}, {"dark_score", std::to_string(dark)}, {"light_score", std::to_string(light)}, {"period", "2nd"}}},
            {"freshness", live},
            {"phase", "period"},
            {"home_team", "dark"}};
}

// Publishes the clock counting down from 5:00 one second per publication, with a goal
// for Dark at every `goalEvery`-th; calls `after` with the number of events so far.
void play(tg::GameLog& log, int publications, int goalEvery, const std::function<void(std::size_t)>& after = {}) {
    // Light stays at 1 and Dark starts at 0, so the n-th goal leaves Dark at n. With `goalEvery`
    // 10 the fifth goal comes at i = 50, with 250 s left, shown as 4:10. `goalEvery` must not be
    // 0, as it is a divisor.
    int dark = 0;
    for (int i = 0; i < publications; ++i) {
        if (i > 0 && i % goalEvery == 0) ++dark;
        const int left = 300 - i;
        // Pads to two digits: 5 becomes "105", then "05".
        const std::string seconds = std::to_string(100 + left % 60).substr(1);
        const json shown = state(std::to_string(left / 60) + ":" + seconds, dark, 1);
        log.publish(tg::Publication{shown, json::object(), static_cast<double>(i)});
        if (after) after(log.events().size());
    }
}

// A final newline adds no empty entry, but an unfinished last line does count. CSV lines keep
// their "\r".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

struct Clocks {
    std::int64_t wallUS = 1'797'571'242'123'000; // 2026-12-18T05:20:42.123Z
    double seconds = 100;
    tg::GameLog::Clocks clocks() {
        // The lambdas read the fields through `this`, so a test moves time by assigning to them,
        // and this object must outlive the log that uses it.
        return {[this] { return wallUS; }, [this] { return seconds; }};
    }
};

TEST(GameLog, EveryEventIsOneLineOfEachFileWithItsTimes) {
    TempDirectory dir;
    Clocks clocks;
    const auto paths = tg::GameLog::sessionPaths(dir.path.string(), clocks.wallUS);
    EXPECT_EQ(paths.jsonl, dir / "game-log-20261218T052042Z.jsonl");
    EXPECT_EQ(paths.csv, dir / "game-log-20261218T052042Z.csv");

    std::vector<json> sent;
    const tg::GameLog::Send send = [&](const json& event) { sent.push_back(event); };
    tg::GameLog log(paths, clocks.clocks(), send);
    // The first publication is a baseline and brings no event, so three publications leave two
    // events.
    log.publish({state("3:13", 3, 3), json::object(), 0});
    clocks.seconds = 112.5;
    clocks.wallUS += 12'500'000;
    log.publish({state("3:12", 4, 3), json::object(), 1});
    // Only the seconds advance here, so the second event has since_start 15.0 but repeats the
    // first one's wall_time.
    clocks.seconds = 115;
    log.publish({state("3:09", 4, 4), json::object(), 2});
    log.close();

    ASSERT_EQ(log.events().size(), 2u);
    EXPECT_EQ(sent, log.events());
    EXPECT_EQ(log.events()[0]["wall_time"], "2026-12-18T05:20:54.623Z");
    EXPECT_EQ(log.events()[0]["since_start"], 12.5);
    EXPECT_EQ(log.events()[0]["team"], "home");
    EXPECT_EQ(log.events()[1]["since_start"], 15.0);

    const auto jsonl = lines(readFile(paths.jsonl));
    ASSERT_EQ(jsonl.size(), 2u);
    for (std::size_t i = 0; i < jsonl.size(); ++i) EXPECT_EQ(json::parse(jsonl[i]), log.events()[i]);
    // The file opens with the UTF-8 byte order mark and its rows end in CRLF. A goal leaves from,
    // to, retracts and reason empty, but their commas stay so that the text remains in the 15th
    // column.
    EXPECT_EQ(readFile(paths.csv), "\xEF\xBB\xBFseq,event,wall_time,since_start,game_clock,period,dark_score,light_score,"
                                   "side,team,from,to,retracts,reason,text\r\n"
                                   "1,goal,2026-12-18T05:20:54.623Z,12.5,3:12,2,4,3,dark,home,,,,,Goal Dark 4–3 Q2 3:12\r\n"
                                   "2,goal,2026-12-18T05:20:54.623Z,15.0,3:09,2,4,4,light,away,,,,,Goal Light 4–4 Q2 3:09\r\n");
    // A text with a comma or quotes is wrapped in quotes and its own quotes are doubled. The 13
    // keys missing from the event become empty columns.
    EXPECT_EQ(tg::GameLog::csvRow({{"seq", 1}, {"text", "a, \"b\""}}), "1,,,,,,,,,,,,,,\"a, \"\"b\"\"\"\r\n");

    // Another session in the same second gets files of its own.
    const auto next = tg::GameLog::sessionPaths(dir.path.string(), clocks.wallUS - 12'500'000);
    EXPECT_EQ(next.jsonl, dir / "game-log-20261218T052042Z-2.jsonl");
}

TEST(GameLog, AProcessKilledMidSessionLeavesEveryEventItLogged) {
    TempDirectory dir;
    const tg::GameLog::Paths paths{dir / "game.jsonl", dir / "game.csv"};
    constexpr std::size_t logged = 5;
    // The child reports through this pipe that its fifth event is logged, so the parent kills it
    // at a known point without sleeping.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const tg::GameLog::Send none;
        tg::GameLog log(paths, {[] { return std::int64_t{0}; }, [] { return 0.0; }}, none);
        // The callback runs after publish() has returned. Pausing inside it keeps `log` alive, so
        // no destructor gets to finish the files.
        play(log, 1000, 10, [&](std::size_t events) {
            if (events < logged) return;
            (void)::write(ready[1], "!", 1);
            ::pause(); // killed here, the files still open
        });
        ::_exit(3);
    }
    ::close(ready[1]);
    char signal = 0;
    // The parent has closed its own write end, so a child that dies early makes this read return 0
    // and fail instead of blocking forever.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    // SIGKILL can't be caught: anything still buffered inside the child is lost, and only what it
    // had handed to the system can be read below.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting first ensures the child is gone before its files are read; the status then proves it
    // was killed and did not reach its own exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto jsonl = lines(readFile(paths.jsonl));
    ASSERT_EQ(jsonl.size(), logged);
    for (std::size_t i = 0; i < logged; ++i) {
        const json event = json::parse(jsonl[i]);
        EXPECT_EQ(event["seq"], i + 1);
        EXPECT_EQ(event["event"], "goal");
        EXPECT_EQ(event["dark_score"], i + 1);
    }
    const auto csv = lines(readFile(paths.csv));
    ASSERT_EQ(csv.size(), logged + 1); // with its header
    EXPECT_TRUE(csv.back().starts_with("5,goal,")) << csv.back();
}

TEST(GameLog, AFullDiskIsAFailureNamingTheLog) {
    TempDirectory dir;
    const tg::GameLog::Send none;
    const tg::GameLog::Clocks clocks{[] { return std::int64_t{0}; }, [] { return 0.0; }};
    const json first = state("3:13", 3, 3);
    // The CSV's header already needs room: the first publication opens the files.
    tg::GameLog header({{dir / "game.jsonl", "/dev/full"}}, clocks, none);
    EXPECT_EQ(failureOf([&] { header.publish({first, json::object(), 0}); }),
              "Could not write the game log /dev/full: Write failed: No space left on device");

    // The device now stands in for the JSONL file, which has no header, so the failure must wait
    // for the first event, the goal to 4–3.
    tg::GameLog log({{"/dev/full", dir / "game.csv"}}, clocks, none);
    log.publish({first, json::object(), 0}); // no event yet
    EXPECT_EQ(failureOf([&] { log.publish({state("3:12", 4, 3), json::object(), 1}); }),
              "Could not write the game log /dev/full: Write failed: No space left on device");

    // A folder that cannot take the files.
    tg::GameLog missing({{dir / "missing/game.jsonl", dir / "game2.csv"}}, clocks, none);
    EXPECT_EQ(failureOf([&] { missing.publish({first, json::object(), 0}); }),
              "Could not create the game log " + dir / "missing/game.jsonl" + ": No such file or directory");
}

} // namespace
