// A wait that keeps the Qt event loop running.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace cx::testing_qt {

// Runs events until `done` holds or `ms` milliseconds passed; returns `done()`.
// Between events the thread sleeps in the event loop's own wait, woken by a
// short tick to look at `done` again: a wait that polled would take a core
// from the render threads it waits for.
inline bool RunEventsUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace cx::testing_qt
