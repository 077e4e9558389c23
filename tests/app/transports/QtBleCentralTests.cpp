#include "app/transports/QtBleCentral.h"

#include "app/transports/ManualWorkQueue.h"
#include "app/transports/NativeBluetooth.h"

#include "CTSProtocol/PoloError.h"
#include "tests/app/transports/FakeBlueZ.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace tg;

namespace {

const std::string receiverID = "C0:FF:EE:00:00:01";
// An upper bound in milliseconds, not a delay: qWaitFor returns as soon as its condition holds, so
// only a failing test spends the whole time.
constexpr int patienceMS = 15000;

// Registered during static initialisation, so the environment is set up before the first test
// runs. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] auto* const privateBus =
    ::testing::AddGlobalTestEnvironment(new fake_bluez::PrivateBus("QtBluetoothTests"));

// Each scenario starts its own BlueZ stand-in on the private bus.
using fake_bluez::FakeBlueZ;

using Kind = BluetoothEvent::Kind;

// The transport of the app over the real Qt backend. Qt's callbacks arrive on
// this thread's event loop, which stands in for the service queue; the manual
// queue only holds the connection time-out, so the test decides when it expires.
class QtBleCentralTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no scenario runs without
    // the bus.
    void SetUp() override { ASSERT_TRUE(fake_bluez::busReady()); }

    ManualWorkQueue queue;
    std::vector<BluetoothEvent> events;
    // Declared last so that it is destroyed first: its callback appends to `events` and it holds a
    // reference to `queue`, so both must outlive it.
    std::unique_ptr<NativeBluetooth> bt = std::make_unique<NativeBluetooth>(
        queue, [this](const BluetoothEvent& e) { events.push_back(e); }, QtBleCentral::factory());

    // Waits for the first event after `from` that is of `kind`; nullptr on time-out.
    const BluetoothEvent* waitFor(Kind kind, std::size_t from = 0) {
        // Points into `events`, so it holds only until the next event is appended or the vector is
        // cleared. Read it before waiting again.
        const BluetoothEvent* found = nullptr;
        (void)QTest::qWaitFor([&] {
            for (std::size_t i = from; i < events.size() && !found; ++i)
                if (events[i].kind == kind) found = &events[i];
            return found != nullptr;
        }, patienceMS);
        return found;
    }
    // Looks only at events already collected and does not run the event loop. To show that
    // something did not happen, call QTest::qWait first so that late callbacks get their chance.
    bool reported(Kind kind) const {
        return std::any_of(events.begin(), events.end(), [kind](const auto& e) { return e.kind == kind; });
    }
    // Scans until the receiver is listed and returns its label.
    std::string scanForReceiver() {
        bt->scan();
        const BluetoothEvent* listed = nullptr;
        (void)QTest::qWaitFor([&] {
            // Empty lists are passed over, because a scan begins by reporting one. Without a break
            // the latest non-empty list wins.
            for (const auto& e : events)
                if (e.kind == Kind::receivers && !e.receiverList().empty()) listed = &e;
            return listed != nullptr;
        }, patienceMS);
        // Returns a marker instead of asserting, since ASSERT macros need a void function. The
        // caller's comparison then fails and shows the marker.
        if (!listed) return "not listed";
        EXPECT_EQ(listed->receiverList().size(), 1u);
        EXPECT_EQ(listed->receiverList()[0].at("id"), receiverID);
        return listed->receiverList()[0].at("label");
    }
    // Scans, connects and waits until the data subscription is up.
    bool connectToReceiver() {
        if (scanForReceiver() == "not listed") return false;
        bt->connect(receiverID);
        return waitFor(Kind::ready) != nullptr;
    }
    // Searches from the first event, so a failure reported before this call is found at once. The
    // fallback text makes a missing failure readable in the comparison.
    std::string failure() {
        const BluetoothEvent* failed = waitFor(Kind::failed);
        return failed ? failed->text() : "no failure reported";
    }
    std::string eventLog() const {
        std::string text;
        for (const auto& e : events) {
            text += std::to_string(static_cast<int>(e.kind)) + " ";
            // Receiver lists are logged by kind number alone, and bytes by their count, as in "N
            // bytes".
            if (e.kind == Kind::bytes) text += std::to_string(e.data().size()) + " bytes";
            else if (e.kind != Kind::receivers) text += e.text();
            text += "\n";
        }
        return text;
    }
};

