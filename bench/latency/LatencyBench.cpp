// How long a scoreboard value takes from the receiver to the text file, measured from
// outside: frames are written to a pseudo-terminal receiver at random moments while the
// service runs on its own Qt queue in real time, and the light score file is watched
// with inotify. With a video-sync delay the figure is how far the replacement lies
// from the frame's write plus the delay. Also reports the process's CPU time per
// wall-clock second while writing (text files and a JSON Lines recording).
//
// BM_FrameToLiveMessage does the same with every output on at once: text files, a JSON
// Lines recording, the OBS push (to a stand-in OBS) and the overlay with ten /api/live
// clients; it reports frame bytes written → the first client's message that shows the
// change, and the CPU of it all.
//
// BM_Tournament: four scoreboards on the air at ten frames a second each, and one or
// four outputs, each on its own board with a 2 s delay, text files, a JSON recording
// and ten clients on its /api/<output>/live; per output, how far the first client's
// message lies from the frame's write plus 2 s, and the CPU of every thread but the
// benchmark's own (which writes the frames and runs the clients).

#include "app/files/OutputFiles.h"
#include "app/service/NativeService.h"
#include "app/obs/ObsPush.h"
#include "app/service/QtWorkQueue.h"
#include "app/web/OverlayServer.h"
#include "tests/app/obs/FakeObs.h"
#include "tests/app/service/ServiceFrames.h"

#include "bench/support/PtyReceiver.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace frames = service_frames;

// LiveSession's opening status record repeats this 15 as a literal, so the two have to change
// together.
const frames::Scoreboard board{15, 0x1234, 0x0011223344556677ULL};
constexpr int changes = 200;

// The value counts from the steady clock's arbitrary start, so only differences between two
// results mean anything. Write and arrival times both go through here and can be subtracted.
double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// Adds user and system time of the whole process, including the benchmark's own thread. Callers
// take the difference of two readings over wall time, so 1.0 is one fully used core and several
// busy threads can exceed it.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using bench_support::Receiver;

// Nearest-rank percentile on a sorted copy: the smallest value with at least a share p of the
// values at or below it. With 200 values, p = 0.95 gives rank 190, index 189. The list must not be
// empty and p must be above 0.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Runs this thread's event loop for `ms`, asleep between events.
void spin(int ms) {
    // A nested event loop keeps this thread's timers and sockets served while it waits; a plain
    // sleep would stall the WebSocket clients that live on this thread.
    QEventLoop loop;
    // Callers that are already late pass a negative time. It becomes 0, which still lets pending
    // events run before the loop quits.
    QTimer::singleShot(std::max(ms, 0), &loop, &QEventLoop::quit);
    loop.exec();
}

// The service on its own Qt queue, connected to a pseudo-terminal receiver that has
// sent one status and one frame of `board`.
struct LiveSession {
    // Members are destroyed in reverse order, so the service goes before the state, the mutex and
    // the receiver that it uses. Keep the receiver first.
    Receiver receiver;
    // Guards last, which the state callback writes and the benchmark thread reads. It is not
    // recursive: command() takes it, so no caller may hold it while sending a command.
    std::mutex lock;
    json last;
    std::shared_ptr<tg::NativeService> service;
    Clock::time_point connected;
    frames::Board shown{"7:45", 30, '2', 3, 0};
    // Sequence number of the latest frame. The constructor's frame uses 1 and later frames
    // increment it before sending, so no two frames of a session share a number.
    std::uint32_t sent = 1;
    // Holds the first failure. Once it is set, command() does nothing, so a benchmark can send
    // several commands and check once at the end.
    std::string error;

