// The overlay server alone, on a loopback port, with real HTTP and WebSocket
// clients: routes, the token rules, a port in use, and a stalled client.

#include "app/publication/GameLog.h"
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

// The server and its settings sit side by side so that a test can change one setting and call
// configure again, with the others as serve left them.
struct OverlayServerTest : ::testing::Test {
    tg::OverlayServer server;
    tg::OverlaySettings settings;

    // Takes the port the server reports, which is 0 while it is not serving, so the address is of
    // use only after a successful serve.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    // Sets all four fields anew, so a call without arguments also takes back an earlier allowLan
    // or token. A failed assertion in here ends serve, but not the test that called it.
    void serve(bool allowLan = false, const std::string& token = "") {
        settings.enabled = true;
        settings.port = freePort();
        settings.allowLan = allowLan;
        settings.token = token;
        ASSERT_EQ(server.configure(settings), "");
        ASSERT_NE(server.port(), 0);
    }

    // The server has to hand a document back exactly as it got it, so the clock is enough to tell
    // one publication from another.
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
    // "/overlay/x" is 404 because no output has the id "x". "/api/live" does exist, but a plain
    // GET that asks for no upgrade gets 426. Paths that exist answer POST, PUT and DELETE here
    // with 405, not 404.
    for (const Case& c : {Case{"/nowhere", "GET", 404}, Case{"/overlay/x", "GET", 404}, Case{"/api/live", "GET", 426},
                          Case{"/api/state", "POST", 405}, Case{"/api/state", "PUT", 405}, Case{"/", "DELETE", 405}}) {
        Reply reply = request(base() + c.path, c.verb);
        EXPECT_EQ(reply.status, c.status) << c.verb.toStdString() << " " << c.path;
    }
    EXPECT_EQ(json::parse(request(base() + "/api/state").body.toStdString()), document("5:07")) << "nothing changed it";

    // The live feed: the document on connect, then every publication.
    LiveClient live(base() + "/api/live");
    // The wait has to come before messages[0] is read, as the list stays empty until the first
    // message has arrived.
    ASSERT_TRUE(live.waitForMessages(1));
    EXPECT_EQ(live.messages[0], document("5:07"));
    server.publish(document("5:06"));
    ASSERT_TRUE(live.waitForMessages(2));
    EXPECT_EQ(live.messages[1], document("5:06"));
    // The number of live clients is added to the status once there is one; the same status had no
    // such ending at the start of the test.
    EXPECT_EQ(server.status(), "Serving on this computer at port " + std::to_string(server.port()) + " · 1 live client");

    // Switching off counts as success, so configure answers with an empty string here too. It also
    // cuts the live client, which notices only when its events are processed, hence the wait at
    // the end.
    settings.enabled = false;
    EXPECT_EQ(server.configure(settings), "");
    EXPECT_EQ(server.status(), "Off");
    EXPECT_EQ(server.overlayUrl(), "");
    EXPECT_TRUE(waitFor([&] { return live.closed; }));
}

