// Speed of the settings frames' changes on a model (the bundled sample
// without an argument), through the real pass controller and engine:
//
//   frames_bench [MODEL] [--runs N] [--threads T]
//
// slider: a slider change of the illumination frame while the render runs at
// 640 x 480 (pause, write, flag, resume, exactly as the frame applies it),
// timed to the end of the first pass of the restarted render, and to that
// pass's start. redevelop: a post-processing change timed to the end of the
// develop-only pass over a 1920 x 1080 picture. The last two lines are
//   slider_to_first_pass_ms median=M min=A max=B cpu_per_thread_ms=C apply_ms=P to_pass_start_ms=S runs=N
//     width=640 height=480 threads=T
//   redevelop_ms median=M min=A max=B cpu_per_thread_ms=C runs=N width=1920 height=1080 threads=T
// (apply_ms: the change itself, the wait for the interrupted pass included;
// to_pass_start_ms: until the restarted pass's draw threads run;
// cpu_per_thread_ms: the process's CPU time over the interval divided by the
// threads, what the interval takes on an otherwise idle machine)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDocument.h"
#include "bench/HeadlessLoop.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/RenderUnits.h"
#include "control/Threads.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "editors/core/IlluminationValues.h"
#include "editors/core/PostProcessingValues.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;
using bench::Clock;
using bench::CpuMs;
using bench::Ms;
using bench::Pump;
using bench::Summary;

int main(int argc, char** argv)
{
    const bench::TRunArgs args = bench::ParseRunArgs(argc, argv, CX_SAMPLE_MODEL);
    const int runs = args.runs;
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    bench::StartHeadless(doc, args.threads);

    // the load as the program's command line does it; the render starts with it
    if (!bench::LoadAndRender(doc, args.model)) return 1;

    // slider change to the first pass of the restarted render, 640 x 480
    SetRenderSize(doc, 640, 480);
    Pump(doc, [&] { return doc.State.PassCount.load() >= 3; });
    std::vector<double> toEnd, toStart, apply, cpu;
    for (int r = 0; r < runs; ++r) {
        Pump(doc, [&] { return doc.State.PassCount.load() >= 2; });
        const TIlluminationScene scene = CurrentIlluminationScene(doc);
        TIlluminationControls c = LoadIllumination(doc, scene);
        c.brightness = (r % 2) ? 1.0f : 1.5f;
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        ApplyIllumination(doc, c, scene);
        apply.push_back(Ms(Clock::now() - t0));
        Clock::time_point started{};
        if (!Pump(doc, [&] {
                if (started == Clock::time_point{} && doc.State.PassCount.load() == 0 &&
                    RunState.DrawThreadsRunning.load() > 0)
                    started = Clock::now();
                return doc.State.PassCount.load() == 1;
            })) {
            std::fprintf(stderr, "the restarted render did not finish a pass\n");
            return 1;
        }
        toEnd.push_back(Ms(Clock::now() - t0));
        cpu.push_back((CpuMs() - c0) / RunState.MaxThreads.load());
        toStart.push_back(started == Clock::time_point{} ? toEnd.back() : Ms(started - t0));
    }
    const bench::TFigures s = Summary(toEnd), p = Summary(toStart), a = Summary(apply), u = Summary(cpu);
    std::printf("slider_to_first_pass_ms median=%.1f min=%.1f max=%.1f cpu_per_thread_ms=%.1f apply_ms=%.2f "
                "to_pass_start_ms=%.2f runs=%d width=640 height=480 threads=%d\n",
                s.median, s.min, s.max, u.median, a.median, p.median, runs, RunState.MaxThreads.load());

    // post-processing change to the end of the re-development, 1920 x 1080
    SetRenderSize(doc, 1920, 1080);
    Pump(
        doc, [&] { return doc.State.PassCount.load() >= 1; }, 600000);
    RunState.ContinueRendering = false;
    Pump(doc, [] {
        return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled() &&
               LiveDrawThreads() == 0;
    });
    RunState.RenderActive = true;
    std::vector<double> develop, developCpu;
    for (int r = 0; r < runs; ++r) {
        TPostProcessingValues v = ReadPostProcessing(doc);
        v.gamma = (r % 2) ? 2.2f : 1.8f;
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        ApplyPostProcessing(doc, v);
        if (!Pump(doc, [] { return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0; })) {
            std::fprintf(stderr, "the re-development did not finish\n");
            return 1;
        }
        develop.push_back(Ms(Clock::now() - t0));
        developCpu.push_back((CpuMs() - c0) / RunState.MaxThreads.load());
    }
    const bench::TFigures d = Summary(develop), dc = Summary(developCpu);
    std::printf(
        "redevelop_ms median=%.1f min=%.1f max=%.1f cpu_per_thread_ms=%.1f runs=%d width=1920 height=1080 "
        "threads=%d\n",
        d.median, d.min, d.max, dc.median, runs, RunState.MaxThreads.load());
    StopRenderingAndWait(doc);
    StopWorkerAndWait(doc);
    return 0;
}
