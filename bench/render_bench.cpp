// The render benchmark tool: a thin driver over the library.
//
//   render_bench [MODEL] [--info]
//   render_bench MODEL --width W --height H --passes N [--threads T] [--seed N]
//                [--out FILE.png] [--pfm FILE.pfm] [--grain-free] [--program]
//
// --info loads the model the way the worker does after a load and prints, as
// its last line, the counts of the scene and the sun's compass bearing and
// elevation (degrees) at the model's date, time, zone and place:
//   triangles=N materials=M textures=T lights=L instances=I scenes=S sun_azimuth=A sun_elevation=E
// Without arguments it reads the bundled sample model. A failed load prints
// its error text on stderr and exits non-zero.
//
// --passes renders: after the load it builds the ray-kernel scene, chooses the
// light channels as the program does for a new model (with the path tracer,
// or grain-free rendering with --grain-free), and runs N progressive
// passes on T draw threads (default: one per processor). Every draw comes
// from the seed (default 1): the draw threads' generators and the light
// sub-paths, so a run on one thread repeats to the bit and runs with other
// seeds are independent (on several threads which thread samples which pixel
// depends on timing). --out writes the developed picture, --pfm the linear
// accumulated radiance (sum / samples); either of them without --passes
// renders 16 passes. --program runs the passes as the
// program does, through its pass controller: the window's pixel order, draw
// threads started for each pass at idle priority, the end of each pass on
// the main loop; the next pass starts as soon as the last one has ended (the
// program's idle timer adds its own wait). Its seconds are the wall time of
// all passes, gaps between them included.
// The last line is
//   passes=N width=W height=H threads=T seconds=S paths_per_s=P rays_per_s=R
// with S the tracing time (without load and build), P = W x H x N / S and R
// the rays cast through TraceRay per second.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "HeadlessModel.h"
#include "app/HeadlessWindow.h"
#include "app/MainThread.h"
#include "app/RenderPass.h"
#include "render/Camera.h"
#include "scene/ThreadContext.h"
#include "render/HeadlessRender.h"
#include "render/Illumination.h"
#include "render/LightPaths.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/SunSky.h"
#include "render/ZoomExtents.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ObjLoader.h"
#include "scene/Ports.h"
#include "scene/RunState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;

