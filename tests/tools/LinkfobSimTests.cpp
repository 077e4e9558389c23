// linkfob-sim and cts-inspect as a user runs them, checked against the script the
// simulator writes, the protocol library's readers and tshark.

#include "tests/tools/ToolRun.h"
#include "tests/support/Programs.h"

#include "CTSProtocol/Bytes.h"
#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/RadioIdentity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>

using namespace tools_test;

namespace {

const std::string sim = LINKFOB_SIM;
const std::string inspect = CTS_INSPECT;

// Short periods, so that a few minutes hold every phase of a game.
const std::vector<std::string> gameOptions{"--seed",           "7",  "--period-seconds", "60", "--break-seconds", "20",
                                           "--halftime-seconds", "30", "--duration",      "420"};

// Builds the command line of one game: the program, the shared options, a file each for serial,
// pcap and truth, then `extra`. The order is relied on: index 1 is --seed and index 2 its value,
// which the same-seed test overwrites. Each file has its output's bare name, which is what path()
// looks for.
std::vector<std::string> simulate(const Folder& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{sim};
    args.insert(args.end(), gameOptions.begin(), gameOptions.end());
    for (const char* output : {"serial", "pcap", "truth"})
        args.insert(args.end(), {std::string("--") + output, folder / output});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// One simulated game for the whole suite.
class SimulatedGame : public ::testing::Test {
protected:
    // gtest calls this once, before the suite's first test, so the 420 game seconds are simulated
    // and the truth parsed a single time. If the simulator fails, the rest of the set-up is
    // skipped and its stderr is in the message.
    static void SetUpTestSuite() {
        folder = new Folder;
        const Outcome result = run(simulate(*folder), *folder);
        ASSERT_EQ(result.status, 0) << result.err;
        truth = new std::vector<json>(jsonLines(readFile(*folder / "truth")));
        // The map holds pointers to the elements of *truth, so that vector must not grow, shrink
        // or be freed while shown() is in use. Each key's lines keep the order of the file, and
        // shown() needs that order to be by time.
        for (const json& line : *truth) byKey[line["key"]].emplace_back(line["epoch_us"], &line);
    }
    static void TearDownTestSuite() {
        delete truth;
        delete folder;
    }

    static std::string path(const char* output) { return *folder / output; }

    // What the script says `key` showed at capture time `epochUS`.
    static const json& shown(const std::string& key, std::int64_t epochUS) {
        const auto& lines = byKey.at(key); // in time order
        // Finds the first line later than `epochUS`; the one before it was on show. With lines at
        // 10, 20 and 30, time 20 finds 30 and steps back to 20, so a change counts from its own
        // microsecond on. Time 5 finds the first line, has nothing before it and throws.
        const auto after = std::upper_bound(lines.begin(), lines.end(), epochUS,
                                            [](std::int64_t at, const auto& line) { return at < line.first; });
        if (after == lines.begin()) throw std::runtime_error("no script line for " + key);
        return *std::prev(after)->second;
    }

    // Static, because gtest makes a new fixture object for each test while the game is made once
    // for them all.
    static Folder* folder;
    static std::vector<json>* truth;
    static std::map<std::string, std::vector<std::pair<std::int64_t, const json*>>> byKey;
};
Folder* SimulatedGame::folder = nullptr;
std::vector<json>* SimulatedGame::truth = nullptr;
std::map<std::string, std::vector<std::pair<std::int64_t, const json*>>> SimulatedGame::byKey;

// Takes its own copy of the fields, so the script's line keeps the erased ones. A key that is not
// there is simply passed over.
json without(json fields, std::initializer_list<const char*> keys) {
    for (const char* key : keys) fields.erase(key);
    return fields;
}

// Works on the digits and not through a double, so no microsecond is lost to rounding.
// "1717264800.040201000" gives 1717264800 × 1,000,000 + 40201; the last three digits, nanoseconds,
// are dropped. The text needs at least six digits after the dot, or the fraction would be scaled
// wrongly.
std::int64_t epochFromText(const std::string& seconds) { // tshark's "1717264800.040201000"
    const auto dot = seconds.find('.');
    return std::stoll(seconds.substr(0, dot)) * 1'000'000 + std::stoll(seconds.substr(dot + 1, 6));
}

// Splits into lines and then at tabs, keeping empty cells: "a\t\tb" gives "a", "" and "b". A row
// has one cell more than it has tabs, so a field that tshark leaves blank does not move the ones
// after it.
std::vector<std::vector<std::string>> tabs(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(line.substr(start, tab - start));
        cells.push_back(line.substr(start));
        rows.push_back(cells);
    }
    return rows;
}

} // namespace

