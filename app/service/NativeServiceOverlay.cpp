#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/service/JsonFields.h"
#include "app/publication/OverlayDocument.h"

namespace tg {

namespace {

// What of a publication the page shows.
nlohmann::json pageFields(const nlohmann::json& output) {
    return {{"values", output.at("values")}, {"freshness", output.at("freshness")}, {"home_team", output.at("home_team")}};
}

} // namespace

void NativeService::startOverlay() {
    overlaySettings_ = OverlaySettings::read(settings_);
    if (!overlay_ && overlayFactory_) overlay_ = overlayFactory_(*queue_);
    std::string problem;
    try {
        problem = applyOverlay();
    } catch (const std::exception& e) {
        problem = e.what(); // a new token that could not be saved
    }
    if (!problem.empty()) engine_.error = engine_.error.empty() ? problem : engine_.error + " " + problem;
}

std::string NativeService::applyOverlay() {
    const bool serving = overlay_ && overlaySettings_.enabled;
    // The engine calls this on the queue, from its own operations: the service outlives it.
    if (serving) engine_.first().statePublished = [this](const nlohmann::json& output) { overlayPublished(output); };
    else engine_.first().statePublished = nullptr;
    if (!overlay_) return {};
    if (overlaySettings_.allowLan && overlaySettings_.token.empty()) {
        // Other computers get in only with the token, so there must be one.
        overlaySettings_.token = overlay_->newToken();
        settings_.update(overlaySettings_.json());
        save();
    }
    const std::string problem = overlay_->configure(overlaySettings_);
    // The alert of a port that was in use goes once the server listens.
    if (problem.empty() && !overlayProblem_.empty() && engine_.error == overlayProblem_) engine_.error.clear();
    overlayProblem_ = problem;
    refreshOverlay(true);
    return problem;
}

void NativeService::overlayPublished(const nlohmann::json& output) {
    nlohmann::json published = pageFields(output);
    // Only a change is news.
    if (published == overlayOutput_) return;
    overlayOutput_ = std::move(published);
    overlayPublishedUS_ = clocks_.wallUS();
    refreshOverlay(true);
}

void NativeService::refreshOverlay(bool force) {
    if (!overlay_ || !overlaySettings_.enabled) return;
    if (!force && overlayWriting_ == engine_.first().writing) return;
    overlayWriting_ = engine_.first().writing;
    overlay_->publish(OverlayDocument::make(overlayOutput_, engine_.first().writing, overlaySettings_, overlayPublishedUS_));
}

bool NativeService::overlayCommand(const std::string& action, const nlohmann::json& command) {
    if (action == "overlay_configure") {
        // Only what the command names changes, down to one team name.
        OverlaySettings chosen = overlaySettings_;
        if (auto enabled = JsonFields::boolean(command, "overlay_enabled")) chosen.enabled = *enabled;
        if (auto port = JsonFields::number(command, "overlay_port")) {
            if (!OverlaySettings::validPort(*port)) throw cts::PoloError("Choose a port from 1 to 65535.");
            chosen.port = static_cast<int>(*port);
        }
        if (auto allow = JsonFields::boolean(command, "overlay_allow_lan")) chosen.allowLan = *allow;
        if (auto names = JsonFields::stringMap(command, "team_names"))
            for (const auto& [side, ignored] : OverlaySettings::defaultTeamNames())
                if (auto name = names->find(side); name != names->end()) chosen.teamNames[side] = name->second;
        if (chosen.enabled && !overlaySettings_.enabled && engine_.first().writing) {
            // Switched on during a game: the page shows what the other outputs show now.
            const auto& published = engine_.first().lastPublished();
            overlayOutput_ = published ? pageFields(*published) : nlohmann::json();
            overlayPublishedUS_ = clocks_.wallUS();
        }
        overlaySettings_ = chosen;
        settings_.update(overlaySettings_.json());
        save();
        message_ = "Overlay settings saved.";
        if (const std::string problem = applyOverlay(); !problem.empty()) throw cts::PoloError(problem);
    } else if (action == "overlay_renew_token") {
        if (!overlay_) throw cts::PoloError("The browser overlay is not available.");
        overlaySettings_.token = overlay_->newToken();
        settings_.update(overlaySettings_.json());
        save();
        message_ = "New access token made. Give OBS and vMix the new overlay address.";
        if (const std::string problem = applyOverlay(); !problem.empty()) throw cts::PoloError(problem);
    } else {
        return false;
    }
    return true;
}

} // namespace tg
