/*
 * These tests drive NativeBluetooth without a radio. The first scan makes a FakeCentral through
 * the fixture's factory, which also keeps the delegate; a test then calls that delegate the way a
 * radio would, and compares the requests logged in `calls` and the events sent to the handler.
 * Taking either log empties it, so an expectation covers just what happened since the last take.
 * The helpers build on each other: scanning, connecting, subscribing, ready. Time moves only when
 * a test advances the manual queue.
 */
#include "app/transports/NativeBluetooth.h"

#include "app/transports/ManualWorkQueue.h"

#include "CTSProtocol/PoloError.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tg;

namespace {

using Kind = BluetoothEvent::Kind;

const std::string service = NativeBluetooth::serviceUUID;
const std::string data = NativeBluetooth::dataUUID;
const std::string control = NativeBluetooth::controlUUID;

// Each characteristic has just the one property its role needs, so the tests that connect also
// show that nothing more is demanded.
const BleCharacteristic dataChar{service, data, BleCharacteristic::notifyProperty};
const BleCharacteristic controlChar{service, control, BleCharacteristic::writeProperty};

// A central that only records what it is asked; the tests play its callbacks.
class FakeCentral final : public BleCentral {
public:
    // The log belongs to the fixture, not to the central, so requests made while the central's
    // owner is being destroyed can still be read afterwards.
    explicit FakeCentral(std::vector<std::string>& calls) : calls_(calls) {}

    // Tests may set this without a callback; scan() and connect() then meet the new state by
    // asking for it. It starts as unknown, so the first scan has to wait for a report.
    BleState current = BleState::unknown;

    BleState state() const override { return current; }
    void scanForPeripherals(const std::string& uuid) override { calls_.push_back("scan " + uuid); }
    void stopScan() override { calls_.push_back("stopScan"); }
    void connect(const std::string& p) override { calls_.push_back("connect " + p); }
    void cancelConnection(const std::string& p) override { calls_.push_back("cancel " + p); }
    void discoverServices(const std::string& p, const std::vector<std::string>& uuids) override {
        calls_.push_back("services " + p + join(uuids));
    }
    void discoverCharacteristics(const std::string& p, const std::string& s,
                                 const std::vector<std::string>& uuids) override {
        calls_.push_back("characteristics " + p + " " + s + join(uuids));
    }
    void setNotify(const std::string& p, const BleCharacteristic& c, bool on) override {
        calls_.push_back("notify " + p + " " + c.uuid + (on ? " on" : " off"));
    }
    void writeWithResponse(const std::string& p, const BleCharacteristic& c, const cts::Bytes& value) override {
        calls_.push_back("write " + p + " " + c.uuid + " " + cts::hex(value));
    }

private:
    // Each item brings its own leading space, so the result is appended directly: two items give
    // "characteristics AA S D C", and an empty list adds nothing.
    static std::string join(const std::vector<std::string>& items) {
        std::string text;
        for (const auto& item : items) text += " " + item;
        return text;
    }
    std::vector<std::string>& calls_;
};

class NativeBluetoothTest : public ::testing::Test {
protected:
    ManualWorkQueue queue;
    std::vector<BluetoothEvent> events;
    std::vector<std::string> calls;
    // Both pointers are borrowed and stay null until the first scan runs the factory, so power()
    // and found() need a scan before them. They must not be used once `bt` is reset.
    FakeCentral* central = nullptr;
    BleCentralDelegate* radio = nullptr;
    int centralsMade = 0;

    // Ownership of the central goes to the caller. The raw pointer is kept so that tests can
    // change its state later, and the count shows whether later scans reuse it.
    BleCentral::Factory factory() {
        return [this](BleCentralDelegate& delegate, WorkQueue& q) {
            EXPECT_EQ(&q, &queue);
            ++centralsMade;
            radio = &delegate;
            auto made = std::make_unique<FakeCentral>(calls);
            central = made.get();
            return made;
        };
    }

    // Declared last on purpose: the queue and the logs exist before it and are destroyed after it,
    // so its destructor can still cancel its timer and log its last requests.
    std::unique_ptr<NativeBluetooth> bt = std::make_unique<NativeBluetooth>(
        queue, [this](const BluetoothEvent& e) { events.push_back(e); }, factory());

