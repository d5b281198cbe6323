// The one application object of a window test program, on the offscreen
// platform unless the environment names another, and the wait that keeps
// the event loop running (QtEventWait.h).
#pragma once

#include <QApplication>

#include <cstdlib>

#include "control/RenderUnits.h"
#include "tests/common/QtEventWait.h"

namespace cx::testing_qt {

// The application, made on first use.
inline QApplication& App()
{
    static char name[] = "cx_tests";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    // window tests run without a display (told so by an argument: the
    // environment stays as the test found it)
    static int argc = getenv("QT_QPA_PLATFORM") ? 1 : 3;
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The units started on the test's document, as the program's start does on
// the one it shows, then the application: a fixture's set-up calls it once.
inline QApplication& App(TDocument& doc)
{
    InitRenderUnits(doc);
    return App();
}

} // namespace cx::testing_qt
