#include "app/ui/shell/ApplicationShell.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/shell/MainWindow.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/QtPrinting.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using nlohmann::json;

namespace {

std::string describe(const QRect& r) {
    return QString::asprintf("%dx%d+%d+%d", r.width(), r.height(), r.x(), r.y()).toStdString();
}

std::unique_ptr<FakeDialogs> noDialogs() { return std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()); }

} // namespace

TEST(MainWindow, FitsALaptopScreenWithItsFrame) {
    tg::ApplicationShell shell(std::make_shared<FakeService>(), noDialogs());
    auto& window = shell.window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tallyglass"));
    // 1366 x 768 less a panel, and less a title bar of up to 40 pixels.
    EXPECT_LE(window.size().width(), 1366);
    EXPECT_LE(window.size().height() + 40, 720);
    EXPECT_LE(window.minimumSize().width(), 1366);
    EXPECT_LE(window.minimumSize().height() + 40, 720);
    window.resize(300, 200);
    EXPECT_EQ(window.size(), tg::MainWindow::smallestWindowSize);
}

// Every on-air essential lies inside the visible part of the on-air column, at a
// 1366 x 768 laptop's usable size, in the tallest states the page has, and the
// page is never wider than the window.
TEST(MainWindow, OnAirEssentialsAreVisibleWithoutScrollingAt1366By720) {
    tg::ApplicationShell shell(std::make_shared<FakeService>(), noDialogs());
    auto& window = shell.window();
    auto& model = shell.model();
    shell.show();
    window.resize(1366, 720 - 30); // a 30-pixel title bar; the menu bar is inside

    const std::string key = "15|1234|00:11:22:33:44:55:66:77";
    const auto candidates = json::array(
        {{{"id", key}, {"source", "00:11:22:33:44:55:66:77"}, {"pan", 0x1234}, {"channel", 15}, {"packets", 0}},
         {{"id", "20|00ab|88"}, {"source", "88:99:aa:bb:cc:dd:ee:ff"}, {"pan", 0xab}, {"channel", 20}, {"packets", 9}}});
    const std::string longError = "Writing stopped: Cannot replace /home/operator/Documents/Broadcast/Water polo "
                                  "finals/Overlays/clock.txt: Read-only file system";
    struct Case {
        const char* name;
        QString tab, transport;
        json state;
    };
    const std::vector<Case> cases{
        {"live over Bluetooth, nothing decoded yet, an alert",
         "receiver",
         "bluetooth",
         {{"mode", "live"}, {"running", true}, {"receiver_ready", true}, {"packets", 12}, {"receiver_name", "Kestrin-1"},
          {"last_radio_packet_age", 2.0}, {"selection_required", true}, {"error", longError},
          {"radio", "Channel 15 · -48 dBm"}, {"home_team", "dark"}, {"team_roles", {{"dark_score", "HOME"}}}}},
        {"live over USB, selected and writing with a delay",
         "receiver",
         "usb",
         {{"mode", "live"}, {"running", true}, {"receiver_ready", true}, {"packets", 1200}, {"selected", key},
          {"candidates", candidates}, {"writing", true}, {"values", {{"clock", "17:42 [STALE]"}, {"shotclock", "[STALE]"}}},
          {"freshness", {{"clock", "stale"}}}, {"ports", json::array({{{"path", "/dev/ttyACM0"}, {"label", "Linkfob"}}})}}},
        {"replaying a capture, output warning",
         "replay",
         "usb",
         {{"mode", "replay"}, {"running", true}, {"replay_path", "/home/operator/Kestrin Captures/Kestrin-1765000000.pcap"},
          {"replay_duration", 3600.0}, {"packets", 9}, {"selected", key}, {"candidates", candidates},
          {"output_warning", true}, {"error", "Capture is not a PCAP file."}}},
    };
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("onAirScroll"));
    ASSERT_NE(scroll, nullptr);
    for (const auto& c : cases) {
        model.setSourceTab(c.tab);
        model.setTransport(c.transport);
        model.setVideoSyncDelayMS(c.state.value("writing", false) ? 200 : 0);
        model.receive(c.state);
        QCoreApplication::processEvents();
        QStringList essentials{"statusBadge", "inputPicker", "radioStatus", "candidatePicker", "homeTeamPicker",
                               "writeButton"};
        if (c.state.contains("error")) essentials << "alertStrip";
        essentials << (c.tab == "replay" ? QStringList{"openCaptureButton", "playButton", "replaySlider"}
                                         : QStringList{"connectButton"});
        for (const char* id : {"shotclock", "clock", "light_score", "dark_score", "period"})
            essentials << QStringLiteral("card_") + id;
        const QRect visible(QPoint(0, 0), scroll->viewport()->size());
        for (const auto& name : essentials) {
            auto* widget = window.findChild<QWidget*>(name);
            ASSERT_NE(widget, nullptr) << name.toStdString();
            EXPECT_TRUE(widget->isVisible()) << c.name << ": " << name.toStdString();
            if (!scroll->isAncestorOf(widget)) {
                EXPECT_TRUE(window.rect().contains(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size())))
                    << c.name << ": " << name.toStdString();
                continue;
            }
            const QRect place(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
            EXPECT_TRUE(visible.contains(place)) << c.name << ": " << name.toStdString() << " at " << describe(place) << " outside " << describe(visible);
        }
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << c.name;
        auto* settings = window.findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
        EXPECT_LE(settings->widget()->width(), settings->viewport()->width()) << c.name;
        EXPECT_LE(window.centralWidget()->minimumSizeHint().width(), window.width()) << c.name;
    }
}

