// A USB receiver on a pseudo-terminal that disappears from its device path and comes
// back there (or elsewhere): the service finds it again without a command, goes on
// capturing in a numbered file and resumes writing with the first fresh value, while
// the held scores stay in their files throughout.

#include "tests/app/service/ServiceHarness.h"

#include "app/replay/NativeReplay.h"
#include "app/transports/ReceiverPorts.h"

#include <gtest/gtest.h>

#include <regex>

using namespace service_test;
namespace frames = service_frames;

namespace {

const char* const lostMessage =
    "Receiver stopped. Writing is off; existing capture files were preserved. Reconnect to continue.";

class Reconnect : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(h.dir.path / "dev");
        plug("ttyACM0");
        auto s = h.setup();
        s.portsProvider = [this] { return tg::ReceiverPorts::available(h.dir / "dev", h.dir / "sys"); };
        h.start(std::move(s));
    }

    std::string port(const std::string& name = "ttyACM0") const { return h.dir / ("dev/" + name); }

    // A receiver appears at `name`.
    void plug(const std::string& name) {
        pty = std::make_unique<Pty>();
        fs::create_symlink(pty->slave(), port(name));
    }
    // It is pulled out: its device is gone and so is its name.
    void unplug(const std::string& name = "ttyACM0") {
        pty->unplug();
        fs::remove(port(name));
    }
    // A fake sysfs in which `name` belongs to a USB device with this serial number.
    void serialNumber(const std::string& name, const std::string& serial) {
        const fs::path usb = h.dir.path / ("sys/devices/usb1/" + name);
        fs::create_directories(usb / "1-1:1.0");
        spit(usb / "idVendor", "1915\n");
        spit(usb / "serial", serial + "\n");
        fs::create_directories(h.dir.path / ("sys/class/tty/" + name));
        fs::create_symlink(usb / "1-1:1.0", h.dir.path / ("sys/class/tty/" + name + "/device"));
    }

    // One status record and one frame of poolA, as a receiver sends them.
    void transmit(const Board& board) {
        device += 100'000;
        cts::Bytes bytes = frames::status(15, device);
        const cts::Bytes radio = poolA.radio(board, device + 500, ++received);
        bytes.insert(bytes.end(), radio.begin(), radio.end());
        pty->send(bytes);
    }

    // Connected, poolA selected and written with `delayMS`.
    void writing(const Board& board, int delayMS) {
        ASSERT_EQ(h.send(h.command("connect", {{"port", port()}, {"capture_path", capture}}))["error"], "");
        transmit(board);
        h.advance(0.15);
        // The values are there at once, not after the capture clock's 2 s.
        ASSERT_EQ(h.state()["candidates"].size(), 1u);
        EXPECT_EQ(h.state()["candidates"][0]["clock"], board.clock);
        h.send(h.command("select", {{"id", poolA.key()}}));
        json options = h.options();
        options["video_sync_delay_ms"] = delayMS;
        ASSERT_EQ(h.send(h.command("write", options))["writing"], true);
        h.advance(delayMS / 1000.0 + 0.1);
        ASSERT_EQ(h.text("clock"), board.clock);
    }

    json files() const {
        json texts = json::object();
        for (const char* field : {"shotclock", "clock", "light_score", "dark_score", "period"}) texts[field] = h.text(field);
        return texts;
    }

    ServiceHarness h;
    std::unique_ptr<Pty> pty;
    std::string capture = h.dir / "captures/game.pcap";
    std::int64_t device = 40'000'000;
    std::uint32_t received = 0;
};

