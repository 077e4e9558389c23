/*
 * Accepts sockets on a loopback port and takes each through the protocol by op number: Hello (0)
 * goes out on connecting, Identify (1) is checked and answered with 2, and a batch (8) is
 * performed request by request and answered with 9. The public fields are both switches and
 * records: a test sets the switches, which are read when a connection or message arrives, and
 * reads back what came in. It runs on the test's own thread, so nothing is accepted or answered
 * until the event loop runs, as waitFor makes it do.
 */
#pragma once

// An obs-websocket 5 server standing in for OBS: it greets with a known salt and
// challenge, checks the authentication string against one worked out with Python's
// hashlib (not with the code under test), and answers request batches the way OBS
// does for the requests the push uses.

#include "tests/app/obs/EventLoop.h"

#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace obs_test {

using nlohmann::json;

// These three and the authentication string below belong together; changing one means working the
// string out again.
inline const std::string knownPassword = "supersecretpassword";
inline const std::string knownSalt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
inline const std::string knownChallenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
// base64(sha256(base64(sha256(password + salt)) + challenge)), from hashlib.
inline const std::string knownAuthentication = "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=";

// The push tests use the default input names of ObsSettings and expect their texts under these
// names, so the two sets must agree.
inline const std::set<std::string> tallyglassInputs = {"Tallyglass Shot Clock", "Tallyglass Game Clock",
                                                       "Tallyglass Light Score", "Tallyglass Dark Score",
                                                       "Tallyglass Period"};

class FakeObs {
public:
    // Read at the greeting and again at Identify, so set it before the client connects.
    bool requirePassword = true;
    // An unanswered batch is still performed and recorded, so a test can see it arrive before
    // letting the time-out run.
    bool answer = true;   // false: batches are never answered
    bool refuse = false;  // true: every connection is dropped before the greeting
    std::set<std::string> inputs = tallyglassInputs;
    std::string scene = "Scene";

    // This and the records below outlive stop(); a test that plays a fresh OBS clears it itself.
    std::map<std::string, std::string> texts; // input name → its text
    std::vector<json> identifies;             // the data of every Identify
    std::vector<json> textBatches;            // the requests of every batch of SetInputSettings
    std::vector<json> creations;              // the data of every CreateInput
    std::vector<json> cues;                   // every SaveReplayBuffer and CreateRecordChapter request
    bool chapters = true;                     // false: an OBS before 30.2, which lacks CreateRecordChapter
    std::map<std::string, json> refusals;     // request type → the requestStatus it is refused with
    int connections = 0;

    FakeObs() { listen(); }
    ~FakeObs() { stop(); }

