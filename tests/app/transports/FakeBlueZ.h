#pragma once

// The BlueZ stand-in, for tests that drive Qt's real Bluetooth backend: a private
// system bus for the whole test process, and the stand-in with one receiver on it,
// started by each scenario.

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "tests/support/Programs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace fake_bluez {

inline const QString folder = QStringLiteral(TALLYGLASS_SOURCE_DIR "/tests/support/fake-bluez");

// The stand-in needs Debian's python3 with its D-Bus and GLib bindings.
inline const QString python = QStringLiteral("/usr/bin/python3");

// Children die with the test, whatever happens to it.
inline void dieWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Qt keeps one system-bus connection per process, so the process gets its
// application object and one private bus before its first Bluetooth call.
//
// A fatal failure in a global environment makes gtest report every test as
// skipped, and a skipped run looks like a passing one. So a bus that does not
// start is a plain failure of the run, and every test that needs the bus asserts
// `busReady()` first, which fails it with the reason.
class PrivateBus : public ::testing::Environment {
public:
    explicit PrivateBus(std::string name) : name_(std::move(name)) {}

    // Why the bus is not running; "" once it runs.
    static std::string& problem() {
        static std::string text = "the private bus was never started";
        return text;
    }

    void SetUp() override {
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        problem() = start();
        if (!problem().empty()) ADD_FAILURE() << problem();
    }
    void TearDown() override {
        bus_.kill();
        bus_.waitForFinished(5000);
        // Gone before static destruction, where Qt's own globals may already be.
        app_.reset();
    }

private:
    std::string start() {
        if (const auto present = test_support::installed("dbus-daemon"); !present) return present.message();
        if (const auto present = test_support::installed(python.toStdString()); !present) return present.message();
        QProcess bindings;
        bindings.start(python, {"-c", "import dbus, dbus.mainloop.glib, gi.repository.GLib"});
        if (!bindings.waitForFinished(20000) || bindings.exitStatus() != QProcess::NormalExit ||
            bindings.exitCode() != 0)
            return "python3-dbus and python3-gi are missing; the BlueZ stand-in needs them (scripts/setup.sh "
                   "installs them): " +
                   bindings.readAllStandardError().trimmed().toStdString();

        dieWithParent(bus_);
        bus_.start("dbus-daemon", {"--config-file=" + folder + "/bus.conf", "--nofork", "--print-address"});
        if (!bus_.waitForStarted(5000)) return "dbus-daemon did not start: " + bus_.errorString().toStdString();
        if (!bus_.waitForReadyRead(5000))
            return "dbus-daemon printed no address: " + bus_.readAllStandardError().trimmed().toStdString();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.readLine().trimmed());
        qputenv("BLUETOOTH_FORCE_DBUS_LE_VERSION", "5.66");
        return "";
    }

    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {name_.data(), nullptr};
    std::unique_ptr<QCoreApplication> app_;
    QProcess bus_;
};

inline ::testing::AssertionResult busReady() {
    if (PrivateBus::problem().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no private D-Bus bus: " << PrivateBus::problem();
}

// The stand-in with one receiver; its standard output is what the receiver was
// asked to do, one JSON object per line.
class FakeBlueZ {
public:
    explicit FakeBlueZ(const QStringList& options, int patienceMS = 20000) : patienceMS_(patienceMS) {
        dieWithParent(process_);
        process_.start(python, QStringList{folder + "/fake_bluez.py"} + options);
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
