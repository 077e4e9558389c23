#pragma once

#include <nlohmann/json.hpp>

#include <functional>

namespace tg {

// What the user interface sees of the service: commands in, state out.
// `start` and `send` only hand work to the service queue; `shutdown` waits for it.
class ServiceEndpoint {
public:
    using Sink = std::function<void(const nlohmann::json& state)>;

    virtual ~ServiceEndpoint() = default;
    virtual void start(Sink sink) = 0;
    virtual void send(nlohmann::json command) = 0;
    virtual void shutdown() = 0;
};

} // namespace tg
