// The program's main loop without its window, for the benchmarks that time
// changes through the real pass controller: posted work runs, and the idle
// timer's next pass starts while the render continues.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderUnits.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Helpers.h"

namespace cx::bench {

// The command line of these benchmarks: [MODEL] [--runs N] [--threads T],
// and options of a benchmark's own, which `more` takes (true when it knew
// the option; it is given the option and its value).
struct TRunArgs
{
    std::string model;
    int runs = 15;
    int threads = 0; // 0: one per processor
};

inline TRunArgs ParseRunArgs(int argc, char** argv, const char* sampleModel,
                             const std::function<bool(const char*, const char*)>& more = {})
{
    TRunArgs a;
    a.model = sampleModel;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (value && !std::strcmp(argv[i], "--runs"))
            a.runs = std::max(1, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--threads"))
            a.threads = std::max(1, std::atoi(argv[++i]));
        else if (value && more && more(argv[i], argv[i + 1]))
            ++i;
        else
            a.model = argv[i];
    }
    return a;
}

// The program's start without its window, on the benchmark's document:
// render units, the headless application, and a render context for each of
// `threads` draw threads.
inline void StartHeadless(TDocument& doc, int threads)
{
    InitRenderUnits(doc);
    InstallHeadlessApp(doc);
    RunState.MaxThreads = threads > 0 ? threads : std::max(1, GetProcessorCount());
    CreateThreadContexts(doc);
}

// Run first in each turn of the loop (the window's events, for a benchmark
// with windows).
inline std::function<void()> TurnEvents;

// Turns the loop until `done` holds (false after `timeoutMs`); `turns`, when
// given, gets the time of every turn.
inline bool Pump(TDocument& doc, const std::function<bool()>& done, double timeoutMs = 120000,
                 std::vector<double>* turns = nullptr)
{
    const auto start = Clock::now();
    auto last = start;
    while (!done()) {
        if (TurnEvents) TurnEvents();
        HeadlessMainLoop().RunPending();
        if (MainWindow().IdleTimerEnabled() && RunState.DrawThreadsRunning.load() == 0) PassTimerTick(doc);
        const auto now = Clock::now();
        if (turns) turns->push_back(Ms(now - last));
        last = now;
        if (Ms(now - start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Loads the model as the program's command line does (the render starts
// with it); false, with a message, when it did not load.
inline bool LoadAndRender(TDocument& doc, const std::string& model)
{
    MainState.ModelFileName = model;
    MainState.ModelFileGiven = true;
    PostTask(doc, CommandLineTasks(model, true));
    if (!Pump(doc, [] { return WorkThread.load() == nullptr && CurrentTask.load() == wkNone; }) ||
        !RunState.ContinueRendering.load()) {
        std::fprintf(stderr, "the model did not load: %s\n", model.c_str());
        return false;
    }
    return true;
}

} // namespace cx::bench