    std::vector<BluetoothEvent> takeEvents() { return std::exchange(events, {}); }
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    // The stored state changes before the callback, so code that asks for state() during or after
    // the report gets the same answer as the report.
    void power(BleState state) {
        central->current = state;
        radio->centralDidUpdateState(state);
    }
    void scanning() {
        bt->scan();
        power(BleState::poweredOn);
    }
    // By default the advertised name is present and the platform's own name is missing. The
    // discovery is dropped unless a scan is running.
    void found(const std::string& id, std::optional<std::string> localName = "Kestrin-Pool",
               std::optional<std::string> name = std::nullopt) {
        radio->didDiscover({id, std::move(name)}, localName);
    }
    // Scans, finds `id` and connects to it; leaves the events and calls behind.
    void connecting(const std::string& id = "AA") {
        // Starting with a scan makes this helper repeatable: a scan drops an earlier connection
        // and empties the list, so table tests can call it once per row on the same fixture.
        scanning();
        found(id);
        // The receiver must have been found by this point, since connect() throws for an id that
        // is not in the list.
        bt->connect(id);
        takeEvents();
        takeCalls();
    }
    // Goes on from connecting() up to the subscription request.
    void subscribing(const std::string& id = "AA") {
        connecting(id);
        radio->didConnect(id);
        radio->didDiscoverServices(id, {service}, std::nullopt);
        radio->didDiscoverCharacteristics(id, service, {dataChar, controlChar}, std::nullopt);
        takeCalls();
    }
    void ready(const std::string& id = "AA") {
        subscribing(id);
        // Confirmation for the data characteristic is the last step; it turns the attempt into a
        // ready connection and stops the time-out.
        radio->didUpdateNotificationState(id, dataChar, true, std::nullopt);
        takeEvents();
    }
    // The one event expected, which must be a failure with `reason`.
    void expectFailed(const std::string& reason) {
        // Taking the events first leaves the log empty for the next check, even when the count is
        // wrong. Exactly one is required, so a failure reported twice is caught.
        const auto got = takeEvents();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], BluetoothEvent::failed(reason));
    }
};

// The entries keep the order given, and the order takes part in the comparison, so callers must
// write them sorted by id.
BluetoothEvent receivers(std::vector<std::pair<std::string, std::string>> entries) {
    BluetoothEvent::ReceiverList list;
    for (auto& [id, label] : entries) list.push_back({{"id", id}, {"label", label}});
    return BluetoothEvent::receivers(list);
}

TEST_F(NativeBluetoothTest, ConstructionMakesNoRadioCall) {
    EXPECT_EQ(centralsMade, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(events.empty());
}

TEST_F(NativeBluetoothTest, FirstScanWaitsForPowerThenSearches) {
    bt->scan();
    EXPECT_EQ(centralsMade, 1);
    // The central has just been made and has not reported a state, so the only event is the
    // emptied list, with no status yet.
    EXPECT_EQ(takeEvents(), std::vector{receivers({})});
    EXPECT_TRUE(calls.empty());

    power(BleState::poweredOn);
    EXPECT_EQ(takeEvents(), std::vector{BluetoothEvent::status("Searching for Linkfob…")});
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"scan " + service});

    // Later scans reuse the central and search at once.
    bt->scan();
    EXPECT_EQ(centralsMade, 1);
    EXPECT_EQ(takeEvents(), (std::vector{receivers({}), BluetoothEvent::status("Searching for Linkfob…")}));
    // A repeated scan stops the running one before asking again.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "scan " + service}));
}

TEST_F(NativeBluetoothTest, UnknownStateWaitsAndKeepsTheScanRequest) {
    bt->scan();
    takeEvents();
    // Unlike the states that end a scan, unknown leaves the request pending, so the later power
    // report starts the search without another scan().
    power(BleState::unknown);
    EXPECT_EQ(takeEvents(), std::vector{BluetoothEvent::status("Waiting for Bluetooth…")});
    EXPECT_TRUE(calls.empty());
    power(BleState::poweredOn);
    EXPECT_EQ(takeEvents(), std::vector{BluetoothEvent::status("Searching for Linkfob…")});
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"scan " + service});

    // A state report while a central is already waiting in scan() behaves the same.
    central->current = BleState::unknown;
    bt->scan();
    EXPECT_EQ(takeEvents(), (std::vector{receivers({}), BluetoothEvent::status("Waiting for Bluetooth…")}));
}

