#include "app/engine/NativeEngine.h"

#include "CTSProtocol/CTSDecoder.h"
#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <vector>

namespace tg {

using nlohmann::json;

namespace {

// Enough for the operator's taps to find the change each one answers.
constexpr std::size_t keptShotClockChanges = 32;

// A timer set in whole milliseconds may wake a hair before the output it waits for.
constexpr double dueTolerance = 1e-6;

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

} // namespace

NativeEngine::NativeEngine() : NativeEngine(monotonic, monotonic) {}

NativeEngine::NativeEngine(Clock now, Clock publicationNow)
    : now(std::move(now)), publicationNow(std::move(publicationNow)), wallNowUS(wallClockUS) {}

NativeEngine::~NativeEngine() = default;

void NativeEngine::ingest(const cts::CapturedPacket& packet, std::optional<double> at, std::optional<int> rssi,
                          std::optional<std::int64_t> wallUS, std::optional<double> arrival) {
    const auto identity = cts::RadioIdentity::parse(packet.mac, packet.channel);
    if (!identity) return;
    // A parsed identity guarantees the header in front of the payload.
    const auto scoreboard =
        cts::CTSDecoder::scoreboard(packet.mac.subspan(cts::RadioIdentity::headerSize));
    if (scoreboard.empty()) return;

    const std::string key = identity->key();
    NativeCandidate& candidate = candidates.try_emplace(key, *identity).first->second;
    const double t = at ? *at : now();
    candidate.packets += 1;
    candidate.rssi = rssi;
    candidate.lastSeen = t;

    if (mode == "live") {
        // Counted but not stored: a live value this old (or from too far in the future)
        // would be published as current.
        const double wall = static_cast<double>(wallUS ? *wallUS : wallNowUS());
        const double age = (wall - static_cast<double>(packet.epochUS)) / 1'000'000.0;
        if (age > options.staleSeconds || age < -1.0) return;
    }
    const bool chosen = selected && *selected == key;
    bool stored = false;
    for (const auto& [field, text] : scoreboard) {
        const auto found = candidate.fields.find(field);
        if (found != candidate.fields.end() && found->second.epochUS >= packet.epochUS) continue;
        if (chosen && arrival && field == "shotclock" && (found == candidate.fields.end() || found->second.value != text)) {
            shotClockChanges_.push_back(*arrival);
            if (shotClockChanges_.size() > keptShotClockChanges) shotClockChanges_.pop_front();
        }
        candidate.fields[field] = FieldReading{text, packet.epochUS, t};
        stored = true;
    }
    if (chosen && stored) {
        const double arrived = arrival ? *arrival : publicationNow();
        changedAt_ = changedAt_ ? std::max(*changedAt_, arrived) : arrived;
    }
}

void NativeEngine::discover(const cts::RadioIdentity& identity) { candidates.try_emplace(identity.key(), identity); }

void NativeEngine::select(const std::string& id) {
    if (!candidates.contains(id)) throw cts::PoloError("Choose a clock from the incoming candidates.");
    const bool wasWriting = writing;
    clearQueue();
    clearText(inputDisconnected);
    if (wasWriting && !writing) throw cts::PoloError(error);
    selected = id;
    forgetOutputs();
    error.clear();
    changedAt_.reset();
    shotClockChanges_.clear();
}

void NativeEngine::setHome(const std::optional<std::string>& team) {
    if (team && *team != "dark" && *team != "light") throw cts::PoloError("Home team must be Dark or Light.");
    homeTeam = team;
}

void NativeEngine::configure(const OutputOptions& newOptions) {
    if (writing) throw cts::PoloError("Stop writing before changing output settings.");
    OutputOptions validated = newOptions;
    validated.validate();
    if (inputDisconnected) {
        // The files still show the values of the input loss; blank them where they are.
        clearText(true);
        forgetOutputs();
    }
    options = std::move(validated);
    error.clear();
    clearQueue();
}

void NativeEngine::changeDelay(double delayMS) {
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
        publishQueued(publicationNow(), now(), true);
    } catch (const std::exception& failure) {
        stopAfterFailure(failure.what());
    }
}

