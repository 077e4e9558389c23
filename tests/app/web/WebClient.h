#pragma once

// Real clients of the overlay server: HTTP through QNetworkAccessManager and the
// live feed through QWebSocket, both on this thread's event loop.

#include "tests/app/obs/EventLoop.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace web_test {

using nlohmann::json;
using obs_test::waitFor;

struct Reply {
    int status = 0;
    QByteArray body;
    std::unique_ptr<QNetworkReply> reply;
    QByteArray header(const char* name) const { return reply ? reply->rawHeader(name) : QByteArray(); }
};

inline Reply request(const std::string& url, const QByteArray& verb = "GET") {
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    Reply answer;
    answer.reply.reset(manager->sendCustomRequest(request, verb));
    if (!waitFor([&] { return answer.reply->isFinished(); })) return answer;
    answer.status = answer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = answer.reply->readAll();
    return answer;
}

// A live-feed client that keeps every message and how the server closed it.
class LiveClient {
public:
    explicit LiveClient(const std::string& url) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            messages.push_back(json::parse(text.toStdString()));
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        QUrl address(QString::fromStdString(url)); // the server's http:// address
        address.setScheme(QStringLiteral("ws"));
        socket.open(address);
    }
    QWebSocket socket;
    std::vector<json> messages;
    bool closed = false;

    bool waitForMessages(std::size_t count) {
        return waitFor([&] { return messages.size() >= count || closed; }) && messages.size() >= count;
    }
};

// A port nothing listens on right now.
inline int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace web_test
