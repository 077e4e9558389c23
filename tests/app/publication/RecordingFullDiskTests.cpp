// A disk that fills up under a JSON Lines recording: the failed event leaves no torn
// line behind, so the file keeps every complete event and writing can resume into it.

#include "app/publication/DataRecording.h"

#include "tests/app/publication/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using nlohmann::json;

namespace {

json shown(const std::string& clock) { return {{"values", {{"clock", clock}}}}; }

// Every line of the file, each of which must be a whole record.
std::size_t completeLines(const std::string& path) {
    std::istringstream in(readFile(path));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line); ++count)
        EXPECT_NO_THROW(cts::CTSDataCoding::record(
            cts::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())))
            << "line " << count << ": " << line;
    return count;
}

TEST(RecordingFullDisk, AFailedEventLeavesNoTornLineAndWritingResumes) {
    struct Case {
        std::string name;
        int eventsBefore; // written before the disk fills
    };
    for (const Case& c : {Case{"first line", 0}, Case{"later line", 3}}) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        const std::string path = dir / "game.jsonl";
        {
            tg::DataRecording recording(path, cts::CTSDataFormat::jsonl, "live", 0);
            for (int i = 0; i < c.eventsBefore; ++i) recording.record(shown("5:0" + std::to_string(i)), json::object(), i);
            const std::string before = readFile(path);
            {
                FileSizeLimit full(before.size() + 40); // part of the next line fits
                EXPECT_THROW(recording.record(shown("4:59"), json::object(), 9), cts::PoloError);
            }
            EXPECT_EQ(readFile(path), before);
        }

        // Room again: the same file is accepted and the new session's lines follow whole.
        tg::DataRecording again(path, cts::CTSDataFormat::jsonl, "live", 10);
        again.record(shown("4:58"), json::object(), 11);
        again.stop();
        const std::size_t earlier = c.eventsBefore == 0 ? 0 : c.eventsBefore + 1; // with its session line
        EXPECT_EQ(completeLines(path), earlier + 3); // session, update, end
    }
}

} // namespace