    // The caller fills in only the extras, such as the OBS or overlay factories; the settings
    // path, the port list and the home directory are overwritten here to stay inside dir.
    LiveSession(const fs::path& dir, tg::NativeService::Setup setup) {
        setup.settingsPath = (dir / "settings.json").string();
        const std::string port = receiver.path();
        // Offers the pseudo-terminal as the one port there is. The path is captured by value
        // because the function outlives this constructor.
        setup.portsProvider = [port] { return std::vector<tg::NativeService::PortMap>{{{"path", port}, {"label", port}}}; };
        setup.home = dir;
        service = tg::NativeService::make(std::make_shared<tg::QtWorkQueue>(), std::move(setup));
        service->start([this](const json& s) {
            std::lock_guard guard(lock);
            last = s;
        });
        command({{"action", "connect"}, {"port", port}, {"capture_path", (dir / "live.pcap").string()}});
        // deviceUS() counts from this moment, so it has to be set before the first record is
        // built.
        connected = Clock::now();
        receiver.write(frames::status(15, deviceUS()));
        receiver.write(board.radio(shown, deviceUS(), sent));
    }
    ~LiveSession() { service->shutdown(); }

    // Sends `c` unless an earlier command failed, and keeps the error it leaves.
    void command(json c) {
        if (!error.empty()) return;
        service->send(std::move(c));
        // Commands take effect on the service's queue, so this leaves 100 ms for a new state to
        // arrive before its error is read. At least one state must have come by then, because
        // value() throws on a json that is still null.
        spin(100);
        std::lock_guard guard(lock);
        error = last.value("error", std::string());
    }
    // Selects the board and writes text files and a JSON Lines recording into dir/out.
    void write(const fs::path& dir, double delayMS) {
        // The board is selected first; if that leaves an error, the write command below is not
        // sent at all.
        command({{"action", "select"}, {"id", board.key()}});
        command({{"action", "write"},        {"paths", tg::defaultTextPaths(dir / "out")}, {"stale_seconds", 10},
                 {"video_sync_delay_ms", delayMS}, {"policy", "blank"},   {"text_enabled", true},
                 {"json_enabled", true},     {"json_format", "jsonl"}, {"json_path", (dir / "out/r.jsonl").string()}});
    }
    // Simulated device clock in microseconds: it starts at 50 s and runs at real speed, so 1.5 s
    // after connecting it reads 51,500,000. Frame stamps therefore advance in step with the
    // moments the frames are written.
    std::int64_t deviceUS() const {
        return 50'000'000 + std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - connected).count();
    }
    // The next light score; returns when its bytes were written.
    double change() {
        // Stepping through 0 to 9 and back to 0 makes each frame differ from the one before it, so
        // each call causes exactly one visible change. The benchmarks count on that when they pair
        // writes with arrivals.
        shown.light = (shown.light + 1) % 10;
        receiver.write(board.radio(shown, deviceUS(), ++sent));
        // The clock is read after the write returns, so time spent handing over the bytes is not
        // part of the latency.
        return seconds(Clock::now());
    }
};

// Takes latencies in milliseconds and cpu as a fraction of one core, so 0.35 is shown as 35
// percent. The list must hold at least one value, as percentile() requires.
void report(benchmark::State& state, const std::vector<double>& latency, double cpu) {
    state.counters["p50_ms"] = percentile(latency, 0.50);
    state.counters["p95_ms"] = percentile(latency, 0.95);
    state.counters["p99_ms"] = percentile(latency, 0.99);
    state.counters["max_ms"] = percentile(latency, 1.0);
    state.counters["changes"] = static_cast<double>(latency.size());
    state.counters["cpu_percent"] = cpu * 100.0;
}

