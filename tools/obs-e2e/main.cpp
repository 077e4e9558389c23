// tallyglass-obs-e2e: replays a capture through the real service with the text
// files and the OBS push on, against a running OBS, and checks what OBS shows.
// Beside the push's own text inputs the OBS scene holds one text source that reads
// the game clock's text file, set up exactly like the pushed one, so both paths
// render the same picture for the same text. Their screenshots are polled back to
// back; each picture change is matched to the publication that caused it:
//   push path:  the latest game clock published before the change;
//   file path:  the publication of the text whose picture the push path showed.
// scripts/obs-e2e.sh starts OBS under Xvfb and runs this.

#include "app/files/OutputFiles.h"
#include "app/obs/ObsPush.h"
#include "app/service/NativeService.h"
#include "app/service/QtWorkQueue.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Publication {
    double at; // monotonic seconds
    std::string clock;
};

// The game clock texts handed to the OBS push, stamped as they are published
// (on the service queue, just before the text files are replaced).
class PublicationLog {
public:
    // The stamp is taken under the lock, so entries stand in time order even if calls overlap. The
    // backward searches in main rely on that order to find the latest publication before a change.
    void add(const std::string& clock) {
        std::lock_guard lock(mutex_);
        entries_.push_back({tg::monotonic(), clock});
    }
    std::vector<Publication> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<Publication> entries_;
};

// Passes each call on to a real ObsPush and adds a log entry on the way, so the service drives the
// same push it would drive without the measurement.
class TimedObs final : public tg::ObsOutput {
public:
    TimedObs(tg::WorkQueue& queue, PublicationLog& log) : push_(queue), log_(log) {}
    void configure(const tg::ObsSettings& settings) override { push_.configure(settings); }
    void setPassword(const std::string& password) override { push_.setPassword(password); }
    void publish(const std::map<std::string, std::string>& changed) override {
        // Logged before the push gets the text, so the push's own work counts towards the measured
        // delay. A publication without a clock entry leaves no mark in the log.
        if (const auto clock = changed.find("clock"); clock != changed.end()) log_.add(clock->second);
        push_.publish(changed);
    }
    void createInputs() override { push_.createInputs(); }
    void saveReplayBuffer() override { push_.saveReplayBuffer(); }
    void createRecordChapter(const std::string& name) override { push_.createRecordChapter(name); }
    std::string status() const override { return push_.status(); }
    bool connected() const override { return push_.connected(); }

private:
    tg::ObsPush push_;
    PublicationLog& log_;
};

// The latest state the service emitted, read on the main thread.
class StateBox {
public:
    // The sink holds a pointer to this box, so the box must stay alive and in place for as long as
    // the service can emit.
    tg::ServiceEndpoint::Sink sink() {
        return [this](const json& state) {
            std::lock_guard lock(mutex_);
            state_ = state;
        };
    }
    json get() {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    // Starts as an object, not null, because value() with a default throws on a null json and the
    // steps may read the state before the first one has arrived.
    json state_ = json::object();
};

// A picture first seen in the answer that arrived `at`; it was not there yet when
// the look before was asked for, at `notBefore`.
struct Change {
    double at;
    double notBefore;
    std::size_t picture;
};

// A second obs-websocket client that only looks: screenshots and input settings.
class Observer {
public:
    std::function<void()> ready;
    std::vector<Change> pushChanges, fileChanges;
    std::vector<double> roundTrips;