namespace {

void PrintInfo()
{
    std::printf("triangles=%d materials=%d textures=%zu lights=%d instances=%d scenes=%zu sun_azimuth=%.4f "
                "sun_elevation=%.4f\n",
                Triangles.Count(), Materials.Count(), Textures.size(), Lights.LightCount, InstanceCount,
                Scenes.size(), SolarAzimuth, SolarElevation);
}

bool ParseInt(const char* text, int32_t& value)
{
    const std::string_view t(text);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

constexpr int32_t DefaultOutputPasses = 16;

struct RenderOptions {
    int32_t width = 640;
    int32_t height = 480;
    int32_t passes = 0;
    int32_t threads = 0;
    uint32_t seed = 1;
    std::string png;
    std::string pfm;
    bool grainFree = false;
    bool program = false;
};

// The passes through the program's pass controller, as the window runs them.
THeadlessRenderResult RenderLikeTheProgram(const RenderOptions& o)
{
    THeadlessRenderResult r;
    UpdateViewGeometry(o.width, o.height);
    MaxThreads = o.threads > 0 ? o.threads : int32_t(std::max(1u, std::thread::hardware_concurrency()));
    r.threads = MaxThreads;
    CreateThreadContextsSeeded(MaxThreads, o.seed);
    SeedPixelShuffle(o.seed);
    ContinueRendering = true;
    RestartPending = 1;
    const uint64_t raysBefore = TracedRays.load();
    const auto start = std::chrono::steady_clock::now();
    while (PassCount.load() < o.passes) {
        OpenGLControl1Paint();
        if (!HeadlessMainLoop().RunUntil([] { return DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0; },
                                         std::chrono::milliseconds(3600 * 1000)))
            break;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ContinueRendering = false;
    StopRenderingAndWait();
    r.rays = TracedRays.load() - raysBefore;
    r.dropped = DroppedSamples.load();
    r.pixels = uint64_t(o.width) * uint64_t(o.height) * uint64_t(std::max(0, PassCount.load()));
    return r;
}

// Renders the loaded model; returns the process exit code.
int RenderModel(const RenderOptions& o)
{
    if (!cxbench::PrepareToRender(o.width, o.height, o.grainFree))
        return 1;

    const THeadlessRenderResult r =
        o.program ? RenderLikeTheProgram(o) : RenderPassesHeadless(o.width, o.height, o.passes, o.threads, o.seed);
    try {
        if (!o.png.empty()) {
            // the picture as the view shows it: opaque
            TXKTSingleImage shown = DisplayImage;
            for (int32_t y = 0; y < shown.Height(); ++y)
                for (int32_t x = 0; x < shown.Width(); ++x)
                    shown.SetPixel32(x, y, shown.GetPixel32(x, y) | 0xFF000000u);
            shown.SaveToFile(o.png);
            std::fprintf(stderr, "render_bench: wrote %s\n", o.png.c_str());
        }
        if (!o.pfm.empty()) {
            SaveAccumulatedRadiance(o.pfm);
            std::fprintf(stderr, "render_bench: wrote %s\n", o.pfm.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double s = r.seconds > 0 ? r.seconds : 1e-9;
    std::printf("lighting=%s dropped_samples=%llu light_paths_ms=%.3f\n", FormatIllumination().c_str(),
                static_cast<unsigned long long>(r.dropped), LastLightPathMs);
    std::printf("passes=%d width=%d height=%d threads=%d seconds=%.3f paths_per_s=%.0f rays_per_s=%.0f\n", o.passes,
                o.width, o.height, r.threads, r.seconds, double(r.pixels) / s, double(r.rays) / s);
    FreeRayScene();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string model;
    bool info = false;
    RenderOptions render;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--info") == 0)
            info = true;
        else if (std::strcmp(argv[i], "--grain-free") == 0)
            render.grainFree = true;
        else if (std::strcmp(argv[i], "--program") == 0)
            render.program = true;
        else if (hasValue && (std::strcmp(argv[i], "--width") == 0 || std::strcmp(argv[i], "--height") == 0 ||
                              std::strcmp(argv[i], "--passes") == 0 || std::strcmp(argv[i], "--threads") == 0)) {
            int32_t& v = argv[i][2] == 'w' ? render.width
                         : argv[i][2] == 'h' ? render.height
                         : argv[i][2] == 'p' ? render.passes
                                             : render.threads;
            if (!ParseInt(argv[i + 1], v) || v < 0 || v > 100000) {
                std::fprintf(stderr, "render_bench: bad value %s for %s\n", argv[i + 1], argv[i]);
                return 2;
            }
            ++i;
        } else if (hasValue && std::strcmp(argv[i], "--seed") == 0) {
            const std::string_view t(argv[i + 1]);
            const auto r = std::from_chars(t.data(), t.data() + t.size(), render.seed);
            if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
                std::fprintf(stderr, "render_bench: bad value %s for --seed\n", argv[i + 1]);
                return 2;
            }
            ++i;
        } else if (hasValue && std::strcmp(argv[i], "--out") == 0)
            render.png = argv[++i];
        else if (hasValue && std::strcmp(argv[i], "--pfm") == 0)
            render.pfm = argv[++i];
        else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "render_bench: unknown option %s\n", argv[i]);
            return 2;
        } else
            model = argv[i];
    }
    if (model.empty()) {
        model = CX_SAMPLE_MODEL;
        info = true;
    }
    // Messages of the load go to stderr instead of a dialog.
    if (render.program)
        InstallHeadlessApp();
    HeadlessWorkerReports().SetEchoToStderr(true);

    if (!cxbench::LoadLikeWorker(model))
        return 1;
    if (info)
        PrintInfo();
    // a picture asked for without a pass count gets a short render rather
    // than no file at all
    if (render.passes == 0 && (!render.png.empty() || !render.pfm.empty()))
        render.passes = DefaultOutputPasses;
    if (render.passes > 0) {
        if (render.width < 1 || render.height < 1) {
            std::fprintf(stderr, "render_bench: the picture needs a width and a height of at least 1\n");
            return 2;
        }
        return RenderModel(render);
    }
    return 0;
}