// Pairs the i-th rename of the light score file with the i-th frame written. Nothing in the file
// events names the frame, so the pairing holds only if both counts are equal, which is checked
// before any figure is computed.
void BM_FrameToTextFile(benchmark::State& state) {
    const double delayMS = static_cast<double>(state.range(0));
    // mkdtemp writes the final name into this buffer, so it must be a modifiable array and not a
    // string literal.
    char pattern[] = "/tmp/tallyglass-latency-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "out");
    for (auto _ : state) {
        // Lives inside the loop body, so the service is shut down before the directory is removed,
        // also when the loop is left by break.
        LiveSession live(dir, {});
        spin(2300); // the capture clock's anchor
        // Non-blocking, so that the read loop in drain() ends when the queue is empty. Only names
        // moved into the directory are watched: an event marks a finished replacement, not a file
        // still being written.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(watch, (dir / "out").c_str(), IN_MOVED_TO);
        live.write(dir, delayMS);
        if (!live.error.empty()) {
            state.SkipWithError(live.error.c_str());
            break;
        }
        // Waits out the delay, so the first delayed values are on disk and their events can be
        // thrown away before measuring.
        spin(static_cast<int>(delayMS) + 300);

        std::vector<double> written;
        std::vector<double> replaced;
        // Waits up to timeoutMS for events, then reads all that are queued. The time is taken
        // once, right after poll wakes, so reading and parsing add nothing to it and events of one
        // batch share it.
        auto drain = [&](int timeoutMS) {
            pollfd descriptor{watch, POLLIN, 0};
            if (::poll(&descriptor, 1, timeoutMS) <= 0) return;
            const double at = seconds(Clock::now());
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
                // Records vary in length: a fixed header followed by len bytes of padded name.
                // Stepping by the header alone would land inside the name.
                for (char* p = buffer; p < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    if (event->len && std::string(event->name) == "light_score.txt") replaced.push_back(at);
                    p += sizeof(inotify_event) + event->len;
                }
            }
        };
        drain(0);
        replaced.clear();
        // A fixed seed gives the same pauses in every run. They average 300 ms, so 200 changes
        // take about a minute, and their spread keeps the frames from falling into step with the
        // service's periodic work.
        std::mt19937 random(24);
        std::uniform_int_distribution<int> pause(150, 450);
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = Clock::now();
        for (int i = 0; i < changes; ++i) {
            // Events are collected during the pause instead of sleeping through it. With a 2 s
            // delay about seven changes are under way at once, so replacements of earlier frames
            // arrive here.
            const auto next = Clock::now() + std::chrono::milliseconds(pause(random));
            while (Clock::now() < next)
                drain(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
            written.push_back(live.change());
        }
        // Allows the last change its delay plus one second, and stops as soon as each write has
        // its replacement.
        for (auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(delayMS) + 1000);
             replaced.size() < written.size() && Clock::now() < until;)
            drain(50);
        const double cpu = (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - wallBefore).count();
        ::close(watch);

        // One missing or extra replacement would shift all later pairs, so a mismatch fails the
        // run instead of reporting wrong latencies.
        if (replaced.size() != written.size()) {
            state.SkipWithError(("light score file replaced " + std::to_string(replaced.size()) + " times for " +
                                 std::to_string(written.size()) + " changes")
                                    .c_str());
            break;
        }
        // The distance from the due time counts in both directions. With a 2000 ms delay and a
        // write at 10.000 s, replacements at 12.004 s and 11.996 s both give 4 ms.
        std::vector<double> latency;
        for (std::size_t i = 0; i < written.size(); ++i)
            latency.push_back(std::abs(replaced[i] - (written[i] + delayMS / 1000.0)) * 1000.0);
        report(state, latency, cpu);
    }
    fs::remove_all(dir);
}

