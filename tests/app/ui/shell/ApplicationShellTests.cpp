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
#include <QDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using nlohmann::json;

namespace {

// Gives a shell its own set of fake dialogs. The log is not kept, so this suits tests that do not
// ask which dialogs were opened.
std::unique_ptr<FakeDialogs> noDialogs() { return std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()); }

} // namespace

TEST(MainWindow, FitsALaptopScreenWithItsFrame) {
    tg::ApplicationShell shell(std::make_shared<FakeService>(), noDialogs());
    auto& window = shell.window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tallyglass"));
    // 1280 x 720 (a 1920 x 1080 panel at 150 %) less a desktop panel of up to 40
    // pixels and a title bar of up to 40.
    EXPECT_LE(window.size().width() + 20, 1280);
    // 720 less 80 leaves at most 640 pixels of height.
    EXPECT_LE(window.size().height() + 80, 720);
    // The minimum size has to fit too, or the window could not be made small enough for the
    // screen.
    EXPECT_LE(window.minimumSize().width() + 20, 1280);
    EXPECT_LE(window.minimumSize().height() + 80, 720);
    window.resize(300, 200);
    // Qt holds a resize to the minimum size, so asking for 300 x 200 ends at the smallest size.
    EXPECT_EQ(window.size(), tg::MainWindow::smallestWindowSize);
    // The whole fit, font by font and scale by scale, is LayoutFitTests.
}

TEST(MainWindow, HelpOpensGettingStartedAndAboutOpensTheAboutPanel) {
    tg::ApplicationShell shell(std::make_shared<FakeService>(), noDialogs());
    auto& window = shell.window();
    auto* about = window.findChild<QAction*>(QStringLiteral("aboutAction"));
    auto* help = window.findChild<QAction*>(QStringLiteral("helpAction"));
    ASSERT_TRUE(about && help);
    EXPECT_EQ(about->text(), QStringLiteral("About Tallyglass"));
    EXPECT_EQ(help->text(), QStringLiteral("Getting Started"));
    EXPECT_TRUE(help->shortcuts().contains(QKeySequence(Qt::Key_F1)));

    help->trigger();
    auto* steps = window.gettingStartedPanel();
    ASSERT_NE(steps, nullptr);
    EXPECT_TRUE(steps->isVisible());
    // The panel is null until its action is first triggered, so null shows that Help did not open
    // it.
    EXPECT_EQ(window.aboutPanel(), nullptr) << "Help is not the About box";
    const auto text = tg::MainWindow::gettingStartedText();
    // The steps name the controls as the window has them.
    for (const char* words : {"Saved capture", "Open Capture…", "Connect Linkfob", "Select Pool Scoreboard",
                              "Home team", "Settings…", "Start Writing", "Ctrl+Shift+W"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(words))) << words;
    steps->hide();

    about->trigger();
    auto* panel = window.aboutPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // The version is joined to the text by the compiler, so the macro must be a string literal.
    EXPECT_EQ(panel->text(), QStringLiteral("Tallyglass\nVersion " TALLYGLASS_VERSION));
    const auto credits = panel->informativeText();
    EXPECT_EQ(credits, tg::MainWindow::aboutCredits());
    const auto paragraphs = credits.split(QStringLiteral("\n\n"));
    // The count is asserted before first() and last(), which need a list that is not empty.
    ASSERT_EQ(paragraphs.size(), 6);
    EXPECT_EQ(paragraphs.first(), QStringLiteral("by Quorvane"));
    EXPECT_TRUE(paragraphs.last().startsWith(QStringLiteral("To get started: connect Linkfob by Bluetooth or USB")));
    // Paragraphs are parted by exactly one blank line. Three newlines in a row would leave one at
    // the start of the next paragraph and fail here.
    for (const auto& paragraph : paragraphs) EXPECT_FALSE(paragraph.contains(QLatin1Char('\n')));
    panel->hide();
}

TEST(ApplicationShell, ClosingTheWindowQuitsWithExactlyOneShutdown) {
    auto service = std::make_shared<FakeService>();
    {
        tg::ApplicationShell shell(service, noDialogs());
        // Without this setting, closing the window would not end exec(), and the test would wait
        // for the watchdog.
        ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
        shell.show();
        bool timedOut = false;
        // The timer fires once exec() is running. Closing before that would find no event loop to
        // end.
        QTimer::singleShot(0, &shell.window(), [&] { shell.window().close(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            // Notes the timeout and leaves the loop, so the test fails after 10 seconds instead of
            // hanging.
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
    // A second call through the model does not reach the service, so the count stays at 1.
    shell.model().shutdown();
    EXPECT_EQ(service->shutdowns, 1);
}

TEST(ApplicationShell, ASessionThatEndsWhileWritingQuitsWithoutAsking) {
    // A logout or a termination signal quits the application; nobody is there to answer.
    auto service = std::make_shared<FakeService>();
    tg::ApplicationShell shell(service, noDialogs());
    shell.show();
    // Puts the model in the writing state, where a question on quitting would matter.
    shell.model().receive({{"mode", "live"}, {"running", true}, {"writing", true}});
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QTimer watchdog;
    bool timedOut = false;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        // A question box would hold up the quit, so it is dismissed first. Exit code 1 then fails
        // the check for 0 as well.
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
    // The gate must open before the join: the worker waits on it, and joining with the gate shut
    // would hang. Destroying a thread that is still joinable would end the program.
    ~GatedService() override {
        open();
        join();
    }

    void start(Sink sink) override {
        // The list has no lock of its own; the test checks that the calls recorded here came from
        // the main thread.
        callers.push_back(QThread::currentThread());
        worker_ = std::thread([this, sink = std::move(sink)] {
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping and after each wake-up, so an early open()
            // is not missed and a spurious wake-up does not let the worker through.
            opened_.wait(lock, [this] { return gateOpen_; });
            // Runs on the worker thread, so the receiver must bring the state over to the main
            // thread.
            sink({{"mode", "idle"}, {"packets", 3}, {"completed_action", "start"}});
        });
    }
    void send(nlohmann::json command) override {
        callers.push_back(QThread::currentThread());
        sent.push_back(std::move(command));
    }
    void shutdown() override { ++shutdowns; }

    void join() {
        // A thread that was not started or is already joined is not joinable, so the test and the
        // destructor can both call this.
        if (worker_.joinable()) worker_.join();
    }

    void open() {
        {
            // The flag is set under the mutex, so it cannot change between the worker's test and
            // its sleep, which would lose the wake-up. The lock is released before notifying.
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
            // Tested just before the click, since an earlier click may have disabled or hidden the
            // button. isHidden() is used because the window is not shown, so isVisible() would
            // skip them all.
            if (!button->isEnabled() || button->isHidden()) continue;
            button->click();
            ++clicked;
        }
    }
    // Guards against passing with hardly a button clicked.
    EXPECT_GT(clicked, 20);
    EXPECT_FALSE(service->sent.empty());
    EXPECT_EQ(service->shutdowns, 0);
    for (auto* caller : service->callers) EXPECT_EQ(caller, QCoreApplication::instance()->thread());

    service->open();
    // The join makes sure the worker has called the sink before the events are processed.
    service->join(); // the state is now posted to the main thread
    QCoreApplication::processEvents();
    // The count was 1 in the state given by hand, so 3 can only have come from the worker.
    EXPECT_EQ(model.packets(), 3);
}
