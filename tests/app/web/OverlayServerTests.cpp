// The overlay server alone, on a loopback port, with real HTTP and WebSocket
// clients: routes, the token rules, a port in use, and a stalled client.

#include "app/web/OverlayServer.h"
#include "tests/app/web/WebClient.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace web_test;

namespace {

struct OverlayServerTest : ::testing::Test {
    tg::OverlayServer server;
    tg::OverlaySettings settings;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    void serve(bool allowLan = false, const std::string& token = "") {
        settings.enabled = true;
        settings.port = freePort();
        settings.allowLan = allowLan;
        settings.token = token;
        ASSERT_EQ(server.configure(settings), "");
        ASSERT_NE(server.port(), 0);
    }

    static json document(const std::string& clock) {
        return {{"values", {{"clock", clock}}}, {"writing", true}};
    }
};

} // namespace

TEST_F(OverlayServerTest, RoutesOnThisComputer) {
    serve();
    server.publish(document("5:07"));
    EXPECT_EQ(server.status(), "Serving on this computer at port " + std::to_string(server.port()));
    EXPECT_EQ(server.overlayUrl(), base() + "/overlay");

    Reply overlay = request(base() + "/overlay?layout=compact&scale=1.5&corner=top-right");
    EXPECT_EQ(overlay.status, 200);
    EXPECT_TRUE(overlay.header("Content-Type").startsWith("text/html"));
    EXPECT_TRUE(overlay.body.contains("data-field=\"clock\""));
    // Nothing may be fetched from anywhere else.
    EXPECT_TRUE(overlay.header("Content-Security-Policy").startsWith("default-src 'none'"));

    Reply help = request(base() + "/");
    EXPECT_EQ(help.status, 200);
    EXPECT_TRUE(help.body.contains("OBS"));
    EXPECT_TRUE(help.body.contains("vMix"));

    Reply state = request(base() + "/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(state.header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(state.body.toStdString()), document("5:07"));

    struct Case {
        std::string path;
        QByteArray verb;
        int status;
    };
    for (const Case& c : {Case{"/nowhere", "GET", 404}, Case{"/overlay/x", "GET", 404}, Case{"/api/live", "GET", 426},
                          Case{"/api/state", "POST", 405}, Case{"/api/state", "PUT", 405}, Case{"/", "DELETE", 405}}) {
        Reply reply = request(base() + c.path, c.verb);
        EXPECT_EQ(reply.status, c.status) << c.verb.toStdString() << " " << c.path;
    }
    EXPECT_EQ(json::parse(request(base() + "/api/state").body.toStdString()), document("5:07")) << "nothing changed it";

    // The live feed: the document on connect, then every publication.
    LiveClient live(base() + "/api/live");
    ASSERT_TRUE(live.waitForMessages(1));
    EXPECT_EQ(live.messages[0], document("5:07"));
    server.publish(document("5:06"));
    ASSERT_TRUE(live.waitForMessages(2));
    EXPECT_EQ(live.messages[1], document("5:06"));
    EXPECT_EQ(server.status(), "Serving on this computer at port " + std::to_string(server.port()) + " · 1 live client");

    settings.enabled = false;
    EXPECT_EQ(server.configure(settings), "");
    EXPECT_EQ(server.status(), "Off");
    EXPECT_EQ(server.overlayUrl(), "");
    EXPECT_TRUE(waitFor([&] { return live.closed; }));
}

TEST_F(OverlayServerTest, OtherComputersNeedTheTokenInEveryAddress) {
    const std::string token = server.newToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, server.newToken());
    serve(true, token);
    server.publish(document("5:07"));
    EXPECT_NE(server.overlayUrl().find("/overlay?token=" + token), std::string::npos);

    for (const std::string path : {"/", "/overlay", "/api/state", "/api/live", "/nowhere"}) {
        for (const std::string& query : std::vector<std::string>{"", "?token=", "?token=" + token.substr(1), "?token=" + token + "0",
                                        "?token=" + token.substr(0, 31) + "x", "?other=" + token}) {
            Reply reply = request(base() + path + query);
            EXPECT_EQ(reply.status, 403) << path << query;
            EXPECT_TRUE(reply.body.isEmpty()) << path << query;
        }
    }
    Reply state = request(base() + "/api/state?token=" + token);
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(json::parse(state.body.toStdString()), document("5:07"));
    EXPECT_EQ(request(base() + "/overlay?layout=bar&token=" + token).status, 200);

    // A live client without the right token is refused before it gets anything.
    LiveClient refused(base() + "/api/live?token=wrong");
    LiveClient elsewhere(base() + "/overlay?token=" + token);
    LiveClient admitted(base() + "/api/live?token=" + token);
    ASSERT_TRUE(admitted.waitForMessages(1));
    ASSERT_TRUE(waitFor([&] { return refused.closed && elsewhere.closed; }));
    EXPECT_TRUE(refused.messages.empty());
    EXPECT_TRUE(elsewhere.messages.empty());
    EXPECT_NE(refused.socket.errorString().indexOf(QStringLiteral("403")), -1) << refused.socket.errorString().toStdString();
    EXPECT_NE(elsewhere.socket.errorString().indexOf(QStringLiteral("404")), -1) << elsewhere.socket.errorString().toStdString();
    EXPECT_EQ(server.clients(), 1u);

    // A renewed token shuts out what was opened with the old one.
    settings.token = server.newToken();
    EXPECT_EQ(server.configure(settings), "");
    EXPECT_TRUE(waitFor([&] { return admitted.closed; }));
    EXPECT_EQ(request(base() + "/api/state?token=" + token).status, 403);
    EXPECT_EQ(request(base() + "/api/state?token=" + settings.token).status, 200);
}

