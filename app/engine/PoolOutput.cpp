#include "app/engine/PoolOutput.h"

#include "CTSProtocol/PoloError.h"
#include "app/engine/NativeEngine.h"
#include "app/files/OutputFiles.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>

namespace tg {

using nlohmann::json;

namespace {

// Enough for the operator's taps to find the change each one answers.
constexpr std::size_t keptShotClockChanges = 32;

// A timer set in whole milliseconds may wake a hair before the output it waits for.
constexpr double dueTolerance = 1e-6;

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

} // namespace

PoolOutput::PoolOutput(NativeEngine& engine, std::string id, std::string name, OutputOptions options)
    : id(std::move(id)), name(std::move(name)), options(std::move(options)), engine_(engine) {}

PoolOutput::~PoolOutput() = default;

std::string& PoolOutput::error() { return &engine_.first() == this ? engine_.error : ownError_; }

const std::string& PoolOutput::error() const { return &engine_.first() == this ? engine_.error : ownError_; }

std::string PoolOutput::named(const std::string& text) const {
    if (engine_.outputs().size() < 2 || text.empty()) return text;
    const std::string prefix = name + ": ";
    return text.starts_with(prefix) ? text : prefix + text;
}

void PoolOutput::alert(const std::string& text) { error() = named(text); }

const NativeCandidate* PoolOutput::chosen() const {
    if (!selected) return nullptr;
    const auto found = engine_.candidates.find(*selected);
    return found == engine_.candidates.end() ? nullptr : &found->second;
}

void PoolOutput::heard(const std::string& key, bool shotClock, std::optional<double> arrival, double arrived) {
    if (!selected || *selected != key) return;
    if (shotClock && arrival) {
        shotClockChanges_.push_back(*arrival);
        if (shotClockChanges_.size() > keptShotClockChanges) shotClockChanges_.pop_front();
    }
    changedAt_ = changedAt_ ? std::max(*changedAt_, arrived) : arrived;
}

void PoolOutput::select(const std::string& key) {
    if (!engine_.candidates.contains(key)) throw cts::PoloError("Choose a clock from the incoming candidates.");
    const bool wasWriting = writing;
    clearQueue();
    clearText(engine_.inputDisconnected);
    if (wasWriting && !writing) throw cts::PoloError(error());
    selected = key;
    forgetOutputs();
    error().clear();
    changedAt_.reset();
    shotClockChanges_.clear();
}

void PoolOutput::setHome(const std::optional<std::string>& team) {
    if (team && *team != "dark" && *team != "light") throw cts::PoloError("Home team must be Dark or Light.");
    homeTeam = team;
}

void PoolOutput::configure(const OutputOptions& newOptions) {
    if (writing) throw cts::PoloError("Stop writing before changing output settings.");
    OutputOptions validated = newOptions;
    validated.validate();
    if (engine_.inputDisconnected) {
        // The files still show the values of the input loss; blank them where they are.
        clearText(true);
        forgetOutputs();
    }
    options = std::move(validated);
    error().clear();
    clearQueue();
}

void PoolOutput::changeDelay(double delayMS) {
    OutputOptions::validateDelay(delayMS);
    options.videoSyncDelayMS = delayMS;
    // Held-back outputs carry the delay they are published with; so does the last
    // queued state, so that an unchanged output is not queued again for it.
    double due = -std::numeric_limits<double>::infinity();
    for (auto& pending : pendingOutput) {
        pending.due = std::max(due, pending.arrival + delayMS / 1000.0);
        due = pending.due;
        pending.state["video_sync_delay_ms"] = delayMS;
    }
    if (lastQueuedState) (*lastQueuedState)["video_sync_delay_ms"] = delayMS;
    if (!writing) return;
    try {
        publishQueued(engine_.publicationNow(), engine_.now(), true);
    } catch (const std::exception& failure) {
        stopAfterFailure(failure.what());
    }
}

bool PoolOutput::selectionRequired() const {
    return !engine_.candidates.empty() && (!selected || !engine_.candidates.contains(*selected));
}

void PoolOutput::publishDue() { publishSelected(engine_.now()); }

PoolOutput::SelectedOutput PoolOutput::publishSelected(double n) {
    const NativeCandidate* candidate = chosen();
    std::optional<NativeCandidate::Snapshot> snapshot;
    if (candidate) snapshot = candidate->snapshot(n, options, engine_.inputDisconnected);

    json values = json::object();
    json freshness = json::object();
    for (const auto& key : poloFields) {
        values[key] = snapshot ? snapshot->values.at(key) : "";
        freshness[key] = snapshot ? snapshot->freshness.at(key) : "unselected";
    }
    values["period"] = NativeEngine::ordinal(values["period"].get<std::string>());
    const std::string phase = snapshot ? snapshot->values.at("phase") : "";

    if (writing) {
        PendingOutput output;
        output.state = {
            {"mode", engine_.mode},
            {"selected_identity", candidate ? candidate->identity.json() : json(nullptr)},
            {"values", values},
            {"freshness", freshness},
            {"phase", phase},
            {"home_team", optionalText(homeTeam)},
            {"stale_seconds", options.staleSeconds},
            {"stale_policy", options.policy},
            {"input_disconnected", engine_.inputDisconnected},
            {"video_sync_delay_ms", options.videoSyncDelayMS},
        };
        output.timestamps = json::object();
        for (const auto& key : poloFields) output.timestamps[key] = snapshot ? snapshot->timestamps.at(key) : json(nullptr);

        const double p = engine_.publicationNow();
        try {
            // The document form writes in the background; its failure stops writing here,
            // even while the delay holds every output back.
            if (recording) recording->check();
            // Only a change is published or queued: the queue holds changes, not ticks.
            if (!lastQueuedState || *lastQueuedState != output.state) {
                lastQueuedState = output.state;
                if (engine_.inputDisconnected || options.videoSyncDelayMS == 0) {
                    publish(output, n);
                    lastPublished_ = std::move(output.state);
                } else {
                    // A change that a frame brought is due from the frame's arrival, not
                    // from this moment; one that time brought (a clock going stale) from now.
                    output.arrival = changedAt_ ? std::min(*changedAt_, p) : p;
                    output.due = output.arrival + options.videoSyncDelayMS / 1000.0;
                    if (!pendingOutput.empty()) output.due = std::max(output.due, pendingOutput.back().due);
                    pendingOutput.push_back(std::move(output));
                }
            }
            publishQueued(p, n, false);
        } catch (const std::exception& failure) {
            stopAfterFailure(failure.what());
        }
        // Looked at. Before writing it stays, so that the first output is due from
        // the arrival of the data it shows.
        changedAt_.reset();
    }
    return {std::move(values), std::move(freshness), phase};
}

void PoolOutput::publishQueued(double p, double n, bool inOrder) {
    const auto newestDue = std::find_if(pendingOutput.rbegin(), pendingOutput.rend(),
                                        [p](const PendingOutput& pending) { return pending.due <= p + dueTolerance; });
    if (newestDue == pendingOutput.rend()) return;
    std::vector<PendingOutput> ready(std::make_move_iterator(pendingOutput.begin()),
                                     std::make_move_iterator(newestDue.base()));
    pendingOutput.erase(pendingOutput.begin(), newestDue.base());
    // Otherwise only the newest due output is written; a slow tick never replays a backlog.
    for (auto output = inOrder ? ready.begin() : ready.end() - 1; output != ready.end(); ++output) {
        publish(*output, n);
        lastPublished_ = std::move(output->state);
    }
}

void PoolOutput::stopAfterFailure(const std::string& message) {
    clearQueue();
    clearText(false);
    writing = false;
    recording.reset(); // dropped without its end event: the file keeps its last good state
    if (gameLog_) gameLog_->close();
    alert("Writing stopped: " + message);
}

std::vector<PublicationSink*> PoolOutput::sinks(bool offToo) {
    std::vector<PublicationSink*> all{&texts_, &states_};
    if (options.textEnabled || offToo) all.push_back(&textFiles_);
    if (recording) all.push_back(recording.get());
    // Last: a log that cannot be written stops writing after the outputs on air had theirs.
    if (gameLog_ && writing) all.push_back(gameLog_.get());
    return all;
}

void PoolOutput::publish(const PendingOutput& output, double at) {
    const Publication publication{output.state, output.timestamps, at};
    for (PublicationSink* sink : sinks()) sink->publish(publication);
}

void PoolOutput::clearText(bool force) {
    if (!force && !writing) return;
    std::string failures;
    for (PublicationSink* sink : sinks()) {
        try {
            sink->blank(homeTeam);
        } catch (const std::exception& failure) {
            failures += (failures.empty() ? "" : "; ") + std::string(failure.what());
        }
    }
    if (!failures.empty()) {
        writing = false;
        alert("Some output files could not be cleared: " + failures);
    }
}

void PoolOutput::forgetOutputs() {
    // The text files too while they are off: the paths may change before they are on.
    for (PublicationSink* sink : sinks(true)) sink->forget();
}

void PoolOutput::startWriting(bool keepOutputs) {
    if (!options.textEnabled && !options.jsonEnabled && !textsPublished && !statePublished) return;
    const auto found = selected ? engine_.candidates.find(*selected) : engine_.candidates.end();
    if (found == engine_.candidates.end()) throw cts::PoloError("Select one clock before writing files.");
    if (found->second.packets < 1)
        throw cts::PoloError("Play or seek the capture to preview this clock before writing files.");
    // Validated on a copy, so a failure leaves the output's options as they were.
    OutputOptions validated = options;
    validated.validate();
    options = std::move(validated);
    // A select whose blanking failed stops writing but leaves the recording open: it
    // gets its end event before a new recording takes its place.
    if (recording && !finishRecording()) throw cts::PoloError(error());
    // Temporaries of a write that a crash interrupted; nothing else beside the outputs.
    if (options.textEnabled)
        for (const auto& [key, path] : options.paths) removeLeftoverTemporaries(path);
    if (options.jsonEnabled) removeLeftoverTemporaries(options.jsonPath);
    recording = options.jsonEnabled
                    ? std::make_unique<DataRecording>(options.jsonPath, options.jsonFormat, engine_.mode, engine_.now())
                    : nullptr;
    gameLog_ = newGameLog();
    clearQueue();
    writing = true;
    forgetOutputs();
    error().clear();
    if (options.videoSyncDelayMS > 0 && !keepOutputs) {
        // The files show nothing until the first delayed output is due.
        clearText(false);
        if (!writing) {
            recording.reset();
            return;
        }
    }
    publishDue();
}

void PoolOutput::stopWriting() {
    clearQueue(); // held-back outputs are dropped, not published
    clearText(engine_.inputDisconnected);
    finishRecording();
    if (gameLog_) gameLog_->close();
    writing = false;
}

void PoolOutput::stopForInputLoss() {
    clearQueue();
    // Every snapshot is now forced stale and published at once, without the delay;
    // the files keep that output until the next reset, configure or select.
    if (writing) publishDue();
    finishRecording();
    if (gameLog_) gameLog_->close();
    writing = false;
}

void PoolOutput::reset() {
    stopWriting();
    if (engine_.inputDisconnected) clearText(true);
    forgetOutputs();
    changedAt_.reset();
    shotClockChanges_.clear();
}

void PoolOutput::clearQueue() {
    pendingOutput.clear();
    lastQueuedState.reset();
    lastPublished_.reset();
}

std::unique_ptr<GameLog> PoolOutput::newGameLog() const {
    std::optional<GameLog::Paths> paths;
    // The log goes beside the text files; without them, its events are only handed on.
    if (options.gameLogEnabled && options.textEnabled) {
        const auto folder = std::filesystem::path(options.paths.at("clock")).parent_path();
        paths = GameLog::sessionPaths(folder.string(), engine_.wallNowUS());
    }
    GameLog::Clocks clocks{[&engine = engine_] { return engine.wallNowUS(); },
                           [&engine = engine_] { return engine.publicationNow(); }};
    return std::make_unique<GameLog>(paths, std::move(clocks), eventPublished);
}

bool PoolOutput::finishRecording() {
    if (!recording) return true;
    bool finished = true;
    try {
        recording->stop();
    } catch (const std::exception& failure) {
        alert(std::string("Could not finalize JSON; the last complete file is preserved: ") + failure.what());
        finished = false;
    }
    recording.reset();
    return finished;
}

} // namespace tg