TEST_F(Reconnect, AReturningReceiverResumesWritingByItselfAndTheHeldScoresNeverBlank) {
    struct Case {
        int delayMS;
        double within; // seconds from the receiver's return to its first fresh value in the files
    };
    for (const Case c : {Case{0, 2.0}, Case{500, 2.5}}) {
        SCOPED_TRACE("delay " + std::to_string(c.delayMS));
        h.send(h.command("stop"));
        capture = h.dir / ("captures/game" + std::to_string(c.delayMS) + ".pcap");
        const std::string base = capture.substr(0, capture.size() - 5);
        writing({"7:45", 30, '2', 3, 4}, c.delayMS);
        const std::string firstCapture = slurp(capture + ".serial.bin");

        unplug();
        h.advance(0.15);
        json state = h.state();
        EXPECT_EQ(state["running"], false);
        EXPECT_EQ(state["writing"], false);
        EXPECT_EQ(state["radio"], "Receiver disconnected");
        EXPECT_EQ(state["reconnecting"], true);
        EXPECT_EQ(state["message"], "Receiver lost. Reconnecting automatically; writing resumes when it is back.");
        EXPECT_EQ(state["error"].get<std::string>().rfind("USB receiver disconnected. Capture preserved.", 0), 0u);
        const json held = {{"shotclock", ""}, {"clock", ""}, {"light_score", "4"}, {"dark_score", "3"}, {"period", "2nd"}};
        EXPECT_EQ(files(), held) << "the stale policy blanks the clocks, the scores hold";

        h.advance(4.0);
        EXPECT_EQ(h.state()["reconnecting"], true);
        EXPECT_EQ(files(), held);

        plug("ttyACM0");
        const double back = h.queue->now();
        double fresh = -1;
        for (int step = 0; step < 40 && fresh < 0; ++step) {
            transmit({"7:40", 25, '2', 5, 4});
            h.advance(0.1);
            const json now = files();
            if (now["clock"] == "7:40") {
                fresh = h.queue->now() - back;
                EXPECT_EQ(now["dark_score"], "5");
            } else {
                EXPECT_EQ(now, held) << "nothing changes on air before the fresh value, after " << step << " steps";
            }
        }
        ASSERT_GE(fresh, 0) << "writing never resumed";
        EXPECT_LE(fresh, c.within);

        h.advance(0.15); // the next emission
        state = h.state();
        EXPECT_EQ(state["running"], true);
        EXPECT_EQ(state["writing"], true);
        EXPECT_EQ(state["reconnecting"], false);
        EXPECT_EQ(state["input_disconnected"], false);
        EXPECT_EQ(state["error"], "");
        EXPECT_EQ(state["selected"], poolA.key());
        EXPECT_TRUE(std::regex_match(state["receiver_back"].get<std::string>(),
                                     std::regex("Receiver back after 4\\.[1-7] s; writing resumed")))
            << state["receiver_back"];
        EXPECT_EQ(state["capture"], base + "-2.pcap");
        EXPECT_EQ(slurp(capture + ".serial.bin"), firstCapture) << "the first capture is finished";
        EXPECT_FALSE(slurp(base + "-2.pcap.serial.bin").empty()) << "the new capture goes on";
        h.advance(2.0); // its clock is anchored
        EXPECT_FALSE(tg::NativeReplay(base + "-2.pcap").packets().empty());

        // The same recording gets a second session.
        h.service->engine().first().recording->flush();
        EXPECT_EQ(json::parse(slurp(h.dir / "out/recording.json"))["sessions"].size(),
                  c.delayMS == 0 ? 2u : 4u);
    }
}