    // Listens again on the port it had, like OBS starting up again.
    void listen() {
        server_ = std::make_unique<QWebSocketServer>(QStringLiteral("FakeObs"), QWebSocketServer::NonSecureMode);
        // Port 0 on the first call lets the system pick a free port; later calls ask for that same
        // number, so a client's url stays good.
        if (!server_->listen(QHostAddress::LocalHost, port_)) throw std::runtime_error("FakeObs cannot listen");
        port_ = server_->serverPort();
        QObject::connect(server_.get(), &QWebSocketServer::newConnection, server_.get(), [this] { accept(); });
    }
    // Closes every connection and stops listening, like OBS quitting.
    void stop() {
        for (QWebSocket* client : clients_) {
            // Closing can emit disconnected, whose handler erases from clients_ and would break
            // this loop, so the handlers go first.
            QObject::disconnect(client, nullptr, nullptr, nullptr);
            client->close(QWebSocketProtocol::CloseCodeGoingAway);
            client->deleteLater();
        }
        clients_.clear();
        identified_.clear();
        server_.reset();
    }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    bool connected() const { return !identified_.empty(); }

private:
    void accept() {
        // One signal may stand for several waiting connections, so take them until none is left.
        while (QWebSocket* client = server_->nextPendingConnection()) {
            ++connections;
            if (refuse) {
                client->abort();
                client->deleteLater();
                continue;
            }
            // The server is the socket's parent and would delete it along with itself; from here
            // on deleteLater is what frees it.
            client->setParent(nullptr);
            clients_.insert(client);
            QObject::connect(client, &QWebSocket::textMessageReceived, client,
                             [this, client](const QString& text) { received(client, json::parse(text.toStdString())); });
            // Forget the pointer in both sets before the socket goes; deleteLater, because this
            // runs inside the socket's own signal.
            QObject::connect(client, &QWebSocket::disconnected, client, [this, client] {
                clients_.erase(client);
                identified_.erase(client);
                client->deleteLater();
            });
            json hello = {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}};
            if (requirePassword) hello["authentication"] = {{"challenge", knownChallenge}, {"salt", knownSalt}};
            send(client, 0, hello);
        }
    }

    void send(QWebSocket* client, int op, const json& data) {
        client->sendTextMessage(QString::fromStdString(json{{"op", op}, {"d", data}}.dump()));
    }

    void received(QWebSocket* client, const json& message) {
        const json& data = message.at("d");
        switch (message.at("op").get<int>()) {
        case 1:
            // Recorded before the check, so rejected attempts count too.
            identifies.push_back(data);
            // A missing authentication string reads as empty and fails like a wrong one.
            if (requirePassword && data.value("authentication", "") != knownAuthentication) {
                // 4009 is obs-websocket's own close code for failed authentication, which Qt's
                // enum does not name, hence the cast.
                client->close(static_cast<QWebSocketProtocol::CloseCode>(4009), QStringLiteral("Authentication failed."));
                return;
            }
            identified_.insert(client);
            send(client, 2, {{"negotiatedRpcVersion", 1}});
            break;
        case 8: {
            if (!identified_.contains(client)) throw std::runtime_error("a batch before Identified");
            json results = json::array();
            bool texts = false;
            for (const auto& request : data.at("requests")) {
                texts = texts || request.at("requestType") == "SetInputSettings";
                results.push_back(perform(request));
            }
            // Batches of other requests, such as GetVersion, stay out, so tests can count text
            // pushes alone.
            if (texts) textBatches.push_back(data.at("requests"));
            if (answer) send(client, 9, {{"requestId", data.at("requestId")}, {"results", results}});
            break;
        }
        default: throw std::runtime_error("unexpected op " + message.at("op").dump());
        }
    }

    json perform(const json& request) {
        const std::string type = request.at("requestType");
        const json data = request.value("requestData", json::object());
        // Success is the starting point; a branch that fails replaces requestStatus, and the batch
        // carries on with its next request.
        json result = {{"requestType", type}, {"requestStatus", {{"result", true}, {"code", 100}}}};
        if (request.contains("requestId")) result["requestId"] = request["requestId"];
        if (type == "GetVersion") {
            result["responseData"] = {{"obsVersion", "29.0.2"}, {"obsWebSocketVersion", "5.1.0"}};
        } else if (type == "GetCurrentProgramScene") {
            result["responseData"] = {{"currentProgramSceneName", scene}};
        } else if (type == "GetInputList") {
            json list = json::array();
            for (const auto& name : inputs) list.push_back({{"inputName", name}, {"inputKind", "text_ft2_source_v2"}});
            result["responseData"] = {{"inputs", list}};
        } else if (type == "SetInputSettings") {
            const std::string name = data.at("inputName");
            if (!inputs.contains(name)) {
                result["requestStatus"] = {{"result", false}, {"code", 600},
                                           {"comment", "No source was found by the name of `" + name + "`."}};
            } else {
                texts[name] = data.at("inputSettings").at("text");
            }
        } else if (type == "CreateInput") {
            creations.push_back(data);
            const std::string name = data.at("inputName");
            inputs.insert(name);
            texts[name] = data.at("inputSettings").at("text");
            result["responseData"] = {{"sceneItemId", static_cast<int>(inputs.size())}};
        } else if (type == "SaveReplayBuffer" || (type == "CreateRecordChapter" && chapters)) {
            // With chapters false, CreateRecordChapter falls to the last branch: code 204 and no
            // record. A refused cue is recorded all the same.
            cues.push_back(request);
            if (const auto refused = refusals.find(type); refused != refusals.end()) result["requestStatus"] = refused->second;
        } else {
            result["requestStatus"] = {{"result", false}, {"code", 204}, {"comment", "Your request type is not valid."}};
        }
        return result;
    }

    std::unique_ptr<QWebSocketServer> server_;
    quint16 port_ = 0;
    std::set<QWebSocket*> clients_;
    std::set<QWebSocket*> identified_;
};

} // namespace obs_test