// One iteration already holds 200 changes, so the library must not repeat it. Real time is used
// because the benchmark thread mostly sleeps.
BENCHMARK(BM_FrameToTextFile)->ArgName("delay_ms")->Arg(0)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FrameToLiveMessage(benchmark::State& state) {
    constexpr int liveClients = 10;
    char pattern[] = "/tmp/tallyglass-latency-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    fs::create_directories(dir / "out");
    for (auto _ : state) {
        // Declared before live, so the service that pushes to it is destroyed first.
        obs_test::FakeObs obs;
        obs.requirePassword = false;
        // Listening on port 0 makes the system pick a free port. The probe is closed again so that
        // the overlay can bind the same number.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();

        tg::NativeService::Setup setup;
        setup.obs = [](tg::WorkQueue& queue) { return std::make_shared<tg::ObsPush>(queue); };
        setup.overlay = [](tg::WorkQueue&) { return std::make_shared<tg::OverlayServer>(); };
        LiveSession live(dir, std::move(setup));
        spin(300);
        live.command({{"action", "obs_configure"}, {"obs_enabled", true}, {"obs_url", obs.url()}});
        live.command({{"action", "overlay_configure"}, {"overlay_enabled", true}, {"overlay_port", port}});
        live.write(dir, 0);

        std::vector<std::unique_ptr<QWebSocket>> clients;
        std::vector<double> received;
        // The last light score seen by the first client. Messages that repeat it were sent for
        // some other reason and are not counted.
        std::string shownLight;
        for (int k = 0; k < liveClients; ++k) {
            clients.push_back(std::make_unique<QWebSocket>());
            // Only the first client is timed; the other nine are there as load on the server.
            if (k == 0) {
                QObject::connect(clients.back().get(), &QWebSocket::textMessageReceived, [&](const QString& text) {
                    const double at = seconds(Clock::now());
                    // With exceptions turned off, bad JSON yields a discarded value, which fails
                    // the is_object() test below.
                    const json message = json::parse(text.toStdString(), nullptr, false);
                    const json* light = nullptr;
                    if (message.is_object() && message.contains("values") && message["values"].is_object())
                        light = &message["values"]["light_score"];
                    if (!light || !light->is_string() || light->get<std::string>() == shownLight) return;
                    shownLight = light->get<std::string>();
                    received.push_back(at);
                });
            }
            clients.back()->open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + "/api/live")));
        }
        // Opening a socket is asynchronous and needs this thread's event loop, so the connection
        // checks below make sense only after this wait.
        spin(1000);
        std::string error = live.error;
        if (error.empty() && !obs.connected()) error = "the push did not reach the stand-in OBS";
        for (const auto& client : clients)
            if (error.empty() && client->state() != QAbstractSocket::ConnectedState) error = "an /api/live client did not connect";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        // Drops the arrival of the starting value but keeps shownLight, so a repeat of that value
        // is not taken for the first change.
        received.clear();

        std::vector<double> written;
        std::mt19937 random(25);
        std::uniform_int_distribution<int> pause(150, 450);
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = Clock::now();
        for (int i = 0; i < changes; ++i) {
            // The clients get their messages on this thread, so the pause must run the event loop
            // for arrivals to be stamped on time.
            spin(pause(random));
            written.push_back(live.change());
        }
        for (int waited = 0; received.size() < written.size() && waited < 2000; waited += 50) spin(50);
        const double cpu = (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const std::string pushed = obs.texts["Tallyglass Light Score"];
        clients.clear();

        if (received.size() != written.size()) {
            state.SkipWithError(("/api/live showed " + std::to_string(received.size()) + " of " +
                                 std::to_string(written.size()) + " changes")
                                    .c_str());
            break;
        }
        // The OBS push is checked only for its final text, not timed: after all changes it must
        // show the last light score sent.
        if (pushed != std::to_string(live.shown.light)) {
            state.SkipWithError(("OBS shows light score '" + pushed + "', not " + std::to_string(live.shown.light)).c_str());
            break;
        }
        std::vector<double> latency;
        // No delay is set, so the difference is the plain latency and needs no absolute value.
        for (std::size_t i = 0; i < written.size(); ++i) latency.push_back((received[i] - written[i]) * 1000.0);
        report(state, latency, cpu);
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_FrameToLiveMessage)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Output o shows boards[o], so written[o] and received[o] describe the same scoreboard and are
// paired by index. All four boards transmit even when only one output exists, so the receiving
// load stays the same. The argument must not exceed the number of boards.
void BM_Tournament(benchmark::State& state) {
    const auto outputCount = static_cast<std::size_t>(state.range(0));
    // 30 s of 100 ms frames is 300 frames per board, with 100 light score changes and 30 clock
    // steps among them.
    constexpr int liveClients = 10, runSeconds = 30, frameMS = 100, changeEvery = 3, tickEvery = 10;
    constexpr double delayMS = 2000;
    const frames::Scoreboard boards[] = {
        {11, 0x2b01, 0x00124b00000a0001ULL}, {15, 0x2b02, 0x00124b00000a0002ULL},
        {20, 0x2b03, 0x00124b00000a0003ULL}, {25, 0x2b04, 0x00124b00000a0004ULL}};
    char pattern[] = "/tmp/tallyglass-tournament-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    for (auto _ : state) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        tg::NativeService::Setup setup;
        setup.overlay = [](tg::WorkQueue&) { return std::make_shared<tg::OverlayServer>(); };
        LiveSession live(dir, std::move(setup));
        // Every board on the air before anything is selected.
        std::vector<frames::Board> shown(std::size(boards), frames::Board{"7:00", 30, '2', 3, 0});
        for (std::size_t b = 0; b < std::size(boards); ++b) live.receiver.write(boards[b].radio(shown[b], live.deviceUS(), ++live.sent));
        spin(2300); // the capture clock's anchor
        live.command({{"action", "overlay_configure"}, {"overlay_enabled", true}, {"overlay_port", port}});
        std::vector<std::string> ids;
        // The first output is there from the start, so only later ones are added. An id is taken
        // only when the state lists exactly o + 1 outputs; otherwise ids stays short and the check
        // after the loop reports it.
        for (std::size_t o = 0; o < outputCount; ++o) {
            if (o > 0) live.command({{"action", "output_add"}});
            std::lock_guard guard(live.lock);
            if (live.last.contains("outputs") && live.last["outputs"].size() == o + 1) ids.push_back(live.last["outputs"][o]["id"]);
        }
        if (ids.size() != outputCount && live.error.empty()) live.error = "the outputs were not added";
        for (std::size_t o = 0; o < ids.size(); ++o) {
            const fs::path out = dir / ids[o];
            fs::create_directories(out);
            live.command({{"action", "select"}, {"output", ids[o]}, {"id", boards[o].key()}});
            live.command({{"action", "write"},        {"output", ids[o]},   {"paths", tg::defaultTextPaths(out)},
                          {"stale_seconds", 10},       {"video_sync_delay_ms", delayMS}, {"policy", "blank"},
                          {"text_enabled", true},      {"json_enabled", true},   {"json_format", "json"},
                          {"json_path", (out / "recording.json").string()}});
        }

        // Ten clients per output; the first of each notes when its board's light score changes.
        std::vector<std::unique_ptr<QWebSocket>> clients;
        std::vector<std::vector<double>> received(ids.size());
        std::vector<std::string> seen(ids.size());
        for (std::size_t o = 0; o < ids.size(); ++o)
            for (int k = 0; k < liveClients; ++k) {
                clients.push_back(std::make_unique<QWebSocket>());
                // The output index is copied into the handler because the loop variable is gone
                // when messages arrive; the rest is captured by reference and outlives the
                // measuring.
                if (k == 0)
                    QObject::connect(clients.back().get(), &QWebSocket::textMessageReceived, [&, o](const QString& text) {
                        const double at = seconds(Clock::now());
                        const json message = json::parse(text.toStdString(), nullptr, false);
                        if (!message.is_object() || !message.contains("values") || !message["values"].is_object()) return;
                        const json& light = message["values"]["light_score"];
                        // An empty light score means there is no value to show yet, so it is not
                        // counted as a change.
                        if (!light.is_string() || light.get<std::string>().empty() || light == seen[o]) return;
                        seen[o] = light.get<std::string>();
                        received[o].push_back(at);
                    });
                clients.back()->open(QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port) + "/api/" +
                                                                 ids[o] + "/live")));
            }
        spin(static_cast<int>(delayMS) + 1000);
        std::string error = live.error;
        for (const auto& client : clients)
            if (error.empty() && client->state() != QAbstractSocket::ConnectedState) error = "a live client did not connect";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        for (auto& r : received) r.clear();

        // Each board sends a frame every 100 ms, the four a quarter of that apart; its
        // light score changes every third frame and its clock every tenth.
        std::vector<std::vector<double>> written(std::size(boards));
        rusage self{}, thread{};
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_THREAD, &thread);
        const auto cpu = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        // Process time minus this thread's time leaves the CPU of the other threads, which keeps
        // frame writing and the clients out of the figure.
        const double othersBefore = cpu(self) - cpu(thread);
        const auto wallBefore = Clock::now();
        // Each slot is 25 ms, 1200 in all, and the boards take turns: slots 0 to 3 are frame 0 of
        // the four boards, slot 4 is frame 1 of the first.
        for (int slot = 0; slot < runSeconds * 1000 / (frameMS / 4); ++slot) {
            const std::size_t b = static_cast<std::size_t>(slot) % std::size(boards);
            const int frame = slot / 4;
            // Due times count from the start, not from the previous slot, so one late frame does
            // not push back the rest. Slot 5 is due at 125 ms.
            const auto due = wallBefore + std::chrono::milliseconds(slot * frameMS / 4);
            spin(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
            const bool change = frame % changeEvery == changeEvery - 1;
            if (change) shown[b].light = (shown[b].light + 1) % 10;
            // Counts down and stays between 10 and 59, so there are always two digits: frame 9
            // gives 6:19, frame 99 gives 6:10 and frame 109 wraps to 6:59.
            if (frame % tickEvery == tickEvery - 1) shown[b].clock = "6:" + std::to_string(10 + (59 - frame / tickEvery) % 50);
            live.receiver.write(boards[b].radio(shown[b], live.deviceUS(), ++live.sent));
            if (change) written[b].push_back(seconds(Clock::now()));
        }
        // Only boards with an output are compared; the others have writes that no client reports.
        const auto complete = [&] {
            for (std::size_t o = 0; o < ids.size(); ++o)
                if (received[o].size() < written[o].size()) return false;
            return true;
        };
        for (int waited = 0; !complete() && waited < static_cast<int>(delayMS) + 2000; waited += 50) spin(50);
        ::getrusage(RUSAGE_SELF, &self);
        ::getrusage(RUSAGE_THREAD, &thread);
        const double app = (cpu(self) - cpu(thread) - othersBefore) /
                           std::chrono::duration<double>(Clock::now() - wallBefore).count();
        clients.clear();

        // The wait above ends once enough messages have come, so surplus ones are caught only
        // here, where the counts must be equal.
        for (std::size_t o = 0; o < ids.size() && error.empty(); ++o)
            if (received[o].size() != written[o].size())
                error = ids[o] + " showed " + std::to_string(received[o].size()) + " of " +
                        std::to_string(written[o].size()) + " changes";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        std::vector<double> all;
        for (std::size_t o = 0; o < ids.size(); ++o) {
            std::vector<double> latency;
            for (std::size_t i = 0; i < written[o].size(); ++i)
                latency.push_back(std::abs(received[o][i] - (written[o][i] + delayMS / 1000.0)) * 1000.0);
            state.counters[ids[o] + "_p50_ms"] = percentile(latency, 0.50);
            state.counters[ids[o] + "_p95_ms"] = percentile(latency, 0.95);
            state.counters[ids[o] + "_max_ms"] = percentile(latency, 1.0);
            all.insert(all.end(), latency.begin(), latency.end());
        }
        // The 0 is a placeholder that the next line replaces, since the CPU figure here leaves out
        // this thread.
        report(state, all, 0);
        state.counters["cpu_percent"] = app * 100.0;
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_Tournament)->ArgName("outputs")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Timers, sockets and event loops need the application object, so it is created before any
    // benchmark runs and outlives them all.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
