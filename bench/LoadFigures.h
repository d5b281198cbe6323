// The whole load of a model as the program's worker runs it, measured as the
// process sees it: the load task with its finishing steps, the ray-kernel
// build and the scene set-up, each timed, with the process's CPU time, page
// faults and peak resident memory. Shared by obj_bench and model_bench.
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Worker.h"
#include "control/ZoomExtents.h"
#include "render/RayKernel.h"
#include "runstate/RunState.h"
#include "scene/Triangle.h"

namespace cxbench {

// Resident-set figures of this process in bytes (VmRSS, VmHWM).
inline long long ProcStatusBytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t keyLength = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, keyLength, key) == 0) {
            long long kb = 0;
            const char* p = line.c_str() + keyLength;
            while (*p == ':' || *p == ' ' || *p == '\t')
                ++p;
            std::from_chars(p, line.c_str() + line.size(), kb);
            return kb * 1024;
        }
    return 0;
}

// Lets the kernel start the peak (VmHWM) again from the current RSS.
inline void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Keeps this thread, and every thread it starts from now on, on one CPU.
inline bool PinToOneCore()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<unsigned>(std::max(0, sched_getcpu())), &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

inline double Seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

// Bytes the loaded scene holds: the triangles and every per-corner array.
inline size_t SceneStoreBytes(const cx::TScene& scene)
{
    using namespace cx;
    // what is held: room beyond the size is address space only
    auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
    return static_cast<size_t>(scene.Triangles.Count()) * sizeof(TTriangle) + bytes(scene.Vertices) +
           bytes(scene.Normals) + bytes(scene.TexCoords) + bytes(scene.OriginalTexCoords) +
           bytes(scene.FrontTangents) + bytes(scene.FrontBitangents) + bytes(scene.BackTangents) +
           bytes(scene.BackBitangents);
}

struct LoadFigures
{
    bool ok = false;
    double seconds = 0;     // wall time of the whole load
    double userSeconds = 0; // CPU time of the process during it
    double systemSeconds = 0;
    long minorFaults = 0;
    long long rssBefore = 0; // resident memory before the load
    long long peak = 0;      // the process's peak resident memory during the load
    long long rssAfter = 0;
    struct Step
    {
        std::string name;
        double seconds = 0;    // wall
        double cpuSeconds = 0; // the process's CPU time (user and system)
    };
    std::vector<Step> steps;
};

inline double ProcessCpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return Seconds(r.ru_utime) + Seconds(r.ru_stime);
}

