// The USB receiver pulled out at every byte position of a radio frame: the session
// stops with the disconnect message, the capture keeps every byte that arrived, and
// no record is ever made of the frame's first bytes.

#include "tests/app/service/ServiceHarness.h"

#include "CTSProtocol/PCAPCapture.h"
#include "app/transports/ReceiverPorts.h"

#include <gtest/gtest.h>

using namespace service_test;
namespace frames = service_frames;

namespace {

// The kinds keep the order of the lines in the sidecar. A line that is not whole JSON, or that has
// no `kind`, makes the parse or `at()` throw, so a half-written record fails the test instead of
// being skipped.
std::vector<int> recordKinds(const std::string& sidecar) {
    std::vector<int> kinds;
    std::istringstream lines(slurp(sidecar));
    for (std::string line; std::getline(lines, line);) kinds.push_back(json::parse(line).at("kind"));
    return kinds;
}

TEST(ServiceUnplug, AFrameCutByTheUnplugNeverBecomesARecord) {
    const std::int64_t device = 50'000'000;
    // A status frame and one whole radio frame come first, so each round starts from one counted
    // packet and the record kinds {2, 1}.
    const cts::Bytes before = [&] {
        cts::Bytes bytes = frames::status(15, device);
        const cts::Bytes first = poolA.radio({"7:45", 30, '2', 3, 4}, device + 1000, 1);
        bytes.insert(bytes.end(), first.begin(), first.end());
        return bytes;
    }();
    const cts::Bytes frame = poolA.radio({"7:44", 29, '2', 3, 4}, device + 1'000'000, 2);

    // Both ends count: k = 0 is an unplug between frames, and k = frame.size() is an unplug just
    // after the last byte. Harness, terminal and capture are new in each round, so no buffered
    // bytes carry over.
    for (std::size_t k = 0; k <= frame.size(); ++k) {
        SCOPED_TRACE("unplugged after " + std::to_string(k) + " of " + std::to_string(frame.size()) + " bytes");
        ServiceHarness h;
        Pty pty;
        fs::create_directories(h.dir.path / "dev");
        const std::string port = h.dir / "dev/ttyACM0";
        fs::create_symlink(pty.slave(), port);
        auto setup = h.setup();
        setup.portsProvider = [&h] { return tg::ReceiverPorts::available(h.dir / "dev", h.dir / "sys"); };
        h.start(std::move(setup));
        const std::string capture = h.dir / "capture.pcap";
        ASSERT_EQ(h.send(h.command("connect", {{"port", port}, {"capture_path", capture}}))["error"], "");

        pty.send(before);
        h.advance(2.1); // read, and past the capture clock's anchoring wait
        ASSERT_EQ(h.state()["packets"], 1);
        const cts::Bytes head(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(k));
        if (!head.empty()) pty.send(head);
        h.advance(0.02); // the tick reads the first k bytes
        pty.unplug();
        h.advance(0.1);

        const json state = h.state();
        EXPECT_EQ(state["running"], false);
        EXPECT_EQ(state["input_disconnected"], true);
        EXPECT_EQ(state["receiver_ready"], false);
        EXPECT_EQ(state["radio"], "Receiver disconnected");
        // `rfind(..., 0)` can match only at position 0, so this tests the beginning of the message
        // and leaves the text after it free.
        EXPECT_EQ(state["error"].get<std::string>().rfind("USB receiver disconnected. Capture preserved.", 0), 0u)
            << state["error"];

        const bool whole = k == frame.size();
        EXPECT_EQ(state["packets"], whole ? 2 : 1);
        // Only the complete frame adds an entry, a second kind 1. The status frame has its entry
        // here but is not among the capture's packets, hence two entries beside one packet.
        EXPECT_EQ(recordKinds(capture + ".records.jsonl"), (whole ? std::vector<int>{2, 1, 1} : std::vector<int>{2, 1}));
        EXPECT_EQ(cts::PCAPCapture(capture).packets.size(), whole ? 2u : 1u);
        cts::Bytes sent = before;
        sent.insert(sent.end(), head.begin(), head.end());
        EXPECT_EQ(slurp(capture + ".serial.bin"), std::string(sent.begin(), sent.end())) << "every byte that arrived";
    }
}

} // namespace