TEST(MainWindow, BothHelpEntriesOpenTheSameAboutPanel) {
    tg::ApplicationShell shell(std::make_shared<FakeService>(), noDialogs());
    auto& window = shell.window();
    auto* about = window.findChild<QAction*>(QStringLiteral("aboutAction"));
    auto* help = window.findChild<QAction*>(QStringLiteral("helpAction"));
    ASSERT_TRUE(about && help);
    EXPECT_EQ(about->text(), QStringLiteral("About Tallyglass"));
    EXPECT_EQ(help->text(), QStringLiteral("Tallyglass Help"));

    about->trigger();
    auto* panel = window.aboutPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->text(), QStringLiteral("Tallyglass\nVersion " TALLYGLASS_VERSION));
    panel->hide();
    help->trigger();
    EXPECT_EQ(window.aboutPanel(), panel);
    EXPECT_TRUE(panel->isVisible());

    const auto credits = panel->informativeText();
    EXPECT_EQ(credits, tg::MainWindow::aboutCredits());
    const auto paragraphs = credits.split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 6);
    EXPECT_EQ(paragraphs.first(), QStringLiteral("by Quorvane"));
    EXPECT_TRUE(paragraphs.last().startsWith(QStringLiteral("To get started: connect Linkfob by Bluetooth or USB")));
    for (const auto& paragraph : paragraphs) EXPECT_FALSE(paragraph.contains(QLatin1Char('\n')));
    panel->hide();
}

TEST(ApplicationShell, ClosingTheWindowQuitsWithExactlyOneShutdown) {
    auto service = std::make_shared<FakeService>();
    {
        tg::ApplicationShell shell(service, noDialogs());
        ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
        shell.show();
        bool timedOut = false;
        QTimer::singleShot(0, &shell.window(), [&] { shell.window().close(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        watchdog.start(10000);
        QApplication::exec();
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(service->shutdowns, 1);
    }
    EXPECT_EQ(service->shutdowns, 1); // dropping the shell does not shut down again
}

TEST(ApplicationShell, QuitFromTheMenuShutsDownOnce) {
    auto service = std::make_shared<FakeService>();
    tg::ApplicationShell shell(service, noDialogs());
    shell.show();
    auto* quit = shell.window().findChild<QAction*>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QApplication::exec();
    EXPECT_EQ(service->shutdowns, 1);
    shell.model().shutdown();
    EXPECT_EQ(service->shutdowns, 1);
}

TEST(ApplicationShell, ASessionThatEndsWhileWritingQuitsWithoutAsking) {
    // A logout or a termination signal quits the application; nobody is there to answer.
    auto service = std::make_shared<FakeService>();
    tg::ApplicationShell shell(service, noDialogs());
    shell.show();
    shell.model().receive({{"mode", "live"}, {"running", true}, {"writing", true}});
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QTimer watchdog;
    bool timedOut = false;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        shell.window().findChild<QMessageBox*>()->reject();
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(service->shutdowns, 1) << "the outputs are still finished";
}

namespace {

// A service on a thread of its own that handles nothing until the test opens
// the gate, so any call of the window that waited for it would never return.
class GatedService : public tg::ServiceEndpoint {
public:
    ~GatedService() override {
        open();
        join();
    }

    void start(Sink sink) override {
        callers.push_back(QThread::currentThread());
        worker_ = std::thread([this, sink = std::move(sink)] {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return gateOpen_; });
            sink({{"mode", "idle"}, {"packets", 3}, {"completed_action", "start"}});
        });
    }
    void send(nlohmann::json command) override {
        callers.push_back(QThread::currentThread());
        sent.push_back(std::move(command));
    }
    void shutdown() override { ++shutdowns; }

    void join() {
        if (worker_.joinable()) worker_.join();
    }

    void open() {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        opened_.notify_all();
    }

    std::vector<QThread*> callers;
    std::vector<nlohmann::json> sent;
    int shutdowns = 0;

private:
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool gateOpen_ = false;
};

} // namespace

TEST(ApplicationShell, TheWindowNeverWaitsForTheService) {
    auto service = std::make_shared<GatedService>();
    tg::ApplicationShell shell(service, noDialogs());
    auto& model = shell.model();
    // Everything clickable, with the service stuck: every click returns at once.
    model.receive({{"mode", "replay"}, {"replay_path", "/r.pcap"}, {"replay_duration", 10.0}, {"packets", 1},
                   {"selected", "a"},
                   {"candidates", json::array({{{"id", "a"}, {"source", "s"}, {"pan", 1}, {"channel", 11},
                                                {"packets", 2}}})},
                   {"capture", "/c.pcap"},
                   {"ports", json::array({{{"path", "/dev/ttyACM0"}, {"label", "A"}}})}});
    int clicked = 0;
    for (const auto* tab : {"receiver", "replay"}) {
        model.setSourceTab(QString::fromLatin1(tab));
        for (auto* button : shell.window().view()->findChildren<QAbstractButton*>()) {
            if (!button->isEnabled() || button->isHidden()) continue;
            button->click();
            ++clicked;
        }
    }
    EXPECT_GT(clicked, 20);
    EXPECT_FALSE(service->sent.empty());
    EXPECT_EQ(service->shutdowns, 0);
    for (auto* caller : service->callers) EXPECT_EQ(caller, QCoreApplication::instance()->thread());

    service->open();
    service->join(); // the state is now posted to the main thread
    QCoreApplication::processEvents();
    EXPECT_EQ(model.packets(), 3);
}
