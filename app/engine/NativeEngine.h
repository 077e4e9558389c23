#pragma once

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/RadioIdentity.h"
#include "app/engine/NativeCandidate.h"
#include "app/engine/OutputOptions.h"
#include "app/publication/DataRecording.h"
#include "app/publication/PushedSinks.h"
#include "app/publication/TextFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tg {

// The publishing engine: turns ingested radio packets into candidates, keeps the
// operator's selection and home team and, while writing, publishes the selected
// candidate, at once or after the video-sync delay, to its sinks: the five text files
// and the data recording that its options ask for, and the two further outputs below.
// Used only on the service queue; every operation and clock call happens there.
//
// The fields are public because the service sets some of them directly (`mode`
// after a reset, `selected` from the settings, the clocks for a replay); everything
// else is meant to change only through the operations.
class NativeEngine {
public:
    using Clock = std::function<double()>;

    // An output held back by the video-sync delay.
    struct PendingOutput {
        double due = 0;        // on the publicationNow clock
        nlohmann::json state;  // the output state
        nlohmann::json timestamps;
        double arrival = 0;    // when the change it carries arrived; due is arrival + delay
    };

    NativeEngine(); // both clocks monotonic
    NativeEngine(Clock now, Clock publicationNow);
    ~NativeEngine();
    NativeEngine(const NativeEngine&) = delete;
    NativeEngine& operator=(const NativeEngine&) = delete;

    OutputOptions options;               // validated; replaced only by configure
    std::optional<std::string> selected; // candidate key
    std::optional<std::string> homeTeam; // "dark" or "light"
    std::string mode = "idle";           // "idle", "live" or "replay"
    std::map<std::string, NativeCandidate> candidates; // by identity key, so rows come sorted
    bool writing = false;
    bool inputDisconnected = false; // every reading is stale until the next reset
    std::string error;              // the last problem for the operator; "" for none
    Clock now;                      // readings, staleness, ages (the replay timeline in a replay)
    Clock publicationNow;           // the video-sync delay only, always real seconds
    std::function<std::int64_t()> wallNowUS; // wall clock for the live age check
    std::unique_ptr<DataRecording> recording;
    // A further output of the published texts (the OBS push), called with the fields
    // whose text changed since the last call: on every publication and whenever the
    // text outputs are blanked, whether or not text files are on. What it was last
    // given is forgotten wherever the text files' memory is, so starting to write hands
    // it all five fields. While it is set, writing may start with both file outputs off.
    // It must not throw.
    ChangedTexts::Send textsPublished;
    // A further output of whole publications (the browser overlay), called with the
    // output state at every publication, even an unchanged one, and with a state whose
    // values are blank and whose freshness entries are null whenever the text outputs
    // are blanked, whether or not text files are on. Like `textsPublished` it lets
    // writing start with both file outputs off, and it must not throw.
    WholeStates::Send statePublished;
    std::deque<PendingOutput> pendingOutput; // oldest first
    std::optional<nlohmann::json> lastQueuedState;

    // `at` is the ingest time on the engine clock (default now()); `wallUS` replaces the
    // wall clock of the live age check; `arrival` is when the frame reached the host, on
    // the publicationNow clock (default publicationNow()): a change it brings to the
    // selected clock is due from there. Frames that are not decodable scoreboard
    // frames are dropped silently.
    void ingest(const cts::CapturedPacket& packet, std::optional<double> at = std::nullopt,
                std::optional<int> rssi = std::nullopt, std::optional<std::int64_t> wallUS = std::nullopt,
                std::optional<double> arrival = std::nullopt);
    // Lists a source of a loaded capture before any of its packets has been played.
    void discover(const cts::RadioIdentity& identity);
    void select(const std::string& id);                 // throws cts::PoloError
    void setHome(const std::optional<std::string>& team); // throws cts::PoloError
    void configure(const OutputOptions& options);        // throws cts::PoloError
    // The video-sync delay alone, also while writing: nothing is blanked; held-back
    // outputs fall due at their arrival plus the new delay, and those already due are
    // published in order. Throws cts::PoloError for a delay out of range.
    void changeDelay(double delayMS);
    void reset(const std::string& mode);
    bool selectionRequired() const;

    // The engine's part of the emitted state; while writing it also publishes.
    nlohmann::json tick();
    // What tick() publishes, without building the state: while writing, publishes a
    // changed output at once or, with a video-sync delay, queues it and writes the
    // newest one that has fallen due. An unchanged output is neither queued nor written.
    void publishDue();
    // Throws cts::PoloError. With a video-sync delay the outputs are blanked until the
    // first delayed output is due, unless `keepOutputs`: writing that resumes after a
    // dropout leaves what the outputs hold until then.
    void startWriting(bool keepOutputs = false);
    void stopWriting();
    void stopForInputLoss();

    // Field key → the text the outputs (text files, OBS) were last given: the last
    // publication, or "" after they were blanked. With a video-sync delay it trails
    // the live values by the delay. Meaningful only while writing; empty before the
    // first publication.
    const std::map<std::string, std::string>& onAir() const { return texts_.shown(); }
    // The output state last handed to the outputs while writing; absent after the
    // outputs were blanked or before the first publication.
    const std::optional<nlohmann::json>& lastPublished() const { return lastPublished_; }
    // Arrival times (publicationNow clock) of the latest changes of the selected clock's
    // shot clock text, oldest first; only frames ingested with an arrival count.
    const std::deque<double>& shotClockChanges() const { return shotClockChanges_; }

    // "1" → "1st", "12" → "12th", "22" → "22nd"; anything else comes back unchanged.
    static std::string ordinal(const std::string& value);

private:
    // The selected candidate's texts as the state shows them.
    struct SelectedOutput {
        nlohmann::json values;
        nlohmann::json freshness;
        std::string phase;
    };

    // The selected candidate at `n` and, while writing, its publication (at once, or
    // queued and published when due).
    SelectedOutput publishSelected(double n);
    void publish(const PendingOutput& output, double at);
    // Publishes what has fallen due by `p`: the newest due output alone, or with
    // `inOrder` every due output oldest first.
    void publishQueued(double p, double n, bool inOrder);
    void stopAfterFailure(const std::string& message);
    void clearText(bool force);
    void forgetOutputs();
    // The sinks a publication goes to now, in the order they are written; with
    // `offToo`, also the text files while text output is off.
    std::vector<PublicationSink*> sinks(bool offToo = false);
    void clearQueue();
    bool finishRecording(); // false when stopping failed; `error` says why
    nlohmann::json candidateRow(const NativeCandidate& candidate, double at) const;

    ChangedTexts texts_{textsPublished};
    WholeStates states_{statePublished};
    TextFiles textFiles_{options.paths};
    std::optional<nlohmann::json> lastPublished_;
    std::optional<double> changedAt_; // latest arrival of a reading of the selected clock not yet looked at
    std::deque<double> shotClockChanges_;
};

} // namespace tg