TEST_F(NativeBluetoothTest, StatesThatEndTheScan) {
    const std::vector<std::pair<BleState, std::string>> table{
        {BleState::resetting, "Bluetooth is resetting. Find Linkfob again when it is ready."},
        {BleState::unsupported, "Bluetooth is unavailable on this computer."},
        {BleState::unauthorized,
         "Allow Tallyglass in System Settings → Privacy & Security → Bluetooth, then find Linkfob again."},
        {BleState::poweredOff, "Bluetooth is off. Turn it on and find Linkfob again."},
    };
    for (const auto& [state, message] : table) {
        SCOPED_TRACE(message);
        // Reported by the central during a scan...
        scanning();
        // A known receiver makes sure there is a list and a running search for the state change to
        // end.
        found("AA");
        takeEvents();
        takeCalls();
        power(state);
        expectFailed(message);
        EXPECT_EQ(takeCalls(), std::vector<std::string>{"stopScan"});
        found("BB");
        EXPECT_TRUE(takeEvents().empty()) << "discovery after the scan ended";

        // ...and found by scan() itself.
        bt->scan();
        EXPECT_EQ(takeEvents(), (std::vector{receivers({}), BluetoothEvent::failed(message)}));
        takeCalls();
        // Set without a callback, so the scan at the start of the next row finds the radio on
        // instead of failing with this row's state.
        central->current = BleState::poweredOn;
    }
}

TEST_F(NativeBluetoothTest, PowerOffDuringScanNeedsANewScanAfterPowerReturns) {
    scanning();
    found("AA");
    takeEvents();
    takeCalls();

    power(BleState::poweredOff);
    expectFailed("Bluetooth is off. Turn it on and find Linkfob again.");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"stopScan"});

    // The failure has used up the scan request, so power coming back neither searches nor sends an
    // event; only the explicit scan() below does.
    power(BleState::poweredOn);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(takeCalls().empty());

    bt->scan();
    EXPECT_EQ(takeEvents(), (std::vector{receivers({}), BluetoothEvent::status("Searching for Linkfob…")}));
}

TEST_F(NativeBluetoothTest, DiscoveryListsReceiversSortedByIdWithTheirNames) {
    scanning();
    takeEvents();
    // The label is the advertised name if there is one, then the platform's name, then "Linkfob".
    // Each discovery sends the whole list again, sorted by id, so finding CC and then AA gives AA,
    // CC.
    found("CC", "Kestrin-Deep", "Platform name");
    found("AA", std::nullopt, "Platform name");
    found("BB", std::nullopt, std::nullopt);
    const auto got = takeEvents();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], receivers({{"CC", "Kestrin-Deep"}}));
    EXPECT_EQ(got[1], receivers({{"AA", "Platform name"}, {"CC", "Kestrin-Deep"}}));
    EXPECT_EQ(got[2], receivers({{"AA", "Platform name"}, {"BB", "Linkfob"}, {"CC", "Kestrin-Deep"}}));

    // Seen again under a new name: updated in place.
    found("BB", "Kestrin-Shallow");
    EXPECT_EQ(takeEvents(),
              std::vector{receivers({{"AA", "Platform name"}, {"BB", "Kestrin-Shallow"}, {"CC", "Kestrin-Deep"}})});

    // A new scan starts from an empty list.
    bt->scan();
    EXPECT_EQ(takeEvents().front(), receivers({}));
    // AA was listed before this scan, but the new scan forgot it, so it must be found again before
    // it can be chosen.
    EXPECT_THROW(bt->connect("AA"), cts::PoloError);
}

