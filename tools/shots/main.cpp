// tallyglass-shots: drives the real window and service through the two situations
// the README shows (live and writing; the receiver lost, with the alert showing),
// and saves each at a laptop's and a desktop's screen size as PNG files; optionally
// measures the CPU time of a replay with writing on. Run it under an X server
// (scripts/screenshots.sh uses Xvfb).

#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "app/transports/ReceiverPorts.h"
#include "app/ui/shell/ApplicationShell.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/shell/MainWindow.h"
#include "tools/shots/ScriptedDialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Sums user and system time for the whole process, so work on every thread counts and not just
// this one. A single reading includes start-up, so callers subtract two of them. For example, 1 s
// + 600000 us user and 2 s + 700000 us system give 3 + 1.3 = 4.3.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One step: wait until `ready` holds (checked every 100 ms), then `act`.
struct Step {
    // Printed when the step is reached or given up on. Only the pointer is kept, so it has to be a
    // string literal or otherwise outlive the steps.
    const char* what;
    // Polled on each tick until it returns true, and it may act on the model meanwhile, as the
    // scoreboard choosers do.
    std::function<bool()> ready;
    std::function<void()> act;
    // Counted from the end of the previous step, not from program start.
    int timeoutSeconds = 120;
};

// A scoreboard whose clock and scores are all on screen: the kind of picture an
// operator sees during a game.
bool showsGame(const tg::CompanionModel& model) {
    // A key missing from the values reads as empty, so a layout without scores fails here.
    for (const auto* key : {"clock", "light_score", "dark_score"})
        if (model.values().value(QString::fromLatin1(key)).isEmpty()) return false;
    // Only the clock has to be fresh; a score may be older, as long as it has a value.
    return model.freshness().value(QStringLiteral("clock")) == QStringLiteral("live");
}

// Selects the scoreboards in turn until one shows a game; some layouts carry no scores.
class ScoreboardChooser {
public:
    explicit ScoreboardChooser(tg::CompanionModel& model) : model_(model) {}

    // Meant to be polled: a call may switch the model to another scoreboard, and a later call sees
    // whether that one shows a game.
    bool ready() {
        if (showsGame(model_)) return true;
        // The timer is invalid until first started, so the first call picks at once. After that
        // each pick gets 10 s for its values to arrive.
        if (!since_.isValid() || since_.elapsed() > 10000) {
            const auto& candidates = model_.candidates();
            // The check keeps the modulo from dividing by zero. With three candidates, the picks
            // go 0, 1, 2, 0; the size is read afresh each time because the list can grow.
            if (!candidates.isEmpty()) model_.choose(candidates[next_++ % candidates.size()].id);
            since_.start();
        }
        return false;
    }

private:
    tg::CompanionModel& model_;
    QElapsedTimer since_;
    int next_ = 0;
};

// Screens as an operator has them: a 1920 x 1080 laptop panel at 150 % (1280 x 720)
// less a 40-pixel panel, a title bar and the frame, and a desktop at 100 % less a
// 48-pixel panel and a 30-pixel title bar.
struct Screen {
    const char* name;
    QSize window;
};
// The second height works out as 1080 - 48 - 30 = 1002.
const Screen screens[] = {{"1280", {1270, 640}}, {"1920", {1920, 1080 - 48 - 30}}};

