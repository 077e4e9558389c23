// The real window over the real service on its own queue thread, with a
// pseudo-terminal playing the USB receiver, driven as an operator drives it.

#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "app/ui/shell/ApplicationShell.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/shell/MainWindow.h"
#include "tests/app/service/ServiceHarness.h"
#include "tests/app/ui/FakeService.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace service_test;
namespace frames = service_frames;

namespace {

constexpr int patienceMS = 15000;

const Board boardA{"6:12", 17, '3', 5, 6};
const Board boardB{"2:00", 9, '1', 1, 0};

class WindowEndToEnd : public ::testing::Test {
protected:
    WindowEndToEnd() {
        fs::create_directories(dir.path / "dev");
        tg::NativeService::Setup setup;
        setup.settingsPath = dir / "config/settings.json";
        setup.home = dir.path;
        setup.portsProvider = [folder = dir / "dev", sys = dir / "sys"] {
            return tg::ReceiverPorts::available(folder, sys);
        };
        auto service = tg::NativeService::make(std::make_shared<tg::QtWorkQueue>(), std::move(setup));
        shell = std::make_unique<tg::ApplicationShell>(service, std::make_unique<FakeDialogs>(dialogs),
                                                       tg::CompanionEnvironment{QString::fromStdString(dir.path), {}});
        shell->show();
        window().resize(1366, 690);
    }
    ~WindowEndToEnd() override {
        // Any question still open goes with the window.
        model().shutdown();
    }