TEST_F(SimulatedGame, ScriptPlaysEveryPhaseOfAGameOnThreeLayouts) {
    std::map<std::string, std::map<std::string, std::set<std::string>>> seen; // layout → field → texts
    for (const json& line : *truth)
        for (const auto& [field, text] : line["fields"].items()) seen[line["layout"]][field].insert(text.get<std::string>());
    // Checked before the lookups below, since looking up a layout with [] would add it to the map
    // and change the count.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["short15"].size(), 2u); // clocks only
    EXPECT_EQ(seen["long65"]["phase"], (std::set<std::string>{"period", "break", "halftime"}));
    EXPECT_EQ(seen["long63"]["period"], (std::set<std::string>{"1", "2", "3", "4"}));
    for (const char* layout : {"short15", "long63", "long65"}) {
        SCOPED_TRACE(layout);
        EXPECT_GT(seen[layout]["clock"].size(), 60u); // the clock runs second by second
        EXPECT_TRUE(seen[layout]["shotclock"].count("30") && seen[layout]["shotclock"].count(""));
        if (std::string(layout) != "short15") {
            // The sets hold distinct texts. Two scores that never changed would give 1 + 1 = 2, so
            // more than 2 means that at least one side's score moved.
            EXPECT_GT(seen[layout]["dark_score"].size() + seen[layout]["light_score"].size(), 2u); // goals
        }
    }
}

TEST_F(SimulatedGame, InspectorReadsWhatTheScriptShowed) {
    const Outcome result = run({inspect, path("pcap")}, *folder);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<json> lines = jsonLines(result.out);
    ASSERT_FALSE(lines.empty());
    // A copy, so it outlives the pop_back that leaves one line per packet.
    const json summary = lines.back()["summary"];
    lines.pop_back();

    // The library's reader gives the frames themselves, so each line's layout is
    // known from the frame's length rather than from what the decoder said.
    const cts::PCAPCapture capture(path("pcap"));
    // The loop pairs line i with packet i, so it must stop here if the inspector left out or added
    // a line.
    ASSERT_EQ(lines.size(), capture.packets.size());
    EXPECT_EQ(summary["packets"], lines.size());
    EXPECT_FALSE(summary.contains("warning"));

    // Counts the comparisons really made for each layout. Without the minimum checked after the
    // loop, a capture lacking a layout would pass unnoticed.
    std::map<std::string, int> compared;
    std::map<std::string, std::uint64_t> perKey;
    std::uint64_t unidentified = 0, undecodable = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& line = lines[i];
        const cts::CapturedPacket& packet = capture.packets[i];
        SCOPED_TRACE(line.dump());
        ASSERT_EQ(line["epoch_us"], packet.epochUS);
        ASSERT_EQ(line["channel"], packet.channel);
        // A frame from something other than a scoreboard: it must give neither a record kind nor
        // fields, and it has no script to be compared with.
        if (line["key"].is_null()) {
            ++unidentified;
            EXPECT_TRUE(line["record_kind"].is_null());
            EXPECT_EQ(line["fields"], json::object());
            continue;
        }
        // Counted before the switch, because the summary's keys include the scoreboard frames that
        // nobody decodes, and the default case skips the rest of the loop.
        ++perKey[line["key"]];
        // The script is looked up at the capture time of this very frame, so a value shown a
        // moment too early or too late fails the comparison.
        const json& script = shown(line["key"], line["epoch_us"]);
        const json& fields = script["fields"];
        const std::string layout = script["layout"];
        // What is left after taking 15 bytes off the frame is the number in the layout's name: a
        // frame of 78 bytes gives 63, one of 80 bytes gives 65.
        switch (packet.mac.size() - 15) {
        case 15:
        case 63:
            EXPECT_EQ(line["record_kind"], layout);
            EXPECT_EQ(line["fields"], fields);
            break;
        case 65:
            ASSERT_EQ(layout, "long65");
            // This layout sends two sorts of frame with the same length. The clock frame is named
            // by its record kind and has no fields; the other has no record kind and carries
            // everything in the script except the two clocks.
            if (line["record_kind"] == "long65") {
                EXPECT_EQ(line["fields"], json::object()); // a clock frame: its clocks reach no field map
            } else {
                EXPECT_TRUE(line["record_kind"].is_null());
                EXPECT_EQ(line["fields"], without(fields, {"clock", "shotclock"}));
            }
            break;
        default: // a scoreboard frame of a layout nobody decodes
            ++undecodable;
            EXPECT_TRUE(line["record_kind"].is_null());
            EXPECT_EQ(line["fields"], json::object());
            continue;
        }
        ++compared[layout];
    }
    for (const char* layout : {"short15", "long63", "long65"}) EXPECT_GT(compared[layout], 1000) << layout;
    EXPECT_GT(unidentified, 0u);
    EXPECT_GT(undecodable, 0u);
    EXPECT_EQ(summary["keys"], json(perKey));
    EXPECT_EQ(summary["unidentified"], unidentified);
}