TEST_F(OverlayServerTest, OtherComputersNeedTheTokenInEveryAddress) {
    // newToken makes a token without putting it in force. The second one, made only for the
    // comparison, therefore leaves the first free to be passed to serve.
    const std::string token = server.newToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, server.newToken());
    serve(true, token);
    server.publish(document("5:07"));
    EXPECT_NE(server.overlayUrl().find("/overlay?token=" + token), std::string::npos);

    // "/nowhere" belongs in the list because it must answer 403 like the others, not 404: the
    // token is checked before the path, so a reply without it does not tell which paths exist.
    for (const std::string path : {"/", "/overlay", "/api/state", "/api/live", "/nowhere"}) {
        // Near misses of the right token: none, an empty one, the first character missing, one
        // character too many, the last of the 32 replaced, and the right value under another name.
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
    // The token is found by its name, so it may stand after other options in the query.
    EXPECT_EQ(request(base() + "/overlay?layout=bar&token=" + token).status, 200);

    // A live client without the right token is refused before it gets anything.
    LiveClient refused(base() + "/api/live?token=wrong");
    // The right token on a path that is no live feed. It gets past the token check and is then
    // refused with 404, where the client before it gets 403.
    LiveClient elsewhere(base() + "/overlay?token=" + token);
    LiveClient admitted(base() + "/api/live?token=" + token);
    ASSERT_TRUE(admitted.waitForMessages(1));
    // Both refusals must be complete before the message lists are checked, or an empty list could
    // just mean that nothing had arrived yet.
    ASSERT_TRUE(waitFor([&] { return refused.closed && elsewhere.closed; }));
    EXPECT_TRUE(refused.messages.empty());
    EXPECT_TRUE(elsewhere.messages.empty());
    EXPECT_NE(refused.socket.errorString().indexOf(QStringLiteral("403")), -1) << refused.socket.errorString().toStdString();
    EXPECT_NE(elsewhere.socket.errorString().indexOf(QStringLiteral("404")), -1) << elsewhere.socket.errorString().toStdString();
    EXPECT_EQ(server.clients(), 1u);

    // A renewed token shuts out what was opened with the old one.
    settings.token = server.newToken();
    // The settings still hold the port and the LAN choice made by serve, so the token is the one
    // thing that changes. Configuring again is what puts the new token in force.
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
        // The request is a complete upgrade with its key and version headers, so the token is the
        // only thing left to refuse it for.
        socket.write(QByteArray::fromStdString("GET /api/live" + query +
                                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                               "Sec-WebSocket-Version: 13\r\n\r\n"));
        QByteArray received;
        // Connecting the handler after the write loses nothing: the socket keeps incoming bytes
        // until they are read, and the readAll after the wait collects what is left.
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
        // The test does not close the socket itself, so reaching the unconnected state means that
        // the server ended the connection.
        const bool ended = waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
        received += socket.readAll();
        EXPECT_TRUE(ended) << "the server kept the connection open: " << received.toStdString();
        EXPECT_TRUE(received.startsWith("HTTP/1.1 403")) << received.toStdString();
        EXPECT_FALSE(received.contains(" 101 ")) << received.toStdString();
        // A second status line would mean that the one request was answered twice on the same
        // stream.
        EXPECT_EQ(received.count("HTTP/1.1"), 1) << received.toStdString();
    }
    EXPECT_EQ(server.clients(), 0u);
}

// A token matches only if it is equal in full length and content. Two empty strings do not match
// either, so an empty "?token=" cannot pass for a token that was not set.
TEST(OverlayToken, ComparedWhole) {
    struct Case {
        std::string given, expected;
        bool same;
    };
    // "ab" and "abcd" would pass a comparison that stopped at the shorter or at the expected
    // length, and "abcabc" one that started over at the end of the expected token.
    for (const Case& c : {Case{"abc", "abc", true}, Case{"abd", "abc", false}, Case{"ab", "abc", false},
                          Case{"abcd", "abc", false}, Case{"", "abc", false}, Case{"", "", false},
                          Case{"abcabc", "abc", false}})
        EXPECT_EQ(tg::OverlayServer::sameToken(c.given, c.expected), c.same) << c.given << " / " << c.expected;
}

