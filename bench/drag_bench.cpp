// How soon a look-around drag settles once the mouse button is released, on
// the real window (offscreen) over a model (the bundled sample without an
// argument) while its render goes on:
//
//   drag_bench [MODEL] [--runs N] [--cores C] [--pin] [--moves M] [--width W --height H]
//
// The render has C draw threads (default 1, as on a one-core machine); with
// --pin the whole process is held to C processors too, so that the window,
// the worker and the draw threads share them (on an idle machine only: the
// draw threads run at idle priority, and on a busy processor they wait).
// Each run is a left drag of M moves (default 200), one every 5 ms as a
// pointer reports them, then the release; the time is taken from the release
// until the view shows the released camera: it is the camera, and a whole
// pass of it was drawn. The line is
//   drag_settle_ms median=M min=A max=B runs=N moves=M cores=C width=W height=H
#include <sched.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "app/ui/Look.h"
#include "app/ui/MainWindow.h"
#include "app/ui/ViewNavigation.h"
#include "bench/BenchDocument.h"
#include "control/Document.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/RenderUnits.h"
#include "control/ViewControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;
using bench::Clock;
using bench::Ms;

namespace {

// Runs the window's events until `done` holds; false after `timeoutMs`.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void Mouse(QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), QPointF(view->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(view, &e);
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    std::string model = CX_SAMPLE_MODEL;
    int runs = 9, cores = 1, moves = 200, width = 0, height = 0;
    bool pin = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (value && !std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--cores"))
            cores = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--pin"))
            pin = true;
        else if (value && !std::strcmp(argv[i], "--moves"))
            moves = std::max(2, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--width"))
            width = std::max(16, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--height"))
            height = std::max(16, std::atoi(argv[++i]));
        else
            model = argv[i];
    }
    // the first processors the process may use, before any thread starts
    cpu_set_t allowed, held;
    CPU_ZERO(&held);
    if (pin && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
            if (CPU_ISSET(c, &allowed)) {
                CPU_SET(c, &held);
                ++taken;
            }
        cores = taken;
        sched_setaffinity(0, sizeof held, &held);
    }
    // a window without a display, and settings of its own
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("cx-drag-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(config);
    setenv("CANDELORIX_CONFIG_DIR", config.c_str(), 1);

    InitRenderUnits(doc);
    int rc = 0;
    {
        QApplication app(argc, argv);
        UseDarkLook(app);
        TfrmMain window(doc);
        window.resize(1280, 800);
        window.SetCommandLineFile(model);
        window.show();
        ChangeDrawThreadCount(doc, cores);
        if (!RunUntil([&] { return doc.State.PassCount.load() >= 2; })) {
            std::fprintf(stderr, "the model did not render\n");
            rc = 1;
        }
        if (rc == 0 && width > 0 && height > 0) {
            SetRenderSize(doc, width, height);
            RunUntil([&] { return doc.State.PassCount.load() >= 2; });
        }
        QWidget* view = window.SoftwareView();
        TViewNavigation* nav = window.ViewNavigation();
        const QPoint centre(doc.Camera.ViewWidth / 2, doc.Camera.ViewHeight / 2);
        std::vector<double> settle;
        for (int r = 0; r < runs && rc == 0; ++r) {
            RunUntil([&] { return doc.State.PassCount.load() >= 2; });
            // a plain look around: left and right by turns, a few pixels a move
            const int dir = (r % 2) ? -1 : 1;
            Mouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
            QPoint at = centre;
            for (int m = 1; m <= moves; ++m) {
                at = centre + QPoint(dir * m, m % 7 - 3);
                Mouse(view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
                const auto until = Clock::now() + std::chrono::milliseconds(5);
                while (Clock::now() < until)
                    QApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            const auto t0 = Clock::now();
            Mouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
            if (!RunUntil([&] { return !nav->CameraPending() && ViewShowsCamera(doc); })) {
                std::fprintf(stderr, "the drag did not settle\n");
                rc = 1;
                break;
            }
            settle.push_back(Ms(Clock::now() - t0));
        }
        if (rc == 0) {
            const bench::TFigures f = bench::Summary(settle);
            std::printf("drag_settle_ms median=%.1f min=%.1f max=%.1f runs=%d moves=%d cores=%d width=%d "
                        "height=%d%s\n",
                        f.median, f.min, f.max, runs, moves, cores, doc.Camera.ViewWidth,
                        doc.Camera.ViewHeight, pin ? " pinned" : "");
        }
        acStopExecute(doc);
        RunUntil([] { return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0; });
        window.ShutDown();
    }
    FinalRenderUnits(doc);
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
    return rc;
}
