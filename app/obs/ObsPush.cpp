/*
 * Keeps a WebSocket connection to OBS and pushes field texts, goal cues and new text inputs over
 * it. open connects, received hands the server's greeting to identify and its confirmation to
 * identified, and only then are batches sent. Each batch leaves a callback in pending_ under its
 * id, which the matching answer runs. A time-out, socket error or disconnect ends in failed, which
 * closes and schedules open again. texts_ outlives connections, while dirty_ holds the keys still
 * to be sent.
 */
#include "app/obs/ObsPush.h"

#include "app/files/OutputFiles.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace tg {

using nlohmann::json;

namespace {

// obs-websocket's close codes and request status that have a message of their own.
constexpr int closeAuthenticationFailed = 4009;
constexpr int closeUnsupportedRpcVersion = 4010;
constexpr int statusUnknownRequestType = 204;
constexpr int statusResourceNotFound = 600;
constexpr int rpcVersion = 1;

// Leaves the handle empty, so calling it again or with no timer set does nothing.
void cancel(std::shared_ptr<WorkQueue::Cancellable>& handle) {
    if (handle) handle->cancel();
    handle.reset();
}

std::string quoted(const std::string& name) { return "“" + name + "”"; }

// Members of an answer, read without trusting its shape.
const json& member(const json& object, const char* key) {
    // Static because it is returned by reference. A null value lets lookups be chained: a result
    // without "requestStatus" makes succeeded return false.
    static const json none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

std::string text(const json& object, const char* key) {
    const json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

bool succeeded(const json& result) {
    const json& ok = member(member(result, "requestStatus"), "result");
    return ok.is_boolean() && ok.get<bool>();
}

// Gives 0 when there is no usable code, which matches none of the statuses compared against.
int statusCode(const json& result) {
    const json& code = member(member(result, "requestStatus"), "code");
    return code.is_number_integer() ? code.get<int>() : 0;
}

std::string comment(const json& result) { return text(member(result, "requestStatus"), "comment"); }

// OBS returns the id with the result, and the answer handlers use it to tell which input or field
// a result belongs to.
json request(const std::string& type, const std::string& id, json data = json::object()) {
    return {{"requestType", type}, {"requestId", id}, {"requestData", std::move(data)}};
}

} // namespace

ObsPush::ObsPush(WorkQueue& queue) : queue_(queue) {}

ObsPush::~ObsPush() {
    cancel(retry_);
    cancel(timeout_);
    if (socket_) {
        // Comes before abort, which could otherwise signal a disconnect and run ended on an object
        // being destroyed.
        QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
        socket_->abort();
    }
}

std::string ObsPush::authentication(const std::string& password, const std::string& salt,
                                    const std::string& challenge) {
    // The second hash takes the Base64 text of the first, 44 characters for its 32 bytes, not the
    // raw bytes.
    const QByteArray secret =
        QCryptographicHash::hash(QByteArray::fromStdString(password + salt), QCryptographicHash::Sha256).toBase64();
    return QCryptographicHash::hash(secret + QByteArray::fromStdString(challenge), QCryptographicHash::Sha256)
        .toBase64()
        .toStdString();
}

std::string ObsPush::textInputKind() {
#ifdef Q_OS_WIN
    return "text_gdiplus_v2";
#else
    return "text_ft2_source_v2";
#endif
}

void ObsPush::configure(const ObsSettings& settings) {
    // Compared before settings_ is overwritten. Only the switch and the address need a new
    // connection; new input names just need the texts sent again.
    const bool reconnect = settings.enabled != settings_.enabled || settings.url != settings_.url;
    const bool renamed = settings.inputs != settings_.inputs;
    settings_ = settings;
    if (!settings_.enabled) {
        close();
        status_ = "Off";
        return;
    }
    if (reconnect) {
        restart();
    } else if (renamed) {
        // Complaints about the old names no longer apply; the answer to the resend builds them
        // afresh.
        missing_.clear();
        problem_.clear();
        if (identified_) status_ = connectedStatus_;
        resendAll();
    }
}

void ObsPush::setPassword(const std::string& password) {
    // Setting the same password again must not break a working connection.
    if (password == password_) return;
    password_ = password;
    if (settings_.enabled) restart();
}

void ObsPush::publish(const std::map<std::string, std::string>& changed) {
    for (const auto& [key, value] : changed) {
        // Kept even while offline or while a batch is out: a field that changes three times before
        // the next flush is sent once, with its last value.
        texts_[key] = value;
        dirty_.insert(key);
    }
    flush();
}

void ObsPush::createInputs() {
    if (!identified_) return;
    // Asked in one batch, so createMissing gets the scene and the existing inputs together.
    sendBatch({request("GetCurrentProgramScene", "scene"), request("GetInputList", "inputs")},
              [this](const json& results) { createMissing(results); });
}

void ObsPush::saveReplayBuffer() { sendCue(request("SaveReplayBuffer", "replay"), "OBS did not save the replay"); }

void ObsPush::createRecordChapter(const std::string& name) {
    if (noChapters_) return;
    sendCue(request("CreateRecordChapter", "chapter", {{"chapterName", name}}), "OBS added no chapter mark");
}

void ObsPush::sendCue(json cueRequest, const std::string& refused) {
    if (!identified_) return; // the status already says why
    // Read here because the request is moved away in the next statement.
    const bool chapter = cueRequest["requestType"] == "CreateRecordChapter";
    sendBatch(json::array({std::move(cueRequest)}), [this, refused, chapter](const json& results) {
        // An answer without results becomes null, which counts as a refusal without a reason.
        const json result = results.empty() ? json() : results[0];
        if (succeeded(result)) {
            cueProblem("");
        } else if (chapter && statusCode(result) == statusUnknownRequestType) {
            noChapters_ = true;
            cueProblem("This OBS cannot add chapter marks to its recording; OBS 30.2 or later can");
        } else {
            const std::string why = comment(result);
            cueProblem(refused + (why.empty() ? "" : ": " + why));
        }
    });
}

void ObsPush::cueProblem(const std::string& problem) {
    // Said once: the same refusal at every goal would hide everything else.
    if (problem == cueProblem_) return;
    // A cue that works again takes back only its own message; any other status shown since then
    // stays.
    const bool showing = !cueProblem_.empty() && status_ == cueProblem_;
    cueProblem_ = problem;
    if (!problem.empty()) status_ = problem;
    else if (showing) status_ = problem_.empty() ? connectedStatus_ : problem_;
    if (!problem.empty() && cueRefused) cueRefused(problem);
}

void ObsPush::restart() {
    close();
    // A deliberate restart begins again at the shortest delay, and clearing the cause lets the
    // same failure be reported once more.
    failures_ = 0;
    cause_.clear();
    status_ = "Connecting…";
    open();
}

void ObsPush::open() {
    const QUrl url(QString::fromStdString(settings_.url), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "ws" && url.scheme() != "wss") || url.host().isEmpty()) {
        // Retrying cannot help; a new address reconfigures.
        status_ = "Not an OBS address: " + settings_.url + " (for example ws://127.0.0.1:4455)";
        return;
    }
    socket_ = std::make_unique<QWebSocket>();
    QWebSocket* socket = socket_.get();
    // The socket is also the context object, so these handlers go when it does.
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this](const QString& message) { received(message.toStdString()); });
    // One failure may raise both this and the error signal. The first to arrive runs close, which
    // disconnects the socket, so the second has no effect.
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this] { ended(); });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    QObject::connect(socket, &QWebSocket::errorOccurred, socket, [this] { ended(); });
#else
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, [this] { ended(); });
#endif
    // This one period covers connecting and the handshake; identified cancels it.
    armTimeout("OBS not reachable at " + settings_.url);
    socket->open(url);
}