TEST_F(NativeBluetoothTest, ConnectRefusals) {
    const std::string unavailable = "Bluetooth is unavailable. Turn it on and find Linkfob again.";
    // An accepted connection comes back as the text "connected", so a refusal that fails to happen
    // shows up as a plain mismatch.
    const auto refusal = [&](const std::string& id) {
        try {
            bt->connect(id);
        } catch (const cts::PoloError& e) {
            return e.message;
        }
        return std::string("connected");
    };
    EXPECT_EQ(refusal("AA"), unavailable) << "no central yet";
    bt->scan();
    // The id is unknown here too, yet the message is about Bluetooth: the radio's state is checked
    // before the list.
    EXPECT_EQ(refusal("AA"), unavailable) << "central not powered on";
    power(BleState::poweredOn);
    EXPECT_EQ(refusal("AA"), "Find and choose a Bluetooth Linkfob first.");
    found("AA");
    central->current = BleState::poweredOff;
    EXPECT_EQ(refusal("AA"), unavailable);
    // A refused connect must leave no time-out running, or a failure would arrive later for an
    // attempt that was never made.
    EXPECT_EQ(queue.activeTimers(), 0u);
    EXPECT_EQ(takeEvents().back().kind, Kind::receivers) << "a refusal sends no event";
}

TEST_F(NativeBluetoothTest, ConnectSubscribeAndReceive) {
    scanning();
    found("AA", "Kestrin-Pool");
    takeEvents();
    takeCalls();

    bt->connect("AA");
    EXPECT_EQ(takeEvents(), std::vector{BluetoothEvent::status("Connecting to Kestrin-Pool…")});
    // The search is stopped before the connection is requested.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "connect AA"}));
    found("BB");
    EXPECT_TRUE(takeEvents().empty()) << "connecting ends the scan";

    radio->didConnect("AA");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"services AA " + service});
    // An unrelated service stands first in the answer; the next request must still name only the
    // CTS service.
    radio->didDiscoverServices("AA", {"0000180F-0000-1000-8000-00805F9B34FB", service}, std::nullopt);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"characteristics AA " + service + " " + data + " " + control});
    // The characteristics arrive in the opposite order to the request, so they have to be
    // recognised by UUID and not by position.
    radio->didDiscoverCharacteristics("AA", service, {controlChar, dataChar}, std::nullopt);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"notify AA " + data + " on"});
    EXPECT_TRUE(takeEvents().empty());

    radio->didUpdateNotificationState("AA", dataChar, true, std::nullopt);
    EXPECT_EQ(takeEvents(), std::vector{BluetoothEvent::ready("Kestrin-Pool")});
    EXPECT_EQ(queue.activeTimers(), 0u) << "the time-out is cancelled";

    radio->didUpdateValue("AA", dataChar, cts::Bytes{0xa5, 0x5b}, std::nullopt);
    radio->didUpdateValue("AA", dataChar, cts::Bytes{0x01}, std::nullopt);
    radio->didUpdateValue("AA", controlChar, cts::Bytes{0x02}, std::nullopt); // not the data stream
    EXPECT_EQ(takeEvents(), (std::vector{BluetoothEvent::bytes({0xa5, 0x5b}), BluetoothEvent::bytes({0x01})}));
    // Sixty seconds is well past the twenty-second limit, so a time-out left running would show up
    // here as a failure event.
    queue.advance(60);
    EXPECT_TRUE(takeEvents().empty());
}

// An empty answer, an answer without the service, and an error all end the same way. In the last
// row the service is listed as well, so the error outweighs the list.
TEST_F(NativeBluetoothTest, ServiceMissing) {
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> table{
        {{}, std::nullopt},
        {{"0000180F-0000-1000-8000-00805F9B34FB"}, std::nullopt},
        {{service}, "Discovery failed."},
    };
    for (const auto& [services, error] : table) {
        connecting();
        radio->didConnect("AA");
        takeCalls();
        radio->didDiscoverServices("AA", services, error);
        expectFailed("CTS Bluetooth service unavailable.");
        EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));
        EXPECT_EQ(queue.activeTimers(), 0u);
    }
}

