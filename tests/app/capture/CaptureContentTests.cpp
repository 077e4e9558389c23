// The capture files of scripted receiver sessions, byte for byte against files that
// the pipeline wrote while it still held every record back until its clock was
// anchored. Handing records on at once must not change a byte of a capture.

#include "app/capture/SerialCapturePipeline.h"

#include "tests/app/capture/CaptureFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace fixtures;
using tg::SerialCapturePipeline;

constexpr std::int64_t H = 1'700'000'000'000'000;

const std::string golden = TALLYGLASS_SOURCE_DIR "/tests/app/capture/golden/";

struct Read {
    cts::Bytes bytes; // empty: only a tick that releases what is due
    std::int64_t hostUS;
    double now;
};

struct Session {
    std::string name;
    std::vector<Read> reads;
    double end; // when the session is flushed
};

std::vector<Session> sessions() {
    const cts::Bytes macA = scoreboardFrame("5:07", 24, 0x08, 1);
    const cts::Bytes macB = scoreboardFrame("4:59", 12, 0x09, 2);
    const cts::Bytes macC = scoreboardFrame("4:58", 11, 0x08, 3);
    const cts::Bytes split = radio(2'100'000, 3, macA);
    const auto half = static_cast<std::ptrdiff_t>(split.size() / 2);
    cts::Bytes tail(split.begin() + half, split.end());
    append(tail, {'x', 'y', 0xA5}); // noise that framing skips

    return {
        // Two status records, the later one with the smaller offset; the wait ends after 2 s;
        // later the receiver's clock starts over.
        {"timed-anchor",
         {{{0x00, 0x13, 0xA5, 0x00}, H, 100.0},
          {status(1'000'000), H + 1'000'500, 100.1},
          {radio(1'100'000, 1, macA), H + 1'100'900, 100.2},
          {identity(1'150'000), H + 1'150'600, 100.25},
          {status(2'000'000), H + 2'000'200, 101.1},
          {cts::Bytes(split.begin(), split.begin() + half), H + 2'100'700, 101.2},
          {tail, H + 2'101'000, 101.3},
          {{}, H + 2'900'000, 101.99},
          {{}, H + 2'900'000, 102.0},
          {radio(2'500'000, 4, macB, 20), H + 2'500'400, 102.1},
          {radio(500, 1, macC), H + 3'000'000, 102.5},
          {status(1000), H + 3'000'600, 102.6}},
         103.0},
        // The older format ends the wait at once.
        {"short-frame",
         {{status(6000), H + 2000, 10.1},
          {radio(5000, 1, macA), H + 2100, 10.2},
          {shortFrame(macB, 25), H + 3000, 10.3},
          {radio(9000, 2, macC), H + 5200, 10.4}},
         11.0},
        // The session ends before anything anchored the clock.
        {"flushed",
         {{radio(1'500'000, 7, macA), H + 2'600'000, 10.1},
          {status(1'000'000), H + 2'000'500, 10.2},
          {radio(1'600'000, 9, macB), H + 2'700'000, 10.3}},
         10.5},
    };
}

TEST(CaptureContent, EveryFileOfAScriptedSessionIsUnchanged) {
    for (const Session& session : sessions()) {
        SCOPED_TRACE(session.name);
        TempDir dir;
        const std::string path = dir.file(session.name + ".pcap");
        {
            SerialCapturePipeline pipeline(path, session.reads.front().now);
            for (const Read& read : session.reads) {
                if (read.bytes.empty()) pipeline.accept({}, read.now);
                else pipeline.feed(read.bytes, read.hostUS, read.now);
            }
            pipeline.flush(session.end);
            pipeline.files().close();
        }
        for (const std::string suffix : {".pcap", ".pcap.serial.bin", ".pcap.records.jsonl"}) {
            const std::string expected = golden + session.name + suffix;
            ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
            EXPECT_EQ(readFile(path.substr(0, path.size() - 5) + suffix), readFile(expected)) << suffix;
        }
    }
}

} // namespace
