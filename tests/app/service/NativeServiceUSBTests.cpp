/*
 * Drives the service with a pseudo-terminal in place of the USB receiver and checks the states it
 * emits, the settings it saves, and the capture and text files it leaves on disk. Tests send
 * commands through the harness, feed framed records into the pty, advance the harness's time so
 * that ticks read them, and then compare. The device link must exist before a connect, so a test
 * that unplugs the pty creates another and links it again before reconnecting. Captured records
 * are held back for the clock's anchor, so tests that expect packets in a capture first advance
 * about two seconds or end the session.
 */
#include "tests/app/service/ServiceHarness.h"

#include "app/replay/NativeReplay.h"
#include "app/engine/NativeEngine.h"
#include "app/transports/ReceiverPorts.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

using namespace service_test;
namespace frames = service_frames;

namespace {

// The states and settings show these six bytes as lowercase hex without separators:
// "00124b0a0b0c".
const cts::Bytes receiverID{0x00, 0x12, 0x4b, 0x0a, 0x0b, 0x0c};

// A harness whose ports provider lists a temporary device folder in which a
// receiver-like name links to the pty slave.
class LiveSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The link is in place before the service starts. No sys folder is made here, so a port
        // has a USB serial number only in tests that call usbSerialNumber().
        fs::create_directories(h.dir.path / "dev");
        plug(*pty);
        auto s = h.setup();
        // The folders are looked up on each call, not once at start, so a test may relink the port
        // or add the sysfs entries while the service is running.
        s.portsProvider = [this] { return tg::ReceiverPorts::available(h.dir / "dev", h.dir / "sys"); };
        h.start(std::move(s));
    }

    void plug(const Pty& device) {
        // An existing link must go first, because create_symlink fails on a path that is already
        // there. Removing a symlink leaves its target alone.
        std::error_code ignored;
        fs::remove(port(), ignored);
        fs::create_symlink(device.slave(), port());
    }
    std::string port() const { return h.dir / "dev/ttyACM0"; }

    // A fake sysfs in which ttyACM0 belongs to a USB device with this serial number.
    void usbSerialNumber(const std::string& serial) {
        // The tty's device link leads to the interface folder 1-1:1.0, while idVendor and serial
        // lie one level up in 1-1, so finding the serial number means climbing from the interface
        // to its parent.
        const fs::path usb = h.dir.path / "sys/devices/usb1/1-1";
        fs::create_directories(usb / "1-1:1.0");
        spit(usb / "idVendor", "1915\n");
        spit(usb / "serial", serial + "\n");
        fs::create_directories(h.dir.path / "sys/class/tty/ttyACM0");
        fs::create_symlink(usb / "1-1:1.0", h.dir.path / "sys/class/tty/ttyACM0/device");
    }

    // Sends bytes and lets one tick read them.
    void feed(const cts::Bytes& bytes) {
        // Everything fed is also kept here, in order, so that a test can compare the raw serial
        // capture byte for byte.
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        pty->send(bytes);
        // These 20 ms count towards the delays and silences that the tests measure.
        h.advance(0.02);
    }

    // Declared before pty and therefore destroyed after it: at teardown the pty goes first, while
    // the harness still exists.
    ServiceHarness h;
    // Held by pointer so that a test can swap in a new device in the middle of a session. The new
    // slave may have another path, so plug() has to follow.
    std::unique_ptr<Pty> pty = std::make_unique<Pty>();
    cts::Bytes sent;
};

