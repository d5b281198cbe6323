// A wait that keeps the Qt event loop running.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace cx::testing_qt {

// Runs events until `done` holds or `ms` milliseconds passed; returns `done()`.
inline bool RunEventsUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace cx::testing_qt
