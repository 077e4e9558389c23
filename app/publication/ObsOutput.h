#pragma once

#include "app/publication/ObsSettings.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace tg {

// The OBS push as the service sees it: a further output of the published field
// texts. It lives on the service queue and never blocks it; whatever goes wrong
// with OBS shows in `status` and never stops the other outputs.
class ObsOutput {
public:
    virtual ~ObsOutput() = default;

    // Connects, reconnects or disconnects as the settings ask.
    virtual void configure(const ObsSettings& settings) = 0;
    // A changed password reconnects at once.
    virtual void setPassword(const std::string& password) = 0;
    // The fields whose published text changed (field key → text); sent to OBS as soon
    // as it is connected, all in one batch.
    virtual void publish(const std::map<std::string, std::string>& changed) = 0;
    // Creates the text inputs that OBS lacks in its current program scene.
    virtual void createInputs() = 0;
    // Cues for a goal. OBS saves its replay buffer; OBS adds a chapter mark named `name`
    // to its recording (OBS 30.2 and later, Hybrid MP4). A cue while OBS is not connected
    // is dropped: a late replay would miss the goal. A refusal, or an OBS without chapter
    // marks, shows once in `status`; nothing else changes.
    virtual void saveReplayBuffer() = 0;
    virtual void createRecordChapter(const std::string& name) = 0;

    // Called on the queue with each refusal of a cue when `status` first shows it, so
    // that the owner can raise it where the operator looks; set by the owner.
    std::function<void(const std::string& problem)> cueRefused;

    // One line for the operator: "Connected to OBS 29.0.2", "Connecting…", "Wrong OBS password", …
    virtual std::string status() const = 0;
    virtual bool connected() const = 0;

    // The cues that `settings` switches on for a game event: a goal saves the replay
    // buffer and marks a chapter named like the event ("Goal Dark 4–3 Q2 3:12").
    void cueGameEvent(const nlohmann::json& event, const ObsSettings& settings) {
        if (!settings.enabled || !event.is_object() || event.value("event", "") != "goal") return;
        if (settings.replayOnGoal) saveReplayBuffer();
        if (settings.chapterOnGoal) createRecordChapter(event.value("text", "Goal"));
    }
};

} // namespace tg
