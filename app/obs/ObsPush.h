#pragma once

#include "app/publication/ObsOutput.h"
#include "app/transports/WorkQueue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class QWebSocket;

namespace tg {

// The OBS push over obs-websocket 5 (Qt WebSockets): Hello, Identify with the
// challenge/salt authentication and no event subscriptions, then one RequestBatch
// of SetInputSettings per publication carrying only the fields that changed. At
// most one publication batch waits for its answer at a time, so OBS applies texts
// in the order they were published; what changes meanwhile goes in the next one.
// While enabled it reconnects after every failure, waiting 1, 2, 5 and then every
// 10 seconds, and resends every text on each new connection.
//
// Lives on the thread that creates it (the service queue's in the app); `queue`
// runs its retry and time-out timers. Nothing here blocks or throws to the caller.
class ObsPush final : public ObsOutput {
public:
    static constexpr std::array<double, 4> backoffSeconds{1, 2, 5, 10}; // the last one repeats
    static constexpr double answerSeconds = 5; // for the handshake and for every answer

    explicit ObsPush(WorkQueue& queue);
    ~ObsPush() override;
    ObsPush(const ObsPush&) = delete;
    ObsPush& operator=(const ObsPush&) = delete;

    void configure(const ObsSettings& settings) override;
    void setPassword(const std::string& password) override;
    void publish(const std::map<std::string, std::string>& changed) override;
    void createInputs() override;
    void saveReplayBuffer() override;
    void createRecordChapter(const std::string& name) override;
    std::string status() const override { return status_; }
    bool connected() const override { return identified_; }

    // base64(sha256(base64(sha256(password + salt)) + challenge))
    static std::string authentication(const std::string& password, const std::string& salt,
                                      const std::string& challenge);
    // OBS's own text input on this platform: GDI+ on Windows, FreeType elsewhere.
    static std::string textInputKind();

private:
    using Answer = std::function<void(const nlohmann::json& results)>;

    void restart();
    void open();
    void close();
    void ended();
    void failed(const std::string& cause);
    void received(const std::string& text);
    void identify(const nlohmann::json& hello);
    void identified();
    void flush();
    void checkTexts(const nlohmann::json& results);
    void createMissing(const nlohmann::json& results);
    void sendCue(nlohmann::json request, const std::string& refused);
    void cueProblem(const std::string& problem);
    void sendBatch(nlohmann::json requests, Answer answer);
    void send(const nlohmann::json& message);
    void armTimeout(const std::string& cause);
    void resendAll();

    WorkQueue& queue_;
    ObsSettings settings_;
    std::string password_;
    std::unique_ptr<QWebSocket> socket_;
    bool identified_ = false;
    std::size_t failures_ = 0; // attempts that failed since the last connection
    std::shared_ptr<WorkQueue::Cancellable> retry_;
    std::shared_ptr<WorkQueue::Cancellable> timeout_;
    std::map<std::string, std::string> texts_; // field key → the text OBS should show
    std::set<std::string> dirty_;              // fields OBS has not been sent yet
    bool publishing_ = false;                  // a publication batch awaits its answer
    std::map<std::string, Answer> pending_;    // batch id → what to do with its answer
    std::uint64_t lastBatch_ = 0;
    std::string status_ = "Off";
    std::string connectedStatus_; // "Connected to OBS 29.0.2"
    std::string cause_;           // the connection failure last reported
    std::set<std::string> missing_; // input names OBS says it does not have
    std::string problem_;           // what the last text answers said was wrong, "" when nothing
    std::string cueProblem_;        // what the last cue answer said was wrong, "" when nothing
    bool noChapters_ = false;       // this OBS lacks chapter marks; asked again on a new connection
};

} // namespace tg