TEST_F(QtBleCentralTest, ScanListsTheReceiverByItsAdvertisedName) {
    FakeBlueZ bluez({});
    ASSERT_TRUE(bluez.started()) << bluez.log();
    EXPECT_EQ(scanForReceiver(), "Kestrin-Test") << eventLog();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], BluetoothEvent::receivers({}));
    EXPECT_EQ(events[1], BluetoothEvent::status("Searching for Linkfob…"));
    EXPECT_TRUE(bluez.seen("discovery", {{"on", true}})) << bluez.log();

    // A new scan lists it again, from an empty list.
    events.clear();
    EXPECT_EQ(scanForReceiver(), "Kestrin-Test") << eventLog();
    EXPECT_EQ(events.at(0), BluetoothEvent::receivers({}));

    bt->disconnect();
    EXPECT_TRUE(bluez.waitFor("discovery", {{"on", false}})) << bluez.log();
}

TEST_F(QtBleCentralTest, AReceiverWithoutANameIsListedAsLinkfob) {
    FakeBlueZ bluez({"--name="});
    ASSERT_TRUE(bluez.started()) << bluez.log();
    EXPECT_EQ(scanForReceiver(), "Linkfob") << eventLog();
}

TEST_F(QtBleCentralTest, ConnectsSubscribesReceivesAndSendsChannelCommands) {
    QTemporaryDir dir;
    cts::Bytes frames(300);
    // Each byte value differs from its neighbours: 3, 10, 17 and so on, wrapping after 255 to 6.
    // The pattern repeats only after 256 bytes, so lost or swapped chunks show up in the
    // comparison.
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const QString framesPath = dir.filePath("frames.bin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the fake is started with its path.
    std::ofstream(framesPath.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));

    // 300 is not a multiple of 17: it makes 17 full chunks and one of 11 bytes, so the short tail
    // is covered too.
    FakeBlueZ bluez({"--frames", framesPath, "--chunk", "17", "--interval-ms", "5"});
    ASSERT_TRUE(bluez.started()) << bluez.log();
    ASSERT_EQ(scanForReceiver(), "Kestrin-Test") << eventLog();
    const std::size_t start = events.size();
    bt->connect(receiverID);
    // The status is read without any wait, so connect() has to report it before returning.
    ASSERT_EQ(events.at(start), BluetoothEvent::status("Connecting to Kestrin-Test…"));
    const BluetoothEvent* ready = waitFor(Kind::ready, start);
    ASSERT_NE(ready, nullptr) << eventLog() << bluez.log();
    EXPECT_EQ(ready->text(), "Kestrin-Test");
    EXPECT_TRUE(bluez.seen("connect"));
    EXPECT_TRUE(bluez.seen("notify", {{"on", true}}));
    EXPECT_EQ(queue.activeTimers(), 0u) << "the time-out ends with the subscription";

    // Joins the data events in order, since the stream may be split at any point.
    const auto received = [&] {
        cts::Bytes all;
        for (const auto& e : events)
            if (e.kind == Kind::bytes) all.insert(all.end(), e.data().begin(), e.data().end());
        return all;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return received().size() >= frames.size(); }, patienceMS));
    EXPECT_EQ(received(), frames);

    // Channels travel as one byte, shown by the fake in hex: 20 is "14", 27 would be "1b". Waiting
    // for the last write, "00", means the earlier ones can be checked without another wait.
    bt->selectChannel(20);
    bt->selectChannel(27); // never sent
    bt->selectChannel(0);
    EXPECT_TRUE(bluez.waitFor("write", {{"characteristic", "control"}, {"value", "00"}})) << bluez.log();
    EXPECT_TRUE(bluez.seen("write", {{"characteristic", "control"}, {"value", "14"}, {"type", "request"}}));
    EXPECT_FALSE(bluez.seen("write", {{"value", "1b"}}));
    QTest::qWait(100);
    EXPECT_FALSE(reported(Kind::failed)) << eventLog();

    bt->disconnect();
    EXPECT_TRUE(bluez.waitFor("disconnect")) << bluez.log();
    const std::size_t after = events.size();
    QTest::qWait(100);
    EXPECT_EQ(events.size(), after) << "nothing is reported after disconnect";
}

struct FailureCase {
    const char* name;
    QStringList options;
    bool connects;     // whether the scan finds the receiver and connects
    const char* message;
};

class QtBleCentralFailures : public QtBleCentralTest, public ::testing::WithParamInterface<FailureCase> {};

