#pragma once

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/RadioIdentity.h"
#include "app/engine/NativeCandidate.h"
#include "app/engine/OutputOptions.h"
#include "app/engine/PoolOutput.h"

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

// The publishing engine: turns ingested radio packets into candidates, decoding each
// frame once, and keeps the outputs that publish them. An output (one pool) has its
// own selection, home team, options and writing session; there is always at least
// one, and the first is the single-pool program of old: the state's selection,
// values and alert are its. Used only on the service queue; every operation and
// clock call happens there.
//
// The fields are public because the service sets some of them directly (`mode`
// after a reset, the clocks for a replay); everything else is meant to change only
// through the operations.
class NativeEngine {
public:
    using Clock = std::function<double()>;
    using PendingOutput = PoolOutput::PendingOutput;

    NativeEngine(); // both clocks monotonic
    NativeEngine(Clock now, Clock publicationNow);
    ~NativeEngine();
    NativeEngine(const NativeEngine&) = delete;
    NativeEngine& operator=(const NativeEngine&) = delete;

    std::string mode = "idle";           // "idle", "live" or "replay"
    std::map<std::string, NativeCandidate> candidates; // by identity key, so rows come sorted
    bool inputDisconnected = false; // every reading is stale until the next reset
    std::string error;              // the last problem for the operator (and the first output's); "" for none
    Clock now;                      // readings, staleness, ages (the replay timeline in a replay)
    Clock publicationNow;           // the video-sync delay only, always real seconds
    std::function<std::int64_t()> wallNowUS; // wall clock for the live age check

    // The outputs, in the operator's order; never empty.
    PoolOutput& first() { return *outputs_.front(); }
    const PoolOutput& first() const { return *outputs_.front(); }
    const std::vector<std::unique_ptr<PoolOutput>>& outputs() const { return outputs_; }
    // The output with `id`, else null.
    PoolOutput* output(const std::string& id);
    // A new output at the end, with `options` (validated; throws cts::PoloError). Its id
    // is `wantedID` when that is a well-formed id no output has (an id kept in the
    // settings), else made from its name and unique among the outputs.
    PoolOutput& addOutput(const std::string& name, const OutputOptions& options = {}, const std::string& wantedID = "");
    // Gives the only output the id and name kept in the settings; its selection, home
    // team, options and hooks stay. A malformed id is ignored. Only before writing.
    void restoreFirst(const std::string& id, const std::string& name);
    // Lower-case letters, digits and single inner dashes, at most 64 characters: safe in a URL path.
    static bool validID(const std::string& id);
    // Throws cts::PoloError while it writes, or when it is the only one.
    void removeOutput(const std::string& id);
    // "Pool A", "Pool B", …: the first such name no output has.
    std::string nextOutputName() const;
    // Clears the alert of the engine and of every output.
    void clearErrors();

    // `at` is the ingest time on the engine clock (default now()); `wallUS` replaces the
    // wall clock of the live age check; `arrival` is when the frame reached the host, on
    // the publicationNow clock (default publicationNow()): a change it brings to a
    // selected clock is due from there. Frames that are not decodable scoreboard
    // frames are dropped silently.
    void ingest(const cts::CapturedPacket& packet, std::optional<double> at = std::nullopt,
                std::optional<int> rssi = std::nullopt, std::optional<std::int64_t> wallUS = std::nullopt,
                std::optional<double> arrival = std::nullopt);
    // Lists a source of a loaded capture before any of its packets has been played.
    void discover(const cts::RadioIdentity& identity);
    // A new source: every output stops writing and forgets, the candidates go.
    void reset(const std::string& mode);

    // The engine's part of the emitted state, for the first output, with "outputs":
    // every output's outputState in order; while writing every output also publishes.
    nlohmann::json tick();
    // What tick() publishes, for every output that writes, without building the state.
    void publishDue();
    // The receiver input was lost: every output that writes publishes its values
    // stale at once and stops.
    void stopForInputLoss();
    bool writingAny() const;
    // The earliest moment (publicationNow clock) a held-back output of any writing
    // output falls due; none while nothing is held back.
    std::optional<double> nextDue() const;

    // The state of one output, with the keys the top level has for the first:
    // values, freshness, phase, home_team, team_roles, selected, selection_required,
    // writing, error; plus its id and name. While it writes, it also publishes.
    nlohmann::json outputState(PoolOutput& output, double at);

    // The rows of the candidates list, as the state shows them.
    nlohmann::json candidateRows(double at) const;

    // "1" → "1st", "12" → "12th", "22" → "22nd"; anything else comes back unchanged.
    static std::string ordinal(const std::string& value);

private:
    nlohmann::json candidateRow(const NativeCandidate& candidate, double at) const;

    std::vector<std::unique_ptr<PoolOutput>> outputs_;
};

} // namespace tg
