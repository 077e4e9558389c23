#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/service/JsonFields.h"

namespace tg {

void NativeService::startObs() {
    for (const auto& output : engine_.outputs()) startObs(*output);
}

void NativeService::startObs(PoolOutput& output) {
    OutputLink& own = link(output);
    if (!own.obs && obsFactory_) {
        own.obs = obsFactory_(*queue_);
        // A refused cue is the output's alert; writing goes on.
        own.obs->cueRefused = [this, id = output.id](const std::string& problem) {
            // OBS's own comment may end the sentence already.
            const bool ended = !problem.empty() && std::string(".!?").find(problem.back()) != std::string::npos;
            if (PoolOutput* refused = engine_.output(id)) refused->alert(ended ? problem : problem + ".");
        };
    }
    hookEvents(output);
    applyObs(output);
}

void NativeService::applyObs(PoolOutput& output) {
    OutputLink& own = link(output);
    if (own.obs) own.obs->configure(own.obsSettings);
    // The engine calls this on the queue, from its own operations: the service outlives
    // it. The push is looked up by id, so a removed output's push is gone.
    if (own.obs && own.obsSettings.enabled)
        output.textsPublished = [this, id = output.id](const std::map<std::string, std::string>& changed) {
            if (const auto found = links_.find(id); found != links_.end() && found->second.obs)
                found->second.obs->publish(changed);
        };
    else
        output.textsPublished = nullptr;
}

bool NativeService::obsCommand(const std::string& action, const nlohmann::json& command, PoolOutput& output) {
    OutputLink& own = link(output);
    if (action == "obs_configure") {
        // Only what the command names changes, down to single input names.
        nlohmann::json merged = own.obsSettings.json();
        for (const char* key : {"obs_enabled", "obs_url", "obs_replay_on_goal", "obs_chapter_on_goal"})
            if (const auto* value = JsonFields::value(command, key)) merged[key] = *value;
        if (const auto* inputs = JsonFields::value(command, "obs_inputs"); inputs && inputs->is_object())
            merged["obs_inputs"].update(*inputs);
        const ObsSettings chosen = ObsSettings::read(merged);
        const bool joining = chosen.enabled && !own.obsSettings.enabled && output.writing;
        own.obsSettings = chosen;
        applyObs(output);
        // Switched on during a game: OBS gets what the other outputs show now.
        if (joining && own.obs) own.obs->publish(output.onAir());
        save();
        message_ = output.named("OBS settings saved.");
    } else if (action == "obs_password") {
        // Held only by the push; never in the settings document or a state.
        const auto password = JsonFields::text(command, "password");
        if (!password) throw cts::PoloError("Type the OBS password.");
        if (own.obs) own.obs->setPassword(*password);
    } else if (action == "obs_create_inputs") {
        if (!own.obs || !own.obs->connected()) throw cts::PoloError("Connect to OBS before creating its text sources.");
        own.obs->createInputs();
    } else {
        return false;
    }
    return true;
}

} // namespace tg
