/*
 * Checks a work queue that runs its jobs one after another on a Qt thread of its own, from plain
 * jobs and timers to object creation and shutdown. The tests share ordinary variables with the
 * jobs and use no locks: a sync() or a future orders the accesses, because a sync() returns only
 * after the jobs queued before it have run.
 */
#include "app/service/QtWorkQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

using namespace tg;
using namespace std::chrono_literals;

namespace {

// The queue's event loop needs an application object in the process.
QCoreApplication& application() {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    // Being static, they also make every later call return the same application.
    static int argc = 1;
    static char name[] = "QtWorkQueueTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class QtWorkQueueTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }
};

TEST_F(QtWorkQueueTest, RunsJobsInOrderOnItsOwnThread) {
    QtWorkQueue queue;
    std::vector<int> order;
    QThread* seen = nullptr;
    for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
    // Queued behind the hundred jobs, so once it returns they have all run and the vector can be
    // read here.
    queue.sync([&] { seen = QThread::currentThread(); });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_NE(seen, QThread::currentThread());
    EXPECT_FALSE(queue.isCurrent());
}

TEST_F(QtWorkQueueTest, SyncRunsInlineOnTheQueueAndPassesExceptionsOn) {
    QtWorkQueue queue;
    bool inner = false, nestedInline = false;
    queue.sync([&] {
        nestedInline = queue.isCurrent();
        queue.sync([&] { inner = true; });  // would deadlock if it were queued
    });
    EXPECT_TRUE(nestedInline);
    EXPECT_TRUE(inner);
    // The exception is thrown on the queue's thread and must reach the caller with its type
    // intact.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

TEST_F(QtWorkQueueTest, RepeatingTimerFiresOnTheQueueUntilCancelled) {
    QtWorkQueue queue;
    std::promise<void> thirdTick;
    int ticks = 0;
    bool onQueue = true;
    auto timer = queue.repeating(0.005, 0.001, [&] {
        onQueue = onQueue && queue.isCurrent();
        // Exactly 3 and not "at least 3", because setting a promise a second time throws.
        if (++ticks == 3) thirdTick.set_value();
    });
    ASSERT_EQ(thirdTick.get_future().wait_for(10s), std::future_status::ready);
    int atCancel = 0;
    // Cancelling and copying the count in one job leaves no gap in which another tick could run.
    queue.sync([&] {
        timer->cancel();
        atCancel = ticks;
    });
    // Jobs queued behind a timer tick prove it no longer fires: a short one-shot
    // scheduled after the cancel runs, and the cancelled timer has not ticked since.
    std::promise<void> later;
    // The handle has to be kept, since dropping it cancels the job. The 0.03 s span six of the
    // timer's 0.005 s intervals.
    auto marker = queue.after(0.03, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    queue.sync([&] { EXPECT_EQ(ticks, atCancel); });
    EXPECT_TRUE(onQueue);
}

TEST_F(QtWorkQueueTest, CancelledOrDroppedDelayedJobsNeverRun) {
    QtWorkQueue queue;
    bool cancelledRan = false, droppedRan = false;
    auto cancelled = queue.after(0.01, [&] { cancelledRan = true; });
    cancelled->cancel();  // from another thread than the queue
    // The returned handle is a temporary that dies at the end of this statement.
    queue.after(0.01, [&] { droppedRan = true; });  // handle dropped at once
    std::promise<void> done;
    // Due at 0.05 s, well after the other two at 0.01 s, so they would have run by then.
    auto last = queue.after(0.05, [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    queue.sync([&] {
        EXPECT_FALSE(cancelledRan);
        EXPECT_FALSE(droppedRan);
    });
}

TEST_F(QtWorkQueueTest, MakesObjectsWithTheQueueThreadAffinity) {
    QtWorkQueue queue;
    // A QObject belongs to the thread that creates it, so the factory has to run on the queue.
    QObject* made = queue.make([] { return new QObject; });
    EXPECT_EQ(made->thread(), queue.context()->thread());
    EXPECT_NE(made->thread(), QThread::currentThread());
    // Deleted on the thread it belongs to, before the queue stops.
    queue.sync([made] { delete made; });
}

TEST_F(QtWorkQueueTest, DestructionRunsJobsQueuedBeforeIt) {
    int ran = 0;
    {
        QtWorkQueue queue;
        for (int i = 0; i < 10; ++i) queue.async([&ran] { ++ran; });
    }
    EXPECT_EQ(ran, 10);
}

TEST_F(QtWorkQueueTest, ReleasedByItsOwnJobItStopsWithoutWaitingForItself) {
    auto queue = std::make_shared<QtWorkQueue>();
    // Taken beforehand, because the shared pointer is moved into the job.
    QtWorkQueue* raw = queue.get();
    std::promise<void> released;
    raw->async([&released, queue = std::move(queue)]() mutable {
        // This drops the last reference, so the queue's destructor runs on the queue's own thread.
        // Waiting there for that thread to finish would hang.
        queue.reset();
        released.set_value();
    });
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

} // namespace
