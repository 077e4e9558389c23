// The service as the app runs it: on the Qt queue with its real thread, timer
// and clocks, reading a pseudo-terminal, and over the real Qt Bluetooth backend
// against the BlueZ stand-in on a private D-Bus bus.

#include "tests/app/service/ServiceHarness.h"
#include "app/files/OutputFiles.h"

#include "app/service/QtWorkQueue.h"
#include "app/transports/QtBleCentral.h"
#include "app/transports/ReceiverPorts.h"
#include "tests/app/transports/FakeBlueZ.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>

using namespace service_test;
namespace frames = service_frames;

namespace {

constexpr int patienceMS = 20000;

// One application object and one private system bus for the process.
[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new fake_bluez::PrivateBus("NativeServiceQtTests"));

// The states the service pushes from its thread; the test waits for them while
// running this thread's event loop (which the stand-in's pipes need).
class StateLog {
public:
    tg::ServiceEndpoint::Sink sink() {
        return [this](const json& state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return states_.size();
    }
    // The first state from index `from` on that satisfies `wanted`.
    json waitFor(const std::function<bool(const json&)>& wanted, std::size_t from = 0, int patience = patienceMS) {
        json found;
        const bool seen = QTest::qWaitFor(
            [&] {
                std::lock_guard lock(mutex_);
                for (std::size_t i = from; i < states_.size(); ++i)
                    if (wanted(states_[i])) {
                        found = states_[i];
                        return true;
                    }
                return false;
            },
            patience);
        if (!seen) {
            std::lock_guard lock(mutex_);
            ADD_FAILURE() << "state never came; last: " << (states_.empty() ? json() : states_.back()).dump();
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<json> states_;
};

class QtService : public ::testing::Test {
protected:
    void start(tg::NativeService::Setup setup) {
        service = tg::NativeService::make(std::make_shared<tg::QtWorkQueue>(), std::move(setup));
        service->start(log.sink());
        log.waitFor([](const json& s) { return s.contains("settings"); });
    }
    tg::NativeService::Setup setup() {
        tg::NativeService::Setup s;
        s.settingsPath = dir / "settings.json";
        s.home = dir.path;
        s.portsProvider = [folder = dir / "dev", sys = dir / "sys"] { return tg::ReceiverPorts::available(folder, sys); };
        return s;
    }
    // Sends a command and waits for the emission that answers it.
    json send(const std::string& action, json arguments = json::object()) {
        arguments["action"] = action;
        const std::size_t from = log.size();
        service->send(std::move(arguments));
        return log.waitFor([&](const json& s) { return s.value("completed_action", "") == action; }, from);
    }
    json options() const {
        return {{"paths", tg::defaultTextPaths(dir.path / "out")},         {"stale_seconds", 60},   {"video_sync_delay_ms", 0},
                {"policy", "blank"},      {"text_enabled", true},  {"json_enabled", false},
                {"json_format", "json"},  {"json_path", dir / "out/r.json"}};
    }
    std::string text(const std::string& field) const { return slurp(dir / ("out/" + field + ".txt")); }

    TempDir dir;
    StateLog log;
    std::shared_ptr<tg::NativeService> service;
};

const Board boardA{"6:12", 17, '3', 5, 6};
const Board boardB{"2:00", 9, '1', 1, 0};

TEST_F(QtService, ALiveUSBSessionOnTheRealQueueShutsDownCleanly) {
    Pty pty;
    fs::create_directories(dir.path / "dev");
    fs::create_symlink(pty.slave(), dir.path / "dev/ttyUSB0");
    start(setup());
    EXPECT_EQ(send("configure", options())["error"], "");
    const std::string capture = dir / "live.pcap";
    json answer = send("connect", {{"port", dir / "dev/ttyUSB0"}, {"capture_path", capture}});
    ASSERT_EQ(answer["error"], "");
    EXPECT_EQ(answer["running"], true);

    // Short frames carry no device clock, so nothing waits for an anchor.
    cts::Bytes bytes = frames::shortFrame(poolA.channel, poolA.frame(boardA));
    const cts::Bytes second = frames::shortFrame(poolB.channel, poolB.frame(boardB));
    bytes.insert(bytes.end(), second.begin(), second.end());
    pty.write(bytes);
    const json heard = log.waitFor([](const json& s) { return s["candidates"].size() == 2; });
    EXPECT_EQ(heard["candidates"][0]["clock"], "6:12");

    send("select", {{"id", poolA.key()}});
    answer = send("write", options());
    EXPECT_EQ(answer["writing"], true);
    EXPECT_EQ(text("clock"), "6:12");
    EXPECT_EQ(text("period"), "3rd");

    service->shutdown();
    const std::size_t after = log.size();
    service->send({{"action", "ports"}});
    service.reset(); // the queue runs what was sent, and stops with the service
    EXPECT_EQ(log.size(), after) << "nothing reaches the sink after shutdown";
    EXPECT_EQ(slurp(capture + ".serial.bin"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(text("clock"), "") << "stopping the source blanks the text files";
}

TEST_F(QtService, ACaptureThatIsNotARegularFileIsRefusedWithoutHoldingUpTheQueue) {
    start(setup());
    const std::string pipe = dir / "pipe.pcap";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    fs::create_symlink("/dev/null", dir.path / "null.pcap");
    // Should the queue ever wait in the pipe, a writer that comes and goes lets it go on,
    // so that the test fails instead of hanging.
    const auto release = [&] {
        if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& [action, path] : {std::pair{"load_replay", pipe}, std::pair{"replay", pipe},
                                       std::pair{"replay", dir / "null.pcap"}}) {
        SCOPED_TRACE(std::string(action) + " " + path);
        const std::size_t from = log.size();
        const auto sent = Clock::now();
        service->send({{"action", action}, {"path", path}});
        service->send({{"action", "ports"}});
        const json ports = log.waitFor([](const json& s) { return s.value("completed_action", "") == "ports"; }, from, 1000);
        if (ports.is_null()) release();
        ASSERT_FALSE(ports.is_null()) << "the queue did not answer the next command within a second";
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
        const json refused = log.waitFor([&](const json& s) { return s.value("completed_action", "") == action; }, from, 0);
        EXPECT_EQ(refused["error"], "Cannot read " + path + ": it is not a regular file.");
    }
    const auto quitting = Clock::now();
    service->shutdown();
    service.reset();
    EXPECT_LT(Clock::now() - quitting, std::chrono::seconds(1)) << "shutdown returned late";
}

using fake_bluez::FakeBlueZ;

TEST_F(QtService, ABluetoothSessionThroughTheQtBackendEndsAsAnInputLossWhenTheReceiverDrops) {
    // What the receiver sends once subscribed: a status record, both boards, and
    // a short frame that ends the capture clock's anchoring wait at once.
    cts::Bytes stream = frames::status(poolA.channel, 7'000'000, true);
    for (const auto& part : {poolA.radio(boardA, 7'001'000, 1), poolB.radio(boardB, 7'002'000, 2),
                             frames::shortFrame(poolA.channel, poolA.frame(boardA))})
        stream.insert(stream.end(), part.begin(), part.end());
    spit(dir.path / "stream.bin", std::string(stream.begin(), stream.end()));
    ASSERT_TRUE(fake_bluez::busReady());
    ASSERT_TRUE(test_support::installed("dbus-send"));
    FakeBlueZ bluez({"--frames", QString::fromStdString(dir / "stream.bin"), "--name", "Kestrin-Dock"});
    ASSERT_TRUE(bluez.started()) << bluez.log();

    auto s = setup();
    s.bleCentral = tg::QtBleCentral::factory();
    start(std::move(s));
    send("configure", options());
    send("reconnect_settings", {{"auto_reconnect", false}}); // the loss as it stands without reconnecting
    EXPECT_EQ(send("bluetooth_scan")["error"], "");
    const json listed = log.waitFor([](const json& st) { return !st["bluetooth_receivers"].empty(); });
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(listed["bluetooth_receivers"][0]["label"], "Kestrin-Dock");

    const std::string capture = dir / "bt.pcap";
    const json answer = send("bluetooth_connect", {{"id", listed["bluetooth_receivers"][0]["id"]}, {"capture_path", capture}});
    ASSERT_EQ(answer["error"], "");
    const json ready = log.waitFor([](const json& st) { return st["receiver_ready"] == true; });
    EXPECT_EQ(ready["bluetooth_status"], "Linkfob Connected · Kestrin-Dock");
    EXPECT_TRUE(bluez.waitFor("write", {{"characteristic", "control"}, {"value", "00"}})) << "the search command";

    // Records reach the engine as they arrive: wait for the last of the stream.
    log.waitFor([](const json& st) { return st["candidates"].size() == 2 && st["packets"] == 3; });
    send("select", {{"id", poolA.key()}});
    EXPECT_TRUE(bluez.waitFor("write", {{"characteristic", "control"}, {"value", "0f"}})) << "locked to channel 15";
    EXPECT_EQ(send("write", options())["writing"], true);
    EXPECT_EQ(text("clock"), "6:12");
    EXPECT_EQ(text("shotclock"), "17");
    EXPECT_EQ(bluez.count("write", {{"value", "0f"}}), 1) << "the channel is sent once per selection";

    // The receiver drops the link.
    QProcess drop;
    drop.start("dbus-send", {"--system", "--print-reply", "--dest=org.bluez", "/org/bluez/hci0/dev_C0_FF_EE_00_00_01",
                             "org.bluez.Device1.Disconnect"});
    ASSERT_TRUE(drop.waitForFinished(10000));
    const json lost = log.waitFor([](const json& st) { return st["running"] == false && st["mode"] == "live"; });
    EXPECT_EQ(lost["receiver_ready"], false);
    EXPECT_EQ(lost["bluetooth_status"], "Linkfob disconnected. Find Linkfob and reconnect to continue.");
    EXPECT_EQ(lost["error"].get<std::string>().rfind("Linkfob disconnected.", 0), 0u) << lost["error"];
    EXPECT_EQ(lost["writing"], false);
    EXPECT_GT(fs::file_size(capture), 24u) << "the capture keeps what was heard";
    EXPECT_EQ(slurp(capture + ".serial.bin"), std::string(stream.begin(), stream.end()));

    service->shutdown();
    service.reset();
}

// The same receiver drops its link, is out of reach for a while, and comes back:
// the service reconnects through the Qt backend by itself, retrying with backoff,
// captures on in a numbered file and resumes writing, and the scores stay on air.
TEST_F(QtService, ADroppedBluetoothReceiverIsReconnectedAndWritingResumes) {
    cts::Bytes stream = frames::status(poolA.channel, 7'000'000, true);
    for (const auto& part : {poolA.radio(boardA, 7'001'000, 1), poolB.radio(boardB, 7'002'000, 2)})
        stream.insert(stream.end(), part.begin(), part.end());
    spit(dir.path / "stream.bin", std::string(stream.begin(), stream.end()));
    ASSERT_TRUE(fake_bluez::busReady());
    FakeBlueZ bluez({"--frames", QString::fromStdString(dir / "stream.bin"), "--name", "Kestrin-Dock", "--drop-after-ms",
                     "1500", "--drops", "1", "--away-ms", "2500"});
    ASSERT_TRUE(bluez.started()) << bluez.log();

    auto s = setup();
    s.bleCentral = tg::QtBleCentral::factory();
    start(std::move(s));
    send("bluetooth_scan");
    const json listed = log.waitFor([](const json& st) { return !st["bluetooth_receivers"].empty(); });
    ASSERT_FALSE(listed.is_null());
    const std::string capture = dir / "bt.pcap";
    ASSERT_EQ(send("bluetooth_connect", {{"id", listed["bluetooth_receivers"][0]["id"]}, {"capture_path", capture}})["error"], "");
    log.waitFor([](const json& st) { return st["candidates"].size() == 2; });
    send("select", {{"id", poolA.key()}});
    ASSERT_EQ(send("write", options())["writing"], true);
    EXPECT_EQ(text("dark_score"), "5");

    const std::size_t beforeLoss = log.size();
    const json lost = log.waitFor([](const json& st) { return st["running"] == false && st["reconnecting"] == true; });
    ASSERT_FALSE(lost.is_null()) << bluez.log();
    EXPECT_EQ(lost["radio"], "Receiver disconnected");
    EXPECT_EQ(text("dark_score"), "5") << "the score is held";
    EXPECT_EQ(text("clock"), "") << "the stale policy blanks the clock";

    const json back = log.waitFor(
        [](const json& st) { return st["writing"] == true && st.value("receiver_back", "").find("writing resumed") != std::string::npos; },
        beforeLoss, 30000);
    ASSERT_FALSE(back.is_null()) << bluez.log();
    EXPECT_EQ(back["running"], true);
    EXPECT_EQ(back["capture"], dir / "bt-2.pcap");
    EXPECT_GE(bluez.count("connect"), 3) << "it was out of reach for the first attempts\n" << bluez.log();
    EXPECT_EQ(text("clock"), "6:12");
    EXPECT_EQ(text("dark_score"), "5");
    EXPECT_TRUE(bluez.waitFor("write", {{"characteristic", "control"}, {"value", "0f"}}));
    EXPECT_EQ(bluez.count("write", {{"value", "0f"}}), 2) << "locked again on the new link";

    service->shutdown();
    service.reset();
}

} // namespace
