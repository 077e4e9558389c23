#pragma once

#include "app/publication/OverlayOutput.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAbstractHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class QWebSocket;

namespace tg {

// The browser overlay and data feed over Qt HttpServer and Qt WebSockets:
//   /           a short page with the addresses and how to add them to OBS and vMix
//   /overlay    the scorebug page (built into the binary)
//   /api/state  the newest document as JSON
//   /api/events the game events of the writing session so far, as a JSON array
//   /api/live   a WebSocket that sends the document on connect and at every publication,
//               and each game event as it happens
// and the same for each output listed by `setOutputs`: /overlay/<id>, /api/<id>/state,
// /api/<id>/events and /api/<id>/live, with /api/outputs listing them; the routes without an id serve
// the first output. An id is only ever compared with the listed ones.
// Only GET is answered, and nothing changes anything in Tallyglass. It listens on
// 127.0.0.1, or on every interface when other computers are allowed, and then every
// request must carry the access token (?token=…), compared in constant time.
//
// Lives on the thread that creates it (the service queue's in the app). A live
// client whose unsent data passes `maxQueuedBytes` is dropped: publication never
// waits for a client.
class OverlayServer final : public OverlayOutput {
public:
    static constexpr std::int64_t maxQueuedBytes = 64 * 1024;

    OverlayServer();
    ~OverlayServer() override;
    OverlayServer(const OverlayServer&) = delete;
    OverlayServer& operator=(const OverlayServer&) = delete;

    std::string configure(const OverlaySettings& settings) override;
    void setOutputs(const std::vector<Route>& outputs) override;
    void publish(const nlohmann::json& document) override;
    void publish(const std::string& id, const nlohmann::json& document) override;
    void setEvents(const std::string& id, const std::vector<nlohmann::json>& events) override;
    void publishEvent(const std::string& id, const nlohmann::json& event) override;
    std::string status() const override;
    std::string overlayUrl() const override;
    std::string overlayUrl(const std::string& id) const override;
    std::string newToken() override;

    // The port listened on, 0 when not listening.
    std::uint16_t port() const { return listening_ ? port_ : 0; }
    std::size_t clients() const { return clients_.size(); }

    // Equal texts, in a time that depends only on the length of `given`.
    static bool sameToken(std::string_view given, std::string_view expected);

private:
    class Http;
    friend class Http;

    void start();
    void stop();
    void answer(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void accept(std::unique_ptr<QWebSocket> client);
    void drop(QWebSocket* client);
    bool admitted(const QString& token) const;

    // One output's routes and newest document; the first is the first output.
    struct Feed {
        Route route;
        QByteArray document; // the newest document's JSON text
        nlohmann::json events = nlohmann::json::array(); // the writing session's game events
    };
    // Whose documents a live client gets: the first output's, whoever that is, or one id's.
    struct Client {
        std::unique_ptr<QWebSocket> socket;
        bool first = false;
        std::string id;
    };
    // What a path names. `feed` is the output's index in `feeds_`; none for a path
    // that is no output's.
    enum class Page { None, Help, Overlay, State, Events, Live, Outputs };
    struct Target {
        Page page = Page::None;
        const Feed* feed = nullptr;
        bool first = false; // one of the routes without an id
    };
    Target target(const QString& path) const;
    const Feed* feed(const std::string& id) const;
    bool receives(const Client& client, const Feed& feed) const;
    void send(Feed& feed, const nlohmann::json& document);
    // Sends `text` to every live client of `feed`; one that cannot keep up is dropped.
    void broadcast(const Feed& feed, const QString& text);
    QByteArray outputsDocument() const;
    QByteArray helpPage() const;

    OverlaySettings settings_;
    std::unique_ptr<Http> http_;
    bool listening_ = false;
    std::uint16_t port_ = 0;
    std::string problem_;
    QString host_; // as other computers (or this one) reach it
    std::vector<Client> clients_;
    // Never empty: until `setOutputs`, the first output alone, with no id.
    std::vector<Feed> feeds_{Feed{}};
};

} // namespace tg
