/*
 * Drives the service through Bluetooth sessions with a scripted receiver in place of a real one.
 * Commands go in through the harness and reach FakeTransport as scan, connect, channel and
 * disconnect calls, which it records; the test then plays the receiver by sending events back
 * through the callback the service handed over. What the service made of them is read from the
 * emitted states, the text outputs, the settings and the capture files. Time moves only when a
 * test advances it, so silence, retries and backoff can be checked to a tenth of a second. A
 * session needs a scan, a receiver list, a connect and a ready event, in that order.
 */
#include "tests/app/service/ServiceHarness.h"

#include "CTSProtocol/PoloError.h"

#include <gtest/gtest.h>

using namespace service_test;
namespace frames = service_frames;

namespace {

// A scripted Bluetooth receiver: it records what the service asks of it, and
// the test sends its events.
class FakeTransport final : public tg::BluetoothTransport {
public:
    explicit FakeTransport(tg::NativeService::BluetoothEvents events) : events_(std::move(events)) {}

    void scan() override { ++scans; }
    void connect(const std::string& id) override {
        // A refused connect throws before it is recorded, so connects lists just the attempts that
        // were accepted.
        if (!refusal.empty()) throw cts::PoloError(refusal);
        connects.push_back(id);
    }
    void selectChannel(std::uint8_t channel) override { channels.push_back(channel); }
    void disconnect() override { ++disconnects; }

    void send(const tg::BluetoothEvent& event) { events_(event); }

    int scans = 0;
    int disconnects = 0;
    std::vector<std::string> connects;
    // Stored as int so that a failed comparison prints numbers and not characters. The value 0
    // asks the receiver to search; other values lock a channel.
    std::vector<int> channels;
    // While this is not empty, connect throws it as the error text.
    std::string refusal;

private:
    tg::NativeService::BluetoothEvents events_;
};

const tg::BluetoothEvent::ReceiverList receivers{{{"id", "RX-1"}, {"label", "Kestrin-Deck"}},
                                                 {{"id", "RX-2"}, {"label", "Linkfob"}}};

class BluetoothSession : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = h.setup();
        s.bluetoothFactory = [this](tg::WorkQueue& queue, tg::NativeService::BluetoothEvents events) {
            EXPECT_EQ(&queue, h.queue.get()) << "the transport is made with the service queue";
            ++made;
            auto transport = std::make_shared<FakeTransport>(std::move(events));
            // The service gets the shared pointer and fake merely borrows the object, so it may be
            // used only while the service keeps its transport.
            fake = transport.get();
            return transport;
        };
        h.start(std::move(s));
    }

    // Emissions caused by one event.
    std::size_t event(const tg::BluetoothEvent& e) {
        // The callback runs inside send and the clock stands still, so the difference counts the
        // states this event caused and no timer emissions. Zero means that the service ignored the
        // event.
        const std::size_t before = h.states.size();
        fake->send(e);
        return h.states.size() - before;
    }

    // Scan, list two receivers, connect to the first and get it ready.
    void readySession() {
        // The order matters: the service refuses to connect to a receiver that is not in a list it
        // has been given, and the list is taken only after a scan.
        h.send(h.command("bluetooth_scan"));
        event(tg::BluetoothEvent::receivers(receivers));
        h.send(h.command("bluetooth_connect", {{"id", "RX-1"}, {"capture_path", capture}}));
        event(tg::BluetoothEvent::status("Connecting to Kestrin-Deck…"));
        event(tg::BluetoothEvent::ready("Kestrin-Deck"));
    }

    // The receiver's bytes, then the 2 s in which the capture clock anchors.
    void hear(std::initializer_list<cts::Bytes> records) {
        for (const auto& bytes : records) event(tg::BluetoothEvent::bytes(bytes));
        h.advance(2.1);
    }

    ServiceHarness h;
    FakeTransport* fake = nullptr;
    int made = 0;
    // Built from h.dir, so it must stay declared after h.
    std::string capture = h.dir / "bt/session.pcap";
};