    tg::MainWindow& window() { return shell->window(); }
    tg::CompanionModel& model() { return shell->model(); }
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = window().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void waitFor(const std::function<bool()>& condition, const char* what) {
        ASSERT_TRUE(QTest::qWaitFor(condition, patienceMS)) << what << "; message: " << model().message().toStdString()
                                                            << "; error: " << model().error().toStdString();
    }
    QMessageBox* question(const char* name) {
        QMessageBox* box = nullptr;
        (void)QTest::qWaitFor([&] { return (box = window().findChild<QMessageBox*>(QString::fromLatin1(name))) != nullptr; },
                        2000);
        return box;
    }
    void answer(const char* box, const char* button) {
        auto* question = this->question(box);
        ASSERT_NE(question, nullptr) << box;
        QTest::mouseClick(question->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    // Links a new receiver under the name the window lists.
    std::unique_ptr<Pty> plug() {
        auto pty = std::make_unique<Pty>();
        fs::remove(device);
        fs::create_symlink(pty->slave(), device);
        return pty;
    }
    void connect() {
        QTest::mouseClick(find<QPushButton>("connectButton"), Qt::LeftButton);
        waitFor([&] { return model().running(); }, "connected");
    }
    // Connects with the text files in `folder`, chosen as the operator does, until both
    // scoreboards are heard.
    void connectWithTextsIn(const std::string& folder, Pty& pty) {
        window().view()->showSettings();
        dialogs->answers.push_back(QString::fromStdString(folder));
        QTest::mouseClick(find<QPushButton>("chooseFolderButton"), Qt::LeftButton);
        connect();
        broadcast(pty);
        waitFor([&] { return model().candidates().size() == 2; }, "both scoreboards heard");
    }
    void broadcast(Pty& pty) {
        cts::Bytes bytes = frames::shortFrame(poolA.channel, poolA.frame(boardA));
        const cts::Bytes second = frames::shortFrame(poolB.channel, poolB.frame(boardB));
        bytes.insert(bytes.end(), second.begin(), second.end());
        pty.write(bytes);
    }
    std::string text(const std::string& field) const { return slurp(dir / ("out/" + field + ".txt")); }

    TempDir dir;
    std::string device = dir / "dev/ttyACM9";
    std::shared_ptr<FakeDialogs::Log> dialogs = std::make_shared<FakeDialogs::Log>();
    std::unique_ptr<tg::ApplicationShell> shell;
};

TEST_F(WindowEndToEnd, AnOperatorConnectsSelectsWritesLosesTheReceiverAndReconnects) {
    auto pty = plug();
    waitFor([&] { return model().ready(); }, "the first state");
    model().setStaleSeconds(60); // the test may be slow; no clock goes stale under it
    // The reconnect by hand, as with "Reconnect and resume automatically" switched off.
    auto* automatic = find<QCheckBox>("autoReconnect");
    ASSERT_TRUE(automatic->isChecked());
    QTest::mouseClick(automatic, Qt::LeftButton);
    ASSERT_FALSE(model().autoReconnect());

    // Input: USB, the listed receiver, a capture name of the operator's own.
    auto* connection = find<QComboBox>("connectionPicker");
    connection->setFocus();
    QTest::keyClick(connection, Qt::Key_Down); // Bluetooth → USB
    ASSERT_EQ(model().transport(), QStringLiteral("usb"));
    QTest::mouseClick(find<QAbstractButton>("refreshButton"), Qt::LeftButton);
    waitFor([&] { return model().port() == QString::fromStdString(device); }, "the receiver listed");
    const std::string capture = dir / "game.pcap";
    window().view()->showSettings(); // File ▸ Settings…: the capture path and the text folder
    QTest::keyClicks(find<QLineEdit>("captureField"), QString::fromStdString(capture));
    dialogs->answers.push_back(QString::fromStdString(dir / "out"));
    QTest::mouseClick(find<QPushButton>("chooseFolderButton"), Qt::LeftButton);
    connect();
    EXPECT_EQ(model().capture(), QString::fromStdString(capture));

    broadcast(*pty);
    waitFor([&] { return model().candidates().size() == 2; }, "both scoreboards heard");
    auto* picker = find<QComboBox>("candidatePicker");
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down); // from "Choose a pool scoreboard…" to the first one
    waitFor([&] { return model().selectedID() == QString::fromStdString(poolA.key()); }, "pool A selected");
    broadcast(*pty);
    waitFor([&] { return find<QPushButton>("writeButton")->isEnabled(); }, "Start Writing offered");
    QTest::mouseClick(find<QPushButton>("writeButton"), Qt::LeftButton);
    waitFor([&] { return model().writing(); }, "writing");
    waitFor([&] { return text("clock") == "6:12"; }, "pool A's clock on air");

    // The wheel over the picker, which no longer has the focus, changes nothing.
    find<QPushButton>("writeButton")->setFocus();
    const QPoint over = picker->rect().center();
    QWheelEvent wheel(over, picker->mapToGlobal(over), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &wheel);
    QTest::qWait(150);
    EXPECT_EQ(model().selectedID(), QString::fromStdString(poolA.key()));
    EXPECT_EQ(window().findChild<QMessageBox*>(), nullptr);
    EXPECT_EQ(text("clock"), "6:12");

    // A second selection while writing asks first; Cancel leaves pool A on air.
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    answer("confirmScoreboard", "confirmCancel");
    QTest::qWait(150);
    EXPECT_EQ(model().selectedID(), QString::fromStdString(poolA.key()));
    EXPECT_EQ(text("clock"), "6:12");
    QTest::keyClick(picker, Qt::Key_Down);
    answer("confirmScoreboard", "confirmYes");
    waitFor([&] { return model().selectedID() == QString::fromStdString(poolB.key()); }, "pool B selected");
    broadcast(*pty);
    waitFor([&] { return text("clock") == "2:00"; }, "pool B's clock on air");

    // Unplugged: the alert at the top names the device, and the header says it loudly.
    pty->unplug();
    waitFor([&] { return !find("alertStrip")->isHidden(); }, "the alert");
    EXPECT_EQ(find<QLabel>("alertTitle")->text(), QStringLiteral("Linkfob lost: ") + QString::fromStdString(device));
    EXPECT_EQ(find<QLabel>("alertDetail")->text(), QStringLiteral("USB receiver disconnected. Capture preserved."));
    EXPECT_FALSE(model().writing());

    // Reconnecting is one click: the name in use gets the next free number.
    const std::string firstCapture = slurp(capture);
    pty = plug();
    connect();
    EXPECT_EQ(model().error(), QString());
    EXPECT_EQ(model().capture(), QString::fromStdString(dir / "game-2.pcap"));
    EXPECT_TRUE(fs::exists(dir / "game-2.pcap"));
    EXPECT_EQ(slurp(capture), firstCapture) << "the first capture is never touched";
    waitFor([&] { return find("alertStrip")->isHidden(); }, "the alert gone with its cause");
}

TEST_F(WindowEndToEnd, QuittingWhileWritingAsksAndThenFinishesTheOutputs) {
    auto pty = plug();
    waitFor([&] { return model().ready(); }, "the first state");
    model().setStaleSeconds(60);
    model().setTransport(QStringLiteral("usb"));
    model().send({{"action", "ports"}});
    waitFor([&] { return model().port() == QString::fromStdString(device); }, "the receiver listed");
    model().setPaths(tg::StringMap{});
    connectWithTextsIn(dir / "out", *pty);
    model().choose(QString::fromStdString(poolA.key()));
    broadcast(*pty);
    waitFor([&] { return find<QPushButton>("writeButton")->isEnabled(); }, "Start Writing offered");
    QTest::mouseClick(find<QPushButton>("writeButton"), Qt::LeftButton);
    // The file can be written before the state that says so reaches the window.
    waitFor([&] { return model().writing(); }, "writing");
    waitFor([&] { return text("clock") == "6:12"; }, "on air");

    auto* quit = window().findChild<QAction*>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    EXPECT_TRUE(window().isVisible()) << "quitting while writing only asks";
    answer("confirmQuit", "confirmCancel");
    QTest::qWait(100);
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(model().writing());

    quit->trigger();
    answer("confirmQuit", "confirmYes");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window().isVisible(); }, 2000));
    model().shutdown(); // what quitting does once the window is gone
    EXPECT_EQ(text("clock"), "") << "quitting blanks the outputs";
}

