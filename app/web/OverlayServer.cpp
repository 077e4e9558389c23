#include "app/web/OverlayServer.h"

#include "app/publication/GameLog.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <array>

namespace tg {

namespace {

using Status = QHttpServerResponder::StatusCode;

QByteArray resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray& overlayPage() {
    static const QByteArray page = resource(QStringLiteral(":/overlay/overlay.html"));
    return page;
}

const QByteArray& helpTemplate() {
    static const QByteArray page = resource(QStringLiteral(":/overlay/help.html"));
    return page;
}

// The page may run its own script and styles and talk back to this server, and
// nothing else: no fonts, images or scripts from anywhere.
const QByteArray pagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'";

// The address other computers reach this one at: its first IPv4 address on a
// network interface that is up; this computer's own when there is none.
QString networkAddress() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) return entry.ip().toString();
    }
    return QStringLiteral("127.0.0.1");
}

QString tokenOf(const QUrlQuery& query) { return query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded); }

QByteArray jsonText(const nlohmann::json& document) {
    return QByteArray::fromStdString(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// An output's paths; its id is one of the listed ones, a slug, but is encoded anyway.
std::string overlayPath(const std::string& id) {
    return "/overlay/" + QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString();
}
std::string apiPath(const std::string& id, const char* leaf) {
    return "/api/" + QUrl::toPercentEncoding(QString::fromStdString(id)).toStdString() + "/" + leaf;
}

// The listed output called `id`, or null; "" is no output's id.
template <typename Feeds>
auto* findFeed(Feeds& feeds, const std::string& id) {
    const auto found = std::find_if(feeds.begin(), feeds.end(), [&id](const auto& f) { return f.route.id == id; });
    return id.empty() || found == feeds.end() ? nullptr : &*found;
}

} // namespace

// Qt's HTTP server with every request answered by the owner.
class OverlayServer::Http final : public QAbstractHttpServer {
public:
    explicit Http(OverlayServer& owner) : owner_(owner) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // Qt asks here before it takes a WebSocket upgrade over; the upgrade gets no
        // answer from us unless it is refused.
        const bool upgrade = request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        if (upgrade && owner_.target(request.url().path()).page == Page::Live &&
            owner_.admitted(tokenOf(request.query())))
            return true;
        QHttpServerResponder responder = makeResponder(request, socket);
        owner_.answer(request, responder);
        // Qt hands an upgrade to its WebSocket server after this, which would answer
        // "101" behind the refusal. A closed device can be neither read nor written: the
        // refusal is sent, then the end of the stream, and nothing else.
        if (upgrade) socket->close();
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    OverlayServer& owner_;
};

OverlayServer::OverlayServer() = default;

OverlayServer::~OverlayServer() { stop(); }

bool OverlayServer::sameToken(std::string_view given, std::string_view expected) {
    if (expected.empty()) return false;
    // Every character of `given` is compared, whatever matched before.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
    return difference == 0;
}

std::string OverlayServer::newToken() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof words);
    return bytes.toHex().toStdString();
}

std::string OverlayServer::configure(const OverlaySettings& settings) {
    const bool restart = !listening_ || settings.port != settings_.port || settings.allowLan != settings_.allowLan;
    const bool tokenChanged = settings.token != settings_.token;
    settings_ = settings;
    if (!settings_.enabled) {
        stop();
        problem_.clear();
        return {};
    }
    if (restart) {
        stop();
        start();
    } else if (tokenChanged && settings_.allowLan) {
        // A renewed token shuts out every page that was opened with the old one.
        while (!clients_.empty()) drop(clients_.back().socket.get());
    }
    return problem_;
}

void OverlayServer::start() {
    problem_.clear();
    http_ = std::make_unique<Http>(*this);
    auto* tcp = new QTcpServer(http_.get());
    const QHostAddress address = settings_.allowLan ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    if (!tcp->listen(address, static_cast<quint16>(settings_.port))) {
        const std::string port = std::to_string(settings_.port);
        problem_ = tcp->serverError() == QAbstractSocket::AddressInUseError
                       ? "Port " + port + " is in use. Choose another port."
                       : "Cannot serve the overlay at port " + port + ": " + tcp->errorString().toStdString();
        http_.reset();
        return;
    }
    http_->bind(tcp);
    QObject::connect(http_.get(), &QAbstractHttpServer::newWebSocketConnection, http_.get(), [this] {
        while (http_ && http_->hasPendingWebSocketConnections()) accept(http_->nextPendingWebSocketConnection());
    });
    port_ = tcp->serverPort();
    host_ = settings_.allowLan ? networkAddress() : QStringLiteral("127.0.0.1");
    listening_ = true;
}

void OverlayServer::stop() {
    while (!clients_.empty()) drop(clients_.back().socket.get());
    http_.reset();
    listening_ = false;
}

bool OverlayServer::admitted(const QString& token) const {
    return !settings_.allowLan || sameToken(token.toStdString(), settings_.token);
}

const OverlayServer::Feed* OverlayServer::feed(const std::string& id) const { return findFeed(feeds_, id); }

