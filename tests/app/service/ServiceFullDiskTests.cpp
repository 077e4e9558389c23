// The disk fills up while a replay is being written with a recording: writing stops
// with the write's message and the replay plays on; the recording keeps every
// complete event, and once there is room again writing resumes into the same file.

#include "tests/app/service/ServiceHarness.h"

#include "CTSProtocol/CTSDataRecording.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace service_test;

namespace {

constexpr std::int64_t startUS = 1'700'000'000'000'000;

// Board A counting down one second per packet for ten minutes.
std::vector<cts::CapturePacket> countdown() {
    std::vector<cts::CapturePacket> packets;
    for (int k = 0; k < 600; ++k) {
        const int left = 600 - k;
        const Board board{std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") + std::to_string(left % 60),
                          30 - k % 30, '1', k / 100, 2};
        packets.push_back({startUS + k * 1'000'000LL, poolA.channel, poolA.frame(board, static_cast<std::uint8_t>(k))});
    }
    return packets;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::size_t sessionsIn(const std::string& path, cts::CTSDataFormat format) {
    const std::string text = slurp(path);
    if (format == cts::CTSDataFormat::json)
        return cts::CTSDataCoding::sessions(cts::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
            .size();
    std::size_t sessions = 0;
    for (const auto& line : lines(text)) // every line whole: a failed event leaves no torn line
        sessions += cts::CTSDataCoding::record(
                        cts::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()))
                        .type == "session";
    return sessions;
}

TEST(ServiceFullDisk, WritingStopsCleanlyAndResumesOnceThereIsRoom) {
    for (const auto format : cts::allCTSDataFormats) {
        const std::string name(cts::rawText(format));
        SCOPED_TRACE(name);
        ServiceHarness h;
        const std::string capture = h.dir / "game.pcap";
        writeCapture(capture, countdown());
        h.start();
        json options = h.options(true);
        options["json_format"] = name;
        const std::string recording = h.dir / ("out/recording." + name);
        options["json_path"] = recording;

        ASSERT_EQ(h.send(h.command("replay", {{"path", capture}, {"speed", 10}}))["error"], "");
        h.advance(1.0);
        ASSERT_EQ(h.send(h.command("select", {{"id", poolA.key()}}))["error"], "");
        ASSERT_EQ(h.send(h.command("write", options))["error"], "");
        h.advance(5.0); // 50 s of the game
        // The document form is written in the background: a read while its writer adds
        // events could take the old closing and then part of the new events.
        if (auto* recording = h.service->engine().first().recording.get()) recording->flush();
        const std::string before = slurp(recording);
        ASSERT_FALSE(before.empty());

        json state;
        {
            FileSizeLimit full(before.size() + 200); // room for about one more event
            h.advance(5.0);
            // The document form is written in the background: let its writes meet the full
            // disk before there is room again; the next tick reports the failure.
            if (auto* recording = h.service->engine().first().recording.get()) (void)failureOf([&] { recording->flush(); });
            h.advance(0.2);
            state = h.state();
        }
        const std::string error = state["error"];
        EXPECT_EQ(error.rfind("Writing stopped: ", 0), 0u) << error;
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;
        EXPECT_EQ(state["writing"], false);
        EXPECT_EQ(state["mode"], "replay");
        EXPECT_EQ(state["running"], true) << "the replay plays on";
        for (const char* field : {"clock", "shotclock", "period"}) EXPECT_EQ(h.text(field), "") << field;

        // Everything recorded before the disk filled is still there and readable: the
        // document only loses its closing brackets to later events, the lines nothing.
        const std::size_t kept =
            before.size() - (format == cts::CTSDataFormat::json ? cts::CTSDataCoding::documentSuffix().size() : 0);
        EXPECT_EQ(slurp(recording).compare(0, kept, before, 0, kept), 0) << "the recording lost what it had";
        EXPECT_EQ(sessionsIn(recording, format), 1u);

        // Room again: the next write appends a second session to the same file.
        json answer = h.send(h.command("write", options));
        EXPECT_EQ(answer["error"], "");
        EXPECT_EQ(answer["writing"], true);
        h.advance(2.0);
        EXPECT_EQ(h.send(h.command("stop_writing"))["error"], "");
        EXPECT_EQ(sessionsIn(recording, format), 2u);
    }
}

} // namespace