// What a refused upgrade puts on the wire, read from a raw socket: the 403 and then
// the end of the stream; never a 101 and a WebSocket frame after it.
TEST_F(OverlayServerTest, ARefusedUpgradeIsA403AndTheEndOfTheConnection) {
    const std::string token = server.newToken();
    serve(true, token);
    server.publish(document("5:07"));
    for (const std::string& query : std::vector<std::string>{"", "?token=wrong"}) {
        SCOPED_TRACE(query);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
        ASSERT_TRUE(waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write(QByteArray::fromStdString("GET /api/live" + query +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                               "Sec-WebSocket-Version: 13\r\n\r\n"));
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        const bool ended = waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
        received += socket.readAll();
        EXPECT_TRUE(ended) << "the server kept the connection open: " << received.toStdString();
        EXPECT_TRUE(received.startsWith("HTTP/1.1 403")) << received.toStdString();
        EXPECT_FALSE(received.contains(" 101 ")) << received.toStdString();
        EXPECT_EQ(received.count("HTTP/1.1"), 1) << received.toStdString();
    }
    EXPECT_EQ(server.clients(), 0u);
}

TEST(OverlayToken, ComparedWhole) {
    struct Case {
        std::string given, expected;
        bool same;
    };
    for (const Case& c : {Case{"abc", "abc", true}, Case{"abd", "abc", false}, Case{"ab", "abc", false},
                          Case{"abcd", "abc", false}, Case{"", "abc", false}, Case{"", "", false},
                          Case{"abcabc", "abc", false}})
        EXPECT_EQ(tg::OverlayServer::sameToken(c.given, c.expected), c.same) << c.given << " / " << c.expected;
}

TEST_F(OverlayServerTest, APortInUseIsReportedAndAnotherPortWorks) {
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    for (bool allowLan : {false, true}) {
        settings.enabled = true;
        settings.allowLan = allowLan;
        settings.token = "t";
        settings.port = other.serverPort();
        const std::string message = "Port " + std::to_string(other.serverPort()) + " is in use. Choose another port.";
        EXPECT_EQ(server.configure(settings), message);
        EXPECT_EQ(server.status(), message);
        EXPECT_EQ(server.overlayUrl(), "");
        EXPECT_EQ(server.port(), 0);
    }
    serve();
    EXPECT_EQ(request(base() + "/api/state").status, 200);
}

TEST_F(OverlayServerTest, AStalledClientIsDroppedWhileOthersKeepReceiving) {
    serve();
    server.publish(document("0:00"));
    LiveClient reader(base() + "/api/live");
    ASSERT_TRUE(reader.waitForMessages(1));

    // A client that completes the handshake and then never reads, with a small receive buffer.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string handshake = "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(::write(stalled, handshake.data(), handshake.size()), static_cast<ssize_t>(handshake.size()));
    ASSERT_TRUE(waitFor([&] { return server.clients() == 2; }));

    // Documents big enough to fill the socket buffers in a few hundred publications.
    const std::string padding(4000, 'x');
    std::size_t sent = 1;
    while (server.clients() == 2 && sent < 5000) {
        json next = document(std::to_string(sent));
        next["padding"] = padding;
        server.publish(next);
        ++sent;
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(server.clients(), 1u) << "the stalled client was dropped";
    ASSERT_TRUE(reader.waitForMessages(sent));
    for (std::size_t i = 1; i < sent; ++i) EXPECT_EQ(reader.messages[i]["values"]["clock"], std::to_string(i));
    ::close(stalled);
}