OverlayServer::Target OverlayServer::target(const QString& path) const {
    if (path == QStringLiteral("/")) return {Page::Help, nullptr, false};
    if (path == QStringLiteral("/overlay")) return {Page::Overlay, &feeds_.front(), true};
    if (path == QStringLiteral("/api/state")) return {Page::State, &feeds_.front(), true};
    if (path == QStringLiteral("/api/events")) return {Page::Events, &feeds_.front(), true};
    if (path == QStringLiteral("/api/live")) return {Page::Live, &feeds_.front(), true};
    if (path == QStringLiteral("/api/outputs")) return {Page::Outputs, nullptr, false};
    // /overlay/<id>, /api/<id>/state, /api/<id>/live: the id must be a listed one,
    // character for character.
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() == 3 && parts[1] == QStringLiteral("overlay"))
        if (const Feed* f = feed(parts[2].toStdString())) return {Page::Overlay, f, false};
    if (parts.size() == 4 && parts[1] == QStringLiteral("api"))
        if (const Feed* f = feed(parts[2].toStdString())) {
            if (parts[3] == QStringLiteral("state")) return {Page::State, f, false};
            if (parts[3] == QStringLiteral("events")) return {Page::Events, f, false};
            if (parts[3] == QStringLiteral("live")) return {Page::Live, f, false};
        }
    return {};
}

void OverlayServer::answer(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    if (!admitted(tokenOf(request.query()))) {
        responder.write(QByteArray(), {{"Cache-Control", "no-store"}}, Status::Forbidden);
        return;
    }
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // Only the live routes are WebSockets; an admitted one never gets here.
        responder.write(QByteArray(), {{"Cache-Control", "no-store"}}, Status::NotFound);
        return;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(QByteArray(), {{"Allow", "GET"}, {"Cache-Control", "no-store"}}, Status::MethodNotAllowed);
        return;
    }
    const Target to = target(request.url().path());
    switch (to.page) {
    case Page::Help:
    case Page::Overlay:
        responder.write(to.page == Page::Help ? helpPage() : overlayPage(),
                        {{"Content-Type", "text/html; charset=utf-8"},
                         {"Cache-Control", "no-store"},
                         {"Content-Security-Policy", pagePolicy},
                         {"Referrer-Policy", "no-referrer"}},
                        Status::Ok);
        break;
    case Page::State:
    case Page::Events:
    case Page::Outputs:
        // Graphics pages served from elsewhere may read them; the live feeds are open to them anyway.
        responder.write(to.page == Page::State    ? to.feed->document
                        : to.page == Page::Events ? jsonText(to.feed->events)
                                                  : outputsDocument(),
                        {{"Content-Type", "application/json"},
                         {"Cache-Control", "no-store"},
                         {"Access-Control-Allow-Origin", "*"}},
                        Status::Ok);
        break;
    case Page::Live:
        responder.write(QByteArray("Connect with a WebSocket.\n"),
                        {{"Content-Type", "text/plain"}, {"Upgrade", "websocket"}}, Status::UpgradeRequired);
        break;
    case Page::None:
        responder.write(QByteArray("Not found.\n"), {{"Content-Type", "text/plain"}}, Status::NotFound);
        break;
    }
}

QByteArray OverlayServer::outputsDocument() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Feed& f : feeds_) {
        if (f.route.id.empty()) continue; // the first output before it was named: /overlay serves it
        list.push_back({{"id", f.route.id},
                        {"name", f.route.name},
                        {"overlay", overlayPath(f.route.id)},
                        {"state", apiPath(f.route.id, "state")},
                        {"events", apiPath(f.route.id, "events")},
                        {"live", apiPath(f.route.id, "live")}});
    }
    return jsonText(list);
}

// With several outputs, the page lists each one's addresses where the template marks
// the place; the page's script adds the scheme, host and token.
QByteArray OverlayServer::helpPage() const {
    QByteArray section;
    if (feeds_.size() > 1) {
        const auto html = [](const std::string& text) { return QString::fromStdString(text).toHtmlEscaped().toUtf8(); };
        section += "<h2>Each output</h2>\n<p>The addresses above show the first output, <b>" +
                   html(feeds_.front().route.name) + "</b>. Every output has its own:</p>\n<ul>\n";
        for (const Feed& f : feeds_)
            section += "  <li><b>" + html(f.route.name) + "</b><ul>\n    <li>Overlay: <code data-url=\"" +
                       html(overlayPath(f.route.id)) + "\"></code></li>\n    <li>JSON: <code data-url=\"" +
                       html(apiPath(f.route.id, "state")) + "\"></code></li>\n    <li>Game events: <code data-url=\"" +
                       html(apiPath(f.route.id, "events")) + "\"></code></li>\n    <li>WebSocket: <code data-url=\"" +
                       html(apiPath(f.route.id, "live")) + "\" data-scheme=\"ws\"></code></li>\n  </ul></li>\n";
        section += "</ul>\n<p>The list as JSON: <code data-url=\"/api/outputs\"></code></p>\n";
    }
    QByteArray page = helpTemplate();
    return page.replace("<!-- outputs -->", section);
}

