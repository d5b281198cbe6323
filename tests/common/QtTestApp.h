// The one application object of a window test program, on the offscreen
// platform unless the environment names another, and a wait that keeps
// the event loop running.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <functional>

#include "render/RenderUnits.h"

namespace cx::testing_qt {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "cx_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // window tests run without a display
        if (!getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        InitRenderUnits();
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs events until `done` holds or `ms` milliseconds passed; returns `done()`.
inline bool RunEventsUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace cx::testing_qt