void NativeEngine::reset(const std::string& newMode) {
    stopWriting();
    if (inputDisconnected) clearText(true);
    inputDisconnected = false;
    forgetOutputs();
    candidates.clear();
    mode = newMode;
    changedAt_.reset();
    shotClockChanges_.clear();
}

bool NativeEngine::selectionRequired() const {
    return !candidates.empty() && (!selected || !candidates.contains(*selected));
}

std::string NativeEngine::ordinal(const std::string& value) {
    if (value.empty()) return value;
    std::string_view digits = value;
    const bool minus = digits.front() == '-';
    if (digits.front() == '+' || minus) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return value;
    std::int64_t n = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Out of range, or negative: only "-0" parses to a number that is not below zero.
    if (parsed.ec != std::errc() || (minus && n != 0)) return value;
    const char* suffix = "th";
    if (n % 100 < 10 || n % 100 > 20) {
        switch (n % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return std::to_string(n) + suffix;
}

void NativeEngine::publishDue() { publishSelected(now()); }

json NativeEngine::tick() {
    const double n = now();
    SelectedOutput selectedOutput = publishSelected(n);

    json rows = json::array();
    for (const auto& [key, candidate] : candidates) rows.push_back(candidateRow(candidate, n));

    json roles = json::object();
    if (homeTeam) {
        roles["dark_score"] = *homeTeam == "dark" ? "Home" : "Away";
        roles["light_score"] = *homeTeam == "light" ? "Home" : "Away";
    }

    return {
        {"values", std::move(selectedOutput.values)},
        {"freshness", std::move(selectedOutput.freshness)},
        {"phase", selectedOutput.phase},
        {"home_team", optionalText(homeTeam)},
        {"team_roles", std::move(roles)},
        {"candidates", std::move(rows)},
        {"selected", optionalText(selected)},
        {"selection_required", selectionRequired()},
        {"writing", writing},
        {"input_disconnected", inputDisconnected},
        {"error", error},
    };
}

NativeEngine::SelectedOutput NativeEngine::publishSelected(double n) {
    const NativeCandidate* chosen = nullptr;
    std::optional<NativeCandidate::Snapshot> snapshot;
    if (selected) {
        if (const auto found = candidates.find(*selected); found != candidates.end()) {
            chosen = &found->second;
            snapshot = chosen->snapshot(n, options, inputDisconnected);
        }
    }

    json values = json::object();
    json freshness = json::object();
    for (const auto& key : poloFields) {
        values[key] = snapshot ? snapshot->values.at(key) : "";
        freshness[key] = snapshot ? snapshot->freshness.at(key) : "unselected";
    }
    values["period"] = ordinal(values["period"].get<std::string>());
    const std::string phase = snapshot ? snapshot->values.at("phase") : "";

    if (writing) {
        PendingOutput output;
        output.state = {
            {"mode", mode},
            {"selected_identity", chosen ? chosen->identity.json() : json(nullptr)},
            {"values", values},
            {"freshness", freshness},
            {"phase", phase},
            {"home_team", optionalText(homeTeam)},
            {"stale_seconds", options.staleSeconds},
            {"stale_policy", options.policy},
            {"input_disconnected", inputDisconnected},
            {"video_sync_delay_ms", options.videoSyncDelayMS},
        };
        output.timestamps = json::object();
        for (const auto& key : poloFields) output.timestamps[key] = snapshot ? snapshot->timestamps.at(key) : json(nullptr);

        const double p = publicationNow();
        try {
            // The document form writes in the background; its failure stops writing here,
            // even while the delay holds every output back.
            if (recording) recording->check();
            // Only a change is published or queued: the queue holds changes, not ticks.
            if (!lastQueuedState || *lastQueuedState != output.state) {
                lastQueuedState = output.state;
                if (inputDisconnected || options.videoSyncDelayMS == 0) {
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

void NativeEngine::publishQueued(double p, double n, bool inOrder) {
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

void NativeEngine::stopAfterFailure(const std::string& message) {
    clearQueue();
    clearText(false);
    writing = false;
    recording.reset(); // dropped without its end event: the file keeps its last good state
    error = "Writing stopped: " + message;
}

json NativeEngine::candidateRow(const NativeCandidate& candidate, double at) const {
    const double age = at - candidate.lastSeen;
    json row = candidate.identity.json();
    row["id"] = candidate.identity.key();
    row["packets"] = candidate.packets;
    row["rssi"] = candidate.rssi ? json(*candidate.rssi) : json(nullptr);
    row["age"] = age >= 0 ? age : 0.0; // also catches NaN
    row["clock"] = candidate.value("clock", at, options, inputDisconnected);
    row["shotclock"] = candidate.value("shotclock", at, options, inputDisconnected);
    return row;
}

std::vector<PublicationSink*> NativeEngine::sinks(bool offToo) {
    std::vector<PublicationSink*> all{&texts_, &states_};
    if (options.textEnabled || offToo) all.push_back(&textFiles_);
    if (recording) all.push_back(recording.get());
    return all;
}

void NativeEngine::publish(const PendingOutput& output, double at) {
    const Publication publication{output.state, output.timestamps, at};
    for (PublicationSink* sink : sinks()) sink->publish(publication);
}

void NativeEngine::clearText(bool force) {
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
        error = "Some output files could not be cleared: " + failures;
    }
}

void NativeEngine::forgetOutputs() {
    // The text files too while they are off: the paths may change before they are on.
    for (PublicationSink* sink : sinks(true)) sink->forget();
}

void NativeEngine::startWriting(bool keepOutputs) {
    if (!options.textEnabled && !options.jsonEnabled && !textsPublished && !statePublished) return;
    const auto chosen = selected ? candidates.find(*selected) : candidates.end();
    if (chosen == candidates.end()) throw cts::PoloError("Select one clock before writing files.");
    if (chosen->second.packets < 1)
        throw cts::PoloError("Play or seek the capture to preview this clock before writing files.");
    // Validated on a copy, so a failure leaves the engine's options as they were.
    OutputOptions validated = options;
    validated.validate();
    options = std::move(validated);
    // A select whose blanking failed stops writing but leaves the recording open: it
    // gets its end event before a new recording takes its place.
    if (recording && !finishRecording()) throw cts::PoloError(error);
    // Temporaries of a write that a crash interrupted; nothing else beside the outputs.
    if (options.textEnabled)
        for (const auto& [key, path] : options.paths) removeLeftoverTemporaries(path);
    if (options.jsonEnabled) removeLeftoverTemporaries(options.jsonPath);
    recording = options.jsonEnabled
                    ? std::make_unique<DataRecording>(options.jsonPath, options.jsonFormat, mode, now())
                    : nullptr;
    clearQueue();
    writing = true;
    forgetOutputs();
    error.clear();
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

void NativeEngine::stopWriting() {
    clearQueue(); // held-back outputs are dropped, not published
    clearText(inputDisconnected);
    finishRecording();
    writing = false;
}

void NativeEngine::stopForInputLoss() {
    clearQueue();
    inputDisconnected = true;
    // Every snapshot is now forced stale and published at once, without the delay;
    // the files keep that output until the next reset, configure or select.
    if (writing) publishDue();
    finishRecording();
    writing = false;
}

void NativeEngine::clearQueue() {
    pendingOutput.clear();
    lastQueuedState.reset();
    lastPublished_.reset();
}

bool NativeEngine::finishRecording() {
    if (!recording) return true;
    bool finished = true;
    try {
        recording->stop();
    } catch (const std::exception& failure) {
        error = std::string("Could not finalize JSON; the last complete file is preserved: ") + failure.what();
        finished = false;
    }
    recording.reset();
    return finished;
}

} // namespace tg