TEST_F(SimulatedGame, TsharkReadsChannelPANAndSourceOfEveryPacket) {
    // A machine without tshark fails this test rather than skipping it.
    ASSERT_TRUE(test_support::installed("tshark"));
    // The order of the -e options is the order of the columns below: 0 time, 1 channel, 2 PAN, 3
    // extended source, 4 TLVs of unknown type.
    const Outcome tshark = run({"tshark", "-r", path("pcap"), "-T", "fields", "-e", "frame.time_epoch", "-e", "wpan-tap.ch_num",
                            "-e", "wpan.dst_pan", "-e", "wpan.src64", "-e", "wpan-tap.tlv.invalid_type"},
                           *folder);
    ASSERT_EQ(tshark.status, 0) << tshark.err;
    const Outcome inspected = run({inspect, path("pcap")}, *folder);
    std::vector<json> lines = jsonLines(inspected.out);
    lines.pop_back();
    const auto rows = tabs(tshark.out);
    ASSERT_EQ(rows.size(), lines.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const json& line = lines[i];
        SCOPED_TRACE(line.dump());
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(epochFromText(row[0]), line["epoch_us"]);
        EXPECT_EQ(std::stoi(row[1]), line["channel"]);
        EXPECT_EQ(row[4], ""); // no TLV tshark does not know
        if (line["key"].is_null()) {
            EXPECT_EQ(row[3], ""); // none of the other traffic has an extended source
            continue;
        }
        // Reads the PAN as hexadecimal, with or without a 0x in front, and writes it as four
        // lower-case digits, the form used in keys: 0x2a02 becomes 2a02, as in
        // "20|2a02|00:12:4b:00:0a:1c:0f:02".
        char pan[8];
        std::snprintf(pan, sizeof pan, "%04x", static_cast<unsigned>(std::stoul(row[2], nullptr, 16)));
        EXPECT_EQ(row[1] + "|" + pan + "|" + row[3], line["key"]);
    }
}

