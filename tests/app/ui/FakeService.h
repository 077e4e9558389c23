#pragma once

#include "app/service/ServiceEndpoint.h"
#include "app/ui/model/FileDialogs.h"

#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A service that records what the window hands it and answers nothing by itself.
class FakeService : public tg::ServiceEndpoint {
public:
    void start(Sink sink) override {
        ++starts;
        this->sink = std::move(sink);
    }
    void send(nlohmann::json command) override { sent.push_back(std::move(command)); }
    void shutdown() override { ++shutdowns; }

    Sink sink;
    std::vector<nlohmann::json> sent;
    int starts = 0;
    int shutdowns = 0;
};

// File dialogs answered by the test: each call takes the next queued answer
// (nothing, as if cancelled, when none is queued).
class FakeDialogs : public tg::FileDialogs {
public:
    struct Log {
        std::vector<std::pair<std::string, tg::FileRequest>> requests; // kind, request
        std::deque<std::optional<QString>> answers;
        std::vector<QString> revealed;
    };

    explicit FakeDialogs(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    std::optional<QString> openFile(const tg::FileRequest& request) override { return answer("open", request); }
    std::optional<QString> saveFile(const tg::FileRequest& request) override { return answer("save", request); }
    std::optional<QString> openFolder(const tg::FileRequest& request) override { return answer("folder", request); }
    void reveal(const QString& path) override { log_->revealed.push_back(path); }

private:
    std::optional<QString> answer(const std::string& kind, const tg::FileRequest& request) {
        log_->requests.emplace_back(kind, request);
        if (log_->answers.empty()) return std::nullopt;
        auto next = log_->answers.front();
        log_->answers.pop_front();
        return next;
    }

    std::shared_ptr<Log> log_;
};
