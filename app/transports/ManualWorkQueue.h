#pragma once

#include "app/transports/WorkQueue.h"

#include <deque>
#include <map>
#include <vector>

namespace tg {

// The queue of deterministic tests: nothing runs until the test says so, and
// timers fire when the test advances the fake clock that this queue owns.
class ManualWorkQueue final : public WorkQueue {
public:
    // Seconds on the queue's own fake clock; hand `[&q]{ return q.now(); }` to
    // whatever takes a monotonic clock.
    double now() const { return now_; }

    void async(Job job) override { jobs_.push_back(std::move(job)); }
    void sync(Job job) override {
        // Tests call sync from "the main thread"; run everything before it first,
        // as a real serial queue would.
        runPending();
        job();
    }
    std::shared_ptr<Cancellable> repeating(double interval, double leeway, Job job) override {
        (void)leeway;
        auto t = std::make_shared<Timer>();
        t->interval = interval;
        t->due = now_ + interval;
        t->job = std::move(job);
        timers_.push_back(t);
        return t;
    }
    std::shared_ptr<Cancellable> after(double delay, Job job) override {
        auto t = std::make_shared<Timer>();
        t->due = now_ + delay;
        t->job = std::move(job);
        timers_.push_back(t);
        return t;
    }

    // Runs queued jobs (and the jobs they queue) until none is left; returns how many ran.
    int runPending() {
        int count = 0;
        while (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            job();
            ++count;
        }
        return count;
    }

    // Moves the clock forward by `seconds`, firing every timer that falls due in
    // time order (a repeating timer as many times as it is due) and running the
    // jobs they queue.
    void advance(double seconds) {
        const double target = now_ + seconds;
        runPending();
        for (;;) {
            std::shared_ptr<Timer> next;
            for (auto& t : timers_)
                if (!t->cancelled && t->due <= target && (!next || t->due < next->due)) next = t;
            if (!next) break;
            now_ = std::max(now_, next->due);
            if (next->interval > 0) next->due += next->interval;
            else next->cancelled = true;
            next->job();
            runPending();
            std::erase_if(timers_, [](const auto& t) { return t->cancelled; });
        }
        now_ = target;
    }

    std::size_t pendingJobs() const { return jobs_.size(); }
    std::size_t activeTimers() const {
        std::size_t n = 0;
        for (auto& t : timers_) n += t->cancelled ? 0 : 1;
        return n;
    }

private:
    struct Timer : Cancellable {
        double due = 0;
        double interval = 0;
        bool cancelled = false;
        Job job;
        void cancel() override { cancelled = true; }
    };

    double now_ = 1000.0;
    std::deque<Job> jobs_;
    std::vector<std::shared_ptr<Timer>> timers_;
};

} // namespace tg