TEST_F(SimulatedGame, SerialStreamCarriesTheCapturedFramesAndTheReceiversOwnRecords) {
    const Outcome result = run({inspect, "--serial", path("serial")}, *folder);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<json> lines = jsonLines(result.out);
    const json summary = lines.back()["summary"];
    lines.pop_back();
    const cts::PCAPCapture capture(path("pcap"));

    std::size_t packet = 0;
    // Device time is followed for each record kind on its own, and must strictly rise within a
    // kind. Records of different kinds are not compared with each other.
    std::map<int, std::int64_t> lastDevice;
    std::int64_t received = 0, dropped = 0;
    int identities = 0;
    for (const json& line : lines) {
        SCOPED_TRACE(line.dump());
        EXPECT_FALSE(line.contains("host_us") || line.contains("epoch_us") || line.contains("clock_resets"));
        const int kind = line["kind"];
        EXPECT_GT(line["device_us"].get<std::int64_t>(), lastDevice[kind]);
        lastDevice[kind] = line["device_us"];
        // Unlike device time, the two counters run across all kinds of record, and may stay the
        // same from one record to the next but never fall.
        EXPECT_GE(line["received"].get<std::int64_t>(), received);
        EXPECT_GE(line["dropped"].get<std::int64_t>(), dropped);
        received = line["received"];
        dropped = line["dropped"];
        if (kind == 1) {
            // Exactly the frames of the capture, in order: damaged ones never framed.
            ASSERT_LT(packet, capture.packets.size());
            EXPECT_EQ(line["channel"], capture.packets[packet].channel);
            EXPECT_EQ(line["mac"], cts::hex(capture.packets[packet].mac));
            EXPECT_TRUE(line.contains("key") && line.contains("fields"));
            // Moves on for captured frames alone. One frame lost, or one damaged frame let
            // through, would put the later comparisons out of step.
            ++packet;
        } else if (kind == 3) {
            ++identities;
            EXPECT_EQ(line["receiver_identity"]["name"], "Kestrin-Sim");
        } else {
            EXPECT_EQ(kind, 2);
            EXPECT_EQ(line["mac"], "");
            EXPECT_FALSE(line.contains("fields"));
        }
    }
    // The loop proves that no frame was wrong; this proves that none is missing at the end.
    EXPECT_EQ(packet, capture.packets.size());
    // At 0, 30, 60 and so on up to 390 s makes 14 within the 420 s game.
    EXPECT_EQ(identities, 14); // at once, then every 30 s
    EXPECT_GT(dropped, 0);
    // One status record for each of the 420 seconds.
    EXPECT_EQ(summary["kinds"]["2"], 420);
    // The simulated stream has damage in it on purpose of this check: the reader must count what
    // it rejects and still deliver the frames around it.
    EXPECT_GT(summary["bad"], 0);
    EXPECT_GT(summary["discarded"], 0);
    EXPECT_EQ(summary["records"], lines.size());
}

TEST_F(SimulatedGame, SameSeedGivesTheSameBytesAndAnotherSeedAnotherGame) {
    Folder again;
    ASSERT_EQ(run(simulate(again), again).status, 0);
    for (const char* output : {"serial", "pcap", "truth"}) EXPECT_EQ(readFile(again / output), readFile(path(output))) << output;

    // The second game writes over the files of the first in the same folder, so it can run only
    // after they have been compared.
    std::vector<std::string> other = simulate(again);
    other[2] = "8";
    ASSERT_EQ(run(other, again).status, 0);
    EXPECT_NE(readFile(again / "truth"), readFile(path("truth")));
}

