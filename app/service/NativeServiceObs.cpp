#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/service/JsonFields.h"

namespace tg {

void NativeService::startObs() {
    obsSettings_ = ObsSettings::read(settings_);
    if (!obs_ && obsFactory_) obs_ = obsFactory_(*queue_);
    applyObs();
}

void NativeService::applyObs() {
    if (obs_) obs_->configure(obsSettings_);
    // The engine calls this on the queue, from its own operations: the service outlives it.
    if (obs_ && obsSettings_.enabled)
        engine_.first().textsPublished = [this](const std::map<std::string, std::string>& changed) { obs_->publish(changed); };
    else
        engine_.first().textsPublished = nullptr;
}

bool NativeService::obsCommand(const std::string& action, const nlohmann::json& command) {
    if (action == "obs_configure") {
        // Only what the command names changes, down to single input names.
        nlohmann::json merged = obsSettings_.json();
        for (const char* key : {"obs_enabled", "obs_url"})
            if (const auto* value = JsonFields::value(command, key)) merged[key] = *value;
        if (const auto* inputs = JsonFields::value(command, "obs_inputs"); inputs && inputs->is_object())
            merged["obs_inputs"].update(*inputs);
        const ObsSettings chosen = ObsSettings::read(merged);
        const bool joining = chosen.enabled && !obsSettings_.enabled && engine_.first().writing;
        obsSettings_ = chosen;
        applyObs();
        // Switched on during a game: OBS gets what the other outputs show now.
        if (joining && obs_) obs_->publish(engine_.first().onAir());
        settings_.update(obsSettings_.json());
        save();
        message_ = "OBS settings saved.";
    } else if (action == "obs_password") {
        // Held only by the push; never in the settings document or a state.
        const auto password = JsonFields::text(command, "password");
        if (!password) throw cts::PoloError("Type the OBS password.");
        if (obs_) obs_->setPassword(*password);
    } else if (action == "obs_create_inputs") {
        if (!obs_ || !obs_->connected()) throw cts::PoloError("Connect to OBS before creating its text sources.");
        obs_->createInputs();
    } else {
        return false;
    }
    return true;
}

} // namespace tg
