// The program's main loop without its window, for the benchmarks that time
// changes through the real pass controller: posted work runs, and the idle
// timer's next pass starts while the render continues.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "BenchClock.h"
#include "app/HeadlessWindow.h"
#include "app/Main.h"
#include "app/MainThread.h"
#include "app/RenderPass.h"
#include "app/Worker.h"
#include "scene/Ports.h"
#include "scene/RunState.h"

namespace cx::bench {

inline bool Pump(const std::function<bool()>& done, double timeoutMs = 120000)
{
    const auto start = Clock::now();
    while (!done()) {
        HeadlessMainLoop().RunPending();
        if (MainWindow().IdleTimerEnabled() && DrawThreadsRunning.load() == 0)
            IdleTimer1Timer();
        if (Ms(Clock::now() - start) > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Loads the model as the program's command line does (the render starts
// with it); false, with a message, when it did not load.
inline bool LoadAndRender(const std::string& model)
{
    ModelFileName = model;
    ModelFileGiven = true;
    PostTask(CommandLineTasks(model, true));
    if (!Pump([] { return WorkThread.load() == nullptr && CurrentTask.load() == wkNone; }) ||
        !ContinueRendering.load()) {
        std::fprintf(stderr, "the model did not load: %s\n", model.c_str());
        return false;
    }
    return true;
}

}  // namespace cx::bench