TEST(LinkfobSim, StreamsToAPseudoTerminalLinkedUnderAReceiverNameAndUnplugsAtTheEnd) {
    Folder folder;
    fs::create_directory(folder.path / "dev");
    const std::string serial = folder / "serial";
    // The terminal's path, then the link's; the game waits for a reader.
    Started simulator;
    // The 2 is the number of output lines to wait for, so both the terminal and its link exist
    // before the test opens anything.
    start(simulator,
          {sim, "--pty", "--link", folder / "dev", "--speed", "0", "--seed", "3", "--duration", "40", "--serial", serial}, 2);
    const std::string link = folder / "dev/ttyACM0";
    ASSERT_EQ(simulator.lines.size(), 2u);
    EXPECT_EQ(simulator.lines[1], link);
    EXPECT_EQ(fs::read_symlink(link).string(), simulator.lines[0]);

    // O_NOCTTY keeps the simulator's terminal from becoming the controlling terminal of the test
    // process.
    const int port = ::open(link.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(port, 0);
    std::string received;
    char buffer[4096];
    // Ends on 0 and on an error alike, since Linux reports EIO when the other side of a
    // pseudo-terminal has closed.
    for (ssize_t n; (n = ::read(port, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    ::close(port); // the read above ends when the simulator unplugs
    EXPECT_EQ(simulator.wait(), 0);
    EXPECT_GT(received.size(), 10'000u);
    EXPECT_EQ(received, readFile(serial)); // nothing lost, nothing translated
    // symlink_status looks at the link itself. Following it would report a link left behind as
    // gone, because the terminal it points to no longer exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// --speed runs the games faster, but the receiver stays a real-time receiver: its
// clock, the capture times and the pace of its bytes are real time, so a live reader
// sees current data. The games are the same as at their own pace, only sooner.
TEST(LinkfobSim, SpeedRunsTheGamesFasterWhileTheReceiverKeepsRealTime) {
    Folder fast, slow;
    const std::vector<std::string> game{"--seed", "5", "--duration", "40"};
    auto outputs = [&](const Folder& folder) {
        std::vector<std::string> args{sim};
        args.insert(args.end(), game.begin(), game.end());
        for (const char* output : {"serial", "pcap", "truth"})
            args.insert(args.end(), {std::string("--") + output, folder / output});
        return args;
    };
    std::vector<std::string> sped = outputs(fast);
    sped.insert(sped.end(), {"--speed", "20"});
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run(sped, fast).status, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(run(outputs(slow), slow).status, 0); // --speed 0: at once, games at their own pace
    // The capture time at which both games begin, in microseconds. It is taken off before times
    // are compared, because the speed scales only the time that has passed since then.
    const std::int64_t start = 1717264800000000;

    // 40 game seconds at 20 times are 2 s of the receiver's time, sent as they happen.
    EXPECT_GE(took, 1.9);
    const Outcome inspected = run({inspect, "--serial", fast / "serial"}, fast);
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    std::vector<json> records = jsonLines(inspected.out);
    records.pop_back(); // the summary
    ASSERT_GT(records.size(), 20u);
    // The receiver's clock must cover just under 40 / 20 = 2 s. Had it followed the games instead,
    // the span would be near 40 s. The lower bound leaves room for a first record after the start
    // and a last one before the end.
    const std::int64_t firstDevice = records.front()["device_us"], lastDevice = records.back()["device_us"];
    EXPECT_LT(lastDevice - firstDevice, 2'000'000);
    EXPECT_GT(lastDevice - firstDevice, 1'500'000);
    int statuses = 0;
    for (const json& record : records) statuses += record["kind"] == 2;
    EXPECT_EQ(statuses, 2) << "one status record a second";
    const cts::PCAPCapture capture(fast / "pcap");
    ASSERT_FALSE(capture.packets.empty());
    EXPECT_LT(capture.packets.back().epochUS - start, 2'000'000);

    // Each board shows the same sequence, twenty times sooner.
    const std::vector<json> fastTruth = jsonLines(readFile(fast / "truth")), slowTruth = jsonLines(readFile(slow / "truth"));
    ASSERT_EQ(fastTruth.size(), slowTruth.size());
    int clockChanges = 0;
    for (std::size_t i = 0; i < fastTruth.size(); ++i) {
        SCOPED_TRACE(slowTruth[i].dump());
        EXPECT_EQ(fastTruth[i]["key"], slowTruth[i]["key"]);
        EXPECT_EQ(fastTruth[i]["fields"], slowTruth[i]["fields"]);
        const std::int64_t slowUS = slowTruth[i]["epoch_us"].get<std::int64_t>() - start;
        // A change 1,000,000 µs into the slow game must come at 50,000 µs in the fast one.
        // Division by 20.0 keeps the fraction, and llround takes halves away from zero: 1,000,010
        // gives 50,000.5 and so 50,001.
        EXPECT_EQ(fastTruth[i]["epoch_us"].get<std::int64_t>() - start, std::llround(slowUS / 20.0));
        // Adds one for each script line that has a clock, so that two equal but idle games cannot
        // pass.
        clockChanges += fastTruth[i]["fields"].contains("clock");
    }
    EXPECT_GT(clockChanges, 30) << "the games' clocks ran";
}

TEST(CtsInspect, ReportsReaderErrorsAndWarnings) {
    Folder folder;
    ASSERT_EQ(run({sim, "--duration", "5", "--pcap", folder / "whole.pcap"}, folder).status, 0);
    const std::string whole = readFile(folder / "whole.pcap");
    // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the path is handed to the inspector.
    auto file = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    const std::string tcpdump = "\xd4\xc3\xb2\xa1\x02\x00\x04\x00" + std::string(8, '\0') + "\xff\xff\x00\x00\x01\x00\x00\x00";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;     // the message, exactly
        std::string warning; // in the summary
    };
    // A reader error gives status 1 and a message; a warning leaves the status at 0. The cut file
    // lacks its last 5 bytes, so its final packet is incomplete, but the packets before it must
    // still be reported.
    const Case cases[] = {
        {{inspect, folder / "missing.pcap"}, 1, "No such file or directory", ""},
        {{inspect, "--serial", folder / "missing.bin"}, 1, "Cannot open " + folder / "missing.bin" + ": No such file or directory", ""},
        {{inspect, file("ethernet.pcap", tcpdump)}, 1, "Expected classic little-endian microsecond IEEE 802.15.4 TAP PCAP.", ""},
        {{inspect, file("cut.pcap", whole.substr(0, whole.size() - 5))}, 0, "", "Ignoring incomplete trailing PCAP packet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome result = run(c.args, folder);
        EXPECT_EQ(result.status, c.status);
        // After an error stdout must be empty, so there is no summary to read and the case ends
        // here.
        if (c.status == 1) {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
            continue;
        }
        const std::vector<json> lines = jsonLines(result.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["summary"]["warning"], c.warning);
        EXPECT_EQ(lines.back()["summary"]["packets"], lines.size() - 1);
    }
}

TEST(LinkfobSim, SampleCaptureIsWhatItsDocumentedCommandMakes) {
    Folder folder;
    // The command in samples/README.md.
    ASSERT_EQ(run({sim, "--seed", "2", "--duration", "180", "--pcap", folder / "demo.pcap"}, folder).status, 0);
    EXPECT_EQ(readFile(folder / "demo.pcap"), readFile(std::string(TALLYGLASS_SOURCE_DIR) + "/samples/linkfob-demo.pcap"))
        << "the simulator changed: make the sample again with that command";
    // Making the sample again can change this number, which then has to change both here and in
    // the README.
    EXPECT_EQ(cts::PCAPCapture(folder / "demo.pcap").packets.size(), 2814u); // as samples/README.md says
}

TEST(Tools, VersionIsTheProjectsAndNeedsNoOtherArgument) {
    Folder folder;
    for (const auto& [program, name] : {std::pair{sim, "linkfob-sim"}, std::pair{inspect, "cts-inspect"}}) {
        const Outcome result = run({program, "--version"}, folder);
        EXPECT_EQ(result.status, 0) << name;
        // The version is joined to the literals beside it at compile time, so the macro must be a
        // string literal. The whole output is compared, newline included.
        EXPECT_EQ(result.out, std::string(name) + " " TALLYGLASS_VERSION "\n");
        EXPECT_EQ(result.err, "") << name;
    }
}

TEST(LinkfobSim, AFourthScoreboardForSeveralPoolsWhileThreeStayAsTheyWere) {
    Folder folder;
    const std::vector<std::string> base{sim, "--seed", "7", "--duration", "20"};
    // Runs the same seed and length each time, adding only `extra`. Files are named after `name`,
    // so the runs can share a folder and be compared afterwards.
    const auto simulateWith = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--truth", folder / (name + ".truth"), "--pcap", folder / (name + ".pcap")});
        return run(args, folder);
    };
    ASSERT_EQ(simulateWith("default", {}).status, 0);
    ASSERT_EQ(simulateWith("three", {"--boards", "3"}).status, 0);
    ASSERT_EQ(simulateWith("four", {"--boards", "4"}).status, 0);
    for (const char* output : {".truth", ".pcap"})
        EXPECT_EQ(readFile(folder / (std::string("three") + output)), readFile(folder / (std::string("default") + output)));

    // Four boards on the air, the fourth on channel 26, its frames readable like the others'.
    std::set<std::string> keys;
    for (const json& line : jsonLines(readFile(folder / "four.truth"))) keys.insert(line["key"]);
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_TRUE(keys.contains("26|2a04|00:12:4b:00:0a:1c:0f:04"));
    std::map<int, int> decoded; // channel → scoreboard frames
    const cts::PCAPCapture capture(folder / "four.pcap");
    for (const auto& packet : capture.packets) {
        const auto identity = cts::RadioIdentity::parse(packet.mac, packet.channel);
        // The identity is tested first, so the payload is cut out only of a frame whose header was
        // parsed. A scoreboard frame counts when the decoder gets at least one field from it.
        if (identity && !cts::CTSDecoder::scoreboard(packet.mac.subspan(cts::RadioIdentity::headerSize)).empty())
            ++decoded[packet.channel];
    }
    // Four entries by channel for four keys: each board has a channel to itself. The check comes
    // before decoded[26], which would add that channel if it were missing.
    EXPECT_EQ(decoded.size(), 4u);
    EXPECT_GT(decoded[26], 50);

    // One board too many must be refused with a message giving the range, not quietly reduced to
    // four.
    const Outcome refused = simulateWith("five", {"--boards", "5"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("--boards expects a number from 1 to 4"), std::string::npos) << refused.err;
}
