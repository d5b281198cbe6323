// Progressive passes without a main window.
#include "render/HeadlessRender.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "render/Background.h"
#include "render/Camera.h"
#include "render/LightPaths.h"
#include "render/PassInputs.h"
#include "render/Renderer.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/RunState.h"
#include "scene/Surface.h"
#include "scene/ThreadContext.h"
#include "scene/VecImage.h"

namespace cx {

namespace {

// The render begun last: its scene, size, threads, seed and passes so far.
struct THeadlessState
{
    // Set by BeginHeadlessRender and dereferenced by RunHeadlessPasses, so a Begin must come
    // before any Run.
    const TScene* scene = nullptr;
    // width × height after the size is fitted; each pass's countdown starts from it, and the
    // reported pixel count multiplies it.
    int32_t pixels = 0;
    int32_t threads = 1;
    uint32_t seed = 1;
    // Counts passes across every Run since the last Begin. It is mixed into each pass's
    // light-vertex seed, so successive passes draw different light sub-paths.
    int32_t passesDone = 0;
};
THeadlessState Headless;

} // namespace

int32_t BeginHeadlessRender(TScene& scene, int32_t width, int32_t height, int32_t threads, uint32_t seed,
                            bool continueBuffers)
{
    // the buffers are sized for the view: within the limits it keeps to
    FitRenderSizeToBudget(width, height);
    if (threads < 1) threads = GetProcessorCount();
    const int32_t n = width * height;

    UpdateViewGeometry(width, height);
    MaxThreads = threads;
    // The old sums are kept only when both buffers already hold exactly n entries; continuing a
    // 640x480 render at 800x600 clears them.
    const bool keep = continueBuffers && AccumBuffer.size() == static_cast<size_t>(n) &&
                      SampleCounts.size() == static_cast<size_t>(n);
    if (!keep) {
        AccumBuffer.assign(static_cast<size_t>(n), TVec4{});
        SampleCounts.assign(static_cast<size_t>(n), 0);
    }
    // Always rebuilt, even when the sums are kept; SaveAccumulatedRadiance takes the image width
    // and height from it.
    RowBuffer.assign(static_cast<size_t>(height), std::vector<TVec4>(static_cast<size_t>(width)));
    // The pass controller's order: with several threads, runs of neighbouring
    // pixels in random order; with one, row by row.
    PixelOrder.clear();
    if (threads > 1) {
        // Seeding the shuffle from `seed` makes the pixel order repeatable for the same seed.
        std::mt19937 random(seed);
        ShufflePixelRuns(PixelOrder, n, random);
    } else {
        PixelOrder.resize(static_cast<size_t>(n));
        std::iota(PixelOrder.begin(), PixelOrder.end(), 0);
    }
    DisplayImage = TXKTSingleImage(width, height);
    if (ShowWatermark) FitWatermarkImage(false);
    EnsureTangentFrames(scene);
    CreateThreadContextsSeeded(threads, seed);
    StopRequested = false;
    AbortRequested = false;
    PauseRequested = false;
    InterruptPass = false;
    // passesDone goes back to 0, so a new Begin with the same seed repeats the same per-pass light
    // seeds.
    Headless = THeadlessState{&scene, n, threads, seed, 0};
    return threads;
}

THeadlessRenderResult RunHeadlessPasses(int32_t passes)
{
    THeadlessRenderResult result;
    result.threads = Headless.threads;
    const int32_t n = Headless.pixels;
    const int32_t threads = Headless.threads;
    // The counters are process-wide and keep growing, so the result reports the difference over
    // these passes only.
    const uint64_t raysBefore = TracedRays.load();
    const uint64_t droppedBefore = DroppedSamples.load();
    const auto start = std::chrono::steady_clock::now();
    int32_t done = 0;
    for (; done < passes; ++done) {
        // the pass's value, and its light vertices, before any draw thread of
        // it exists; drawn from the seed, so that a run can be repeated
        TPassInputs in = TakePassInputs(*Headless.scene);
        GenerateLightVerticesSeeded(in, ThreadSeed(Headless.seed ^ 0x5bd1e995u, Headless.passesDone));
        // Reset for each pass, because the draw threads take their pixels from this shared
        // countdown until it runs out.
        PixelCountdown = PixelCountdownStart(n);
        std::vector<std::thread> pool;
        pool.reserve(static_cast<size_t>(threads));
        for (int32_t i = 0; i < threads; ++i)
            pool.emplace_back([i, &in] { RenderPixels(in, nullptr, i, 0, 0, false); });
        for (auto& t : pool)
            t.join();
        PassCount = PassCount + 1;
        ++Headless.passesDone;
        // The abort flag is read only after the whole pass has joined. The aborted pass still
        // counts in `done`, so its pixels are reported.
        if (AbortRequested) {
            ++done;
            break;
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.rays = TracedRays.load() - raysBefore;
    result.dropped = DroppedSamples.load() - droppedBefore;
    // One sample per pixel per pass: 100x100 pixels over 3 passes gives 30000.
    result.pixels = static_cast<uint64_t>(n) * static_cast<uint64_t>(std::max(done, 0));
    return result;
}

THeadlessRenderResult RenderPassesHeadless(TScene& scene, int32_t width, int32_t height, int32_t passes,
                                           int32_t threads, uint32_t seed, bool continueBuffers)
{
    BeginHeadlessRender(scene, width, height, threads, seed, continueBuffers);
    THeadlessRenderResult result = RunHeadlessPasses(passes);
    // With no passes, Run traced nothing. The final `true` makes each thread develop the picture
    // from the buffers as they stand.
    if (passes <= 0) {
        // no pass: the picture as the buffers hold it
        const TPassInputs in = TakePassInputs(scene);
        PixelCountdown = PixelCountdownStart(Headless.pixels);
        std::vector<std::thread> pool;
        for (int32_t i = 0; i < Headless.threads; ++i)
            pool.emplace_back([i, &in] { RenderPixels(in, nullptr, i, 0, 0, true); });
        for (auto& t : pool)
            t.join();
    }
    return result;
}

void SaveAccumulatedRadiance(const std::string& fileName)
{
    // Width and height come from the last Begin. With no Begin both are 0, and a 1x1 image is
    // written.
    const int32_t w = RowBuffer.empty() ? 0 : static_cast<int32_t>(RowBuffer[0].size());
    const int32_t h = static_cast<int32_t>(RowBuffer.size());
    TXKTSingleImage img(std::max(w, 1), std::max(h, 1), TImageFormat::A32R32G32B32F);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            // Pixels with no samples, or outside either buffer, are skipped and keep the image's
            // initial value.
            if (p >= AccumBuffer.size() || p >= SampleCounts.size() || SampleCounts[p] <= 0) continue;
            const float inv = static_cast<float>(1.0 / SampleCounts[p]);
            const TVec4& s = AccumBuffer[p];
            // The mean's lanes go in reverse order (z first), and alpha is one minus the mean of
            // w. For example, w summing to 2 over 4 samples gives alpha 0.5.
            img.SetPixelFP(x, y, TColorFPRec{s.z * inv, s.y * inv, s.x * inv, 1.0f - s.w * inv});
        }
    img.UpdateSize();
    img.SaveToFile(fileName);
}

} // namespace cx
