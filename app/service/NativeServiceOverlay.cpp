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
    for (const auto& output : engine_.outputs()) hookOverlay(*output);
    if (!overlay_) return {};
    if (overlaySettings_.allowLan && overlaySettings_.token.empty()) {
        // Other computers get in only with the token, so there must be one.
        overlaySettings_.token = overlay_->newToken();
        settings_.update(overlaySettings_.json());
        save();
    }
    overlayRoutes();
    const std::string problem = overlay_->configure(overlaySettings_);
    // The alert of a port that was in use goes once the server listens.
    if (problem.empty() && !overlayProblem_.empty() && engine_.error == overlayProblem_) engine_.error.clear();
    overlayProblem_ = problem;
    // A server that starts mid-game serves the events so far.
    for (const auto& output : engine_.outputs()) serveEvents(*output);
    refreshOverlay(true);
    return problem;
}

void NativeService::hookOverlay(PoolOutput& output) {
    // The engine calls this on the queue, from its own operations: the service outlives it.
    if (overlay_ && overlaySettings_.enabled)
        output.statePublished = [this, id = output.id](const nlohmann::json& published) { overlayPublished(id, published); };
    else
        output.statePublished = nullptr;
}

void NativeService::overlayRoutes() {
    if (!overlay_) return;
    std::vector<OverlayOutput::Route> routes;
    for (const auto& output : engine_.outputs()) routes.push_back({output->id, output->name});
    if (routes == overlayRoutes_) return;
    overlay_->setOutputs(routes);
    overlayRoutes_ = std::move(routes);
}

OverlaySettings NativeService::overlayFor(const PoolOutput& output) const {
    OverlaySettings settings = overlaySettings_;
    const auto found = links_.find(output.id);
    settings.teamNames = found != links_.end() ? found->second.teamNames : std::map<std::string, std::string>();
    return settings;
}

void NativeService::overlayPublished(const std::string& id, const nlohmann::json& published) {
    PoolOutput* output = engine_.output(id);
    if (!output) return;
    OutputLink& own = link(*output);
    nlohmann::json page = pageFields(published);
    // Only a change is news.
    if (page == own.overlayOutput) return;
    own.overlayOutput = std::move(page);
    own.overlayPublishedUS = clocks_.wallUS();
    refreshOverlay(*output, true);
}

void NativeService::refreshOverlay(bool force) {
    for (const auto& output : engine_.outputs()) refreshOverlay(*output, force);
}

void NativeService::refreshOverlay(PoolOutput& output, bool force) {
    if (!overlay_ || !overlaySettings_.enabled) return;
    OutputLink& own = link(output);
    if (!force && own.overlayWriting == output.writing) return;
    // A session that starts: its routes list its events, no longer the last session's.
    if (output.writing && !own.overlayWriting) serveEvents(output);
    own.overlayWriting = output.writing;
    const nlohmann::json document =
        OverlayDocument::make(own.overlayOutput, output.writing, overlayFor(output), own.overlayPublishedUS);
    // The server serves the first output's document on the routes without an id as
    // well; handing it over twice would reach every live client twice.
    overlay_->publish(output.id, document);
}

bool NativeService::overlayCommand(const std::string& action, const nlohmann::json& command, PoolOutput& output) {
    if (action == "overlay_configure") {
        // Only what the command names changes, down to one team name. The server is one
        // for all outputs; the team names are the output's.
        OverlaySettings chosen = overlaySettings_;
        if (auto enabled = JsonFields::boolean(command, "overlay_enabled")) chosen.enabled = *enabled;
        if (auto port = JsonFields::number(command, "overlay_port")) {
            if (!OverlaySettings::validPort(*port)) throw cts::PoloError("Choose a port from 1 to 65535.");
            chosen.port = static_cast<int>(*port);
        }
        if (auto allow = JsonFields::boolean(command, "overlay_allow_lan")) chosen.allowLan = *allow;
        if (auto names = JsonFields::stringMap(command, "team_names")) {
            auto& teamNames = link(output).teamNames;
            for (const auto& [side, ignored] : OverlaySettings::defaultTeamNames())
                if (auto name = names->find(side); name != names->end()) teamNames[side] = name->second;
        }
        if (chosen.enabled && !overlaySettings_.enabled) {
            // Switched on during a game: the page shows what the other outputs show now.
            for (const auto& each : engine_.outputs()) {
                if (!each->writing) continue;
                OutputLink& own = link(*each);
                const auto& published = each->lastPublished();
                own.overlayOutput = published ? pageFields(*published) : nlohmann::json();
                own.overlayPublishedUS = clocks_.wallUS();
            }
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