TEST_F(BluetoothSession, ScanConnectReadyAndChannelLocks) {
    json answer = h.send(h.command("bluetooth_scan"));
    EXPECT_EQ(answer["error"], "");
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->scans, 1);
    EXPECT_EQ(event(tg::BluetoothEvent::receivers(receivers)), 1u);
    EXPECT_EQ(h.state()["bluetooth_receivers"], json(receivers));
    EXPECT_EQ(event(tg::BluetoothEvent::status("Searching for Linkfob…")), 1u);
    EXPECT_EQ(h.state()["bluetooth_status"], "Searching for Linkfob…");
    EXPECT_EQ(h.state()["radio"], "Not connected") << "the radio line follows the status only in a session";

    // RX-9 is not in the list, so the service answers with an error and the transport is never
    // asked.
    answer = h.send(h.command("bluetooth_connect", {{"id", "RX-9"}}));
    EXPECT_EQ(answer["error"], "Find and choose a Bluetooth receiver first.");
    EXPECT_TRUE(fake->connects.empty());

    answer = h.send(h.command("bluetooth_connect", {{"id", "RX-1"}, {"capture_path", capture}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(fake->connects, std::vector<std::string>{"RX-1"});
    EXPECT_EQ(answer["mode"], "live");
    EXPECT_EQ(answer["running"], true);
    // The session is live and its files are open as soon as the connect is accepted. The receiver
    // counts as ready only after its own ready event further down.
    EXPECT_EQ(answer["receiver_ready"], false);
    EXPECT_EQ(answer["capture"], capture);
    EXPECT_EQ(answer["message"], "Connect Linkfob or open a saved capture.") << "the connect leaves the message";
    EXPECT_TRUE(fs::exists(capture) && fs::exists(capture + ".serial.bin") && fs::exists(capture + ".records.jsonl"));
    // The settings are saved at the connect, before it is known whether the receiver will answer.
    const json settings = json::parse(slurp(h.settingsPath()));
    EXPECT_EQ(settings["transport"], "bluetooth");
    EXPECT_EQ(settings["bluetooth_receiver"], "RX-1");
    EXPECT_EQ(settings["capture_path"], capture);

    event(tg::BluetoothEvent::status("Connecting to Kestrin-Deck…"));
    EXPECT_EQ(h.state()["radio"], "Connecting to Kestrin-Deck…");
    EXPECT_EQ(event(tg::BluetoothEvent::ready("Kestrin-Deck")), 1u);
    EXPECT_EQ(fake->channels, std::vector<int>{0}) << "the search command";
    json state = h.state();
    EXPECT_EQ(state["receiver_ready"], true);
    EXPECT_EQ(state["receiver_name"], "Kestrin-Deck");
    EXPECT_EQ(state["bluetooth_status"], "Linkfob Connected · Kestrin-Deck");
    EXPECT_EQ(state["radio"], "Searching for Pool Scoreboard…");
    EXPECT_EQ(state["message"], "Linkfob Connected. Select the pool scoreboard to lock its channel.");

    // Every bytes event is answered by an emission of its own.
    EXPECT_EQ(event(tg::BluetoothEvent::bytes(frames::status(20, 9'000'000, true, 4))), 1u);
    // Pool B's scoreboard is on channel 20 and Pool A's on 15, as the channel commands below show.
    // The receiver must hear a board before a selection can lock its channel.
    hear({poolB.radio({"3:10"}, 9'001'000), poolA.radio({"6:00"}, 9'002'000)});
    state = h.state();
    EXPECT_EQ(state["radio"], "Scanning · Channel 20 · Queue drops 4");
    ASSERT_EQ(state["candidates"].size(), 2u);

    h.send(h.command("select", {{"id", poolB.key()}}));
    EXPECT_EQ(fake->channels, (std::vector<int>{0, 20}));
    // Neither selecting the same board again nor another packet from it repeats the channel
    // command; a different board does send a new one.
    h.send(h.command("select", {{"id", poolB.key()}}));
    event(tg::BluetoothEvent::bytes(poolB.radio({"3:09"}, 10'000'000)));
    h.advance(0.1);
    EXPECT_EQ(fake->channels, (std::vector<int>{0, 20})) << "locked once per selection";
    h.send(h.command("select", {{"id", poolA.key()}}));
    EXPECT_EQ(fake->channels, (std::vector<int>{0, 20, 15}));

    answer = h.send(h.command("write", h.options(false)));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(h.text("clock"), "6:00");
    // One transport served the whole test, from the scan to the channel locks.
    EXPECT_EQ(made, 1);
}

// With "Reconnect and resume automatically" off, as before the switch existed.
TEST_F(BluetoothSession, AFailureWhileReadyIsAnInputLoss) {
    // With the switch on, the service would try again by itself and report reconnecting; this test
    // wants the plain loss.
    EXPECT_EQ(h.send(h.command("reconnect_settings", {{"auto_reconnect", false}}))["error"], "");
    readySession();
    hear({frames::status(15, 1'000'000), poolA.radio({"6:00"}, 1'001'000)});
    h.send(h.command("select", {{"id", poolA.key()}}));
    h.send(h.command("write", h.options(false)));
    EXPECT_EQ(h.text("clock"), "6:00");

    // The loss is reported in a single emission that already shows the session stopped and writing
    // off.
    EXPECT_EQ(event(tg::BluetoothEvent::failed("Linkfob disconnected. Find Linkfob and reconnect to continue.")), 1u);
    const json state = h.state();
    EXPECT_EQ(state["mode"], "live");
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["receiver_ready"], false);
    EXPECT_EQ(state["writing"], false);
    EXPECT_EQ(state["radio"], "Receiver disconnected");
    EXPECT_EQ(state["bluetooth_status"], "Linkfob disconnected. Find Linkfob and reconnect to continue.");
    // A search with rfind from position 0 is a test for the prefix: the error must begin with the
    // reason, whatever follows it.
    EXPECT_EQ(state["error"].get<std::string>().rfind("Linkfob disconnected.", 0), 0u);
    EXPECT_EQ(state["message"],
              "Receiver stopped. Writing is off; existing capture files were preserved. Reconnect to continue.");
    EXPECT_EQ(h.text("clock"), "") << "the stale policy blanks the clock";
    // The PCAP file header takes 24 bytes, so a larger file holds at least part of a record.
    EXPECT_GT(fs::file_size(capture), 24u) << "the capture keeps the radio packet";
    EXPECT_EQ(event(tg::BluetoothEvent::bytes(poolA.radio({"5:59"}, 2'000'000))), 0u) << "handling is off";

    // Scanning again is allowed after the loss.
    EXPECT_EQ(h.send(h.command("bluetooth_scan"))["error"], "");
    EXPECT_EQ(fake->scans, 2);
}

TEST_F(BluetoothSession, ReconnectingWithTheSameCaptureNameNumbersTheNewCapture) {
    readySession();
    hear({frames::status(15, 1'000'000), poolA.radio({"6:00"}, 1'001'000)});
    event(tg::BluetoothEvent::failed("Linkfob disconnected. Find Linkfob and reconnect to continue."));
    const std::string first = slurp(capture);
    ASSERT_GT(first.size(), 24u);

    h.send(h.command("bluetooth_scan"));
    event(tg::BluetoothEvent::receivers(receivers));
    // Automatic reconnecting is on here, but no time is advanced after the loss, so the new
    // capture comes from this command and not from a retry.
    const json answer = h.send(h.command("bluetooth_connect", {{"id", "RX-1"}, {"capture_path", capture}}));
    EXPECT_EQ(answer["error"], "");
    EXPECT_EQ(answer["running"], true);
    EXPECT_EQ(answer["capture"], h.dir / "bt/session-2.pcap");
    // The new file holds just its header, and the first capture is unchanged byte for byte.
    EXPECT_EQ(fs::file_size(h.dir / "bt/session-2.pcap"), 24u);
    EXPECT_EQ(slurp(capture), first);
    // The settings keep the name that was asked for, not the numbered one, so numbers do not pile
    // up as session-2-2.
    EXPECT_EQ(json::parse(slurp(h.settingsPath()))["capture_path"], capture);
}

TEST_F(BluetoothSession, EventsAfterStopChangeNothingAndEmitNothing) {
    readySession();
    json answer = h.send(h.command("stop"));
    EXPECT_EQ(answer["mode"], "idle");
    EXPECT_EQ(answer["bluetooth_status"], "Disconnected");
    EXPECT_EQ(answer["receiver_name"], "");
    EXPECT_GE(fake->disconnects, 1);
    json before = h.state();
    // The answer to stop names its action, and later timer states do not. Without the erase the
    // comparison at the end would fail for that reason alone.
    before.erase("completed_action");
    const tg::BluetoothEvent late[] = {
        tg::BluetoothEvent::status("Searching for Linkfob…"), tg::BluetoothEvent::receivers({}),
        tg::BluetoothEvent::ready("Kestrin-Deck"), tg::BluetoothEvent::bytes(poolA.radio({}, 1000)),
        tg::BluetoothEvent::failed("Bluetooth is off. Turn it on and find Linkfob again.")};
    // One event of each kind used in these tests: after a stop none of them may cause an emission
    // or alter the state.
    for (const auto& e : late) EXPECT_EQ(event(e), 0u);
    h.advance(3.0);
    json after = h.state();
    EXPECT_EQ(after, before);
}

TEST_F(BluetoothSession, RefusalsAndFailuresOutsideASession) {
    // A scan that fails reports the reason and turns handling off until the next scan.
    h.send(h.command("bluetooth_scan"));
    EXPECT_EQ(event(tg::BluetoothEvent::failed("Bluetooth is off. Turn it on and find Linkfob again.")), 1u);
    json state = h.state();
    EXPECT_EQ(state["error"], "Bluetooth is off. Turn it on and find Linkfob again.");
    EXPECT_EQ(state["bluetooth_status"], "Bluetooth is off. Turn it on and find Linkfob again.");
    EXPECT_EQ(state["mode"], "idle");
    // Handling is off after the failed scan, so even a valid receiver list is dropped until the
    // next scan.
    EXPECT_EQ(event(tg::BluetoothEvent::receivers(receivers)), 0u);

    // A connect the transport refuses at once closes the session it had opened.
    h.send(h.command("bluetooth_scan"));
    EXPECT_EQ(h.state()["error"], "") << "a scan clears the error";
    event(tg::BluetoothEvent::receivers(receivers));
    fake->refusal = "Bluetooth is unavailable. Turn it on and find Linkfob again.";
    // The capture is opened before the transport is asked. The refusal therefore ends a session
    // that already has files, and these are kept.
    json answer = h.send(h.command("bluetooth_connect", {{"id", "RX-2"}, {"capture_path", capture}}));
    EXPECT_EQ(answer["error"], fake->refusal);
    EXPECT_EQ(answer["mode"], "idle");
    EXPECT_EQ(answer["running"], false);
    EXPECT_TRUE(fs::exists(capture)) << "its capture files remain";

    // A live session refuses a scan.
    fake->refusal.clear();
    h.send(h.command("bluetooth_scan"));
    event(tg::BluetoothEvent::receivers(receivers));
    h.send(h.command("bluetooth_connect", {{"id", "RX-2"}, {"capture_path", h.dir / "bt/2.pcap"}}));
    // The refused scan must not disturb the session, which is still running in the same answer.
    answer = h.send(h.command("bluetooth_scan"));
    EXPECT_EQ(answer["error"], "Disconnect the active receiver before scanning.");
    EXPECT_EQ(answer["running"], true);
}

TEST_F(BluetoothSession, ReadyButSilentAndARestoredSelectionLocksWhenHeard) {
    readySession();
    // Selected before this session (as if restored from the settings): unknown until heard.
    h.service->engine().first().selected = poolB.key();
    // The seconds are cut, not rounded: after 4.9 s the line says 4, and after 5.15 s it says 5.
    h.advance(4.9);
    EXPECT_EQ(h.state()["radio"], "Bluetooth receiver silent · 4 s since data");
    h.advance(0.25);
    EXPECT_EQ(h.state()["radio"], "Bluetooth receiver silent · 5 s since data");
    EXPECT_EQ(fake->channels, std::vector<int>{0});
    // The first packet from the selected board supplies the missing channel, and the lock to 20
    // follows without any command.
    hear({poolB.radio({"3:10"}, 1000)});
    EXPECT_EQ(fake->channels, (std::vector<int>{0, 20}));
}

// Uses the plain harness instead of the fixture, so no FakeTransport is installed.
TEST(BluetoothUnavailable, WithoutABluetoothStackTheScanSaysSo) {
    ServiceHarness h;
    h.start();
    const json answer = h.send(h.command("bluetooth_scan"));
    EXPECT_EQ(answer["error"], "Bluetooth is unavailable on this computer.");
    EXPECT_EQ(answer["mode"], "idle");
}

// The receiver drops its link: the service asks for it again after 1 s, then after
// 1, 2, 4 … s while it stays out of reach, and once it is ready the session goes on in
// a numbered capture and writing resumes with its first value.
TEST_F(BluetoothSession, ADroppedReceiverIsAskedForAgainWithBackoffAndWritingResumes) {
    readySession();
    hear({frames::status(15, 1'000'000), poolA.radio({"6:00", 30, '2', 3, 4}, 1'001'000)});
    h.send(h.command("select", {{"id", poolA.key()}}));
    ASSERT_EQ(h.send(h.command("write", h.options(false)))["writing"], true);
    ASSERT_EQ(fake->connects.size(), 1u);

    event(tg::BluetoothEvent::failed("Linkfob disconnected. Find Linkfob and reconnect to continue."));
    EXPECT_EQ(h.state()["reconnecting"], true);
    EXPECT_EQ(h.state()["running"], false);
    const auto attemptsAfter = [&](double seconds) {
        h.advance(seconds);
        // Leaves out the connect made by readySession, so the result is the number of automatic
        // attempts.
        return fake->connects.size() - 1;
    };
    EXPECT_EQ(attemptsAfter(0.9), 0u);
    EXPECT_EQ(attemptsAfter(0.2), 1u);
    EXPECT_EQ(fake->connects.back(), "RX-1");
    // Each round lets the running attempt fail and checks both sides of the wait: nothing 0.1 s
    // before it ends, exactly one more connect 0.1 s after it.
    for (const double wait : {1.0, 2.0, 4.0}) {
        SCOPED_TRACE(wait);
        const std::size_t before = fake->connects.size();
        event(tg::BluetoothEvent::status("Connecting to Kestrin-Deck…"));
        event(tg::BluetoothEvent::failed("Could not connect to the Bluetooth Linkfob. Disconnect the iPhone and retry."));
        h.advance(wait - 0.1);
        EXPECT_EQ(fake->connects.size(), before);
        h.advance(0.2);
        EXPECT_EQ(fake->connects.size(), before + 1);
        const json state = h.state();
        EXPECT_EQ(state["radio"], "Receiver disconnected");
        EXPECT_EQ(state["error"].get<std::string>().rfind("Linkfob disconnected.", 0), 0u) << "the loss, not the attempt";
        // The failed attempts leave the last score in its output.
        EXPECT_EQ(h.text("dark_score"), "3");
    }

    event(tg::BluetoothEvent::ready("Kestrin-Deck"));
    json state = h.state();
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["reconnecting"], false);
    // Several attempts have failed by now, yet the number is 2: they used up no capture names.
    EXPECT_EQ(state["capture"], h.dir / "bt/session-2.pcap");
    EXPECT_EQ(state["writing"], false) << "not before a fresh value";
    EXPECT_EQ(fake->channels.back(), 0);
    EXPECT_EQ(state["message"], "Linkfob reconnected. Writing resumes with the first fresh value.");

    // This packet is the fresh value: writing, the new clock text and the channel lock all follow
    // within the event, without advancing time.
    event(tg::BluetoothEvent::bytes(poolA.radio({"5:58", 29, '2', 3, 4}, 3'000'000)));
    state = h.state();
    EXPECT_EQ(state["writing"], true);
    EXPECT_EQ(h.text("clock"), "5:58");
    EXPECT_EQ(fake->channels.back(), 15) << "locked to the scoreboard again";
    // The waits add up to 1.1 + 1.1 + 2.1 + 4.1 = 8.4 s since the loss. The check covers only the
    // whole seconds.
    EXPECT_EQ(state["receiver_back"].get<std::string>().find("Receiver back after 8."), 0u) << state["receiver_back"];
}

} // namespace

// The receiver listens on one channel at a time: it stays on the channel while every
// output's scoreboard is there, and searches again once outputs need two channels.
TEST_F(BluetoothSession, OutputsOnBoardsOfTwoChannelsKeepTheReceiverSearching) {
    readySession();
    hear({poolB.radio({"3:10"}, 9'001'000), poolA.radio({"6:00"}, 9'002'000)});
    h.send(h.command("output_add"));
    // A select without an output goes to the first one; the added output is addressed as pool-b.
    // The second select adds no command, since the receiver is already on channel 20.
    h.send(h.command("select", {{"id", poolB.key()}}));
    h.send(h.command("select", {{"output", "pool-b"}, {"id", poolB.key()}}));
    EXPECT_EQ(fake->channels, (std::vector<int>{0, 20})) << "both on channel 20";
    h.send(h.command("select", {{"output", "pool-b"}, {"id", poolA.key()}}));
    EXPECT_EQ(fake->channels, (std::vector<int>{0, 20, 0})) << "channels 20 and 15: search";
    h.send(h.command("output_remove", {{"output", "pool-b"}}));
    EXPECT_EQ(fake->channels, (std::vector<int>{0, 20, 0, 20})) << "only Pool A's board is left";
}
