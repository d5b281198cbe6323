// The one application object of a window test program, on the offscreen
// platform unless the environment names another, and the wait that keeps
// the event loop running (QtEventWait.h).
#pragma once

#include <QApplication>

#include <cstdlib>

#include "control/RenderUnits.h"
#include "tests/common/QtEventWait.h"

namespace cx::testing_qt {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "cx_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // window tests run without a display
        if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        InitRenderUnits();
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace cx::testing_qt