void OverlayServer::accept(std::unique_ptr<QWebSocket> client) {
    const QUrl url = client->requestUrl();
    const Target to = target(url.path());
    if (to.page != Page::Live || !admitted(tokenOf(QUrlQuery(url)))) {
        // Qt has answered the upgrade already; close at once, before any data.
        QWebSocket* refused = client.release();
        QObject::connect(refused, &QWebSocket::disconnected, refused, &QObject::deleteLater);
        QTimer::singleShot(5000, refused, &QObject::deleteLater);
        refused->close(QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    QWebSocket* raw = client.get();
    clients_.push_back(Client{std::move(client), to.first, to.feed->route.id});
    QObject::connect(raw, &QWebSocket::disconnected, raw, [this, raw] { drop(raw); });
    if (!to.feed->document.isEmpty()) raw->sendTextMessage(QString::fromUtf8(to.feed->document));
}

void OverlayServer::drop(QWebSocket* client) {
    const auto found =
        std::find_if(clients_.begin(), clients_.end(), [client](const Client& c) { return c.socket.get() == client; });
    if (found == clients_.end()) return;
    QWebSocket* raw = found->socket.release();
    clients_.erase(found);
    raw->disconnect();
    raw->abort();
    raw->deleteLater();
}

bool OverlayServer::receives(const Client& client, const Feed& f) const {
    return client.first ? &f == &feeds_.front() : client.id == f.route.id;
}

void OverlayServer::send(Feed& f, const nlohmann::json& document) {
    QByteArray next = jsonText(document);
    // A refresh repeats what is served: every client has it already.
    if (next == f.document) return;
    f.document = std::move(next);
    broadcast(f, QString::fromUtf8(f.document));
}

void OverlayServer::broadcast(const Feed& f, const QString& text) {
    std::vector<QWebSocket*> stalled;
    for (const Client& client : clients_) {
        if (!receives(client, f)) continue;
        if (client.socket->bytesToWrite() > maxQueuedBytes) {
            stalled.push_back(client.socket.get());
        } else {
            client.socket->sendTextMessage(text);
            client.socket->flush(); // to the network now, not when the queue's thread next looks
        }
    }
    for (QWebSocket* client : stalled) drop(client);
}

void OverlayServer::publish(const nlohmann::json& document) { send(feeds_.front(), document); }

void OverlayServer::publish(const std::string& id, const nlohmann::json& document) {
    if (Feed* f = findFeed(feeds_, id)) send(*f, document);
}

void OverlayServer::setEvents(const std::string& id, const std::vector<nlohmann::json>& events) {
    if (Feed* f = findFeed(feeds_, id)) f->events = events;
}

void OverlayServer::publishEvent(const std::string& id, const nlohmann::json& event) {
    Feed* f = findFeed(feeds_, id);
    if (!f) return;
    f->events.push_back(event);
    broadcast(*f, QString::fromUtf8(jsonText(GameLog::liveMessage(event))));
}

void OverlayServer::setOutputs(const std::vector<Route>& outputs) {
    if (outputs.empty()) return; // there is always a first output
    std::vector<Feed> next;
    for (const Route& route : outputs) {
        Feed f{route, {}};
        if (const Feed* known = feed(route.id)) {
            f.document = known->document;
            f.events = known->events;
        }
        next.push_back(std::move(f));
    }
    // What was published for the first output before it had an id stays its document.
    if (feeds_.front().route.id.empty() && next.front().document.isEmpty()) next.front().document = feeds_.front().document;
    const bool firstChanged = next.front().route.id != feeds_.front().route.id;
    feeds_ = std::move(next);

    std::vector<QWebSocket*> gone;
    for (const Client& client : clients_)
        if (!client.first && !feed(client.id)) gone.push_back(client.socket.get());
    for (QWebSocket* client : gone) drop(client);
    // The routes without an id now show another output: its newest document at once.
    if (firstChanged && !feeds_.front().document.isEmpty()) {
        const QString text = QString::fromUtf8(feeds_.front().document);
        for (const Client& client : clients_)
            if (client.first) client.socket->sendTextMessage(text);
    }
}

std::string OverlayServer::status() const {
    if (!settings_.enabled) return "Off";
    if (!listening_) return problem_;
    std::string line = (settings_.allowLan ? "Serving on this network at port " : "Serving on this computer at port ") +
                       std::to_string(port_);
    if (!clients_.empty())
        line += " · " + std::to_string(clients_.size()) + (clients_.size() == 1 ? " live client" : " live clients");
    return line;
}

std::string OverlayServer::overlayUrl(const std::string& id) const {
    if (!listening_ || !feed(id)) return {};
    std::string url = "http://" + host_.toStdString() + ":" + std::to_string(port_) + overlayPath(id);
    if (settings_.allowLan) url += "?token=" + settings_.token;
    return url;
}

std::string OverlayServer::overlayUrl() const {
    if (!listening_) return {};
    std::string url = "http://" + host_.toStdString() + ":" + std::to_string(port_) + "/overlay";
    if (settings_.allowLan) url += "?token=" + settings_.token;
    return url;
}

} // namespace tg