void save(tg::MainWindow& window, const QString& folder, const QString& situation) {
    for (const auto& screen : screens) {
        window.resize(screen.window);
        // Lets the resize and the layout it causes take effect before the window is grabbed.
        QApplication::processEvents();
        // The live picture at the smaller size becomes window-live-1280.png in the output folder.
        const auto path = QStringLiteral("%1/window-%2-%3.png").arg(folder, situation, QLatin1String(screen.name));
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "tallyglass-shots: cannot write %s\n", qPrintable(path));
            QCoreApplication::exit(1);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Saves the Tallyglass window live and replaying."));
    options.addHelpOption();
    options.addOption({QStringLiteral("devices"), QStringLiteral("Folder holding the receiver's ttyACM device."),
                       QStringLiteral("folder")});
    options.addOption({QStringLiteral("capture"), QStringLiteral("Capture to replay."), QStringLiteral("pcap")});
    options.addOption({QStringLiteral("out"), QStringLiteral("Folder for the PNG files."), QStringLiteral("folder")});
    options.addOption({QStringLiteral("receiver-pid"),
                       QStringLiteral("The simulated receiver's process, interrupted to unplug it."),
                       QStringLiteral("pid")});
    options.addOption({QStringLiteral("measure"),
                       QStringLiteral("Only measure: CPU use over this many seconds of replay at 1x with writing on."),
                       QStringLiteral("seconds")});
    options.process(app);
    const auto devices = options.value(QStringLiteral("devices")).toStdString();
    const auto out = options.value(QStringLiteral("out"));
    // An absent or non-numeric value converts to 0, which selects the screenshot steps.
    const double measureSeconds = options.value(QStringLiteral("measure")).toDouble();
    const pid_t receiver = options.value(QStringLiteral("receiver-pid")).toInt();

    tg::NativeService::Setup setup;
    // The folder is captured by copy, so the provider does not depend on this local variable.
    setup.portsProvider = [devices] { return tg::ReceiverPorts::available(devices); };
    tg::ApplicationShell shell(tg::NativeService::make(std::make_shared<tg::QtWorkQueue>(), std::move(setup)),
                               std::make_unique<tg::ScriptedDialogs>(options.value(QStringLiteral("capture"))));
    auto& model = shell.model();
    auto& window = shell.window();
    shell.show();

    // Each chooser keeps its own timer and position. Both are declared before the steps, whose
    // lambdas refer to them until the event loop ends.
    ScoreboardChooser liveChooser(model);
    ScoreboardChooser replayChooser(model);
    std::vector<Step> steps;
    if (measureSeconds <= 0) {
        steps = {
            {"service start", [&] { return model.ready() && !model.ports().isEmpty(); },
             [&] {
                 model.setTransport(QStringLiteral("usb"));
                 // first() needs a non-empty list, which this step's condition has just checked.
                 model.setPort(model.ports().first().id);
                 model.connectReceiver();
             }},
            {"scoreboards on the air", [&] { return model.candidates().size() >= 2; }, [] {}},
            {"live values", [&] { return liveChooser.ready(); },
             [&] { model.chooseHomeTeam(QStringLiteral("dark")); }},
            {"home team", [&] { return !model.homeTeam().isEmpty(); }, [&] { model.toggleWriting(); }},
            {"writing", [&] { return model.writing(); }, [&] { save(window, out, QStringLiteral("live")); }},
            {"pictures", [] { return true; }, [&] {
                 // The check matters because kill() with 0 or a negative number signals a process
                 // group, and 0 is what a missing option gives.
                 if (receiver > 0) ::kill(receiver, SIGINT); // the simulator unplugs on an interrupt
             }},
            {"receiver lost", [&] { return model.radio() == QStringLiteral("Receiver disconnected"); },
             [&] {
                 save(window, out, QStringLiteral("alert"));
                 QCoreApplication::quit();
             }},
        };
    } else {
        steps = {
            {"source stopped", [&] { return model.ready(); },
             [&] { model.setSourceTab(QStringLiteral("replay")); }},
            {"idle", [&] { return !model.running(); }, [&] { model.chooseReplay(); }},
            {"capture loaded", [&] { return !model.loadingCapture() && !model.candidates().isEmpty(); },
             [&] {
                 model.setReplaySpeed(1.0);
                 model.playReplay();
             }},
            {"replayed values", [&] { return replayChooser.ready() && model.replayPosition() > 1; },
             [&] { model.toggleWriting(); }},
        };
    }
    // Declared outside the block below because the lambdas hold references to both and run later,
    // inside app.exec().
    QElapsedTimer wall;
    double cpuStart = 0;
    if (measureSeconds > 0) {
        steps.push_back({"writing", [&] { return model.writing(); },
                         [&] {
                             // Both readings start together once writing is confirmed, so loading
                             // and scoreboard selection stay out of the result.
                             wall.start();
                             cpuStart = cpuSeconds();
                         }});
        // Checked only on ticks, so the run can last slightly longer than asked. The step sets its
        // own timeout, the duration plus 30 s, since a 300 s measurement would outlast the default
        // 120 s.
        steps.push_back({"measured", [&] { return wall.elapsed() >= measureSeconds * 1000; },
                         [&] {
                             const double used = cpuSeconds() - cpuStart;
                             // Divides by the time that really passed: 0.6 s of CPU over 60 s
                             // prints 1.000%. Several busy threads can push it above 100%.
                             std::printf("replaying with writing on: %.3f%% of one core over %.1f s\n",
                                         100.0 * used / (wall.elapsed() / 1000.0), wall.elapsed() / 1000.0);
                             QCoreApplication::quit();
                         },
                         int(measureSeconds) + 30});
    }

    std::size_t next = 0;
    QElapsedTimer waiting;
    waiting.start();
    QTimer ticker;
    // Takes at most one step per tick, returning to the event loop in between so that the window
    // and service can react to the last action.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Guards the index once the last step is done.
        if (next >= steps.size()) return;
        auto& step = steps[next];
        if (step.ready()) {
            // Logged before the action, so the line means that the condition was met, not that the
            // action has finished.
            std::fprintf(stderr, "tallyglass-shots: %s\n", step.what);
            step.act();
            ++next;
            // Restarted after the action, so the time it took does not count against the next
            // step.
            waiting.restart();
        } else if (waiting.elapsed() > step.timeoutSeconds * 1000) {
            std::fprintf(stderr, "tallyglass-shots: gave up waiting for %s (%s)\n", step.what,
                         qPrintable(model.error().isEmpty() ? model.message() : model.error()));
            QCoreApplication::exit(1);
        }
    });
    ticker.start(100);
    return app.exec();
}
