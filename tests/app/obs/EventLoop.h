#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace obs_test {

// Runs this thread's event loop until `done` holds; the limit only keeps a broken
// test from hanging, no test waits for it to pass.
inline bool waitFor(const std::function<bool()>& done, int limitMS = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limitMS) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace obs_test
