#pragma once

// The BlueZ stand-in, for tests that drive Qt's real Bluetooth backend: a private
// system bus for the whole test process, and the stand-in with one receiver on it,
// started by each scenario.

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace fake_bluez {

inline const QString folder = QStringLiteral(TALLYGLASS_SHARED_DIR "/tools/fake-bluez");

// Children die with the test, whatever happens to it.
inline void dieWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Qt keeps one system-bus connection per process, so the process gets its
// application object and one private bus before its first Bluetooth call.
class PrivateBus : public ::testing::Environment {
public:
    explicit PrivateBus(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        dieWithParent(bus_);
        bus_.start("dbus-daemon", {"--config-file=" + folder + "/bus.conf", "--nofork", "--print-address"});
        ASSERT_TRUE(bus_.waitForStarted(5000)) << bus_.errorString().toStdString();
        ASSERT_TRUE(bus_.waitForReadyRead(5000)) << "the bus printed no address";
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.readLine().trimmed());
        qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
    }
    void TearDown() override {
        bus_.kill();
        bus_.waitForFinished(5000);
        // Gone before static destruction, where Qt's own globals may already be.
        app_.reset();
    }

private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    std::unique_ptr<QCoreApplication> app_;
    QProcess bus_;
};

// The stand-in with one receiver; its standard output is what the receiver was
// asked to do, one JSON object per line.
class FakeBlueZ {
public:
    explicit FakeBlueZ(const QStringList& options, int patienceMS = 20000) : patienceMS_(patienceMS) {
        dieWithParent(process_);
        process_.start("/usr/bin/python3", QStringList{folder + "/fake_bluez.py"} + options);
        started_ = waitFor("ready");
    }
    ~FakeBlueZ() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    FakeBlueZ(const FakeBlueZ&) = delete;
    FakeBlueZ& operator=(const FakeBlueZ&) = delete;

    bool started() const { return started_; }

    // Waits until the stand-in has reported an event named `name` whose fields
    // include `fields`.
    bool waitFor(const std::string& name, const nlohmann::json& fields = nlohmann::json::object()) {
        return QTest::qWaitFor([&] { return count(name, fields) > 0; }, patienceMS_);
    }
    bool seen(const std::string& name, const nlohmann::json& fields = nlohmann::json::object()) {
        return count(name, fields) > 0;
    }
    int count(const std::string& name, const nlohmann::json& fields = nlohmann::json::object()) {
        read();
        return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const nlohmann::json& e) {
            if (!e.is_object() || e.value("event", "") != name) return false;
            for (const auto& [key, value] : fields.items())
                if (!e.contains(key) || e[key] != value) return false;
            return true;
        }));
    }
    std::string log() {
        read();
        std::string text;
        for (const auto& e : events_) text += e.dump() + "\n";
        return text + process_.readAllStandardError().toStdString();
    }

private:
    void read() {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (!line.isEmpty()) events_.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
        }
    }

    int patienceMS_;
    QProcess process_;
    std::vector<nlohmann::json> events_;
    bool started_ = false;
};

} // namespace fake_bluez