TEST_F(NativeBluetoothTest, IncompatibleFirmware) {
    // The property value allows neither notifications nor writes, so the UUIDs match but the
    // characteristics cannot be used.
    const BleCharacteristic readOnlyData{service, data, 0x02};
    const BleCharacteristic readOnlyControl{service, control, 0x02};
    const std::vector<std::pair<std::vector<BleCharacteristic>, std::optional<std::string>>> table{
        {{dataChar}, std::nullopt},                             // no control characteristic
        {{readOnlyData, controlChar}, std::nullopt},            // data cannot notify
        {{dataChar, readOnlyControl}, std::nullopt},            // control cannot be written
        {{controlChar}, std::nullopt},                          // no data characteristic
        {{readOnlyData, dataChar, controlChar}, std::nullopt},  // the first data characteristic counts
        {{dataChar, controlChar}, "Characteristic discovery failed."},
    };
    for (const auto& [characteristics, error] : table) {
        connecting();
        // The connect and service callbacks are skipped: the characteristics are judged as soon as
        // they arrive for the current receiver.
        radio->didDiscoverCharacteristics("AA", service, characteristics, error);
        expectFailed("Receiver firmware is incompatible with CTS Bluetooth.");
        EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));
    }
}

TEST_F(NativeBluetoothTest, SubscriptionRefused) {
    // The second row reports notifying as true together with an error; the error decides.
    for (const auto& [notifying, error] : std::vector<std::pair<bool, std::optional<std::string>>>{
             {false, std::nullopt}, {true, "Not permitted."}}) {
        subscribing();
        radio->didUpdateNotificationState("AA", controlChar, false, std::nullopt); // other characteristic: ignored
        EXPECT_TRUE(takeEvents().empty());
        radio->didUpdateNotificationState("AA", dataChar, notifying, error);
        expectFailed("Could not subscribe to CTS Bluetooth data.");
    }
}

TEST_F(NativeBluetoothTest, DataFailure) {
    // A missing value without an error is a failure too. In the second row bytes come with an
    // error, and expectFailed() proves they are not passed on, because it allows only one event.
    for (const auto& [value, error] : std::vector<std::pair<std::optional<cts::Bytes>, std::optional<std::string>>>{
             {std::nullopt, std::nullopt}, {cts::Bytes{1}, "Read failed."}}) {
        ready();
        radio->didUpdateValue("AA", dataChar, value, error);
        expectFailed("CTS Bluetooth data failed.");
        EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));
    }
}

TEST_F(NativeBluetoothTest, ChannelCommands) {
    // There is no central at all yet, so the command has to do nothing instead of reaching for
    // one.
    bt->selectChannel(0);
    connecting();
    bt->selectChannel(0);
    EXPECT_TRUE(takeCalls().empty()) << "no control characteristic before it is found";
    radio->didConnect("AA");
    radio->didDiscoverServices("AA", {service}, std::nullopt);
    radio->didDiscoverCharacteristics("AA", service, {dataChar, controlChar}, std::nullopt);
    takeCalls();

    // Values on both sides of the accepted ones are dropped without an event: 1, 5 and 10 lie
    // between 0 and 11, and 27 is one above 26.
    for (int channel : {27, 5, 10, 1, 255}) bt->selectChannel(static_cast<std::uint8_t>(channel));
    EXPECT_TRUE(takeCalls().empty());
    // The channel goes out as a single byte, logged in hex: 11 becomes 0b and 26 becomes 1a.
    for (int channel : {0, 11, 26}) bt->selectChannel(static_cast<std::uint8_t>(channel));
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"write AA " + control + " 00", "write AA " + control + " 0b",
                                                     "write AA " + control + " 1a"}));

    radio->didWriteValue("AA", controlChar, std::nullopt);
    // Only a write error on the control characteristic counts; the same error on the data
    // characteristic changes nothing.
    radio->didWriteValue("AA", dataChar, "ignored");
    EXPECT_TRUE(takeEvents().empty());
    radio->didWriteValue("AA", controlChar, "The request is not supported.");
    expectFailed("Receiver channel command failed: The request is not supported.");

    // Channel 20 lies between the accepted 11 and 26, so it is the dropped connection and not the
    // range check that stops the write.
    bt->selectChannel(20);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"})) << "nothing written once dropped";
}

TEST_F(NativeBluetoothTest, ConnectionLost) {
    connecting();
    // A connection that was never made is still cancelled, by the same stopScan and cancel pair as
    // any other drop.
    radio->didFailToConnect("AA", "Connection refused.");
    expectFailed("Could not connect to the Bluetooth Linkfob. Disconnect the iPhone and retry.");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));

    // The failure above must leave the object usable: a new scan and connection go all the way to
    // ready.
    ready();
    radio->didDisconnect("AA", std::nullopt);
    expectFailed("Linkfob disconnected. Find Linkfob and reconnect to continue.");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));
}

