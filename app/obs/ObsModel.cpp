/*
 * Holds the OBS settings and status the window shows and turns the operator's changes into
 * commands. The setters change a copy of the settings and hand it to configure, which sends the
 * whole set; states arriving in receive overwrite the local copy. The password goes its own way,
 * from the keychain or the operator straight to send_.
 */
#include "app/obs/ObsModel.h"

#include <QPointer>

namespace tg {

ObsModel::ObsModel(Send send, std::shared_ptr<ObsPasswordStore> passwords, QObject* parent)
    : QObject(parent), send_(std::move(send)), passwords_(std::move(passwords)), keychain_(passwords_ != nullptr) {
    if (!passwords_) return;
    // The answer may come after the model is destroyed; the QPointer is null by then and the
    // callback does nothing.
    passwords_->load([self = QPointer<ObsModel>(this)](std::optional<std::string> password, bool keychain) {
        if (!self) return;
        self->keychain_ = keychain;
        // A password typed while the load was pending wins: the older stored one must not replace
        // it in the service.
        if (password && !password->empty() && !self->typed_) {
            self->send_({{"action", "obs_password"}, {"password", *password}});
            self->passwordKnown_ = true;
        }
        emit self->changed();
    });
}

QString ObsModel::passwordNote() const {
    if (!keychain_)
        return QStringLiteral("No keychain is available on this computer: the OBS password is kept only until "
                              "Tallyglass quits.");
    return passwordKnown_ ? QStringLiteral("The OBS password is kept in the keychain.") : QString();
}

void ObsModel::receive(const nlohmann::json& state) {
    if (!state.is_object()) return;
    bool different = false;
    // A key that is absent or has the wrong type leaves its shown value alone, so a state may
    // carry any part of these.
    if (const auto found = state.find("obs_status"); found != state.end() && found->is_string()) {
        const QString status = QString::fromStdString(found->get<std::string>());
        different = different || status != status_;
        status_ = status;
    }
    if (const auto found = state.find("obs_connected"); found != state.end() && found->is_boolean()) {
        different = different || found->get<bool>() != connected_;
        connected_ = found->get<bool>();
    }
    if (const auto found = state.find("settings"); found != state.end() && found->is_object()) {
        const ObsSettings saved = ObsSettings::read(*found);
        different = different || !(saved == settings_);
        settings_ = saved;
    }
    // One signal covers the whole state, and a state that repeats what is shown raises none.
    if (different) emit changed();
}

void ObsModel::setEnabled(bool enabled) {
    ObsSettings changed = settings_;
    changed.enabled = enabled;
    configure(std::move(changed));
}

void ObsModel::setUrl(const QString& url) {
    ObsSettings changed = settings_;
    changed.url = url.trimmed().toStdString();
    configure(std::move(changed));
}

void ObsModel::setInput(const std::string& field, const QString& name) {
    const std::string trimmed = name.trimmed().toStdString();
    // Refusing unknown fields also keeps the assignment below from adding a key to the map.
    if (trimmed.empty() || !settings_.inputs.contains(field)) return; // an input needs a name
    ObsSettings changed = settings_;
    changed.inputs[field] = trimmed;
    configure(std::move(changed));
}

void ObsModel::setReplayOnGoal(bool on) {
    ObsSettings changed = settings_;
    changed.replayOnGoal = on;
    configure(std::move(changed));
}

void ObsModel::setChapterOnGoal(bool on) {
    ObsSettings changed = settings_;
    changed.chapterOnGoal = on;
    configure(std::move(changed));
}

void ObsModel::configure(ObsSettings settings) {
    // A control that writes back the value it was just given ends here, without a command or
    // another signal.
    if (settings == settings_) return;
    // Stored before the service replies, so a second change made right away builds on this one.
    settings_ = std::move(settings);
    nlohmann::json command = settings_.json();
    command["action"] = "obs_configure";
    send_(std::move(command));
    emit changed();
}

void ObsModel::setPassword(const QString& password) {
    typed_ = true;
    const std::string secret = password.toStdString();
    send_({{"action", "obs_password"}, {"password", secret}});
    // An empty password clears the one in use and, through save, removes the stored entry.
    passwordKnown_ = !secret.empty();
    if (passwords_ && keychain_) {
        passwords_->save(secret, [self = QPointer<ObsModel>(this)](bool kept) {
            if (!self || kept) return;
            // From here on passwordNote says that the password lasts only for the session, and
            // later passwords are sent without being saved.
            self->keychain_ = false;
            emit self->changed();
        });
    }
    emit changed();
}

void ObsModel::createInputs() { send_({{"action", "obs_create_inputs"}}); }

} // namespace tg