// With "Reconnect and resume automatically" off, as before the switch existed.
TEST_F(LiveSession, PublishesTheSelectedScoreboardAndKeepsTheCaptureThroughAnUnplug) {
    EXPECT_EQ(h.send(h.command("reconnect_settings", {{"auto_reconnect", false}}))["error"], "");
    const std::string capture = h.dir / "captures/session.pcap";
    json answer = h.send(h.command("connect", {{"port", port()}, {"capture_path", capture}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(answer["mode"], "live");
    EXPECT_EQ(answer["running"], true);
    EXPECT_EQ(answer["receiver_ready"], true);
    EXPECT_EQ(answer["capture"], capture);
    EXPECT_EQ(answer["radio"], "Not connected"); // until the first status record
    EXPECT_EQ(answer["message"], "Linkfob Connected. Select the pool scoreboard to preview and write.");

    // The receiver reports its status and identity, then both scoreboards.
    const std::int64_t device = 50'000'000;
    // This record carries channel 15, no scanning and zero drops, the values that the radio line
    // is expected to show below.
    feed(frames::status(15, device));
    feed(frames::identity(receiverID, "Kestrin-Pool1", device + 1000));
    // The order is clock, shot clock, period, dark score, light score, so this board has dark 3
    // and light 4, and its period '2' is written as "2nd".
    const Board a{"7:45", 30, '2', 3, 4};
    const Board b{"12:05", 7, '4', 9, 1};
    feed(poolA.radio(a, device + 2000, 1));
    feed(poolB.radio(b, device + 3000, 1));
    // The engine has them at once, while the capture files wait up to 2 s for the clock's anchor.
    h.advance(0.1);
    EXPECT_EQ(h.state()["candidates"].size(), 2u);
    // The file already exists at this point, since file_size would throw otherwise, but the four
    // records are still held back.
    EXPECT_EQ(fs::file_size(capture + ".records.jsonl"), 0u);
    // The four feeds took 0.08 s, so together with 0.1 s and 1.9 s the time is now past the 2 s
    // limit.
    h.advance(1.9);

    json state = h.state();
    EXPECT_EQ(state["radio"], "Fixed · Channel 15 · Queue drops 0");
    EXPECT_EQ(state["receiver_name"], "Kestrin-Pool1");
    EXPECT_EQ(state["receiver_id"], "00124b0a0b0c");
    // Only radio records count as packets: four records were fed, and the status and the identity
    // are left out.
    EXPECT_EQ(state["packets"], 2);
    EXPECT_GE(state["last_radio_packet_age"].get<double>(), 0.0);
    EXPECT_EQ(state["ports"][0]["label"], "Kestrin-Pool1 · " + port());
    ASSERT_EQ(state["candidates"].size(), 2u);
    EXPECT_EQ(state["candidates"][0]["id"], poolA.key());
    EXPECT_EQ(state["candidates"][0]["clock"], "7:45");
    EXPECT_EQ(state["candidates"][1]["id"], poolB.key());
    EXPECT_EQ(state["candidates"][1]["clock"], "12:05");
    // The whole object is compared, so exactly one name may be stored, under the receiver's hex
    // id.
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["receiver_names"], json({{"00124b0a0b0c", "Kestrin-Pool1"}}));

    h.send(h.command("select", {{"id", poolA.key()}}));
    EXPECT_EQ(h.state()["output_warning"], true); // a live clock is selected, nothing is written
    h.send(h.command("home_team", {{"home_team", "dark"}}));
    answer = h.send(h.command("write", h.options()));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(answer["writing"], true);
    EXPECT_EQ(answer["output_warning"], false);
    EXPECT_EQ(answer["team_roles"], json({{"dark_score", "Home"}, {"light_score", "Away"}}));
    EXPECT_EQ(h.text("clock"), "7:45");
    EXPECT_EQ(h.text("shotclock"), "30");
    EXPECT_EQ(h.text("period"), "2nd");
    EXPECT_EQ(h.text("dark_score"), "3");
    EXPECT_EQ(h.text("light_score"), "4");
    h.service->engine().first().recording->flush(); // the document is written in the background
    // The last session in the document is the one that this write command began.
    const json recording = json::parse(slurp(h.dir / "out/recording.json"));
    bool recorded = false;
    // The matching event may stand anywhere in the list, so all are scanned. contains() has to
    // come first, because indexing a const json object with a missing key is not allowed.
    for (const auto& event : recording["sessions"].back()["events"])
        recorded = recorded || (event.contains("fields") && event["fields"].value("clock", "") == "7:45" &&
                                event["fields"].value("dark_score", "") == "3");
    EXPECT_TRUE(recorded) << recording.dump();

    // A new value from the selected board reaches its file on the next emission.
    feed(poolA.radio({"7:44", 29, '2', 3, 4}, device + 1'000'000, 2));
    h.advance(0.1);
    EXPECT_EQ(h.text("clock"), "7:44");
    EXPECT_EQ(h.text("shotclock"), "29");

    // Silence is measured from the last bytes: nothing before 3 s, the count of whole seconds after 3 s.
    h.advance(2.8);
    EXPECT_EQ(h.state()["radio"], "Fixed · Channel 15 · Queue drops 0");
    h.advance(0.6);
    EXPECT_EQ(h.state()["radio"], "Receiver silent · 3 s since serial data");
    h.advance(0.7);
    EXPECT_EQ(h.state()["radio"], "Receiver silent · 4 s since serial data");

    // The three capture files hold everything the receiver sent.
    EXPECT_EQ(slurp(capture + ".serial.bin"), std::string(sent.begin(), sent.end()));
    std::istringstream lines(slurp(capture + ".records.jsonl"));
    std::vector<int> kinds;
    for (std::string line; std::getline(lines, line);) kinds.push_back(json::parse(line)["kind"]);
    // In the order fed: status (2), identity (3), then the three radio records (1), which are the
    // first frame of each board and the 7:44 update.
    EXPECT_EQ(kinds, (std::vector<int>{2, 3, 1, 1, 1}));

    // Nobody sends a stop here. The service has to notice the lost device by itself, end the
    // session and turn writing off.
    pty->unplug();
    h.advance(0.1);
    state = h.state();
    EXPECT_EQ(state["mode"], "live");
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["writing"], false);
    EXPECT_EQ(state["input_disconnected"], true);
    EXPECT_EQ(state["receiver_ready"], false);
    EXPECT_EQ(state["radio"], "Receiver disconnected");
    EXPECT_EQ(state["message"],
              "Receiver stopped. Writing is off; existing capture files were preserved. Reconnect to continue.");
    // rfind with position 0 tests for a prefix, so the error may go on with further details after
    // this sentence.
    EXPECT_EQ(state["error"].get<std::string>().rfind("USB receiver disconnected. Capture preserved.", 0), 0u)
        << state["error"];
    // The PCAP file reads back with both scoreboards.
    const tg::NativeReplay replay(capture);
    // Three of the five records are packets, since the status and the identity are not radio
    // frames. They come from two transmitters, hence two identities.
    EXPECT_EQ(replay.packets().size(), 3u);
    ASSERT_EQ(replay.identities().size(), 2u);
    EXPECT_EQ(replay.identities()[0].key(), poolA.key());

    answer = h.send(h.command("write", h.options()));
    EXPECT_EQ(answer["error"], "Connect the receiver again before writing files.");
    EXPECT_EQ(answer["writing"], false);

    // Reconnecting makes a new capture under Documents/Kestrin Captures.
    pty = std::make_unique<Pty>();
    plug(*pty);
    answer = h.send(h.command("connect", {{"port", port()}, {"capture_path", ""}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(answer["running"], true);
    const std::string second = answer["capture"];
    EXPECT_NE(second, capture);
    // The generated name is eight digits, six digits and eight uppercase hex digits, for example
    // 12345678-123456-0A1B2C3D.pcap.
    EXPECT_TRUE(std::regex_match(second, std::regex(h.dir / "Documents/Kestrin Captures/" +
                                                    "\\d{8}-\\d{6}-[0-9A-F]{8}\\.pcap")))
        << second;
    EXPECT_TRUE(fs::exists(second) && fs::exists(second + ".serial.bin") && fs::exists(second + ".records.jsonl"));
    // A classic PCAP file starts with a 24-byte global header, so this size means that the header
    // is written and no packet has followed yet.
    EXPECT_EQ(fs::file_size(second), 24u);
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["capture_path"], "");
    EXPECT_TRUE(fs::exists(capture));

    answer = h.send(h.command("stop"));
    EXPECT_EQ(answer["mode"], "idle");
    EXPECT_EQ(answer["radio"], "Not connected");
    EXPECT_EQ(answer["message"], "Stopped. Captures have been preserved.");
    EXPECT_TRUE(fs::exists(second));
}

TEST_F(LiveSession, LoadingACaptureEndsTheLiveSessionFirst) {
    const std::string capture = h.dir / "captures/live.pcap";
    h.send(h.command("connect", {{"port", port()}, {"capture_path", capture}}));
    feed(frames::status(15, 1'000'000));
    // No two-second wait follows, so both records are still held back when the replay is loaded.
    feed(poolA.radio({}, 1'001'000));
    // Planted so that the check of the answer's error covers a stale message and not just a field
    // that was never set.
    h.service->engine().error = "an earlier problem";
    const std::string saved = h.dir / "saved.pcap";
    // The saved capture holds poolB alone while the live session heard poolA, so the single
    // candidate afterwards shows that the live ones were dropped.
    writeCapture(saved, {{1'700'000'000'000'000, poolB.channel, poolB.frame({})}});
    const json answer = h.send(h.command("load_replay", {{"path", saved}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(answer["mode"], "replay");
    EXPECT_EQ(answer["receiver_ready"], false);
    ASSERT_EQ(answer["candidates"].size(), 1u);
    EXPECT_EQ(answer["candidates"][0]["id"], poolB.key());
    // The records still held back for the capture clock were flushed into the live capture.
    std::istringstream lines(slurp(capture + ".records.jsonl"));
    int records = 0;
    for (std::string line; std::getline(lines, line);) ++records;
    // The status and the radio record. Only the radio record is a packet, so the PCAP file reads
    // back with one.
    EXPECT_EQ(records, 2);
    EXPECT_EQ(tg::NativeReplay(capture).packets().size(), 1u);
}

TEST_F(LiveSession, SettingsRememberTheConnectAndTheCapturePathActuallyUsed) {
    const std::string capture = h.dir / "captures/named.pcap";
    h.send(h.command("connect", {{"port", port()}, {"capture_path", capture}}));
    // Read straight after the connect, with no time advanced: the settings must be on disk by the
    // time the command has answered.
    const json settings = json::parse(slurp(h.settingsPath()));
    EXPECT_EQ(settings["transport"], "usb");
    EXPECT_EQ(settings["port"], port());
    EXPECT_EQ(settings["capture_path"], capture);
    EXPECT_EQ(fs::file_size(capture), 24u);
}

TEST_F(LiveSession, RefusedConnectsLeaveTheCurrentSourceRunning) {
    const std::string capture = h.dir / "captures/first.pcap";
    h.send(h.command("connect", {{"port", port()}, {"capture_path", capture}}));
    struct Case {
        json arguments;
        std::string error;
    };
    // In turn: a port that is not listed, a port that is not a string, no port at all, and a
    // listed port with a relative capture path. The last one has a valid port, so its error can
    // only concern the path.
    const Case cases[] = {
        {{{"port", h.dir / "dev/ttyACM9"}}, "Choose an available USB receiver."},
        {{{"port", 5}}, "Choose an available USB receiver."},
        {json::object(), "Choose an available USB receiver."},
        {{{"port", port()}, {"capture_path", "relative.pcap"}}, "Choose an absolute output path ending in .pcap."},
    };
    // All cases run against the same live session, so each one also shows that the refusals before
    // it did no harm.
    for (const auto& c : cases) {
        const json answer = h.send(h.command("connect", c.arguments));
        EXPECT_EQ(answer["error"], c.error) << c.arguments;
        EXPECT_EQ(answer["running"], true) << c.arguments;
        EXPECT_EQ(answer["capture"], capture);
    }
}

// With a video-sync delay "values" is the live value and "on_air" what the text files
// hold, which follows it by the delay; without writing nothing is on air.
TEST_F(LiveSession, OnAirTrailsTheLiveValuesByTheVideoSyncDelay) {
    h.send(h.command("connect", {{"port", port()}, {"capture_path", h.dir / "c.pcap"}}));
    const std::int64_t device = 50'000'000;
    feed(frames::status(15, device));
    feed(poolA.radio({"7:45", 30, '2', 3, 4}, device + 1000, 1));
    h.advance(2.0);
    h.send(h.command("select", {{"id", poolA.key()}}));
    EXPECT_EQ(h.state()["values"]["clock"], "7:45");
    EXPECT_EQ(h.state()["on_air"], json::object()) << "not writing";

    // Reads the five text files into an object with the same keys as "on_air", so that the two can
    // be compared as a whole.
    auto files = [&] {
        json texts = json::object();
        for (const char* field : {"shotclock", "clock", "light_score", "dark_score", "period"})
            texts[field] = h.text(field);
        return texts;
    };
    json options = h.options(false);
    options["video_sync_delay_ms"] = 500;
    json state = h.send(h.command("write", options));
    ASSERT_EQ(state["writing"], true);
    EXPECT_EQ(state["on_air"], json({{"shotclock", ""}, {"clock", ""}, {"light_score", ""}, {"dark_score", ""},
                                     {"period", ""}}))
        << "the files are blanked until the first delayed output is due";
    EXPECT_EQ(state["on_air"], files());

    // States are emitted every 100 ms, so each look is at least that far from a due time.
    h.advance(0.38);
    EXPECT_EQ(h.state()["on_air"]["clock"], "");
    EXPECT_EQ(h.state()["on_air"], files());
    h.advance(0.25);
    state = h.state();
    EXPECT_EQ(state["on_air"], json({{"shotclock", "30"}, {"clock", "7:45"}, {"light_score", "4"}, {"dark_score", "3"},
                                     {"period", "2nd"}}));
    EXPECT_EQ(state["on_air"], files());

    // The next clock value is live at once and on air half a second later.
    feed(poolA.radio({"7:44", 29, '2', 3, 4}, device + 1'000'000, 2));
    h.advance(0.1);
    state = h.state();
    EXPECT_EQ(state["values"]["clock"], "7:44");
    EXPECT_EQ(state["on_air"]["clock"], "7:45");
    EXPECT_EQ(state["on_air"], files());
    h.advance(0.25);
    EXPECT_EQ(h.state()["on_air"]["clock"], "7:45");
    EXPECT_EQ(h.state()["on_air"], files());
    h.advance(0.3);
    state = h.state();
    EXPECT_EQ(state["on_air"]["clock"], "7:44");
    EXPECT_EQ(state["on_air"]["shotclock"], "29");
    EXPECT_EQ(state["on_air"], files());

    // The on_air object loses its keys when writing stops, instead of keeping the last values.
    state = h.send(h.command("stop_writing"));
    EXPECT_EQ(state["on_air"], json::object());
}

// A reconnect after an unplug with the same chosen capture name is one click: the
// files of the earlier sessions stay as they were and the new ones are numbered on.
TEST_F(LiveSession, ReconnectingWithTheSameCaptureNameNumbersTheNewCapture) {
    const std::string chosen = h.dir / "captures/final.pcap";
    std::map<std::string, std::string> kept; // file → bytes, of the sessions that ended
    std::int64_t device = 10'000'000;
    // Every round asks for the same chosen name, and "used" is the file that the service must pick
    // because the earlier ones exist.
    for (const std::string used : {"final.pcap", "final-2.pcap", "final-3.pcap"}) {
        SCOPED_TRACE(used);
        const json answer = h.send(h.command("connect", {{"port", port()}, {"capture_path", chosen}}));
        EXPECT_EQ(answer["error"], "");
        EXPECT_EQ(answer["running"], true);
        EXPECT_EQ(answer["capture"], h.dir / ("captures/" + used));
        // The settings keep the chosen name and not the numbered one, so the next round starts
        // from final.pcap again and not from final-2.pcap.
        EXPECT_EQ(json::parse(slurp(h.settingsPath()))["capture_path"], chosen) << "the chosen name is remembered";
        // The device clock moves on one second per round: 11'000'000 for the first status, with
        // its radio record 1000 later.
        feed(frames::status(15, device += 1'000'000));
        feed(poolA.radio({}, device + 1000));
        h.advance(2.0);
        pty->unplug();
        h.advance(0.2);
        ASSERT_EQ(h.state()["running"], false);
        // Compared before this round's files are added: nothing in the first round, three files in
        // the second, six in the third.
        for (const auto& [file, bytes] : kept) EXPECT_EQ(slurp(file), bytes) << file << " changed";
        for (const std::string suffix : {"", ".serial.bin", ".records.jsonl"}) {
            const std::string file = h.dir / ("captures/" + used + suffix);
            kept[file] = slurp(file);
        }
        EXPECT_EQ(tg::NativeReplay(h.dir / ("captures/" + used)).packets().size(), 1u);
        // The next round connects to this device under the same port name.
        pty = std::make_unique<Pty>();
        plug(*pty);
    }
}

TEST_F(LiveSession, IdentityContradictingTheUSBSerialNumberIsReportedNotStored) {
    // The serial number is reduced to lowercase hex without colons, "aabbccddeeff", which differs
    // from the id in the identity record fed below.
    usbSerialNumber("AA:BB:CC:DD:EE:FF");

    h.send(h.command("connect", {{"port", port()}, {"capture_path", h.dir / "c.pcap"}}));
    EXPECT_EQ(h.state()["ports"][0]["receiver_id"], "aabbccddeeff");
    feed(frames::identity(receiverID, "Kestrin-Pool1", 1000));
    h.advance(2.2);
    const json state = h.state();
    EXPECT_EQ(state["error"], "Receiver identity does not match its USB serial number. Name was not saved.");
    EXPECT_EQ(state["receiver_name"], "");
    // The refused name must not reach the label either, which stays the bare port path.
    EXPECT_EQ(state["ports"][0]["label"], port());
    EXPECT_FALSE(json::parse(slurp(h.settingsPath())).contains("receiver_names"));
}

TEST_F(LiveSession, ANameFromTheSettingsLabelsItsPortAndTheSameReportSavesOnce) {
    // The same six bytes as receiverID in uppercase, so the identity agrees with the USB serial
    // number and its name may be stored.
    usbSerialNumber("00124B0A0B0C");

    h.send(h.command("connect", {{"port", port()}, {"capture_path", h.dir / "c.pcap"}}));
    feed(frames::identity(receiverID, "Kestrin-Deck", 1000));
    h.advance(2.2);
    EXPECT_EQ(h.state()["ports"][0]["label"], "Kestrin-Deck · " + port());
    const auto saved = fs::last_write_time(h.settingsPath());
    // Dated back by an hour so that a rewrite would show whatever the resolution of file times,
    // since it would set the current time. The second report differs only in its device clock.
    fs::last_write_time(h.settingsPath(), saved - std::chrono::hours(1));
    feed(frames::identity(receiverID, "Kestrin-Deck", 2000));
    EXPECT_EQ(fs::last_write_time(h.settingsPath()), saved - std::chrono::hours(1)) << "the same report saves nothing";

    // After the session the port keeps the stored name.
    h.send(h.command("stop"));
    // With no session running, the port is matched to the stored name through the id from its USB
    // serial number.
    const json answer = h.send(h.command("ports"));
    EXPECT_EQ(answer["ports"][0]["label"], "Kestrin-Deck · " + port());
    EXPECT_EQ(answer["ports"][0]["receiver_id"], "00124b0a0b0c");
}

} // namespace