TEST_F(Reconnect, WithTheSwitchOffTheLossStandsAsBefore) {
    json answer = h.send(h.command("reconnect_settings", {{"auto_reconnect", false}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["auto_reconnect"], false);
    writing({"7:45", 30, '2', 3, 4}, 0);

    unplug();
    h.advance(0.15);
    EXPECT_EQ(h.state()["message"], lostMessage);
    EXPECT_EQ(h.state()["reconnecting"], false);
    plug("ttyACM0");
    for (int step = 0; step < 25; ++step) { // as much as the unread terminal holds
        transmit({"7:40", 25, '2', 5, 4});
        h.advance(0.1);
    }
    const json state = h.state();
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["writing"], false);
    EXPECT_EQ(state["radio"], "Receiver disconnected");
    EXPECT_EQ(state["capture"], capture);
    EXPECT_FALSE(fs::exists(h.dir / "captures/game-2.pcap"));
    EXPECT_EQ(h.text("dark_score"), "3");

    // Turned off while a receiver is being looked for, the search ends.
    h.send(h.command("stop"));
    h.send(h.command("reconnect_settings", {{"auto_reconnect", true}}));
    unplug();
    plug("ttyACM0");
    writing({"7:39", 24, '2', 5, 4}, 0);
    unplug();
    h.advance(0.15);
    EXPECT_EQ(h.state()["reconnecting"], true);
    answer = h.send(h.command("reconnect_settings", {{"auto_reconnect", false}}));
    EXPECT_EQ(answer["reconnecting"], false);
    EXPECT_EQ(answer["message"], lostMessage);
}

TEST_F(Reconnect, AReceiverThatNeverReturnsIsGivenUpAfterTheSetTime) {
    EXPECT_EQ(h.send(h.command("reconnect_settings", {{"reconnect_give_up_seconds", 10}}))["error"],
              "Choose a reconnect time between 1 and 120 minutes.");
    EXPECT_EQ(h.send(h.command("reconnect_settings", {{"reconnect_give_up_seconds", 60}}))["error"], "");
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["reconnect_give_up_seconds"], 60);
    writing({"7:45", 30, '2', 3, 4}, 0);

    unplug();
    h.advance(59.8);
    EXPECT_EQ(h.state()["reconnecting"], true);
    h.advance(0.5);
    json state = h.state();
    EXPECT_EQ(state["reconnecting"], false);
    EXPECT_EQ(state["radio"], "Receiver disconnected");
    EXPECT_EQ(state["error"], "The receiver did not come back within 1 minute; reconnecting stopped. Connect it again to continue.");
    EXPECT_EQ(state["message"], lostMessage);

    // Too late: it is not taken back.
    plug("ttyACM0");
    h.advance(2.0);
    EXPECT_EQ(h.state()["running"], false);
    EXPECT_EQ(h.text("dark_score"), "3");
}

// A receiver with a USB serial number is itself wherever it comes back; another one at
// its old path is not it.
TEST_F(Reconnect, AReceiverWithASerialNumberIsFoundByItNotByItsPath) {
    serialNumber("ttyACM0", "00124B0A0B0C");
    writing({"7:45", 30, '2', 3, 4}, 0);
    unplug();
    h.advance(0.15);
    fs::remove_all(h.dir.path / "sys");

    plug("ttyACM0");
    serialNumber("ttyACM0", "00124B0A0B0D");
    for (int step = 0; step < 20; ++step) {
        transmit({"7:40", 25, '2', 5, 4});
        h.advance(0.1);
    }
    EXPECT_EQ(h.state()["running"], false) << "another receiver at the old path";
    EXPECT_EQ(h.state()["reconnecting"], true);

    plug("ttyACM3");
    serialNumber("ttyACM3", "00:12:4b:0a:0b:0c");
    for (int step = 0; step < 20 && h.text("clock") != "7:40"; ++step) {
        transmit({"7:40", 25, '2', 5, 4});
        h.advance(0.1);
    }
    h.advance(0.1); // the files change in the poll that reads the frame; the state at the next emission
    const json state = h.state();
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["writing"], true);
    EXPECT_EQ(h.text("clock"), "7:40");
}

TEST_F(Reconnect, TheSwitchAndTheTimeComeFromTheSettingsFile) {
    // Today's file has neither key: on, ten minutes.
    EXPECT_EQ(h.states.front()["settings"]["auto_reconnect"], true);
    EXPECT_EQ(h.states.front()["settings"]["reconnect_give_up_seconds"], 600);

    spit(h.settingsPath(), R"({"auto_reconnect": false, "reconnect_give_up_seconds": 120, "selected": null})");
    ServiceHarness again;
    auto s = again.setup();
    s.settingsPath = h.settingsPath();
    again.start(std::move(s));
    EXPECT_EQ(again.state()["error"], "");
    EXPECT_EQ(again.states.front()["settings"]["auto_reconnect"], false);
    EXPECT_EQ(again.states.front()["settings"]["reconnect_give_up_seconds"], 120);
}

} // namespace
