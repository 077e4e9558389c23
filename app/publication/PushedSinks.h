#pragma once

#include "app/publication/Publication.h"

#include <functional>
#include <map>
#include <string>

namespace tg {

// The OBS push's side of a publication: the field texts that changed since the last
// call, handed to `send` (when it is set) all at once.
class ChangedTexts final : public PublicationSink {
public:
    using Send = std::function<void(const std::map<std::string, std::string>& changed)>;
    // `send` is read at each call, so it follows its owner; it must outlive this object.
    explicit ChangedTexts(const Send& send) : send_(send) {}

    void publish(const Publication& publication) override { push(publication.state.at("values")); }
    void blank(const std::optional<std::string>& homeTeam) override;
    // What `send` was last given is forgotten; `shown` is kept.
    void forget() override { pushed_.clear(); }

    // Field key → the text last handed over, or "" after a blank; never forgotten.
    const std::map<std::string, std::string>& shown() const { return shown_; }

private:
    void push(const nlohmann::json& values);

    const Send& send_;
    std::map<std::string, std::string> pushed_; // field key → text `send` was last given
    std::map<std::string, std::string> shown_;
};

// The overlay's side of a publication: every output state, changed or not, handed to
// `send` (when it is set); a blank is a state of blank values and unknown freshness.
class WholeStates final : public PublicationSink {
public:
    using Send = std::function<void(const nlohmann::json& output)>;
    // `send` is read at each call, so it follows its owner; it must outlive this object.
    explicit WholeStates(const Send& send) : send_(send) {}

    void publish(const Publication& publication) override {
        if (send_) send_(publication.state);
    }
    void blank(const std::optional<std::string>& homeTeam) override;

private:
    const Send& send_;
};

} // namespace tg
