#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tg {

// A serial work queue: every job runs on one execution context, one at a time.
// The service and the Bluetooth transport touch their state only from jobs of
// their queue, so nothing needs a lock.
class WorkQueue {
public:
    using Job = std::function<void()>;

    // A scheduled job or timer; cancelling it (or destroying the handle's
    // owner's last reference to it) guarantees it will not run afterwards.
    class Cancellable {
    public:
        virtual ~Cancellable() = default;
        virtual void cancel() = 0;
    };

    virtual ~WorkQueue() = default;

    // Runs `job` later on the queue.
    virtual void async(Job job) = 0;
    // Runs `job` on the queue and waits for it; runs it inline when called
    // from the queue itself.
    virtual void sync(Job job) = 0;
    // Runs `job` every `intervalSeconds`, with `leewaySeconds` of allowed slack,
    // until cancelled. The first run is one interval from now.
    virtual std::shared_ptr<Cancellable> repeating(double intervalSeconds, double leewaySeconds, Job job) = 0;
    // Runs `job` once after `delaySeconds` unless cancelled first.
    virtual std::shared_ptr<Cancellable> after(double delaySeconds, Job job) = 0;
};

} // namespace tg