// Loads `file` with the worker's task sequence of a model opened from the
// menu ({wkLoadObj, wkBuildKDTree, wkSetupScene}), then the quick zoom
// extents that the ready step gives a model without a view of its own. No
// pass is started and no question asked. `doc` is the benchmark's document,
// which the worker loads into.
inline LoadFigures LoadLikeTheProgram(cx::TDocument& doc, const std::string& file)
{
    using namespace cx;
    LoadFigures f;
    InstallHeadlessApp(doc);
    MainState.ModelFileName = file;
    MainState.ModelFileGiven = true;

    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    Clock::time_point stepStart;
    double stepCpu = 0;
    std::string stepName;
    auto closeStep = [&](Clock::time_point now) {
        if (!stepName.empty())
            f.steps.push_back({stepName, std::chrono::duration<double>(now - stepStart).count(),
                               ProcessCpuSeconds() - stepCpu});
    };
    // the program's steps, each timed from its start to the next one's
    struct TTimedSteps : TWorkerSteps
    {
        std::function<void(TWorker)> before;
        void BeforeStep(TWorker code) override { before(code); }
    } timed;
    timed.before = [&](TWorker code) {
        std::lock_guard<std::mutex> g(lock);
        const auto now = Clock::now();
        closeStep(now);
        stepStart = now;
        stepCpu = ProcessCpuSeconds();
        stepName = code == wkLoadObj       ? "load (reading, finishing, ray-kernel scene)"
                   : code == wkBuildKDTree ? "after the build (counts)"
                   : code == wkSetupScene  ? "scene set-up (depth range)"
                                           : "step " + std::to_string(int(code));
    };
    InstallWorkerSteps(&timed);

    rusage r0{}, r1{};
    f.rssBefore = ProcStatusBytes("VmRSS");
    ResetPeak();
    getrusage(RUSAGE_SELF, &r0);
    const auto t0 = Clock::now();
    PostTask(doc, {wkLoadObj, wkBuildKDTree, wkSetupScene});
    const bool ended = HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; },
                                                   std::chrono::milliseconds(3600 * 1000));
    {
        std::lock_guard<std::mutex> g(lock);
        closeStep(Clock::now());
        stepName.clear();
    }
    // what the ready step does for a model without a view of its own
    if (doc.State.ZoomExtentsOnLoad && doc.Session().Rays.Built()) {
        const auto z0 = Clock::now();
        const double c0 = ProcessCpuSeconds();
        UpdateViewGeometry(doc.Camera, doc.Camera.ViewWidth > 1 ? doc.Camera.ViewWidth : 1280,
                           doc.Camera.ViewHeight > 1 ? doc.Camera.ViewHeight : 720);
        ZoomExtents(doc, doc.Scene, false);
        f.steps.push_back({"zoom extents", std::chrono::duration<double>(Clock::now() - z0).count(),
                           ProcessCpuSeconds() - c0});
    }
    const auto t1 = Clock::now();
    getrusage(RUSAGE_SELF, &r1);
    f.peak = ProcStatusBytes("VmHWM");
    f.rssAfter = ProcStatusBytes("VmRSS");
    InstallWorkerSteps(nullptr);

    f.seconds = std::chrono::duration<double>(t1 - t0).count();
    f.userSeconds = Seconds(r1.ru_utime) - Seconds(r0.ru_utime);
    f.systemSeconds = Seconds(r1.ru_stime) - Seconds(r0.ru_stime);
    f.minorFaults = r1.ru_minflt - r0.ru_minflt;
    f.ok = ended && doc.Session().Rays.Built() && !doc.Scene.Triangles.Empty();
    return f;
}

inline void PrintLoadFigures(const cx::TDocument& doc, const LoadFigures& f, bool pinned)
{
    using namespace cx;
    const TScene& scene = doc.Scene;
    const double triangles = std::max(1, scene.Triangles.Count());
    for (const auto& step : f.steps)
        std::printf("  %-28s %8.3f s (CPU %.3f s)\n", step.name.c_str(), step.seconds, step.cpuSeconds);
    std::printf("whole load%s: %d triangles in %.3f s (CPU: user %.3f s, system %.3f s; %ld page faults)\n",
                pinned ? " on one core" : "", scene.Triangles.Count(), f.seconds, f.userSeconds,
                f.systemSeconds, f.minorFaults);
    const double store = double(SceneStoreBytes(scene));
    const double kernel = double(doc.Session().Rays.Bytes());
    std::printf(
        "memory: peak %.1f MB resident (%.1f MB before the load, %.1f MB after): %.0f bytes per triangle "
        "over the start\n",
        f.peak / 1048576.0, f.rssBefore / 1048576.0, f.rssAfter / 1048576.0,
        double(f.peak - f.rssBefore) / triangles);
    std::printf("held per triangle: scene store %.0f bytes (triangle record %zu), ray kernel %.0f bytes\n",
                store / triangles, sizeof(TTriangle), kernel / triangles);
    // the store array by array, to show where the bytes are
    auto per = [&](const auto& v) { return double(v.size() * sizeof(v[0])) / triangles; };
    std::printf(
        "  store per triangle: records %.0f, corners %.0f, normals %.0f, texture coordinates %.0f + %.0f, "
        "tangent frames %.0f\n",
        double(scene.Triangles.Count()) * double(sizeof(TTriangle)) / triangles, per(scene.Vertices),
        per(scene.Normals), per(scene.TexCoords), per(scene.OriginalTexCoords),
        per(scene.FrontTangents) + per(scene.FrontBitangents) + per(scene.BackTangents) +
            per(scene.BackBitangents));
}

} // namespace cxbench
