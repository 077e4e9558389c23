#include "app/service/NativeService.h"

namespace tg {

namespace {

// What the window lists of a session: its latest events.
constexpr std::size_t shownEvents = 20;

} // namespace

void NativeService::hookEvents(PoolOutput& output) {
    // The engine calls this on the queue, from a publication: the service outlives it.
    output.eventPublished = [this, id = output.id](const nlohmann::json& event) { gameEvent(id, event); };
}

void NativeService::gameEvent(const std::string& id, const nlohmann::json& event) {
    PoolOutput* output = engine_.output(id);
    if (!output) return;
    // Nothing here may stop writing: the log has its line already.
    try {
        OutputLink& own = link(*output);
        const ObsSettings& obs = own.obsSettings;
        const bool cued = obs.enabled && (obs.replayOnGoal || obs.chapterOnGoal) && event.value("event", "") == "goal";
        if (own.obs && own.obs->connected()) own.obs->cueGameEvent(event, obs);
        else if (cued) output->alert("OBS is not connected: no replay or chapter mark for " + event.value("text", "the goal") + ".");
        if (overlay_ && overlaySettings_.enabled) {
            // A new session's first event: the routes drop the last session's list.
            if (event.value("seq", 0) == 1) overlay_->setEvents(id, {});
            overlay_->publishEvent(id, event);
        }
    } catch (const std::exception& e) {
        output->alert(std::string("A game event could not be handed on: ") + e.what());
    }
}

void NativeService::serveEvents(const PoolOutput& output) {
    if (!overlay_ || !overlaySettings_.enabled) return;
    const GameLog* log = output.gameLog();
    overlay_->setEvents(output.id, log ? log->events() : std::vector<nlohmann::json>());
}

void NativeService::eventEntries(const PoolOutput& output, nlohmann::json& entry) const {
    const GameLog* log = output.gameLog();
    nlohmann::json events = nlohmann::json::array();
    if (log) {
        const auto& all = log->events();
        const std::size_t from = all.size() > shownEvents ? all.size() - shownEvents : 0;
        for (std::size_t index = from; index < all.size(); ++index) events.push_back(all[index]);
    }
    entry["events"] = std::move(events);
    entry["period_scores"] = log ? log->periodScores() : std::string();
}

} // namespace tg