    Observer(std::string pushSource, std::string fileSource)
        : pushSource_(std::move(pushSource)), fileSource_(std::move(fileSource)) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, &socket_,
                         [this](const QString& text) { received(json::parse(text.toStdString())); });
    }

    void open(const QString& url, std::string password) {
        password_ = std::move(password);
        socket_.open(QUrl(url));
    }
    void startPolling() {
        polling_ = true;
        poll();
    }
    // An answer still on its way is recorded as usual; poll() then sees the flag and sends no
    // more.
    void stopPolling() { polling_ = false; }

    // Sends one batch and calls `done` with its results.
    void batch(json requests, std::function<void(const json&)> done) {
        // Each batch gets its own id, observer-1, observer-2 and so on, so an input check can be
        // under way beside a screenshot batch without their answers being mixed up.
        const std::string id = "observer-" + std::to_string(++lastId_);
        answers_[id] = std::move(done);
        socket_.sendTextMessage(QString::fromStdString(
            json{{"op", 8}, {"d", {{"requestId", id}, {"requests", std::move(requests)}}}}.dump()));
    }

private:
    void received(const json& message) {
        // In the obs-websocket protocol 0 is the server's hello, 2 its acceptance of our
        // identification and 9 the results of a batch; other messages are ignored.
        const int op = message.at("op");
        const json& d = message.at("d");
        if (op == 0) {
            json identify = {{"rpcVersion", 1}, {"eventSubscriptions", 0}};
            // OBS sends a salt and a challenge only when it asks for a password; without them the
            // identification goes out bare.
            if (d.contains("authentication"))
                identify["authentication"] = tg::ObsPush::authentication(
                    password_, d["authentication"]["salt"], d["authentication"]["challenge"]);
            socket_.sendTextMessage(QString::fromStdString(json{{"op", 1}, {"d", identify}}.dump()));
        } else if (op == 2) {
            if (ready) ready();
        } else if (op == 9) {
            const auto found = answers_.find(d.at("requestId"));
            if (found == answers_.end()) return;
            // The callback leaves the map before it runs, so it can register the next batch
            // itself, as the one from poll() does, and a second answer with the same id would find
            // nothing.
            auto done = std::move(found->second);
            answers_.erase(found);
            done(d.at("results"));
        }
    }

    // Both sources are taken in the same format and width: a file picture is recognised by having
    // the same hash as a pushed one, which a different size would spoil.
    json screenshot(const std::string& source) const {
        return {{"requestType", "GetSourceScreenshot"},
                {"requestData", {{"sourceName", source}, {"imageFormat", "png"}, {"imageWidth", 256}}}};
    }

    // One batch at a time, so every answer is a fresh look: the pushed source in
    // every one, the file source (a second's grid, much coarser) in every fourth.
    void poll() {
        if (!polling_) return;
        const double sent = tg::monotonic();
        const bool withFile = looks_++ % 4 == 0;
        json requests = {screenshot(pushSource_)};
        if (withFile) requests.push_back(screenshot(fileSource_));
        batch(std::move(requests), [this, sent, withFile](const json& results) {
            const double at = tg::monotonic();
            roundTrips.push_back(at - sent);
            // Results stand in request order, so the pushed source comes first and the file
            // source, when asked for, second. previousSent_ still holds the time of the look
            // before, which is the lower bound for when the change happened.
            if (!results.empty()) note(results[0], at, previousSent_, pushChanges);
            if (withFile && results.size() == 2) {
                note(results[1], at, previousFileSent_, fileChanges);
                // Moves only with looks that include the file source, so the lower bound for a
                // file change reaches back to the previous file look, not to a pushed-only one in
                // between.
                previousFileSent_ = sent;
            }
            previousSent_ = sent;
            poll();
        });
    }

    static void note(const json& result, double at, double notBefore, std::vector<Change>& changes) {
        // A missing status counts as a failure. A failed screenshot adds nothing, so it cannot
        // pass for a change of picture.
        if (!result.value("requestStatus", json::object()).value("result", false)) {
            if (std::getenv("OBS_E2E_DEBUG")) std::fprintf(stderr, "screenshot failed: %s\n", result.dump().c_str());
            return;
        }
        const std::size_t picture =
            std::hash<std::string>{}(result["responseData"].value("imageData", std::string()));
        // Compared with the last entry alone: pictures seen as A, A, B, A give three changes, A, B
        // and A.
        if (changes.empty() || changes.back().picture != picture) {
            if (std::getenv("OBS_E2E_DEBUG")) std::fprintf(stderr, "%.3f %p %zx\n", at, (void*)&changes, picture);
            changes.push_back({at, notBefore, picture});
        }
    }

    QWebSocket socket_;
    std::string password_;
    std::string pushSource_, fileSource_;
    bool polling_ = false;
    double previousSent_ = 0;
    double previousFileSent_ = 0;
    std::uint64_t looks_ = 0;
    std::uint64_t lastId_ = 0;
    std::map<std::string, std::function<void(const json&)>> answers_;
};

