#include "app/service/QtWorkQueue.h"

#include <QMetaObject>
#include <QTimer>

#include <cmath>
#include <exception>

namespace tg {

namespace {

// Shared by a handle and its QTimer's handler. `timer` is only touched on the
// queue thread; `cancelled` may be set from anywhere, and a cancelled timer
// removes itself the next time it fires on the queue.
struct TimerState {
    std::atomic<bool> cancelled{false};
    QTimer* timer = nullptr;
};

class TimerHandle final : public WorkQueue::Cancellable {
public:
    TimerHandle(std::shared_ptr<TimerState> state, const QThread* thread) : state_(std::move(state)), thread_(thread) {}
    // Dropping the last reference to a handle cancels it.
    ~TimerHandle() override { cancel(); }

    void cancel() override {
        state_->cancelled = true;
        if (QThread::currentThread() == thread_ && state_->timer) {
            state_->timer->stop();
            state_->timer->deleteLater();
            state_->timer = nullptr;
        }
    }

private:
    std::shared_ptr<TimerState> state_;
    const QThread* thread_;
};

int milliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<int>(std::min(std::llround(seconds * 1000.0), 24LL * 3600 * 1000));
}

} // namespace

QtWorkQueue::QtWorkQueue(const QString& name) : thread_(new QThread), context_(new QObject) {
    thread_->setObjectName(name);
    context_->moveToThread(thread_);
    thread_->start(QThread::HighPriority);
}

QtWorkQueue::~QtWorkQueue() {
    stopping_ = true;
    if (isCurrent()) {
        // A thread cannot wait for itself: the context goes when the thread
        // finishes (deferred deletes run then), the thread object after it.
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        context_->deleteLater();
        thread_->quit();
        return;
    }
    // Posted events run in order, so every job queued before this one runs
    // first; the context (and any timers left on it) goes with the thread.
    QMetaObject::invokeMethod(
        context_,
        [this] {
            delete context_;
            context_ = nullptr;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    thread_->wait();
    delete thread_;
}

bool QtWorkQueue::isCurrent() const { return QThread::currentThread() == thread_; }

void QtWorkQueue::async(Job job) {
    if (stopping_) return;
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

void QtWorkQueue::sync(Job job) {
    if (isCurrent()) {
        job();
        return;
    }
    if (stopping_) return;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        context_,
        [&] {
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
}

std::shared_ptr<WorkQueue::Cancellable> QtWorkQueue::repeating(double intervalSeconds, double leewaySeconds, Job job) {
    // PreciseTimer keeps millisecond accuracy, well inside any leeway asked for.
    (void)leewaySeconds;
    return schedule(milliseconds(intervalSeconds), true, std::move(job));
}

std::shared_ptr<WorkQueue::Cancellable> QtWorkQueue::after(double delaySeconds, Job job) {
    return schedule(milliseconds(delaySeconds), false, std::move(job));
}

std::shared_ptr<WorkQueue::Cancellable> QtWorkQueue::schedule(int intervalMS, bool repeat, Job job) {
    auto state = std::make_shared<TimerState>();
    auto handle = std::make_shared<TimerHandle>(state, thread_);
    auto install = [this, state, intervalMS, repeat, job = std::move(job)]() mutable {
        if (state->cancelled || !context_) return;
        auto* timer = new QTimer(context_);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(intervalMS);
        timer->setSingleShot(!repeat);
        state->timer = timer;
        QObject::connect(timer, &QObject::destroyed, [state] { state->timer = nullptr; });
        QObject::connect(timer, &QTimer::timeout, timer, [state, repeat, job = std::move(job)] {
            QTimer* self = state->timer;
            if (state->cancelled || !repeat) {
                // One-shot timers and cancelled ones go away on their first tick.
                if (self) self->deleteLater();
                state->timer = nullptr;
                if (state->cancelled) return;
            }
            job();
        });
        timer->start();
    };
    if (isCurrent()) install();
    else async(std::move(install));
    return handle;
}

} // namespace tg
