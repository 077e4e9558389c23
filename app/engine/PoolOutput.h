#pragma once

#include "app/engine/OutputOptions.h"
#include "app/publication/DataRecording.h"
#include "app/publication/GameLog.h"
#include "app/publication/PushedSinks.h"
#include "app/publication/TextFiles.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tg {

class NativeEngine;
struct NativeCandidate;

// One output of the engine: one pool as one broadcast sees it. It keeps its own
// selected scoreboard and home team, options, writing session, video-sync delay
// queue, written-text memory and recording, and publishes the selected candidate of
// the engine it belongs to. At a tournament several outputs publish side by side,
// each on its own; with one output everything is as it always was.
//
// Lives inside its engine and, like it, only on the service queue. The fields are
// public for the same reason as the engine's; they change through the operations.
class PoolOutput {
public:
    // An output held back by the video-sync delay.
    struct PendingOutput {
        double due = 0;        // on the publicationNow clock
        nlohmann::json state;  // the output state
        nlohmann::json timestamps;
        double arrival = 0;    // when the change it carries arrived; due is arrival + delay
    };

    // The selected candidate's texts as the state shows them.
    struct SelectedOutput {
        nlohmann::json values;
        nlohmann::json freshness;
        std::string phase;
    };

    PoolOutput(NativeEngine& engine, std::string id, std::string name, OutputOptions options = {});
    ~PoolOutput();
    PoolOutput(const PoolOutput&) = delete;
    PoolOutput& operator=(const PoolOutput&) = delete;

    const std::string id;                // stable: it names the output's web routes and settings
    std::string name;                    // the operator's name for it, "Pool A"
    OutputOptions options;               // validated; replaced only by configure
    std::optional<std::string> selected; // candidate key
    std::optional<std::string> homeTeam; // "dark" or "light"
    bool writing = false;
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
    // Each game event of the session (a goal, a period's end, …) as it is derived from
    // a publication, after the video-sync delay; for the feed and the OBS cues. It
    // must not throw.
    GameLog::Send eventPublished;
    std::deque<PendingOutput> pendingOutput; // oldest first
    std::optional<nlohmann::json> lastQueuedState;

    // The problem for the operator; "" for none. The first output shares the engine's
    // alert (one output is exactly the single-pool program); with several outputs
    // an output names itself in front of every problem it reports.
    std::string& error();
    const std::string& error() const;
    // Sets error() to `text`, named after this output when the engine has several.
    void alert(const std::string& text);
    // `text` as this output reports it: "Pool B: text" with several outputs.
    std::string named(const std::string& text) const;

    void select(const std::string& id);                 // throws cts::PoloError
    void setHome(const std::optional<std::string>& team); // throws cts::PoloError
    void configure(const OutputOptions& options);        // throws cts::PoloError
    // The video-sync delay alone, also while writing: nothing is blanked; held-back
    // outputs fall due at their arrival plus the new delay, and those already due are
    // published in order. Throws cts::PoloError for a delay out of range.
    void changeDelay(double delayMS);
    bool selectionRequired() const;
    // While writing: publishes a changed output at once or, with a video-sync delay,
    // queues it and writes the newest one that has fallen due.
    void publishDue();
    // Throws cts::PoloError. With a video-sync delay the outputs are blanked until the
    // first delayed output is due, unless `keepOutputs`: writing that resumes after a
    // dropout leaves what the outputs hold until then.
    void startWriting(bool keepOutputs = false);
    void stopWriting();

    // Field key → the text the outputs (text files, OBS) were last given: the last
    // publication, or "" after they were blanked. With a video-sync delay it trails
    // the live values by the delay. Meaningful only while writing; empty before the
    // first publication.
    const std::map<std::string, std::string>& onAir() const { return texts_.shown(); }
    // The output state last handed to the outputs while writing; absent after the
    // outputs were blanked or before the first publication.
    const std::optional<nlohmann::json>& lastPublished() const { return lastPublished_; }
    // The game events of the writing session, or of the last one after it stopped;
    // null before the first session.
    const GameLog* gameLog() const { return gameLog_.get(); }
    // Arrival times (publicationNow clock) of the latest changes of the selected clock's
    // shot clock text, oldest first; only frames ingested with an arrival count.
    const std::deque<double>& shotClockChanges() const { return shotClockChanges_; }

    // The selected candidate at `n` and, while writing, its publication.
    SelectedOutput publishSelected(double n);

    // For the engine. A frame changed `key`'s readings (`shotClock`: its shot clock
    // text), arriving at `arrival` on the publicationNow clock, or nothing when unknown.
    void heard(const std::string& key, bool shotClock, std::optional<double> arrival, double arrived);
    // The engine starts over (a new source): writing stops, every memory is dropped.
    void reset();
    // The receiver input was lost: every value is published stale at once and writing stops.
    void stopForInputLoss();

private:
    const NativeCandidate* chosen() const;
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
    bool finishRecording(); // false when stopping failed; error() says why
    std::unique_ptr<GameLog> newGameLog() const;

    NativeEngine& engine_;
    std::string ownError_;
    ChangedTexts texts_{textsPublished};
    WholeStates states_{statePublished};
    TextFiles textFiles_{options.paths};
    std::optional<nlohmann::json> lastPublished_;
    std::unique_ptr<GameLog> gameLog_; // a sink only while writing; kept after for its events
    std::optional<double> changedAt_; // latest arrival of a reading of the selected clock not yet looked at
    std::deque<double> shotClockChanges_;

    friend class NativeEngine;
};

} // namespace tg