// Cases that do not connect fail during the scan itself. The others must list the receiver first,
// so their failure comes from the connection or from what follows it.
TEST_P(QtBleCentralFailures, EndInTheirMessage) {
    const FailureCase& c = GetParam();
    FakeBlueZ bluez(c.options);
    ASSERT_TRUE(bluez.started()) << bluez.log();
    if (c.connects) {
        ASSERT_EQ(scanForReceiver(), "Kestrin-Test") << eventLog();
        bt->connect(receiverID);
        // Refused writes do not disturb connecting, so this case needs a ready connection and a
        // channel command to provoke its failure.
        if (c.options.contains("--fail-writes")) {
            ASSERT_NE(waitFor(Kind::ready), nullptr) << eventLog() << bluez.log();
            bt->selectChannel(0);
        }
    } else {
        bt->scan();
    }
    EXPECT_EQ(failure(), c.message) << eventLog() << bluez.log();
}

// The last argument names each instance after its case. GoogleTest accepts only letters, digits
// and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, QtBleCentralFailures,
    ::testing::Values(
        FailureCase{"PoweredOff", {"--powered-off"}, false, "Bluetooth is off. Turn it on and find Linkfob again."},
        FailureCase{"NoAdapter", {"--no-adapter"}, false, "Bluetooth is unavailable on this computer."},
        FailureCase{"NoControl", {"--no-control"}, true, "Receiver firmware is incompatible with CTS Bluetooth."},
        FailureCase{"NoNotify", {"--no-notify"}, true, "Receiver firmware is incompatible with CTS Bluetooth."},
        FailureCase{"ConnectFails", {"--fail-connect"}, true,
                    "Could not connect to the Bluetooth Linkfob. Disconnect the iPhone and retry."},
        FailureCase{"ReceiverDrops", {"--drop-after-ms", "300"}, true,
                    "Linkfob disconnected. Find Linkfob and reconnect to continue."},
        FailureCase{"ChannelWriteFails", {"--fail-writes"}, true,
                    "Receiver channel command failed: The receiver refused the write."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QtBleCentralTest, SwitchingTheAdapterOffEndsTheScan) {
    FakeBlueZ bluez({});
    ASSERT_TRUE(bluez.started()) << bluez.log();
    ASSERT_EQ(scanForReceiver(), "Kestrin-Test") << eventLog();
    // Sets the adapter property from a separate process, as another D-Bus client would. execute()
    // blocks until Python exits and returns its exit code, so 0 means the property was set; the
    // resulting callbacks are handled in the next wait.
    const auto setPowered = [](bool on) {
        return QProcess::execute("/usr/bin/python3",
                                 {"-c", QString("import dbus; dbus.Interface(dbus.SystemBus().get_object('org.bluez', "
                                                "'/org/bluez/hci0'), 'org.freedesktop.DBus.Properties').Set("
                                                "'org.bluez.Adapter1', 'Powered', dbus.Boolean(%1))")
                                            .arg(on ? "True" : "False")});
    };
    ASSERT_EQ(setPowered(false), 0);
    EXPECT_EQ(failure(), "Bluetooth is off. Turn it on and find Linkfob again.") << eventLog();

    // Power coming back does not restart the search by itself.
    const std::size_t before = events.size();
    ASSERT_EQ(setPowered(true), 0);
    QTest::qWait(300);
    EXPECT_EQ(events.size(), before) << eventLog();
}

TEST_F(QtBleCentralTest, AConnectionThatNeverResolvesTimesOut) {
    FakeBlueZ bluez({"--never-resolve"});
    ASSERT_TRUE(bluez.started()) << bluez.log();
    ASSERT_EQ(scanForReceiver(), "Kestrin-Test") << eventLog();
    bt->connect(receiverID);
    ASSERT_TRUE(bluez.waitFor("connect")) << bluez.log();
    // Real time passes here, yet the time-out must not fire, because its timer is on the manual
    // queue and moves only with advance().
    QTest::qWait(300);
    EXPECT_FALSE(reported(Kind::failed)) << eventLog();
    queue.advance(NativeBluetooth::connectionTimeoutSeconds);
    EXPECT_EQ(failure(),
              "Bluetooth connection timed out. Disconnect the iPhone from this Linkfob, then find Linkfob and retry.");
    EXPECT_TRUE(bluez.waitFor("disconnect")) << bluez.log();
}

// No fake is started, so the bus is there but nobody provides the BlueZ service.
TEST_F(QtBleCentralTest, WithoutBlueZAScanEndsAsUnsupported) {
    bt->scan();
    EXPECT_EQ(failure(), "Bluetooth is unavailable on this computer.") << eventLog();
}

} // namespace
