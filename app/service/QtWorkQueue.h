#pragma once

#include "app/transports/WorkQueue.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <optional>
#include <utility>

namespace tg {

// The application's service queue: one QThread running its own event loop.
// Jobs run on a QObject that lives on that thread, so Qt objects created by
// queue jobs (the Bluetooth backend) deliver their signals on the queue too.
// The destructor runs every job queued before it and then stops the thread;
// destroyed from one of its own jobs it cannot wait, and lets the thread end
// on its own instead.
class QtWorkQueue final : public WorkQueue {
public:
    explicit QtWorkQueue(const QString& name = QStringLiteral("Kestrin.receiver"));
    ~QtWorkQueue() override;
    QtWorkQueue(const QtWorkQueue&) = delete;
    QtWorkQueue& operator=(const QtWorkQueue&) = delete;

    void async(Job job) override;
    // A job that throws passes its exception on to the waiting caller.
    void sync(Job job) override;
    std::shared_ptr<Cancellable> repeating(double intervalSeconds, double leewaySeconds, Job job) override;
    std::shared_ptr<Cancellable> after(double delaySeconds, Job job) override;

    // True when called from a job of this queue.
    bool isCurrent() const;
    // The queue thread's context object: a parent for Qt objects that must live there.
    QObject* context() const { return context_; }

    // Runs `factory` on the queue thread and returns what it made, so that Qt
    // objects get the queue's thread affinity whoever asks for them.
    template <class Factory>
    auto make(Factory&& factory) {
        std::optional<decltype(factory())> made;
        sync([&] { made.emplace(factory()); });
        return std::move(*made);
    }

private:
    std::shared_ptr<Cancellable> schedule(int intervalMS, bool repeat, Job job);

    QThread* thread_;
    QObject* context_;
    std::atomic<bool> stopping_{false};
};

} // namespace tg
