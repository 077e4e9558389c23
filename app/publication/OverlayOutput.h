#pragma once

#include "app/publication/OverlaySettings.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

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
    // One output's routes: /overlay/<id>, /api/<id>/state, /api/<id>/events and /api/<id>/live.
    struct Route {
        std::string id;
        std::string name; // as /api/outputs lists it
        bool operator==(const Route&) const = default;
    };
    // The outputs served, the first output first; /overlay, /api/state and /api/live
    // serve the first. An output that is no longer listed loses its routes and its
    // live clients. Until it is called, one output is served, with no id of its own.
    virtual void setOutputs(const std::vector<Route>& outputs) = 0;
    // The first output's newest document: served by /api/state and sent to every
    // /api/live client.
    virtual void publish(const nlohmann::json& document) = 0;
    // The newest document of the output `id`; an id not listed is ignored.
    virtual void publish(const std::string& id, const nlohmann::json& document) = 0;
    // The game events of the output `id`'s writing session so far, oldest first: what
    // /api/<id>/events (/api/events for the first) serves as a JSON array. It replaces
    // the list the server had (a new session, or a server that started late) and is
    // sent to no live client. An id not listed is ignored.
    virtual void setEvents(const std::string& id, const std::vector<nlohmann::json>& events) = 0;
    // One more event of that session: added to its list and sent at once to the
    // output's live clients as GameLog::liveMessage(event).
    virtual void publishEvent(const std::string& id, const nlohmann::json& event) = 0;

    // One line for the operator: "Off", "Serving on this computer at port 8760", …
    virtual std::string status() const = 0;
    // The overlay page's address to copy into OBS or vMix, with the token when one is
    // needed; "" while the server is not listening. Without an id, the first output's
    // /overlay; with one, that output's /overlay/<id>.
    virtual std::string overlayUrl() const = 0;
    virtual std::string overlayUrl(const std::string& id) const = 0;
    // A new access token from the system's cryptographic random source.
    virtual std::string newToken() = 0;
};

} // namespace tg
