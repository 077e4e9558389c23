#pragma once

#include "app/publication/OverlaySettings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tg {

// The browser overlay and data feed as the service sees it: a local web server
// that shows the newest publication. It lives on the service queue and never
// blocks it; a client that cannot keep up is dropped, never waited for.
class OverlayOutput {
public:
    virtual ~OverlayOutput() = default;

    // Starts, restarts or stops the server as the settings ask. Returns "" or, when it
    // cannot listen, the sentence for the operator ("Port 8760 is in use. Choose
    // another port."), which `status` then shows too.
    virtual std::string configure(const OverlaySettings& settings) = 0;
    // The newest document: served by /api/state and sent to every /api/live client.
    virtual void publish(const nlohmann::json& document) = 0;

    // One line for the operator: "Off", "Serving on this computer at port 8760", …
    virtual std::string status() const = 0;
    // The overlay page's address to copy into OBS or vMix, with the token when one is
    // needed; "" while the server is not listening.
    virtual std::string overlayUrl() const = 0;
    // A new access token from the system's cryptographic random source.
    virtual std::string newToken() = 0;
};

} // namespace tg
