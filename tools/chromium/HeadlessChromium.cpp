/*
 * Launches Chromium on a private profile, learns its DevTools address from a file in that profile,
 * and exchanges JSON with it over one WebSocket. Page loading, scripts and pictures go through
 * call(), which numbers each command and waits until the socket's handler has stored the answer
 * with that number in answers_. waitFor() runs the event loop meanwhile, since nothing would
 * arrive without it. session_ decides whether a command goes to the browser or to a page, so
 * open() comes before evaluate() and screenshot().
 */
#include "tools/chromium/HeadlessChromium.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <stdexcept>

namespace tg {

// If a step below throws, the destructor does not run, but the members are still destroyed, and
// ~QProcess kills a Chromium already started.
HeadlessChromium::HeadlessChromium(int width, int height) : width_(width), height_(height) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (program.isEmpty()) throw std::runtime_error("chromium is not installed; scripts/setup.sh installs it");
    if (!profile_.isValid()) throw std::runtime_error("no temporary folder for the Chromium profile");
    // Port 0 lets the system pick a free port, so instances can run side by side; the one chosen
    // is read back below.
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--no-default-browser-check"),
                          QStringLiteral("--hide-scrollbars"),
                          QStringLiteral("--remote-debugging-port=0"),
                          QStringLiteral("--user-data-dir=") + profile_.path(),
                          QStringLiteral("--window-size=%1,%2").arg(width).arg(height),
                          QStringLiteral("about:blank")};
    if (::geteuid() == 0) arguments.prepend(QStringLiteral("--no-sandbox")); // Chromium refuses root otherwise
    // It talks a lot about the desktop services it misses; none of it matters here.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, arguments);
    if (!process_.waitForStarted(answerMS)) throw std::runtime_error("chromium did not start");

    // Chromium writes its DevTools port and browser path here once it listens.
    QFile active(profile_.filePath(QStringLiteral("DevToolsActivePort")));
    QList<QByteArray> lines;
    // The file may be absent or half written at first, so this polls until there is a second,
    // non-empty line.
    waitFor(
        [&] {
            if (!active.open(QIODevice::ReadOnly)) return false;
            lines = active.readAll().split('\n');
            active.close();
            return lines.size() >= 2 && !lines[1].isEmpty();
        },
        answerMS);
    if (lines.size() < 2) throw std::runtime_error("chromium did not open its DevTools port");

    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
        // Replies carry the id of their command. Events carry none and are dropped, as is text
        // that does not parse, which gives a discarded value here instead of an exception.
        const auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (message.is_object() && message.contains("id")) answers_[message["id"].get<int>()] = message;
    });
    socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:") + QString::fromLatin1(lines[0].trimmed()) +
                      QString::fromLatin1(lines[1].trimmed())));
    if (!waitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, answerMS))
        throw std::runtime_error("cannot reach chromium's DevTools");
}

// The process should be gone before profile_ deletes its folder, which happens after this body.
HeadlessChromium::~HeadlessChromium() {
    socket_.abort();
    process_.kill();
    process_.waitForFinished(5000);
}

bool HeadlessChromium::waitFor(const std::function<bool()>& done, int limitMS) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        // The condition is tested once more when time is up or Chromium has exited, as the last
        // events may have met it.
        if (elapsed.elapsed() > limitMS || process_.state() == QProcess::NotRunning) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

nlohmann::json HeadlessChromium::call(const std::string& method, nlohmann::json params) {
    const int id = nextId_++;
    nlohmann::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    // With a sessionId the command reaches the attached page; without one, the browser itself.
    if (!session_.empty()) message["sessionId"] = session_;
    socket_.sendTextMessage(QString::fromStdString(message.dump()));
    if (!waitFor([&] { return answers_.contains(id); }, answerMS))
        throw std::runtime_error("chromium did not answer " + method);
    nlohmann::json answer = std::move(answers_[id]);
    answers_.erase(id);
    if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
    return answer["result"];
}

void HeadlessChromium::open(const std::string& url, bool bypassPolicy) {
    // Creating and attaching a target are browser commands, so an earlier page's session must not
    // go with them.
    session_.clear();
    const std::string target = call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    session_ = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
    call("Page.enable");
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width_}, {"height", height_}, {"deviceScaleFactor", 1}, {"mobile", false}});
    if (bypassPolicy) call("Page.setBypassCSP", {{"enabled", true}});
    call("Page.navigate", {{"url", url}});
    // The initial about:blank can already be "complete", hence the address test as well. `url`
    // must be spelled as location.href gives it: a bare host without its final slash would never
    // match.
    if (!waitFor([&] { return evaluate("document.readyState") == "complete" && evaluate("location.href") == url; },
                 answerMS))
        throw std::runtime_error("chromium did not load " + url);
}

nlohmann::json HeadlessChromium::evaluate(const std::string& expression) {
    const nlohmann::json result =
        call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails")) throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
    // The expression 1+1 gives 2 here; undefined comes back without a "value" and becomes null.
    return result["result"].value("value", nlohmann::json());
}

QByteArray HeadlessChromium::screenshot() {
    const std::string data = call("Page.captureScreenshot", {{"format", "png"}})["data"];
    return QByteArray::fromBase64(QByteArray::fromStdString(data));
}

} // namespace tg