TEST_F(NativeBluetoothTest, TimesOutTwentySecondsAfterConnect) {
    connecting();
    radio->didConnect("AA");
    takeCalls();
    // The limit is tested from both sides: nothing at 19.999 s, the failure at exactly 20 s. Being
    // connected does not stop the timer; only the confirmed subscription or a drop does.
    queue.advance(19.999);
    EXPECT_TRUE(takeEvents().empty());
    queue.advance(0.001);
    expectFailed(
        "Bluetooth connection timed out. Disconnect the iPhone from this Linkfob, then find Linkfob and retry.");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));
    radio->didDiscoverServices("AA", {service}, std::nullopt);
    EXPECT_TRUE(takeCalls().empty()) << "late callbacks of the timed-out connection are ignored";
}

TEST_F(NativeBluetoothTest, SubscriptionAtNineteenSecondsCancelsTheTimeOut) {
    subscribing();
    queue.advance(19);
    radio->didUpdateNotificationState("AA", dataChar, true, std::nullopt);
    EXPECT_EQ(takeEvents(), std::vector{BluetoothEvent::ready("Kestrin-Pool")});
    // This brings the time to 49 s after connect, so the timer would have fired had it only been
    // delayed and not cancelled.
    queue.advance(30);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(NativeBluetoothTest, DisconnectIsSilentAndLateCallbacksAreIgnored) {
    ready();
    bt->disconnect();
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));

    // Every callback below names AA, which is no longer the current receiver. None may send an
    // event or a request, not even the disconnect that answers our own cancel.
    radio->didDisconnect("AA", std::nullopt);
    radio->didFailToConnect("AA", std::nullopt);
    radio->didConnect("AA");
    radio->didDiscoverServices("AA", {service}, std::nullopt);
    radio->didDiscoverCharacteristics("AA", service, {dataChar, controlChar}, std::nullopt);
    radio->didUpdateNotificationState("AA", dataChar, true, std::nullopt);
    radio->didUpdateValue("AA", dataChar, cts::Bytes{1, 2}, std::nullopt);
    radio->didWriteValue("AA", controlChar, "late");
    found("AA");
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(takeCalls().empty());
    // Channel 11 is accepted on a live connection, so the silence shows that the control
    // characteristic was forgotten.
    bt->selectChannel(11);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(NativeBluetoothTest, ANewConnectionDropsTheOldOne) {
    scanning();
    found("AA");
    found("BB", "Kestrin-Second");
    bt->connect("AA");
    takeEvents();
    takeCalls();

    // The list of the scan stays, so another receiver can be chosen.
    bt->connect("BB");
    // Replacing AA sends no failure for it; the new status is the only event.
    EXPECT_EQ(takeEvents(), std::vector{BluetoothEvent::status("Connecting to Kestrin-Second…")});
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA", "connect BB"}));
    // One timer means that AA's was cancelled. If it were left, it could end BB's attempt before
    // its own twenty seconds were over.
    EXPECT_EQ(queue.activeTimers(), 1u);

    // AA's late callbacks are told apart by id, so its disconnect cannot end the attempt with BB.
    radio->didDisconnect("AA", std::nullopt);
    radio->didConnect("AA");
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(takeCalls().empty());
    radio->didConnect("BB");
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"services BB " + service});

    // A scan drops the connection and starts over.
    bt->scan();
    // The old connection is cancelled before the search begins, and its time-out goes with it.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel BB", "scan " + service}));
    EXPECT_EQ(queue.activeTimers(), 0u);
}

TEST_F(NativeBluetoothTest, NothingRunsAfterDestruction) {
    connecting();
    // Destruction has to release the radio and cancel the pending time-out, because a timer firing
    // at 20 s would call into an object that is gone. Advancing by 30 s checks this.
    bt.reset();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"stopScan", "cancel AA"}));
    queue.advance(30);
    EXPECT_TRUE(takeEvents().empty());
}

} // namespace
