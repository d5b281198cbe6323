// Speed of navigating on a model (the bundled sample without an argument):
//
//   navigation_bench [MODEL] [--runs N] [--threads T]
//
// orbit: one mouse move of an orbit about the model's centre while the
// render runs at 640 x 480, through the real pass controller and engine,
// timed to the end of the first pass of the restarted render (its first
// picture on screen). pick: the camera ray of a pixel cast through the ray
// kernel for the hover read-out and the drags. The two lines are
//   orbit_to_first_pass_ms median=M min=A max=B move_ms=P runs=N width=640 height=480 threads=T
//   pick_us median=M min=A max=B picks=K hits=H
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDocument.h"
#include "bench/HeadlessLoop.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Navigation.h"
#include "control/Picking.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/RenderUnits.h"
#include "control/ViewControl.h"
#include "control/Worker.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;
using bench::Clock;
using bench::Ms;
using bench::Pump;

namespace {

void Print(const char* name, const std::vector<double>& v, const char* unit)
{
    const bench::TFigures f = bench::Summary(v);
    std::printf("%s_%s median=%.3f min=%.3f max=%.3f", name, unit, f.median, f.min, f.max);
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    const bench::TRunArgs args = bench::ParseRunArgs(argc, argv, CX_SAMPLE_MODEL);
    const int runs = args.runs;
    bench::StartHeadless(doc, args.threads);
    if (!bench::LoadAndRender(doc, args.model)) return 1;
    SetRenderSize(doc, 640, 480);
    Pump(doc, [&] { return doc.State.PassCount.load() >= 3; });

    // an orbit move to the end of the restarted render's first pass
    TVec3 centre = doc.Settings.SceneBounds.Center;
    centre.w = 0;
    std::vector<double> toPass, move;
    for (int r = 0; r < runs; ++r) {
        Pump(doc, [&] { return doc.State.PassCount.load() >= 2; });
        const TCameraPose start{doc.Camera.CameraOrigin, doc.Camera.CameraDirection};
        const auto t0 = Clock::now();
        MoveCamera(doc, TCommand::Navigate, Orbit(start, centre, (r % 2) ? -4.0f : 4.0f, 0, 0));
        move.push_back(Ms(Clock::now() - t0));
        if (!Pump(doc, [&] { return doc.State.PassCount.load() == 1; })) {
            std::fprintf(stderr, "the restarted render did not finish a pass\n");
            return 1;
        }
        toPass.push_back(Ms(Clock::now() - t0));
    }
    Print("orbit_to_first_pass", toPass, "ms");
    std::printf(" move_ms=%.2f runs=%d width=640 height=480 threads=%d\n", bench::Summary(move).median, runs,
                RunState.MaxThreads.load());

    // picks over the whole view while nothing renders
    StopRenderingAndWait(doc);
    std::vector<double> picks;
    int hits = 0;
    TPick pick;
    for (int y = 0; y < doc.Camera.ViewHeight; y += 12)
        for (int x = 0; x < doc.Camera.ViewWidth; x += 12) {
            const auto t0 = Clock::now();
            hits += PickPoint(doc, x, y, pick) ? 1 : 0;
            picks.push_back(Ms(Clock::now() - t0) * 1000.0);
        }
    Print("pick", picks, "us");
    std::printf(" picks=%zu hits=%d\n", picks.size(), hits);
    StopWorkerAndWait(doc);
    return 0;
}
