// The browser overlay's figures, as the app runs it: the service on its Qt queue
// thread with the overlay server, replaying the demo capture with writing on.
//   1. publication → /api/live message received (p50/p95/p99/max; target p99 ≤ 5 ms);
//   2. publication → the overlay's text changed in headless Chromium (target p95 ≤ 50 ms
//      over 100 publications);
//   3. the queue thread's CPU with 50 live clients connected, against none, over the
//      same replay (target: under 1 % of one core more).
//
//   overlay-bench samples/linkfob-demo.pcap [cpu-seconds]

#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"
#include "app/web/OverlayServer.h"
#include "tools/chromium/HeadlessChromium.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::int64_t wallUS() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs this thread's event loop for `seconds`, asleep between events.
void spin(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The real server, with the moment of every publication noted on the queue thread.
class TimedOverlay final : public tg::OverlayOutput {
public:
    std::string configure(const tg::OverlaySettings& settings) override { return server_.configure(settings); }
    void publish(const nlohmann::json& document) override {
        const std::string key = document["values"].dump();
        if (document["writing"] == true && !published.contains(key)) published[key] = {Clock::now(), wallUS()};
        server_.publish(document);
    }
    void setOutputs(const std::vector<Route>& outputs) override { server_.setOutputs(outputs); }
    void publish(const std::string& id, const nlohmann::json& document) override { server_.publish(id, document); }
    void setEvents(const std::string& id, const std::vector<nlohmann::json>& events) override {
        server_.setEvents(id, events);
    }
    void publishEvent(const std::string& id, const nlohmann::json& event) override { server_.publishEvent(id, event); }
    std::string status() const override { return server_.status(); }
    std::string overlayUrl() const override { return server_.overlayUrl(); }
    std::string overlayUrl(const std::string& id) const override { return server_.overlayUrl(id); }
    std::string newToken() override { return server_.newToken(); }

    struct When {
        Clock::time_point steady;
        std::int64_t wallUS;
    };
    std::map<std::string, When> published; // values text → first publication; read only after the run

private:
    tg::OverlayServer server_;
};

struct Run {
    std::shared_ptr<tg::QtWorkQueue> queue = std::make_shared<tg::QtWorkQueue>();
    TimedOverlay* overlay = nullptr; // owned by the service, and used only on its queue
    std::shared_ptr<tg::NativeService> service;
    QTemporaryDir dir;
    int port = 0;

    Run() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        tg::NativeService::Setup setup;
        setup.settingsPath = dir.filePath("settings.json").toStdString();
        setup.portsProvider = [] { return std::vector<tg::NativeService::PortMap>(); };
        setup.home = dir.path().toStdString();
        setup.overlay = [this](tg::WorkQueue&) {
            auto made = std::make_shared<TimedOverlay>();
            overlay = made.get();
            return made;
        };
        service = tg::NativeService::make(queue, std::move(setup));
        // The sink runs on the queue thread; `send` reads what it kept from there too.
        service->start([this](const json& state) {
            if (state.contains("completed_action")) answer_ = state;
        });
        send({{"action", "overlay_configure"}, {"overlay_enabled", true}, {"overlay_port", port}});
    }

    json send(json command) {
        service->send(std::move(command));
        json answer;
        queue->sync([&] { answer = answer_; }); // runs after the command
        if (!answer.value("error", std::string()).empty()) throw std::runtime_error(answer["error"].get<std::string>());
        return answer;
    }
    ~Run() { service->shutdown(); }

    // Loads, selects a clock, plays at `speed` and writes the text files.
    void play(const std::string& capture, double speed) {
        const json state = send({{"action", "load_replay"}, {"path", capture}});
        // The demo's second scoreboard shows clocks, scores and period.
        send({{"action", "select"}, {"id", state["candidates"][state["candidates"].size() > 1 ? 1 : 0]["id"]}});
        send({{"action", "replay"}, {"path", capture}, {"speed", speed}});
        spin(1); // until the clock has been heard
        const json writing = send({{"action", "write"},
                                   {"paths", {{"shotclock", dir.filePath("s.txt").toStdString()},
                                              {"clock", dir.filePath("c.txt").toStdString()},
                                              {"light_score", dir.filePath("l.txt").toStdString()},
                                              {"dark_score", dir.filePath("d.txt").toStdString()},
                                              {"period", dir.filePath("p.txt").toStdString()}}},
                                   {"text_enabled", true},
                                   {"json_enabled", false},
                                   {"video_sync_delay_ms", 0}});
        if (writing["writing"] != true) throw std::runtime_error("writing did not start: " + writing.dump());
    }

    double queueCPUSeconds() {
        double seconds = 0;
        queue->sync([&] {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            seconds = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        });
        return seconds;
    }

    std::string url(const std::string& path) const { return "127.0.0.1:" + std::to_string(port) + path; }

private:
    json answer_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void report(const char* what, const std::vector<double>& ms) {
    std::printf("%s: %zu publications, p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, ms.size(),
                percentile(ms, 50), percentile(ms, 95), percentile(ms, 99), percentile(ms, 100));
}

std::vector<std::unique_ptr<QWebSocket>> connectClients(Run& run, int count) {
    std::vector<std::unique_ptr<QWebSocket>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<QWebSocket>());
        clients.back()->open(QUrl(QString::fromStdString("ws://" + run.url("/api/live"))));
    }
    QElapsedTimer waited;
    waited.start();
    while (std::any_of(clients.begin(), clients.end(),
                       [](const auto& c) { return c->state() != QAbstractSocket::ConnectedState; })) {
        if (waited.elapsed() > 10000) throw std::runtime_error("live clients did not connect");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return clients;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: overlay-bench CAPTURE [cpu-seconds]\n";
        return 2;
    }
    const std::string capture = argv[1];
    const double cpuSeconds = argc > 2 ? std::atof(argv[2]) : 30;
    try {
        // 1 and 2: one live client and one Chromium page, the replay at ten times speed.
        {
            Run run;
            std::map<std::string, Clock::time_point> received;
            QWebSocket live;
            QObject::connect(&live, &QWebSocket::textMessageReceived, [&](const QString& text) {
                const auto now = Clock::now();
                const json document = json::parse(text.toStdString());
                received.try_emplace(document["values"].dump(), now);
            });
            live.open(QUrl(QString::fromStdString("ws://" + run.url("/api/live"))));
            tg::HeadlessChromium chromium;
            chromium.open("http://" + run.url("/overlay"));
            // The bench's own observer: when each set of texts first appeared, on the wall clock.
            chromium.evaluate(
                "window.benchChanges = []; new MutationObserver(() => { window.benchChanges.push([performance.timeOrigin + "
                "performance.now(), JSON.stringify(Object.fromEntries(Array.from(document.querySelectorAll('[data-field]'), "
                "e => [e.getAttribute('data-field'), e.textContent])))]); }).observe(document.getElementById('bug'), "
                "{subtree: true, childList: true, characterData: true}); true");
            run.play(capture, 10);
            QElapsedTimer elapsed;
            elapsed.start();
            while (elapsed.elapsed() < 120000) {
                spin(1);
                std::size_t count = 0;
                run.queue->sync([&] { count = run.overlay->published.size(); });
                if (count >= 120) break;
            }
            run.service->send({{"action", "stop_writing"}});
            run.queue->sync([] {});
            spin(0.5);

            std::map<std::string, TimedOverlay::When> published;
            run.queue->sync([&] { published = run.overlay->published; });
            std::vector<double> liveMS;
            for (const auto& [values, when] : published)
                if (const auto got = received.find(values); got != received.end())
                    liveMS.push_back(std::chrono::duration<double, std::milli>(got->second - when.steady).count());
            report("publication -> /api/live message", liveMS);

            const json changes = chromium.evaluate("window.benchChanges");
            std::map<std::string, double> shownMS; // texts → first shown, wall milliseconds
            for (const auto& change : changes) {
                const json texts = json::parse(change[1].get<std::string>());
                shownMS.try_emplace(texts.dump(), change[0].get<double>());
            }
            std::vector<double> pageMS;
            for (const auto& [values, when] : published)
                if (const auto shown = shownMS.find(json::parse(values).dump()); shown != shownMS.end())
                    pageMS.push_back(shown->second - static_cast<double>(when.wallUS) / 1000.0);
            report("publication -> overlay text changed in Chromium", pageMS);
        }

        // 3: the queue thread's CPU over the same stretch of replay at real speed.
        for (int clients : {0, 50}) {
            Run run;
            auto sockets = connectClients(run, clients);
            run.play(capture, 1);
            spin(1);
            const double before = run.queueCPUSeconds();
            spin(cpuSeconds);
            const double used = run.queueCPUSeconds() - before;
            std::printf("%d live clients: service queue thread %.3f%% of one core over %.0f s of replay\n", clients,
                        100 * used / cpuSeconds, cpuSeconds);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
