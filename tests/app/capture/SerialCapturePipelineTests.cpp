/*
 * Feeds made-up receiver streams to the capture code and compares what it returns with what it
 * leaves on disk. CaptureFiles creates a PCAP file and two sidecars; SerialCapturePipeline puts
 * raw bytes in one sidecar, a JSON line per record in the other, and radio packets in the PCAP
 * file. feed() takes the bytes, the host time in microseconds and a separate time in seconds that
 * drives the anchoring wait. It returns records at once with a provisional time, while the record
 * sidecar waits until a clock offset, host time minus device time, is settled. Both times are
 * plain arguments, so no test sleeps.
 */
#include "app/capture/SerialCapturePipeline.h"

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/SerialFramer.h"
#include "tests/app/capture/CaptureFixtures.h"
#include "tests/support/Programs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

namespace {

using namespace fixtures;
using tg::CaptureFiles;
using tg::SerialCapturePipeline;
using tg::TimedSerialRecord;

// A whole number of seconds, so the amount added to H can be read directly as the microsecond
// part: H + 1100 is 1700000000.001100.
constexpr std::int64_t H = 1'700'000'000'000'000; // a host wall-clock time, µs
const std::string existsMessage = "Capture or sidecar already exists. Choose a new filename.";

const cts::Bytes pcapHeader(cts::PCAPCapture::header.begin(), cts::PCAPCapture::header.end());

// Looks at the link itself, so a symbolic link that points nowhere still counts as something in
// the way.
bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// The newline that ends the last line adds no empty entry, so the size of the result is the number
// of records written.
std::vector<std::string> lines(const cts::Bytes& bytes) {
    std::vector<std::string> result;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::vector<std::int64_t> epochs(const std::vector<TimedSerialRecord>& records) {
    std::vector<std::int64_t> result;
    for (const TimedSerialRecord& timed : records) result.push_back(timed.epochUS);
    return result;
}

// The one record that framing `frame` gives.
cts::SerialRecord framed(const cts::Bytes& frame) {
    // The expectation alone does not stop the test, so at() is used: with no record it throws
    // instead of reading past the end.
    cts::SerialFramer framer;
    auto records = framer.feed(frame);
    EXPECT_EQ(records.size(), 1u);
    return records.at(0);
}

// Runs `command` and returns its standard output.
std::string run(const std::string& command) {
    // The exit status is dropped. A command that fails shows up only as missing output, so callers
    // have to check how many lines they got.
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST(CaptureFiles, NewCaptureIsAPrivateHeaderOnlyPcapWithEmptySidecars) {
    TempDir dir;
    // Neither folder exists yet, so the constructor has to create both before it can open a file.
    const std::string path = dir.file("missing/folders/new.pcap");
    {
        CaptureFiles files(path);
        EXPECT_EQ(files.path(), path);
        const cts::Bytes pcap = readFile(path);
        ASSERT_EQ(pcap.size(), 24u);
        EXPECT_EQ(pcap, pcapHeader);
        // The PCAP magic number a1b2c3d4 in little-endian byte order, which tells readers that
        // timestamps are in microseconds.
        EXPECT_EQ(cts::hex(cts::ByteView(pcap).first(4)), "d4c3b2a1");
        for (const std::string& file : {path, path + ".serial.bin", path + ".records.jsonl"}) {
            struct stat info {};
            ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
            // The mask keeps the set-id and sticky bits as well, so nothing beyond reading and
            // writing by the owner passes.
            EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
        }
        EXPECT_EQ(std::filesystem::file_size(path + ".serial.bin"), 0u);
        EXPECT_EQ(std::filesystem::file_size(path + ".records.jsonl"), 0u);

        files.close();
        EXPECT_EQ(files.pcap(), -1);
        EXPECT_EQ(files.raw(), -1);
        EXPECT_EQ(files.notes(), -1);
        // A second close must do nothing, and the destructor still runs after it. Closing the old
        // numbers again could hit descriptors that have been reused by then.
        files.close();
    }
    EXPECT_EQ(readFile(path), pcapHeader);
}

TEST(CaptureFiles, AnExistingFileOfTheCaptureIsRefusedBeforeAnythingIsCreated) {
    for (const std::string suffix : {"", ".serial.bin", ".records.jsonl"}) {
        SCOPED_TRACE("existing: capture.pcap" + suffix);
        TempDir dir;
        const std::string path = dir.file("capture.pcap");
        writeFile(path + suffix, {'k', 'e', 'e', 'p'});

        // Checked both through validate() alone and through the pipeline's constructor, since a
        // caller may reach the files either way.
        EXPECT_EQ(errorOf([&] { CaptureFiles::validate(path); }), existsMessage);
        EXPECT_EQ(errorOf([&] { SerialCapturePipeline pipeline(path, 0.0); }), existsMessage);

        EXPECT_EQ(readFile(path + suffix), (cts::Bytes{'k', 'e', 'e', 'p'}));
        // The refusal has to come before the first file is created; otherwise a taken sidecar name
        // would leave a stray PCAP file behind.
        for (const std::string other : {"", ".serial.bin", ".records.jsonl"}) {
            if (other != suffix) {
                EXPECT_FALSE(exists(path + other)) << other;
            }
        }
    }
}

TEST(CaptureFiles, PathMustEndInPcapInAnyCase) {
    TempDir dir;
    // The path comes back as it was given: the check ignores case but does not change the
    // extension.
    EXPECT_EQ(CaptureFiles::validate(dir.file("Game.PCAP")), dir.file("Game.PCAP"));
    // The extension has to be the very end of the name, so a longer extension that starts with
    // .pcap and a .pcap in the middle both fail.
    for (const std::string name : {"game.pcapng", "game", "game.pcap.bak"})
        EXPECT_EQ(errorOf([&] { CaptureFiles::validate(dir.file(name)); }),
                  "Choose an absolute output path ending in .pcap.")
            << name;
    EXPECT_EQ(errorOf([] { CaptureFiles::validate("relative.pcap"); }),
              "Choose an absolute output path ending in .pcap.");
}

// With no descriptor left after the PCAP file, the raw sidecar cannot be created:
// the PCAP file stays on disk and its descriptor is closed again.
TEST(CaptureFiles, ASidecarThatCannotBeCreatedFailsAndClosesWhatWasOpened) {
    TempDir dir;
    const std::string path = dir.file("capture.pcap");

    // The kernel hands out the lowest free descriptor, so opening and closing one tells which
    // number the next open will get.
    const int lowest = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // The limit is one above the highest number allowed. If the lowest free descriptor is 5, a
    // limit of 6 lets the PCAP file have 5 and makes the next open fail with EMFILE.
    tight.rlim_cur = static_cast<rlim_t>(lowest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::string error = errorOf([&] {
        // Lifted while the error propagates, before it is destroyed: the sanitizers'
        // type check on the destructor needs a descriptor of its own.
        struct Lift {
            const rlimit& saved;
            ~Lift() { ::setrlimit(RLIMIT_NOFILE, &saved); }
        } lift{saved};
        // The constructor throws here, and unwinding the lambda runs the destructor of lift, so
        // the normal limit is back before errorOf() handles the error.
        CaptureFiles files(path);
    });

    EXPECT_EQ(error, "Cannot create " + path + ".serial.bin: Too many open files");
    EXPECT_EQ(readFile(path), pcapHeader);
    EXPECT_FALSE(exists(path + ".serial.bin"));
    EXPECT_FALSE(exists(path + ".records.jsonl"));
    // Getting the same number again shows that the PCAP descriptor was released; had it leaked,
    // this open would return a higher one.
    const int next = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(next, lowest);
    ::close(next);
}

// A receiver stream with garbage, a status, an identity, long and short radio
// records, one frame split across two reads.
TEST(SerialCapturePipeline, WritesEveryByteEveryRecordAndEveryRadioPacket) {
    TempDir dir;
    const std::string path = dir.file("game/capture.pcap");
    SerialCapturePipeline pipeline(path, 100.0);

    const cts::Bytes macA = scoreboardFrame("5:07", 24, 0x08, 1);
    const cts::Bytes macB = scoreboardFrame("4:59", 12, 0x09, 2);
    const cts::Bytes macC = scoreboardFrame("4:58", 11, 0x0A, 3);
    const cts::Bytes macD = scoreboardFrame("4:30", 30, 0x08, 4);
    const cts::Bytes radioA = radio(2000, 7, macA);
    // Cutting the frame in the middle makes the framer keep the first half until the next read,
    // where the record gets the host time of the read that completed it.
    const std::size_t half = radioA.size() / 2;

    struct Read {
        cts::Bytes bytes;
        std::int64_t hostUS;
    };
    // The first read has a lone 0xA5 followed by 0x00, which must not be taken for the start of a
    // frame. Host times run later than device times by varying amounts, so a wrong choice of
    // offset changes the expected epochs.
    std::vector<Read> reads = {
        {{0x00, 0x13, 0xA5, 0x00}, H},
        {status(1000), H + 100},
        {identity(1500), H + 700},
        {cts::Bytes(radioA.begin(), radioA.begin() + static_cast<std::ptrdiff_t>(half)), H + 900},
        {cts::Bytes(radioA.begin() + static_cast<std::ptrdiff_t>(half), radioA.end()), H + 1300},
        {radio(52000, 8, macB, 20), H + 60000},
        {shortFrame(macC, 25), H + 80000}, // the older format ends the anchoring wait
        {radio(150000, 9, macD), H + 150500},
    };
    // The stray 0xA5 comes right before the marker of the next read, giving A5 A5 5B in the
    // stream. The framer has to drop the first byte without losing the frame that starts at the
    // second.
    append(reads[4].bytes, {'x', 'y', 'z', 0xA5});

    std::vector<TimedSerialRecord> timed;
    cts::Bytes everything;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        append(everything, reads[i].bytes);
        // The seconds run only from 100.00 to 100.07, far below the two-second limit, so the short
        // frame in read 6 is what ends the wait.
        auto out = pipeline.feed(reads[i].bytes, reads[i].hostUS, 100.0 + 0.01 * static_cast<double>(i));
        // Each record goes on from the read that completes it, anchored or not.
        EXPECT_EQ(out.size(), i == 0 || i == 3 ? 0u : 1u) << "read " << i;
        timed.insert(timed.end(), out.begin(), out.end());
    }
    // Nothing is left to return, because feed() has already handed out each record, including
    // those whose sidecar lines were held back.
    EXPECT_TRUE(pipeline.flush(101.0).empty());
    pipeline.files().close();

    // Anchored by the status record: offset H + 100 − 1000; the status record was also
    // the smallest offset when each earlier record went on.
    const std::vector<std::int64_t> expectedEpochs = {H + 100, H + 600, H + 1100, H + 51100, H + 80000, H + 149100};
    // The offset is H - 900. Identity at device time 1500 gives H + 600, and the radio records at
    // 2000, 52000 and 150000 give H + 1100, H + 51100 and H + 149100. The short frame carries no
    // device time, so its host time H + 80000 stands.
    ASSERT_EQ(epochs(timed), expectedEpochs);
    const std::vector<int> kinds = {2, 3, 1, 1, 1, 1};
    const std::vector<std::int64_t> hosts = {H + 100, H + 700, H + 1300, H + 60000, H + 80000, H + 150500};

    // Garbage and stray marker bytes are kept too: the raw sidecar is the stream as read, not the
    // frames found in it.
    EXPECT_EQ(readFile(path + ".serial.bin"), everything);

    const auto notes = lines(readFile(path + ".records.jsonl"));
    ASSERT_EQ(notes.size(), timed.size());
    const std::set<std::string> recordKeys = {"version", "kind",    "device_us", "received", "dropped",
                                              "rssi",    "lqi",     "channel",   "scanning", "mac",
                                              "host_us", "epoch_us", "clock_resets"};
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(notes[i]);
        const auto line = nlohmann::json::parse(notes[i]);
        EXPECT_EQ(line.dump(), notes[i]); // compact, keys sorted
        std::set<std::string> keys;
        for (const auto& item : line.items()) keys.insert(item.key());
        // Only the identity record carries the extra key; the other records must not have it, not
        // even as null.
        std::set<std::string> expectedKeys = recordKeys;
        if (kinds[i] == 3) expectedKeys.insert("receiver_identity");
        EXPECT_EQ(keys, expectedKeys);
        EXPECT_EQ(line["kind"], kinds[i]);
        EXPECT_EQ(line["epoch_us"], expectedEpochs[i]);
        EXPECT_EQ(line["host_us"], hosts[i]);
        EXPECT_EQ(line["clock_resets"], 0);
        EXPECT_EQ(line["mac"], cts::hex(timed[i].record.mac));
    }
    // Index 1 is the second record, since the garbage read produced none.
    EXPECT_EQ(nlohmann::json::parse(notes[1])["receiver_identity"],
              (nlohmann::json{{"id", "021122334455"}, {"name", "Kestrin-Pool1"}}));
    EXPECT_EQ(nlohmann::json::parse(notes[4])["version"], 1);

    // Only the radio records reach the PCAP file, stamped with their capture times.
    struct Packet {
        std::int64_t epochUS;
        int channel;
        cts::Bytes mac;
    };
    const std::vector<Packet> radioPackets = {
        {H + 1100, 15, macA}, {H + 51100, 20, macB}, {H + 80000, 25, macC}, {H + 149100, 15, macD}};

    const cts::PCAPCapture capture(cts::ByteView(readFile(path)));
    EXPECT_EQ(capture.warning, "");
    ASSERT_EQ(capture.packets.size(), radioPackets.size());
    for (std::size_t i = 0; i < radioPackets.size(); ++i) {
        EXPECT_EQ(capture.packets[i].epochUS, radioPackets[i].epochUS);
        EXPECT_EQ(capture.packets[i].channel, radioPackets[i].channel);
        EXPECT_EQ(capture.packets[i].owned().mac, radioPackets[i].mac);
    }

    // Without tshark the test fails rather than skips, so a second, independent reader has to
    // accept the file.
    ASSERT_TRUE(test_support::installed("tshark"));
    std::istringstream shark(run("tshark -r '" + path +
                                 "' -T fields -E separator=, -e frame.time_epoch -e wpan-tap.ch_num -e "
                                 "frame.cap_len 2>/dev/null"));
    std::vector<std::string> sharkLines;
    for (std::string line; std::getline(shark, line);) sharkLines.push_back(line);
    ASSERT_EQ(sharkLines.size(), radioPackets.size());
    for (std::size_t i = 0; i < radioPackets.size(); ++i) {
        const auto& p = radioPackets[i];
        char expected[96];
        // tshark prints nine decimals, so three zeros follow the six microsecond digits: H + 1100
        // becomes 1700000000.001100000. The captured length is 36 bytes more than the MAC frame,
        // because each packet has its radio details in front.
        std::snprintf(expected, sizeof expected, "%lld.%06lld000,%d,%zu",
                      static_cast<long long>(p.epochUS / 1'000'000), static_cast<long long>(p.epochUS % 1'000'000),
                      p.channel, 36 + p.mac.size());
        EXPECT_EQ(sharkLines[i], expected);
    }
}

// Reads the times that reached the disk. They can differ from those feed() returned for the same
// records, because held lines are written with the offset settled at the end of the wait.
std::vector<std::int64_t> sidecarEpochs(const std::string& path) {
    std::vector<std::int64_t> result;
    for (const auto& line : lines(readFile(path + ".records.jsonl")))
        result.push_back(nlohmann::json::parse(line).at("epoch_us").get<std::int64_t>());
    return result;
}

// Each way the anchoring wait ends. Until then nothing reaches the record sidecar,
// while every record goes on at once with the best capture time known so far.
TEST(SerialCapturePipeline, AVersionOneRecordEndsTheWaitAtOnce) {
    TempDir dir;
    const std::string path = dir.file("v1.pcap");
    SerialCapturePipeline pipeline(path, 10.0);
    // The only offset so far is H - 5000, so device time 5000 maps back to the host time H.
    EXPECT_EQ(epochs(pipeline.feed(radio(5000, 1, scoreboardFrame("1:00", 5)), H, 10.1)), std::vector<std::int64_t>{H});
    // Offset H − 5000 is still the smallest seen.
    EXPECT_EQ(epochs(pipeline.feed(status(6000), H + 2000, 10.2)), std::vector<std::int64_t>{H + 1000});
    // Both records have gone on to the caller, yet their lines are still held: the times they were
    // given are not final.
    EXPECT_EQ(std::filesystem::file_size(path + ".records.jsonl"), 0u);

    const auto out = pipeline.feed(shortFrame(scoreboardFrame("0:59", 4)), H + 3000, 10.3);
    // A version 1 record has no device time, so it keeps its host time whatever the offset is.
    EXPECT_EQ(epochs(out), std::vector<std::int64_t>{H + 3000});
    // The files: offset H + 2000 − 6000 from the status record.
    EXPECT_EQ(sidecarEpochs(path), (std::vector<std::int64_t>{H + 1000, H + 2000, H + 3000}));
    // The status record decides the anchor even though the radio record had the smaller offset, H
    // - 5000. That is why the first record was returned with H but written with H + 1000.
    EXPECT_EQ(pipeline.clock().offset, H - 4000);
    EXPECT_TRUE(pipeline.pending().empty());
}

TEST(SerialCapturePipeline, TwoSecondsEndTheWaitEvenWithoutAnAnchor) {
    TempDir dir;
    const std::string path = dir.file("late.pcap");
    SerialCapturePipeline pipeline(path, 10.0);
    EXPECT_EQ(pipeline.feed(radio(5000, 1, scoreboardFrame("1:00", 5)), H, 10.5).size(), 1u);
    // The wait counts from the start time given to the constructor, 10.0, and not from the first
    // record at 10.5. At 11.999 it still holds, at 12.0 it ends; accept() with no records is
    // enough to let the time pass.
    EXPECT_TRUE(pipeline.accept({}, 11.999).empty());
    EXPECT_FALSE(pipeline.clock().offset.has_value());
    EXPECT_EQ(std::filesystem::file_size(path + ".records.jsonl"), 0u);

    EXPECT_TRUE(pipeline.accept({}, 12.0).empty()) << "the record went on when it was read";
    // No status record: the first record anchors the clock by itself.
    EXPECT_EQ(sidecarEpochs(path), std::vector<std::int64_t>{H});
    EXPECT_EQ(pipeline.clock().offset, H - 5000);
}

TEST(SerialCapturePipeline, TwoThousandFortyEightHeldRecordsEndTheWait) {
    TempDir dir;
    SerialCapturePipeline pipeline(dir.file("busy.pcap"), 10.0);
    const cts::Bytes mac = scoreboardFrame("1:00", 5);
    cts::Bytes stream;
    // One record short of the limit. The seconds passed below stay within the two-second wait, so
    // only the count can end it.
    for (std::uint32_t i = 0; i < 2047; ++i) append(stream, radio(1000 + i, i, mac));
    EXPECT_EQ(pipeline.feed(stream, H, 10.1).size(), 2047u);
    EXPECT_EQ(pipeline.pending().size(), 2047u);

    // The status record is number 2048: it ends the wait and supplies the anchor in the same call.
    // Only this record is returned, as the held ones went on earlier.
    const auto out = pipeline.feed(status(5000), H + 10, 10.2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.back().record.kind, 2);
    const auto written = sidecarEpochs(dir.file("busy.pcap"));
    ASSERT_EQ(written.size(), 2048u);
    // The first record, at device time 1000, is written with the status offset H - 4990, which
    // gives H - 3990.
    EXPECT_EQ(written.front(), 1000 + (H + 10 - 5000));
}

TEST(SerialCapturePipeline, FlushAnchorsAtTheSmallestStatusOffsetAndWritesEverything) {
    TempDir dir;
    const std::string path = dir.file("flush.pcap");
    SerialCapturePipeline pipeline(path, 10.0);
    EXPECT_EQ(epochs(pipeline.feed(status(1'000'000), 2'000'500, 10.1)), std::vector<std::int64_t>{2'000'500});
    // The radio record's own offset would be 1,100,000; the smaller 1,000,500 from the status
    // record is used, so 1,500,000 becomes 2,500,500.
    EXPECT_EQ(epochs(pipeline.feed(radio(1'500'000, 1, scoreboardFrame("1:00", 5)), 2'600'000, 10.2)),
              std::vector<std::int64_t>{2'500'500});
    EXPECT_EQ(epochs(pipeline.feed(status(2'000'000), 3'000'200, 10.3)), std::vector<std::int64_t>{3'000'200});

    // At 10.4 none of the other conditions has ended the wait, so flush() itself has to anchor the
    // clock and write the held lines.
    EXPECT_TRUE(pipeline.flush(10.4).empty());
    // Differences 1,000,500 and 1,000,200: the smaller one anchors.
    EXPECT_EQ(sidecarEpochs(path), (std::vector<std::int64_t>{2'000'200, 2'500'200, 3'000'200}));
    EXPECT_EQ(pipeline.clock().offset, 1'000'200);

    EXPECT_TRUE(pipeline.flush(10.5).empty());
    // Anchored: records now pass straight through.
    EXPECT_EQ(epochs(pipeline.feed(radio(1'600'000, 2, scoreboardFrame("0:59", 4)), 9'999'999, 10.6)),
              std::vector<std::int64_t>{2'600'200});
}

TEST(SerialCapturePipeline, SequenceGapsCountMissingRadioPacketsAcrossWrapAround) {
    struct Radio {
        std::int64_t deviceUS;
        std::uint32_t received;
    };
    struct Case {
        const char* name;
        std::vector<Radio> radios;
        std::uint64_t gaps;
    };
    // The first radio record only sets the starting point. From 11 to 14 the numbers 12 and 13 are
    // missing. From 4294967295 to 1 only 0 is missing, so the difference is taken modulo 2^32. A
    // smaller or repeated number must add nothing instead of a huge wrapped difference. After the
    // restart, 10 to 20 is not counted, but 20 to 22 is, as one.
    const std::vector<Case> cases = {
        {"10, 11, 14", {{1, 10}, {2, 11}, {3, 14}}, 2},
        {"wrap-around", {{1, 4294967295u}, {2, 1}}, 1},
        {"smaller", {{1, 11}, {2, 10}}, 0},
        {"repeated", {{1, 5}, {2, 5}, {3, 6}}, 0},
        // The device clock goes back: the receiver restarted and its counter with it.
        {"restart", {{5000, 10}, {100, 20}, {200, 22}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SerialCapturePipeline pipeline(dir.file("gaps.pcap"), 0.0);
        for (const Radio& r : c.radios) pipeline.feed(radio(r.deviceUS, r.received, scoreboardFrame("1:00", 5)), H, 5.0);
        EXPECT_EQ(pipeline.sequenceGaps(), c.gaps);
        // The last number seen replaces the earlier one even when it is smaller, so the next gap
        // is measured from there.
        EXPECT_EQ(pipeline.lastReceived(), c.radios.back().received);
    }
}

using test_files::FileSizeLimit;

TEST(SerialCapturePipeline, AWriteFailureMidBatchKeepsTheRecordsBeforeItAndFails) {
    TempDir dir;
    const std::string path = dir.file("full.pcap");
    SerialCapturePipeline pipeline(path, 0.0);
    // The time 5.0 lies past the two-second wait that began at 0.0, so each record is written as
    // it is read. The first one anchors the clock at H - 1000, which gives device time 4000 the
    // epoch H + 3000 used below.
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(pipeline.feed(radio(1000 * (i + 1), i, scoreboardFrame("1:00", 5)), H + 1000 * i, 5.0).size(), 1u);
    const cts::Bytes notesBefore = readFile(path + ".records.jsonl");
    const cts::Bytes pcapBefore = readFile(path);

    const cts::Bytes first = radio(4000, 3, scoreboardFrame("0:59", 4));
    cts::Bytes batch = first;
    append(batch, radio(5000, 4, scoreboardFrame("0:58", 3)));
    append(batch, radio(6000, 5, scoreboardFrame("0:57", 2)));
    // Room in the record sidecar for exactly the first record's line.
    const cts::Bytes firstLine = tg::jsonBytes(framed(first).json(H + 9000, H + 3000, 0));

    std::string error;
    {
        // The limit falls exactly at the end of the first new line, so the second line fails as a
        // whole and leaves no partial text. The other two files stay below this size and are not
        // stopped by it.
        FileSizeLimit limit(notesBefore.size() + firstLine.size());
        error = errorOf([&] { pipeline.feed(batch, H + 9000, 5.1); });
    }
    EXPECT_EQ(error, "Write failed: File too large");

    cts::Bytes notesAfter = notesBefore;
    append(notesAfter, firstLine);
    EXPECT_EQ(readFile(path + ".records.jsonl"), notesAfter);
    cts::Bytes pcapAfter = pcapBefore;
    // Only the first record of the batch has a packet: the second, whose line could not be
    // written, must not show up in the PCAP file either.
    append(pcapAfter, cts::PCAPCapture::encoded({H + 3000, 15, framed(first).mac}, -40, 200));
    EXPECT_EQ(readFile(path), pcapAfter);
    // The raw bytes are stored before framing, so the whole batch is there although two of its
    // records are lost. The three earlier frames have the same length as the first of the batch,
    // hence the product.
    EXPECT_EQ(std::filesystem::file_size(path + ".serial.bin"), 3 * first.size() + batch.size());
}

// A disk that refuses every write (/dev/full behind the raw sidecar's descriptor):
// the bytes of that read are neither framed nor recorded.
TEST(SerialCapturePipeline, ARawSidecarFailureFailsTheFeedBeforeFraming) {
    TempDir dir;
    const std::string path = dir.file("raw.pcap");
    SerialCapturePipeline pipeline(path, 0.0);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // dup2 swaps the file behind the descriptor but keeps its number, so the pipeline goes on
    // using it unaware, and each write to /dev/full fails with ENOSPC.
    ASSERT_EQ(::dup2(full, pipeline.files().raw()), pipeline.files().raw());
    ::close(full);

    EXPECT_EQ(errorOf([&] { pipeline.feed(radio(1000, 1, scoreboardFrame("1:00", 5)), H, 5.0); }),
              "Write failed: No space left on device");
    // The wait is already over at 5.0, so a record that had been framed would have reached both
    // files at once; their sizes show that none was.
    EXPECT_EQ(std::filesystem::file_size(path + ".records.jsonl"), 0u);
    EXPECT_EQ(std::filesystem::file_size(path), 24u);
    // Still unset, so the record did not reach the sequence counting either.
    EXPECT_FALSE(pipeline.lastReceived().has_value());
}

} // namespace
