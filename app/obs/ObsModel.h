#pragma once

#include "app/obs/ObsPasswordStore.h"
#include "app/publication/ObsSettings.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tg {

// The window's side of the OBS push: the settings shown, the service's status line,
// and the password, which goes from the keychain (or the operator) to the service
// and is never kept here, shown or written to the settings file. Main thread.
class ObsModel : public QObject {
    Q_OBJECT

public:
    using Send = std::function<void(nlohmann::json command)>;

    // Loads the stored password at once and hands it to the service. Without
    // `passwords` there is no keychain and a password lasts for the session.
    ObsModel(Send send, std::shared_ptr<ObsPasswordStore> passwords, QObject* parent = nullptr);

    // Takes "obs_status" and "obs_connected", and the saved OBS settings from the
    // state that carries "settings".
    void receive(const nlohmann::json& state);

    const ObsSettings& settings() const { return settings_; }
    const QString& status() const { return status_; }
    bool connected() const { return connected_; }
    bool passwordKnown() const { return passwordKnown_; }
    bool keychain() const { return keychain_; }
    // What the window says about where the password is kept; "" when nothing needs saying.
    QString passwordNote() const;

    // Each sends the settings to the service, which saves them.
    void setEnabled(bool enabled);
    void setUrl(const QString& url);
    void setInput(const std::string& field, const QString& name);
    // The cues a goal sends: save the replay buffer, mark a chapter in the recording.
    void setReplayOnGoal(bool on);
    void setChapterOnGoal(bool on);
    void setPassword(const QString& password);
    void createInputs();

signals:
    void changed();

private:
    void configure(ObsSettings settings);

    Send send_;
    std::shared_ptr<ObsPasswordStore> passwords_;
    ObsSettings settings_;
    QString status_ = QStringLiteral("Off");
    bool connected_ = false;
    bool passwordKnown_ = false;
    bool keychain_;
    bool typed_ = false; // the operator set a password before the stored one arrived
};

} // namespace tg