TEST_F(OverlayServerTest, APortInUseIsReportedAndAnotherPortWorks) {
    QTcpServer other;
    // Port 0 lets the system pick a free port, and the listener holds on to it until the test
    // ends.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    // The port is taken on the loopback address alone, yet serving on the network has to fail with
    // the same message, so both ways are tried.
    for (bool allowLan : {false, true}) {
        settings.enabled = true;
        settings.allowLan = allowLan;
        settings.token = "t";
        settings.port = other.serverPort();
        const std::string message = "Port " + std::to_string(other.serverPort()) + " is in use. Choose another port.";
        // After a failure the returned message stays as the status, the address is empty and the
        // port is 0, so callers can tell from any of them that nothing is served.
        EXPECT_EQ(server.configure(settings), message);
        EXPECT_EQ(server.status(), message);
        EXPECT_EQ(server.overlayUrl(), "");
        EXPECT_EQ(server.port(), 0);
    }
    // The same server object has to recover from the two failed attempts. serve also clears the
    // token and the LAN choice, which is why the request needs no token.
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
    // The size is set before connecting, since the receive window is negotiated as the connection
    // opens. With a small buffer the unread data piles up on the server's side sooner.
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This blocking call runs on the thread that also runs the server, and still returns: the
    // system completes the connection for a listening socket. The server accepts it later, when
    // the wait below processes events.
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string handshake = "GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(::write(stalled, handshake.data(), handshake.size()), static_cast<ssize_t>(handshake.size()));
    // The reader and the stalled client both count. Publishing before the second is admitted would
    // end the loop below at once, as it runs while there are two.
    ASSERT_TRUE(waitFor([&] { return server.clients() == 2; }));

    // Documents big enough to fill the socket buffers in a few hundred publications.
    const std::string padding(4000, 'x');
    // Starts at 1 because the reader already has "0:00" as message 0. From there on, message i
    // carries the clock i, and sent is the number of messages the reader should have.
    std::size_t sent = 1;
    // The limit makes the test fail instead of running forever if the client is not dropped: 5000
    // documents of about 4000 bytes are some 20 MB.
    while (server.clients() == 2 && sent < 5000) {
        json next = document(std::to_string(sent));
        next["padding"] = padding;
        server.publish(next);
        ++sent;
        // Server and reader share this thread, so without this call neither the sending nor the
        // reader's receiving would get a turn between publications.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(server.clients(), 1u) << "the stalled client was dropped";
    ASSERT_TRUE(reader.waitForMessages(sent));
    // Checks order and completeness together: a document lost or sent twice would shift the later
    // ones away from their index.
    for (std::size_t i = 1; i < sent; ++i) EXPECT_EQ(reader.messages[i]["values"]["clock"], std::to_string(i));
    ::close(stalled);
}

// Several outputs on one server: each id's routes serve that output alone, the routes
// without an id the first, and an id is matched only against the listed ones.
TEST_F(OverlayServerTest, EachOutputHasItsOwnRoutesAndFeed) {
    serve();
    server.publish(document("8:00")); // before the outputs are known: the first output's
    // The second name contains markup characters on purpose, for the check of the help page below.
    server.setOutputs({{"pool-a", "Pool A"}, {"pool-b", "Pool <B> & co"}});
    server.publish("pool-b", document("6:30"));
    server.publish("pool-c", document("1:11")); // not listed: ignored

    EXPECT_EQ(server.overlayUrl("pool-b"), base() + "/overlay/pool-b");
    // An unlisted id gives an empty address rather than one that would answer 404.
    EXPECT_EQ(server.overlayUrl("pool-c"), "");
    EXPECT_EQ(server.overlayUrl(), base() + "/overlay");
    EXPECT_EQ(json::parse(request(base() + "/api/state").body.toStdString()), document("8:00"));
    EXPECT_EQ(json::parse(request(base() + "/api/pool-a/state").body.toStdString()), document("8:00"));
    EXPECT_EQ(json::parse(request(base() + "/api/pool-b/state").body.toStdString()), document("6:30"));
    const Reply overlay = request(base() + "/overlay/pool-b?layout=compact");
    EXPECT_EQ(overlay.status, 200);
    EXPECT_TRUE(overlay.body.contains("data-field=\"clock\""));
    EXPECT_TRUE(overlay.header("Content-Security-Policy").startsWith("default-src 'none'"));

    const Reply outputs = request(base() + "/api/outputs");
    EXPECT_EQ(outputs.status, 200);
    EXPECT_EQ(outputs.header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(outputs.body.toStdString()),
              json::parse(R"([{"id":"pool-a","name":"Pool A","overlay":"/overlay/pool-a","state":"/api/pool-a/state","events":"/api/pool-a/events","live":"/api/pool-a/live"},
                              {"id":"pool-b","name":"Pool <B> & co","overlay":"/overlay/pool-b","state":"/api/pool-b/state","events":"/api/pool-b/events","live":"/api/pool-b/live"}])"));
    // The help page names every output's addresses, the names as text.
    const Reply help = request(base() + "/");
    // The name has to arrive escaped, so that characters in it cannot add markup to the page. The
    // raw "<B>" must therefore be absent as well.
    for (const char* text : {"data-url=\"/overlay/pool-a\"", "data-url=\"/api/pool-b/state\"", "data-url=\"/api/pool-b/live\"",
                             "Pool &lt;B&gt; &amp; co"})
        EXPECT_TRUE(help.body.contains(text)) << text;
    EXPECT_FALSE(help.body.contains("<B>"));

    // Only a listed id, exactly, names an output.
    for (const std::string path : {"/overlay/pool-c", "/overlay/POOL-A", "/overlay/pool-a/", "/overlay/", "/overlay/pool-a/x",
                                   "/api/pool-c/state", "/api//state", "/api/pool-a/state/", "/api/pool-a", "/api/pool-a/other",
                                   "/overlay/..%2Fapi%2Fstate", "/overlay/pool-a%2F", "/api/outputs/x"})
        EXPECT_EQ(request(base() + path).status, 404) << path;
    // With a listed id the feed and the method rules are those of the routes without one.
    EXPECT_EQ(request(base() + "/api/pool-b/live").status, 426);
    EXPECT_EQ(request(base() + "/api/pool-b/state", "POST").status, 405);

    // Each live client gets its own output's documents only.
    LiveClient first(base() + "/api/live"), a(base() + "/api/pool-a/live"), b(base() + "/api/pool-b/live");
    LiveClient unknown(base() + "/api/pool-c/live");
    ASSERT_TRUE(first.waitForMessages(1) && a.waitForMessages(1) && b.waitForMessages(1));
    ASSERT_TRUE(waitFor([&] { return unknown.closed; }));
    EXPECT_TRUE(unknown.messages.empty());
    EXPECT_NE(unknown.socket.errorString().indexOf(QStringLiteral("404")), -1) << unknown.socket.errorString().toStdString();
    server.publish("pool-b", document("6:29"));
    server.publish(document("7:59"));
    server.publish("pool-a", document("7:59")); // the same output, the same document: sent once
    server.publish("pool-a", document("7:58"));
    // The first output's feeds expect "8:00" on connect, then "7:59" and "7:58": three messages,
    // as the repeated "7:59" is not sent again. Pool B's feed expects "6:30" and "6:29".
    ASSERT_TRUE(first.waitForMessages(3) && a.waitForMessages(3) && b.waitForMessages(2));
    EXPECT_EQ(first.messages, (std::vector<json>{document("8:00"), document("7:59"), document("7:58")}));
    EXPECT_EQ(a.messages, first.messages);
    EXPECT_EQ(b.messages, (std::vector<json>{document("6:30"), document("6:29")}));
    // The client refused with 404 is not counted.
    EXPECT_EQ(server.clients(), 3u);

    // An output that goes drops its clients and its routes; the others keep theirs.
    server.setOutputs({{"pool-a", "Pool A"}});
    ASSERT_TRUE(waitFor([&] { return b.closed; }));
    // The client on "/api/live" and the one on pool A's own feed are left.
    EXPECT_EQ(server.clients(), 2u);
    EXPECT_EQ(request(base() + "/api/pool-b/state").status, 404);
    EXPECT_EQ(request(base() + "/overlay/pool-b").status, 404);
    EXPECT_EQ(server.overlayUrl("pool-b"), "");
    server.publish("pool-b", document("6:28"));
    server.publish("pool-a", document("7:57"));
    // This is the fourth document for pool A's client and also for the one on "/api/live", which
    // is why that one waits for five further down.
    ASSERT_TRUE(a.waitForMessages(4));
    EXPECT_EQ(a.messages.back(), document("7:57"));
    EXPECT_FALSE(a.closed);

    // When the first output goes, the routes without an id follow the new first at once.
    server.setOutputs({{"pool-d", "Pool D"}});
    // The client on "/api/live" stays connected although pool A is gone, because it follows
    // whichever output is first. Pool A's own client is closed.
    server.publish("pool-d", document("2:00"));
    ASSERT_TRUE(first.waitForMessages(5));
    EXPECT_EQ(first.messages.back(), document("2:00"));
    EXPECT_TRUE(waitFor([&] { return a.closed; }));
    EXPECT_EQ(json::parse(request(base() + "/api/state").body.toStdString()), document("2:00"));
}

TEST_F(OverlayServerTest, EveryOutputsRouteNeedsTheToken) {
    const std::string token = server.newToken();
    serve(true, token);
    server.setOutputs({{"pool-a", "Pool A"}, {"pool-b", "Pool B"}});
    server.publish("pool-b", document("6:30"));
    EXPECT_EQ(server.overlayUrl("pool-b"), "http://" + server.overlayUrl().substr(7, server.overlayUrl().find("/overlay") - 7) +
                                              "/overlay/pool-b?token=" + token);
    // "/overlay/pool-c" is not listed, and still answers 403 rather than 404, so ids cannot be
    // tried out without the token.
    for (const std::string path : {"/overlay/pool-b", "/api/pool-b/state", "/api/pool-b/events", "/api/events",
                                   "/api/pool-b/live", "/api/outputs", "/overlay/pool-c"})
        for (const std::string query : {"", "?token=wrong"}) {
            const Reply reply = request(base() + path + query);
            EXPECT_EQ(reply.status, 403) << path << query;
            EXPECT_TRUE(reply.body.isEmpty()) << path << query;
        }
    EXPECT_EQ(request(base() + "/api/outputs?token=" + token).status, 200);
    EXPECT_EQ(json::parse(request(base() + "/api/pool-b/state?token=" + token).body.toStdString()), document("6:30"));
    LiveClient refused(base() + "/api/pool-b/live?token=wrong");
    LiveClient admitted(base() + "/api/pool-b/live?token=" + token);
    // Pool B's document was published before the client came, so it is sent on connect and the
    // wait needs no further publication.
    ASSERT_TRUE(admitted.waitForMessages(1));
    ASSERT_TRUE(waitFor([&] { return refused.closed; }));
    EXPECT_TRUE(refused.messages.empty());
    EXPECT_NE(refused.socket.errorString().indexOf(QStringLiteral("403")), -1) << refused.socket.errorString().toStdString();
}

// Each output's events: its route serves the list, its live clients (and those of the
// routes without an id, for the first) get each new one; a new list replaces the old
// silently, and renaming outputs keeps what they had.
TEST_F(OverlayServerTest, EachOutputsEventsAreItsRouteAndGoToItsLiveClientsAlone) {
    serve();
    server.setOutputs({{"pool-a", "Pool A"}, {"pool-b", "Pool B"}});
    const auto events = [&](const std::string& path) {
        const Reply reply = request(base() + path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.header("Content-Type"), "application/json") << path;
        return json::parse(reply.body.toStdString());
    };
    // A listed output without events answers with an empty array, not with 404.
    EXPECT_EQ(events("/api/pool-b/events"), json::array());
    LiveClient first(base() + "/api/live");
    LiveClient b(base() + "/api/pool-b/live");
    // No document has been published, so there is no first message to wait for; the state of the
    // sockets shows instead that both clients are in before the events go out.
    ASSERT_TRUE(waitFor([&] { return first.socket.state() == QAbstractSocket::ConnectedState &&
                                     b.socket.state() == QAbstractSocket::ConnectedState; }));

    const json goal = {{"seq", 1}, {"event", "goal"}, {"text", "Goal Dark 1–0 Q1 7:40"}};
    const json end = {{"seq", 2}, {"event", "period_end"}, {"text", "End of Q1 · 1–0"}};
    server.publishEvent("pool-b", goal);
    server.publishEvent("pool-b", end);
    server.publishEvent("pool-a", goal);
    server.publishEvent("pool-z", goal); // no such output
    ASSERT_TRUE(b.waitForMessages(2));
    ASSERT_TRUE(first.waitForMessages(1));
    // The feed wraps an event with GameLog::liveMessage, while the route lists the events bare.
    EXPECT_EQ(b.messages, (std::vector<json>{tg::GameLog::liveMessage(goal), tg::GameLog::liveMessage(end)}));
    EXPECT_EQ(first.messages, std::vector<json>{tg::GameLog::liveMessage(goal)});
    EXPECT_EQ(events("/api/pool-b/events"), json::array({goal, end}));
    EXPECT_EQ(events("/api/events"), json::array({goal}));
    EXPECT_EQ(request(base() + "/api/pool-z/events").status, 404);

    // The ids stay and only a name changes. Events are kept by id, so pool B's list has to survive
    // the new listing.
    server.setOutputs({{"pool-a", "Pool A"}, {"pool-b", "East pool"}});
    EXPECT_EQ(events("/api/pool-b/events"), json::array({goal, end}));
    server.setEvents("pool-b", {});
    EXPECT_EQ(events("/api/pool-b/events"), json::array());
    server.publish("pool-b", document("5:00")); // something after, to see that nothing came before it
    // Two events and this document make three. Had the renaming or the emptied list sent anything,
    // that would be the third message and the comparison would fail.
    ASSERT_TRUE(b.waitForMessages(3));
    EXPECT_EQ(b.messages.back(), document("5:00"));
}
