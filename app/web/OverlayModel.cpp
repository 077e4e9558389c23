/*
 * Mirrors the service's overlay state for the window and turns edits into commands. `receive`
 * merges a state into the members and emits `changed` at most once. The setters alter a copy of
 * the settings and hand it to `configure`, which adopts it before any answer arrives; a later
 * state with "settings" replaces it.
 */
#include "app/web/OverlayModel.h"

namespace tg {

OverlayModel::OverlayModel(Send send, QObject* parent) : QObject(parent), send_(std::move(send)) {}

void OverlayModel::receive(const nlohmann::json& state) {
    if (!state.is_object()) return;
    bool different = false;
    const auto take = [&](const char* key, QString& member) {
        const auto found = state.find(key);
        // A missing key or one of another type leaves the old value, so partial states are fine.
        if (found == state.end() || !found->is_string()) return;
        const QString text = QString::fromStdString(found->get<std::string>());
        different = different || text != member;
        member = text;
    };
    take("overlay_status", status_);
    take("overlay_url", url_);
    if (const auto found = state.find("settings"); found != state.end() && found->is_object()) {
        const OverlaySettings saved = OverlaySettings::read(*found);
        different = different || !(saved == settings_);
        settings_ = saved;
    }
    // A renewed token arrives with the state that answers the renewal.
    if (const auto found = state.find("overlay_token"); found != state.end() && found->is_string() &&
                                                        found->get<std::string>() != settings_.token) {
        // Has to follow the settings block, which replaces the whole struct, token included.
        settings_.token = found->get<std::string>();
        different = true;
    }
    if (different) emit changed();
}

void OverlayModel::setEnabled(bool enabled) {
    OverlaySettings chosen = settings_;
    chosen.enabled = enabled;
    configure(std::move(chosen), {{"overlay_enabled", enabled}});
}

void OverlayModel::setPort(int port) {
    // An invalid port is dropped without a command or a signal.
    if (!OverlaySettings::validPort(port)) return;
    OverlaySettings chosen = settings_;
    chosen.port = port;
    configure(std::move(chosen), {{"overlay_port", port}});
}

void OverlayModel::setAllowLan(bool allow) {
    OverlaySettings chosen = settings_;
    chosen.allowLan = allow;
    configure(std::move(chosen), {{"overlay_allow_lan", allow}});
}

void OverlayModel::setTeamName(const std::string& side, const QString& name) {
    if (!OverlaySettings::defaultTeamNames().contains(side)) return;
    const std::string trimmed = name.trimmed().toStdString();
    OverlaySettings chosen = settings_;
    chosen.teamNames[side] = trimmed;
    // An empty name and no name both show the default.
    const auto before = settings_.teamNames.find(side);
    // Without this, clearing a name that was never set would add an empty entry, differ from the
    // saved settings and send a needless command.
    if (trimmed.empty() && (before == settings_.teamNames.end() || before->second.empty())) return;
    configure(std::move(chosen), {{"team_names", {{side, trimmed}}}});
}

// Nothing changes locally; the new token comes in through `receive`.
void OverlayModel::renewToken() { send_({{"action", "overlay_renew_token"}}); }

void OverlayModel::configure(OverlaySettings chosen, nlohmann::json command) {
    // Choosing what is already set sends nothing.
    if (chosen == settings_) return;
    settings_ = std::move(chosen);
    command["action"] = "overlay_configure";
    send_(std::move(command));
    emit changed();
}

} // namespace tg
