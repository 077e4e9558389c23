#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace tg {

// A headless Chromium driven through its DevTools protocol over Qt WebSockets, for
// the overlay's browser tests, its benchmark and its picture. Everything runs on
// the calling thread's event loop; each call waits for its answer (at most
// `answerMS`) and throws std::runtime_error when there is none, when Chromium is not
// installed or when it does not start.
class HeadlessChromium {
public:
    static constexpr int answerMS = 30000;

    explicit HeadlessChromium(int width = 1920, int height = 1080);
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // Opens `url` in a new page of the constructor's size and waits until it has loaded;
    // later calls act on it.
    // `bypassPolicy` lets the caller's scripts load what the page's own policy forbids.
    void open(const std::string& url, bool bypassPolicy = false);
    // The value of a JavaScript expression in the page (promises are awaited).
    nlohmann::json evaluate(const std::string& expression);
    // The page as PNG bytes.
    QByteArray screenshot();
    // One DevTools command, on the page once one is open; its "result".
    nlohmann::json call(const std::string& method, nlohmann::json params = nlohmann::json::object());

private:
    bool waitFor(const std::function<bool()>& done, int limitMS);

    int width_;
    int height_;
    QTemporaryDir profile_;
    QProcess process_;
    QWebSocket socket_;
    std::map<int, nlohmann::json> answers_;
    int nextId_ = 1;
    std::string session_;
};

} // namespace tg
