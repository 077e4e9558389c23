#include "app/web/OverlayServer.h"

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

const QByteArray& helpPage() {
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
        if (upgrade && request.url().path() == QStringLiteral("/api/live") &&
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
        while (!clients_.empty()) drop(clients_.back().get());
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
    while (!clients_.empty()) drop(clients_.back().get());
    http_.reset();
    listening_ = false;
}

bool OverlayServer::admitted(const QString& token) const {
    return !settings_.allowLan || sameToken(token.toStdString(), settings_.token);
}

void OverlayServer::answer(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    if (!admitted(tokenOf(request.query()))) {
        responder.write(QByteArray(), {{"Cache-Control", "no-store"}}, Status::Forbidden);
        return;
    }
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // Only /api/live is a WebSocket; an admitted one never gets here.
        responder.write(QByteArray(), {{"Cache-Control", "no-store"}}, Status::NotFound);
        return;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write(QByteArray(), {{"Allow", "GET"}, {"Cache-Control", "no-store"}}, Status::MethodNotAllowed);
        return;
    }
    const QString path = request.url().path();
    if (path == QStringLiteral("/") || path == QStringLiteral("/overlay")) {
        responder.write(path == QStringLiteral("/") ? helpPage() : overlayPage(),
                        {{"Content-Type", "text/html; charset=utf-8"},
                         {"Cache-Control", "no-store"},
                         {"Content-Security-Policy", pagePolicy},
                         {"Referrer-Policy", "no-referrer"}},
                        Status::Ok);
    } else if (path == QStringLiteral("/api/state")) {
        // Graphics pages served from elsewhere may read it; /api/live is open to them anyway.
        responder.write(document_,
                        {{"Content-Type", "application/json"},
                         {"Cache-Control", "no-store"},
                         {"Access-Control-Allow-Origin", "*"}},
                        Status::Ok);
    } else if (path == QStringLiteral("/api/live")) {
        responder.write(QByteArray("Connect with a WebSocket.\n"),
                        {{"Content-Type", "text/plain"}, {"Upgrade", "websocket"}}, Status::UpgradeRequired);
    } else {
        responder.write(QByteArray("Not found.\n"), {{"Content-Type", "text/plain"}}, Status::NotFound);
    }
}

void OverlayServer::accept(std::unique_ptr<QWebSocket> client) {
    const QUrl url = client->requestUrl();
    if (url.path() != QStringLiteral("/api/live") || !admitted(tokenOf(QUrlQuery(url)))) {
        // Qt has answered the upgrade already; close at once, before any data.
        QWebSocket* refused = client.release();
        QObject::connect(refused, &QWebSocket::disconnected, refused, &QObject::deleteLater);
        QTimer::singleShot(5000, refused, &QObject::deleteLater);
        refused->close(QWebSocketProtocol::CloseCodePolicyViolated);
        return;
    }
    QWebSocket* raw = client.get();
    clients_.push_back(std::move(client));
    QObject::connect(raw, &QWebSocket::disconnected, raw, [this, raw] { drop(raw); });
    if (!document_.isEmpty()) raw->sendTextMessage(QString::fromUtf8(document_));
}

void OverlayServer::drop(QWebSocket* client) {
    const auto found = std::find_if(clients_.begin(), clients_.end(), [client](const auto& c) { return c.get() == client; });
    if (found == clients_.end()) return;
    QWebSocket* raw = found->release();
    clients_.erase(found);
    raw->disconnect();
    raw->abort();
    raw->deleteLater();
}

void OverlayServer::publish(const nlohmann::json& document) {
    document_ = QByteArray::fromStdString(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const QString text = QString::fromUtf8(document_);
    std::vector<QWebSocket*> stalled;
    for (const auto& client : clients_) {
        if (client->bytesToWrite() > maxQueuedBytes) {
            stalled.push_back(client.get());
        } else {
            client->sendTextMessage(text);
            client->flush(); // to the network now, not when the queue's thread next looks
        }
    }
    for (QWebSocket* client : stalled) drop(client);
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

void OverlayServer::setOutputs(const std::vector<Route>& outputs) { routes_ = outputs; }

void OverlayServer::publish(const std::string& id, const nlohmann::json& document) {
    if (routes_.empty() || routes_.front().id == id) publish(document);
}

std::string OverlayServer::overlayUrl(const std::string& id) const {
    if (!listening_) return {};
    std::string url = "http://" + host_.toStdString() + ":" + std::to_string(port_) + "/overlay/" + id;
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