void ObsPush::close() {
    cancel(retry_);
    cancel(timeout_);
    identified_ = false;
    // Without this a batch lost with the connection would keep flush blocked on the next one.
    publishing_ = false;
    // The waiting callbacks are dropped without being run. Texts lost this way are still in texts_
    // and go out again from identified.
    pending_.clear();
    if (socket_) {
        // Possibly called from one of the socket's own signals: it goes once they return.
        QWebSocket* socket = socket_.release();
        // Keeps abort from coming back in through ended.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

void ObsPush::ended() {
    // Code and reason are copied first because failed gives up the socket.
    const int code = socket_->closeCode();
    const std::string reason = socket_->closeReason().toStdString();
    if (code == closeAuthenticationFailed) failed("Wrong OBS password");
    else if (code == closeUnsupportedRpcVersion) failed("This OBS speaks another obs-websocket version; version 5 is needed");
    else if (code >= 4000 && !reason.empty()) failed("OBS closed the connection: " + reason);
    else if (identified_) failed("Lost the connection to OBS at " + settings_.url);
    else failed("OBS not reachable at " + settings_.url);
}

void ObsPush::failed(const std::string& cause) {
    // Also cancels both timers, so at most one retry is waiting.
    close();
    // A cause is reported once, however many attempts fail the same way.
    if (cause != cause_) {
        cause_ = cause;
        status_ = cause;
    }
    // With failures_ at 0, 1 and 2 the delay is 1, 2 and 5 seconds; from 3 on the index stays at
    // the last entry, 10 seconds.
    const double delay = backoffSeconds[std::min(failures_, backoffSeconds.size() - 1)];
    ++failures_;
    retry_ = queue_.after(delay, [this] {
        retry_.reset();
        open();
    });
}

void ObsPush::received(const std::string& message) {
    // With exceptions off, bad JSON gives a discarded value. It is not an object, so "op" reads as
    // null and the message is ignored.
    const json parsed = json::parse(message, nullptr, false);
    const json& op = member(parsed, "op");
    if (!op.is_number_integer()) return;
    const json& data = member(parsed, "d");
    switch (op.get<int>()) {
    case 0: identify(data); break;
    case 2: identified(); break;
    case 9: {
        const auto found = pending_.find(text(data, "requestId"));
        if (found == pending_.end()) return;
        // Taken out of the map before it runs, because the callback may send another batch and so
        // change pending_.
        const Answer answer = std::move(found->second);
        pending_.erase(found);
        if (pending_.empty()) cancel(timeout_);
        else armTimeout("OBS stopped answering at " + settings_.url);
        const json& results = member(data, "results");
        // A malformed answer becomes an empty array, so callbacks can rely on getting an array.
        answer(results.is_array() ? results : json::array());
        break;
    }
    default: break; // no events are subscribed; single requests are never sent
    }
}

void ObsPush::identify(const json& hello) {
    json data = {{"rpcVersion", rpcVersion}, {"eventSubscriptions", 0}};
    // When the greeting has no such object, nothing is sent for authentication, even if a password
    // is set.
    const json& challenge = member(hello, "authentication");
    if (challenge.is_object()) {
        if (password_.empty()) {
            // Retries go on at the usual delays, but setPassword restarts the connection at once.
            failed("OBS asks for a password");
            return;
        }
        data["authentication"] = authentication(password_, text(challenge, "salt"), text(challenge, "challenge"));
    }
    send({{"op", 1}, {"d", std::move(data)}});
}

void ObsPush::identified() {
    // A repeated confirmation would otherwise wipe the problems found so far and send every text
    // again.
    if (identified_) return;
    cancel(timeout_);
    identified_ = true;
    failures_ = 0;
    cause_.clear();
    missing_.clear();
    problem_.clear();
    cueProblem_.clear();
    noChapters_ = false;
    connectedStatus_ = "Connected to OBS";
    status_ = connectedStatus_;
    sendBatch({request("GetVersion", "version")}, [this](const json& results) {
        const std::string version = results.empty() ? "" : text(member(results[0], "responseData"), "obsVersion");
        if (version.empty()) return;
        // The version arrives later than the first status, so it must not cover a problem reported
        // in between.
        const bool showing = status_ == connectedStatus_;
        connectedStatus_ = "Connected to OBS " + version;
        if (showing) status_ = connectedStatus_;
    });
    // OBS may have been restarted or its texts edited: send every text again.
    resendAll();
}

void ObsPush::resendAll() {
    for (const auto& [key, value] : texts_) dirty_.insert(key);
    flush();
}

void ObsPush::flush() {
    // While a batch is out, changes only collect in dirty_; its answer calls flush again and picks
    // them up.
    if (!identified_ || publishing_ || dirty_.empty()) return;
    json requests = json::array();
    for (const auto& key : poloFields) {
        if (!dirty_.contains(key)) continue;
        // Needs an entry in inputs for each key of poloFields, as at throws otherwise. The input
        // name doubles as the request id, which checkTexts reads back.
        const std::string& name = settings_.inputs.at(key);
        requests.push_back(request("SetInputSettings", name,
                                   {{"inputName", name}, {"inputSettings", {{"text", texts_.at(key)}}}, {"overlay", true}}));
    }
    // This also forgets keys outside poloFields, for which no request was made. If only such keys
    // changed, nothing is sent.
    dirty_.clear();
    if (requests.empty()) return;
    publishing_ = true;
    sendBatch(std::move(requests), [this](const json& results) {
        // Must come before the flush below, which would return at once with it still set.
        publishing_ = false;
        checkTexts(results);
        flush();
    });
}

void ObsPush::checkTexts(const json& results) {
    std::string refusal;
    for (const auto& result : results) {
        const std::string name = text(result, "requestId");
        if (succeeded(result)) {
            // missing_ carries over between batches, because a batch holds only the changed
            // fields. A name leaves it once OBS accepts a text for it.
            missing_.erase(name);
        } else if (statusCode(result) == statusResourceNotFound) {
            missing_.insert(name);
        } else {
            const std::string why = comment(result);
            refusal = "OBS refused the text of " + quoted(name) + (why.empty() ? "" : ": " + why);
        }
    }
    std::string problem = refusal;
    // Missing inputs take precedence over a refusal. With A and B missing the text reads: OBS has
    // no inputs named “A”, “B”.
    if (!missing_.empty()) {
        problem = missing_.size() == 1 ? "OBS has no input named " : "OBS has no inputs named ";
        bool first = true;
        for (const auto& name : missing_) {
            problem += (first ? "" : ", ") + quoted(name);
            first = false;
        }
    }
    // Reported when the problem changes, not on every publication.
    if (problem != problem_) {
        problem_ = problem;
        status_ = problem.empty() ? connectedStatus_ : problem;
    }
}

void ObsPush::createMissing(const json& results) {
    std::string scene;
    std::set<std::string> existing;
    for (const auto& result : results) {
        if (!succeeded(result)) {
            // Both lists are needed to know what to create and where, so one failure ends the
            // attempt.
            status_ = "OBS could not list its scenes and inputs: " + comment(result);
            return;
        }
        const json& data = member(result, "responseData");
        if (text(result, "requestId") == "scene") scene = text(data, "currentProgramSceneName");
        // The scene's result has no such list; it reads as null and is passed over.
        const json& inputs = member(data, "inputs");
        if (inputs.is_array())
            for (const auto& input : inputs) existing.insert(text(input, "inputName"));
    }
    if (scene.empty()) {
        status_ = "OBS has no program scene to add text sources to";
        return;
    }
    json requests = json::array();
    for (const auto& key : poloFields) {
        const std::string& name = settings_.inputs.at(key);
        // The insert also records the new name. If two fields share the name "Score", the first
        // creates the input and the second is skipped.
        if (!existing.insert(name).second) continue;
        const auto shown = texts_.find(key);
        // The id is the field key here, not the input name, because the answer needs the key to
        // look up the name and the text.
        requests.push_back(request("CreateInput", key,
                                   {{"sceneName", scene},
                                    {"inputName", name},
                                    {"inputKind", textInputKind()},
                                    {"inputSettings", {{"text", shown == texts_.end() ? "" : shown->second}}},
                                    {"sceneItemEnabled", true}}));
    }
    if (requests.empty()) {
        status_ = "OBS already has all five text sources";
        return;
    }
    sendBatch(std::move(requests), [this, scene](const json& results) {
        int created = 0;
        std::string failure;
        for (const auto& result : results) {
            const std::string key = text(result, "requestId");
            if (!succeeded(result)) {
                // The other results still count; with several refusals the last reason is the one
                // shown.
                failure = comment(result);
                continue;
            }
            ++created;
            // The key comes back from OBS, so it is looked up with find, and an unknown one is
            // ignored.
            const auto name = settings_.inputs.find(key);
            if (name != settings_.inputs.end()) missing_.erase(name->second);
            // A text published while the input was being made went nowhere.
            if (texts_.contains(key)) dirty_.insert(key);
        }
        // With problem_ empty, a successful answer to the flush below is no change for checkTexts,
        // so the "Created" message stays.
        if (missing_.empty()) problem_.clear();
        status_ = "Created " + std::to_string(created) + (created == 1 ? " text source" : " text sources") +
                  " in OBS scene " + quoted(scene);
        if (!failure.empty()) status_ += "; OBS refused the rest: " + failure;
        flush();
    });
}

void ObsPush::sendBatch(json requests, Answer answer) {
    // The counter is not reset on a new connection, so ids do not repeat while this object lives.
    const std::string id = "tallyglass-" + std::to_string(++lastBatch_);
    // If other batches are waiting, their deadline stands: sending more must not put off noticing
    // that OBS went silent.
    if (pending_.empty()) armTimeout("OBS stopped answering at " + settings_.url);
    pending_[id] = std::move(answer);
    // With haltOnFailure off, one missing input does not keep the other texts in the batch from
    // being applied.
    send({{"op", 8},
          {"d", {{"requestId", id}, {"haltOnFailure", false}, {"executionType", 0}, {"requests", std::move(requests)}}}});
}

// Needs an open socket_: it is reached only while handling a received message or after a check of
// identified_.
void ObsPush::send(const json& message) {
    // Field texts come from the radio: never let a stray byte stop the output.
    socket_->sendTextMessage(QString::fromStdString(message.dump(-1, ' ', false, json::error_handler_t::replace)));
    socket_->flush();
}

void ObsPush::armTimeout(const std::string& cause) {
    // There is a single deadline, so arming it again replaces the one before.
    cancel(timeout_);
    timeout_ = queue_.after(answerSeconds, [this, cause] {
        timeout_.reset();
        // A silent server is handled like a lost connection: closed, reported and tried again.
        failed(cause);
    });
}

} // namespace tg