// Everything an operator does during a game, with key presses only: no click and
// no call into the window.
TEST_F(WindowEndToEnd, AGameCanBeRunFromTheKeyboardAlone) {
    waitFor([&] { return model().ready(); }, "the first state");
    // The dialogs' answers, in the order the steps below ask.
    dialogs->answers.push_back(QString::fromStdString(dir / "out"));
    dialogs->answers.push_back(QString::fromLatin1(TALLYGLASS_SOURCE_DIR "/samples/linkfob-demo.pcap"));
    QApplication::setActiveWindow(&window());
    auto focused = [] { return QApplication::focusWidget(); };
    auto key = [&](int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = focused() ? focused() : &window();
        QTest::keyClick(target, Qt::Key(keyCode), modifiers);
    };
    // Tab until the focus is on `name` (or inside it, for a picker's segments: Tab
    // stops at the chosen one, and the arrow keys choose another).
    auto tabTo = [&](const char* name, const QString& text = {}, QWidget* in = nullptr) {
        if (!in) in = &window();
        QStringList seen;
        // A control that turns itself off (Open Capture while it loads) hands the focus
        // on; the window manager's focus is given back to the window, as a click on its
        // title would.
        if (in == &window() && (!focused() || focused()->window() != in)) {
            QApplication::setActiveWindow(in);
            if (focused() && focused()->window() != in) find("settingsButton")->setFocus(Qt::OtherFocusReason);
        }
        for (int presses = 0; presses < 120; ++presses) {
            if (presses < 40 && focused())
                seen << focused()->objectName() + QLatin1Char('/') + focused()->metaObject()->className();
            for (QWidget* at = focused(); at; at = at->parentWidget()) {
                const auto* button = qobject_cast<QAbstractButton*>(focused());
                if (at->objectName() == QLatin1String(name) && (text.isEmpty() || (button && button->text() == text)))
                    return true;
            }
            key(Qt::Key_Tab);
        }
        ADD_FAILURE() << "Tab never reaches " << name << " " << text.toStdString() << "; it goes through "
                      << seen.join(QStringLiteral(", ")).toStdString();
        return false;
    };

    // The outputs, in the Settings window (Ctrl+,): the text folder.
    key(Qt::Key_Comma, Qt::ControlModifier);
    auto* settings = window().view()->settingsWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isVisible(); }, 2000));
    QApplication::setActiveWindow(settings);
    ASSERT_TRUE(tabTo("chooseFolderButton", {}, settings));
    key(Qt::Key_Space);
    ASSERT_EQ(model().paths().value(QStringLiteral("clock")), QString::fromStdString(dir / "out/clock.txt"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 2000));
    QApplication::setActiveWindow(&window());

    // Open the demo capture and play it.
    ASSERT_TRUE(tabTo("inputPicker", QStringLiteral("Linkfob")));
    key(Qt::Key_Right);
    ASSERT_EQ(model().sourceTab(), QStringLiteral("replay"));
    ASSERT_TRUE(tabTo("openCaptureButton"));
    key(Qt::Key_Space);
    waitFor([&] { return !model().loadingCapture() && model().candidates().size() >= 2; }, "the capture loaded");

    // Pick the scoreboard: the first with a game clock, down the list.
    ASSERT_TRUE(tabTo("candidatePicker"));
    key(Qt::Key_Down);
    waitFor([&] { return !model().selectedID().isEmpty(); }, "a scoreboard chosen");
    ASSERT_TRUE(tabTo("playButton"));
    key(Qt::Key_Space);
    waitFor([&] { return model().running(); }, "playing");

    // Start writing with the shortcut the button's tooltip names.
    auto* write = find<QPushButton>("writeButton");
    const auto shortcut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);
    EXPECT_TRUE(write->toolTip().contains(shortcut.toString(QKeySequence::NativeText))) << write->toolTip().toStdString();
    waitFor([&] { return write->isEnabled(); }, "Start Writing offered");
    key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    waitFor([&] { return model().writing(); }, "writing");
    waitFor([&] { return fs::exists(dir / "out/clock.txt"); }, "the text files written");

    // The home team while writing asks first: Escape takes it back, Enter confirms.
    ASSERT_TRUE(tabTo("homeTeamPicker", QStringLiteral("Not set")));
    key(Qt::Key_Right);
    auto* box = question("confirmHomeTeam");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Switch the on-air home team to Dark?"));
    // The question is the active window, as the window manager makes it.
    QApplication::setActiveWindow(box);
    ASSERT_TRUE(focused() && focused()->window() == box);
    key(Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(model().homeTeam(), QString());
    QApplication::setActiveWindow(&window());
    // The focus stayed on Dark, which is not chosen: the space bar chooses it.
    ASSERT_TRUE(tabTo("homeTeamPicker", QStringLiteral("Dark")));
    key(Qt::Key_Space);
    box = question("confirmHomeTeam");
    ASSERT_NE(box, nullptr);
    QApplication::setActiveWindow(box);
    ASSERT_TRUE(focused() && focused()->window() == box);
    key(Qt::Key_Return);
    waitFor([&] { return !model().homeTeam().isEmpty(); }, "the home team confirmed");
    EXPECT_TRUE(model().writing());
    QApplication::setActiveWindow(&window());

    // Seek ten seconds on; a seek stops the outputs, as it says.
    ASSERT_TRUE(tabTo("replaySlider"));
    const double before = model().replayPosition();
    key(Qt::Key_PageUp);
    waitFor([&] { return model().replayPosition() >= before + 9; }, "the replay ten seconds on");
    waitFor([&] { return !model().writing(); }, "writing stopped by the seek");

    // Writing again, and stopped, with the same keys.
    waitFor([&] { return write->isEnabled(); }, "Start Writing offered again");
    key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    waitFor([&] { return model().writing(); }, "writing again");
    EXPECT_TRUE(write->toolTip().startsWith(QStringLiteral("Stop Writing"))) << write->toolTip().toStdString();
    key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    waitFor([&] { return !model().writing(); }, "writing stopped");
}

} // namespace

