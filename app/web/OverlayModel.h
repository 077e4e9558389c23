#pragma once

#include "app/publication/OverlaySettings.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace tg {

// The window's side of the browser overlay: the settings shown, the server's status
// line, the overlay's address and the access token. Main thread.
class OverlayModel : public QObject {
    Q_OBJECT

public:
    using Send = std::function<void(nlohmann::json command)>;

    explicit OverlayModel(Send send, QObject* parent = nullptr);

    // Takes "overlay_status", "overlay_url" and "overlay_token", and the saved overlay
    // settings from the state that carries "settings".
    void receive(const nlohmann::json& state);

    const OverlaySettings& settings() const { return settings_; }
    const QString& status() const { return status_; }
    // The overlay page's address, token included; "" while the server does not listen.
    const QString& url() const { return url_; }
    bool serving() const { return !url_.isEmpty(); }

    // Each sends the one changed setting to the service, which saves it.
    void setEnabled(bool enabled);
    void setPort(int port);
    void setAllowLan(bool allow);
    void setTeamName(const std::string& side, const QString& name);
    void renewToken();

signals:
    void changed();

private:
    void configure(OverlaySettings chosen, nlohmann::json command);

    Send send_;
    OverlaySettings settings_;
    QString status_ = QStringLiteral("Off");
    QString url_;
};

} // namespace tg