struct Figures {
    std::vector<double> ms;
    std::string line(const char* path) const {
        if (ms.empty()) return std::string(path) + ": no samples";
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) {
            // Nearest rank: the smallest sample that at least a share q of the samples do not
            // exceed. With 10 samples p50 takes ceil(5) - 1 = index 4 and p95 takes ceil(9.5) - 1
            // = index 9. An empty list has returned above, so size() - 1 cannot wrap round.
            return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(std::ceil(q * sorted.size())) - 1)];
        };
        char text[160];
        std::snprintf(text, sizeof text, "%-22s %7zu %9.1f %9.1f %9.1f %9.1f", path, sorted.size(), sorted.front(),
                      at(0.5), at(0.95), sorted.back());
        return text;
    }
};

// Reads in binary, so the bytes come back unchanged. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One stage of the run: ready is asked on each tick until it is true, then act runs once and the
// next step has its turn. The time limit counts from the end of the step before.
struct Step {
    const char* what;
    std::function<bool()> ready;
    std::function<void()> act;
    int timeoutSeconds = 60;
};

} // namespace

// Sets up the service and the observer, lets a timer walk through the steps while the event loop
// runs, then works out the delays from what both sides recorded. Exit code 0 means the deciding
// checks held, 1 that a step timed out, 2 that the run finished but a check failed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Checks the OBS push against a running OBS."));
    options.addHelpOption();
    options.addOption({QStringLiteral("capture"), QStringLiteral("Capture to replay."), QStringLiteral("pcap")});
    options.addOption({QStringLiteral("select"), QStringLiteral("Scoreboard key to publish."), QStringLiteral("key")});
    options.addOption({QStringLiteral("url"), QStringLiteral("obs-websocket address."), QStringLiteral("url"),
                       QStringLiteral("ws://127.0.0.1:4455")});
    options.addOption({QStringLiteral("password-file"), QStringLiteral("File holding the obs-websocket password."),
                       QStringLiteral("path")});
    options.addOption({QStringLiteral("out"), QStringLiteral("Folder for text files, recording and settings."),
                       QStringLiteral("folder")});
    options.addOption({QStringLiteral("file-source"), QStringLiteral("OBS source reading the clock text file."),
                       QStringLiteral("name"), QStringLiteral("File Game Clock")});
    options.addOption({QStringLiteral("seconds"), QStringLiteral("How long to measure."), QStringLiteral("seconds"),
                       QStringLiteral("60")});
    options.process(app);
    const std::string out = options.value(QStringLiteral("out")).toStdString();
    const std::string key = options.value(QStringLiteral("select")).toStdString();
    const QString url = options.value(QStringLiteral("url"));
    std::string password = slurp(options.value(QStringLiteral("password-file")).toStdString());
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    const double seconds = options.value(QStringLiteral("seconds")).toDouble();
    const std::string pushSource = tg::ObsSettings::defaultInputs().at("clock");

    PublicationLog log;
    auto queue = std::make_shared<tg::QtWorkQueue>();
    tg::NativeService::Setup setup;
    setup.settingsPath = out + "/settings.json";
    setup.home = out;
    setup.portsProvider = [] { return std::vector<tg::NativeService::PortMap>{}; };
    setup.obs = [&log](tg::WorkQueue& on) { return std::make_shared<TimedObs>(on, log); };
    auto service = tg::NativeService::make(queue, std::move(setup));
    StateBox states;
    service->start(states.sink());

    json paths = json::object();
    for (const auto& field : tg::poloFields) paths[field] = out + "/" + field + ".txt";
    const json write = {{"action", "write"},        {"paths", paths},          {"stale_seconds", 3},
                        {"video_sync_delay_ms", 0}, {"policy", "blank"},       {"text_enabled", true},
                        {"json_enabled", true},     {"json_format", "json"},   {"json_path", out + "/recording.json"}};

    Observer observer(pushSource, options.value(QStringLiteral("file-source")).toStdString());
    bool observing = false;
    observer.ready = [&] { observing = true; };
    observer.open(url, password);

    // Gives -1 while the scoreboard is not listed, 0 when it is listed without packets, and the
    // packet count otherwise. The steps use the difference: 0 is enough to select it, more than 0
    // shows that the replay is running.
    const auto candidatePackets = [&] {
        for (const auto& row : states.get().value("candidates", json::array()))
            if (row.value("id", "") == key) return row.value("packets", 0);
        return -1;
    };
    QElapsedTimer measuring;
    double windowStart = 0, windowEnd = 0;
    std::optional<json> settled;
    std::map<std::string, std::string> files;
    bool blanked = false;
    // The answer comes back later through done, keyed by field. Results are matched to fields by
    // position, so the requests follow the order of poloFields. A result without a text gets a
    // placeholder, which the blank check cannot mistake for an empty input.
    const auto checkInputs = [&](const std::function<void(const std::map<std::string, std::string>&)>& done) {
        json requests = json::array();
        for (const auto& field : tg::poloFields)
            requests.push_back({{"requestType", "GetInputSettings"},
                                {"requestData", {{"inputName", tg::ObsSettings::defaultInputs().at(field)}}}});
        observer.batch(requests, [done](const json& results) {
            std::map<std::string, std::string> shown;
            for (std::size_t i = 0; i < results.size() && i < tg::poloFields.size(); ++i)
                shown[tg::poloFields[i]] =
                    results[i].value("responseData", json::object()).value("inputSettings", json::object()).value("text", "<none>");
            done(shown);
        });
    };
    const auto readFiles = [&] {
        std::map<std::string, std::string> read;
        for (const auto& field : tg::poloFields) read[field] = slurp(out + "/" + field + ".txt");
        return read;
    };
    std::map<std::string, std::string> shownAtEnd;
    bool compared = false;
    int comparisons = 0;

    // The order matters: the capture has to be listed before its scoreboard is selected, and
    // packets have to flow before writing starts, so that there is something to publish. Polling
    // goes on through the comparison and the blanking until the last step.
    std::vector<Step> steps = {
        {"OBS observer", [&] { return observing; },
         [&] {
             service->send({{"action", "obs_password"}, {"password", password}});
             json configure = tg::ObsSettings{true, url.toStdString(), tg::ObsSettings::defaultInputs()}.json();
             configure["action"] = "obs_configure";
             service->send(configure);
             service->send({{"action", "load_replay"}, {"path", options.value(QStringLiteral("capture")).toStdString()},
                            {"speed", 1.0}});
         }},
        {"push connected", [&] { return states.get().value("obs_connected", false); }, [] {}},
        {"capture loaded", [&] { return candidatePackets() >= 0; },
         [&] {
             service->send({{"action", "select"}, {"id", key}});
             service->send({{"action", "replay"}, {"path", options.value(QStringLiteral("capture")).toStdString()},
                            {"speed", 1.0}});
         }},
        {"replayed packets", [&] { return candidatePackets() > 0; }, [&] { service->send(write); }},
        {"writing", [&] { return states.get().value("writing", false); },
         [&] {
             observer.startPolling();
             measuring.start();
             windowStart = tg::monotonic();
         }},
        {"measured", [&] { return measuring.elapsed() >= seconds * 1000; }, [&] { windowEnd = tg::monotonic(); },
         int(seconds) + 30},
        // OBS's inputs hold what the text files hold: compared between two reads of
        // the files that agree, so that no publication falls in between.
        {"inputs compared", [&] {
             if (compared) return true;
             // Starts a comparison the first time and again after each full answer of five inputs;
             // in between, the ticks just wait for the answer.
             if (comparisons == 0 || shownAtEnd.size() == 5) {
                 const auto before = readFiles();
                 // files was read before the inputs were asked for, and before is read after they
                 // answered. If the two are equal and one more read agrees, the text files held
                 // the same texts on both sides of the answer. Whether OBS matches them is decided
                 // in the report.
                 if (!shownAtEnd.empty() && files == before && readFiles() == before) {
                     compared = true;
                     return true;
                 }
                 // Otherwise a fresh round starts: these files become its first read, and the old
                 // answer is cleared so that the next tick does not take it for the new one.
                 files = before;
                 shownAtEnd.clear();
                 ++comparisons;
                 checkInputs([&](const std::map<std::string, std::string>& shown) { shownAtEnd = shown; });
             }
             return false;
         },
         [] {}},
        {"stopped writing", [] { return true; }, [&] { service->send({{"action", "stop_writing"}}); }},
        {"blanked", [&] { return !states.get().value("writing", true); },
         [&] {
             checkInputs([&](const std::map<std::string, std::string>& shown) {
                 blanked = std::all_of(shown.begin(), shown.end(), [](const auto& entry) { return entry.second.empty(); });
                 // Set after blanked, because the last step waits for this value and must not end
                 // the run before the result is in.
                 settled = json(shown);
             });
         }},
        {"blank checked", [&] { return settled.has_value(); }, [&] { observer.stopPolling(); }},
    };

    std::size_t next = 0;
    QElapsedTimer waiting;
    waiting.start();
    QTimer ticker;
    int exitCode = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (next >= steps.size()) {
            QCoreApplication::quit();
            return;
        }
        auto& step = steps[next];
        // Readiness is tested before the timeout, so a step that becomes ready on a late tick
        // still goes on. At most one step completes per tick; a limit of 60 gives up after 60000
        // ms.
        if (step.ready()) {
            step.act();
            ++next;
            waiting.restart();
        } else if (waiting.elapsed() > step.timeoutSeconds * 1000) {
            const json state = states.get();
            std::fprintf(stderr, "tallyglass-obs-e2e: gave up waiting for %s (OBS: %s; error: %s)\n", step.what,
                         state.value("obs_status", "").c_str(), state.value("error", "").c_str());
            exitCode = 1;
            QCoreApplication::quit();
        }
    });
    ticker.start(5);
    app.exec();
    service->shutdown();
    if (exitCode != 0) return exitCode;

    // Each picture of the pushed source shows the game clock published last before it.
    const auto publications = log.entries();
    std::map<std::size_t, std::string> textOf;
    Figures push, pushEarliest, file, fileEarliest;
    int inconsistent = 0;
    for (const auto& change : observer.pushChanges) {
        // Searching from the end finds the latest publication at or before the change. With texts
        // published at 10.000 and 11.000 and a change seen at 11.030, the change belongs to the
        // second one and counts 30 ms.
        const auto before = std::find_if(publications.rbegin(), publications.rend(),
                                         [&](const Publication& p) { return p.at <= change.at; });
        if (before == publications.rend()) continue;
        // emplace keeps the first text linked to a picture. When the same picture is later matched
        // to another text, the pairing is ambiguous and counts as inconsistent, which fails the
        // run.
        const auto [known, added] = textOf.emplace(change.picture, before->clock);
        if (!added && known->second != before->clock) ++inconsistent;
        push.ms.push_back((change.at - before->at) * 1000);
        // The lower bound of the same delay. If the look before was asked for at 10.990 and the
        // text was published at 11.000, the difference is -10 ms and is clamped to 0.
        pushEarliest.ms.push_back(std::max(0.0, change.notBefore - before->at) * 1000);
    }
    // The file source shows a picture the push path showed: it is that text, published when?
    int unknown = 0;
    std::set<std::string> shownByFile;
    for (const auto& change : observer.fileChanges) {
        const auto text = textOf.find(change.picture);
        if (text == textOf.end()) {
            ++unknown;
            continue;
        }
        shownByFile.insert(text->second);
        // Looks for the same text, not the latest one, since the file source may lag behind: with
        // text A published at 10.0, B at 11.0 and A's picture seen at 11.2, the delay is 1200 ms.
        const auto published = std::find_if(publications.rbegin(), publications.rend(), [&](const Publication& p) {
            return p.at <= change.at && p.clock == text->second;
        });
        if (published == publications.rend()) continue;
        file.ms.push_back((change.at - published->at) * 1000);
        fileEarliest.ms.push_back(std::max(0.0, change.notBefore - published->at) * 1000);
    }
    // Game clock texts published while both sources were watched (leaving the file
    // path two seconds to catch up) that a source never showed at all.
    std::set<std::string> shownByPush;
    for (const auto& [picture, text] : textOf) shownByPush.insert(text);
    int watched = 0, missedByPush = 0, missedByFile = 0;
    for (const auto& publication : publications) {
        if (publication.at < windowStart + 0.1 || publication.at > windowEnd - 2.0) continue;
        ++watched;
        // Judged by text: one that is published twice counts as shown both times if its picture
        // was matched once.
        missedByPush += shownByPush.contains(publication.clock) ? 0 : 1;
        missedByFile += shownByFile.contains(publication.clock) ? 0 : 1;
    }
    double roundTrip = 0;
    for (const double t : observer.roundTrips) roundTrip += t;
    roundTrip = observer.roundTrips.empty() ? 0 : 1000 * roundTrip / double(observer.roundTrips.size());

    std::printf("Publication → changed OBS picture (ms), game clock, %.0f s of replay at 1x\n", seconds);
    std::printf("%-22s %7s %9s %9s %9s %9s\n", "path", "samples", "min", "p50", "p95", "max");
    std::printf("%s\n%s\n%s\n%s\n", push.line("push, seen by").c_str(), pushEarliest.line("push, not before").c_str(),
                file.line("text file, seen by").c_str(), fileEarliest.line("text file, not before").c_str());
    std::printf("\"seen by\": the screenshot answer that first shows the new text arrived; \"not before\": the look "
                "before it was asked for.\nscreenshots: %zu looks, mean round trip %.1f ms\n",
                observer.roundTrips.size(), roundTrip);
    std::printf("game clock texts never shown: push %d of %d, text file %d of %d\n", missedByPush, watched,
                missedByFile, watched);
    std::printf("pictures of the file source not seen on the pushed one: %d\n", unknown);

    // Missed texts and unknown pictures are reported but do not decide the result; a path without
    // samples fails the run.
    bool ok = inconsistent == 0 && !push.ms.empty() && !file.ms.empty();
    const bool match = shownAtEnd == files;
    std::printf("GetInputSettings equals the text files while writing: %s\n", match ? "yes" : "NO");
    for (const auto& field : tg::poloFields)
        std::printf("  %-12s file \"%s\"  OBS \"%s\"\n", field.c_str(), files[field].c_str(), shownAtEnd[field].c_str());
    std::printf("all five inputs blank after Stop Writing: %s\n", blanked ? "yes" : "NO");
    std::printf("every picture of the pushed clock shows one published text: %s\n", inconsistent == 0 ? "yes" : "NO");
    ok = ok && match && blanked;
    return ok ? 0 : 2;
}