TEST_F(WindowEndToEnd, TwoPoolsRunSideBySideAndEachStopsAlone) {
    auto pty = plug();
    waitFor([&] { return model().ready(); }, "the first state");
    model().setStaleSeconds(60);
    auto* connection = find<QComboBox>("connectionPicker");
    connection->setFocus();
    QTest::keyClick(connection, Qt::Key_Down); // Bluetooth → USB
    QTest::mouseClick(find<QAbstractButton>("refreshButton"), Qt::LeftButton);
    waitFor([&] { return model().port() == QString::fromStdString(device); }, "the receiver listed");
    connectWithTextsIn(dir / "out", *pty);
    auto* picker = find<QComboBox>("candidatePicker");
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    waitFor([&] { return model().selectedID() == QString::fromStdString(poolA.key()); }, "pool A's board for Pool A");

    // A second output: its tile appears; opening it is a click and changes nothing on air.
    window().findChild<QAction*>(QStringLiteral("addOutputAction"))->trigger();
    waitFor([&] { return model().outputs().size() == 2; }, "Pool B added");
    waitFor([&] { return window().findChild<QWidget*>(QStringLiteral("outputTile2")) != nullptr; }, "its tile");
    QTest::mouseClick(find<QWidget>("outputTile2"), Qt::LeftButton);
    waitFor([&] { return model().openOutputID() == QStringLiteral("pool-b"); }, "Pool B open");
    EXPECT_EQ(model().selectedID(), QString()) << "Pool B has chosen nothing yet";
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    waitFor([&] { return model().selectedID() == QString::fromStdString(poolA.key()); }, "the first board for Pool B");
    QTest::keyClick(picker, Qt::Key_Down);
    waitFor([&] { return model().selectedID() == QString::fromStdString(poolB.key()); }, "pool B's board for Pool B");
    EXPECT_EQ(model().outputs().at(0).selected, QString::fromStdString(poolA.key())) << "Pool A keeps its board";
    broadcast(*pty);
    waitFor([&] { return find<QPushButton>("writeButton")->isEnabled(); }, "Start Writing offered");
    QTest::mouseClick(find<QPushButton>("writeButton"), Qt::LeftButton);
    // Its files go to a folder of its own, named after it.
    const fs::path poolBFolder = dir.path / "Documents" / "Pool B";
    waitFor([&] { return slurp(poolBFolder / "clock.txt") == "2:00"; }, "Pool B's clock in its own folder");
    EXPECT_FALSE(fs::exists(dir / "out/clock.txt")) << "Pool A does not write yet";

    // Pool A, opened again, still has its own board and the folder typed for it before
    // Pool B was opened, though it was never sent; it writes beside Pool B.
    QTest::mouseClick(find<QWidget>("outputTile1"), Qt::LeftButton);
    waitFor([&] { return model().firstOutputOpen(); }, "Pool A open");
    EXPECT_EQ(model().selectedID(), QString::fromStdString(poolA.key()));
    EXPECT_FALSE(model().writing());
    QTest::mouseClick(find<QPushButton>("writeButton"), Qt::LeftButton);
    waitFor([&] { return text("clock") == "6:12"; }, "Pool A's clock on air");
    EXPECT_EQ(slurp(poolBFolder / "clock.txt"), "2:00");
    EXPECT_EQ(model().outputs().at(1).writing, true);

    // Stopping Pool A leaves Pool B on air; Pool B cannot be removed while it writes.
    QTest::mouseClick(find<QPushButton>("writeButton"), Qt::LeftButton);
    waitFor([&] { return !model().writing(); }, "Pool A stopped");
    EXPECT_TRUE(model().outputs().at(1).writing);
    broadcast(*pty);
    QTest::qWait(150);
    EXPECT_EQ(slurp(poolBFolder / "clock.txt"), "2:00");
    model().removeOutput(QStringLiteral("pool-b"));
    const QString refusal = QStringLiteral("Stop writing Pool B before removing it.");
    waitFor([&] { return model().error().contains(refusal) || model().outputs().at(1).error.contains(refusal); },
            "the refusal");
    EXPECT_EQ(model().outputs().size(), 2);
    EXPECT_EQ(slurp(poolBFolder / "clock.txt"), "2:00");
}
