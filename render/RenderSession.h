// A render session: everything a pass writes and what stops it. It owns the
// film (the sums and counts the samples are added to, the developed picture,
// the order and countdown of the pixels), the pass control, what the engine
// derives from the scene it renders (the ray-kernel scene, the light
// sub-paths), the draw threads' render contexts, and the choice of the
// integrator. A pass is given its value (render/PassInputs.h) and the
// session, and reads nothing else: the engine holds no state of its own, so
// two sessions render side by side and a test makes one of its own.
//
// The one pass driver: BeginPass starts a pass on the caller's thread (the
// control's stops lowered, the integrator made from the pass's settings, a
// tracing pass's light sub-paths shot, the countdown set), then each of the
// caller's draw threads runs DrawThread, and the pass has ended when all of
// them have returned; RunPass does all of it on threads of its own and
// waits. The program starts its draw threads itself (at idle priority, with
// an end handler each); the render tool, the network slave, the benchmarks
// and the tests go through the same start.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "codecs/VecImage.h"
#include "maths/ThreadRandom.h"
#include "maths/XKTVectors.h"
#include "render/Integrator.h"
#include "render/LightPaths.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"

namespace cx {

struct TPassInputs;
struct TScene;

// Where the draw threads of a tracing pass meet to develop it: a pass
// develops its pixels once, when all its samples are in, and its threads
// share that work (render/Renderer.h).
struct alignas(64) TPassDevelopment
{
    static constexpr int64_t kNotStarted = std::numeric_limits<int64_t>::min();
    std::atomic<int32_t> threadsIn{0};           // draw threads inside the pixel loop
    std::atomic<int32_t> sampling{0};            // of those, still sampling
    std::atomic<bool> cutShort{false};           // one left its sampling on a stop flag
    std::atomic<int64_t> nextBlock{kNotStarted}; // blocks left to develop, counted down
};

// What the passes write. The session's owner sizes it between passes; during
// a pass each draw thread writes only the pixels it took.
struct TFilm
{
    // One running RGBA sum per pixel, W x H, row-major.
    std::vector<TVec4> AccumBuffer;
    // One sample count per pixel.
    std::vector<int32_t> SampleCounts;
    // H rows of W entries: the pixel loop takes the picture's width W from
    // the length of the first row.
    std::vector<std::vector<TVec4>> RowBuffer;
    // The developed picture, W x H, format A8R8G8B8 (bytes B, G, R, A); the
    // pixel loop writes each pixel as one 32-bit store.
    TXKTSingleImage DisplayImage;
    // The order a pass takes the pixels in.
    std::vector<int32_t> PixelOrder;
    // The pass's countdown (render/Renderer.h): every draw thread decrements
    // it, so it has a cache line to itself.
    alignas(64) std::atomic<int32_t> PixelCountdown{0};
    TPassDevelopment Development;
    // Samples with a non-finite lane, dropped rather than added to a sum.
    std::atomic<uint64_t> DroppedSamples{0};
    // Rays the integrators cast, summed per draw thread when it leaves a pass.
    std::atomic<uint64_t> TracedRays{0};
    // The lock of whole-film work outside the draw threads (saving,
    // autosaving, network serialisation); the draw threads never take it.
    std::shared_mutex RenderBufferLock;

    // The picture's width: the length of the first row (0 without rows).
    int32_t Width() const { return RowBuffer.empty() ? 0 : static_cast<int32_t>(RowBuffer[0].size()); }
    // Pixels that have both a sum and a count.
    int32_t Pixels() const { return static_cast<int32_t>(std::min(AccumBuffer.size(), SampleCounts.size())); }
    // Every buffer emptied and its memory given back, the counts at 0.
    void Release();
};

class TRenderSession
{
  public:
    TRenderSession();
    ~TRenderSession();
    TRenderSession(const TRenderSession&) = delete;
    TRenderSession& operator=(const TRenderSession&) = delete;

    TFilm Film;
    TPassControl Control;
    // The ray-kernel scene built from the scene the session renders.
    TRayScene Rays;
    // The light sub-paths of the current pass.
    TLightVertices LightVertices;
    // One render context per draw thread; element i belongs to draw thread i.
    std::vector<TThreadContext> Threads;
    // How the integrator of a pass is made from its settings.
    TIntegratorChoice IntegratorFor = &ChooseIntegrator;

    // (Re)creates one context per draw thread (at least 1). Kept entries
    // keep their fields; every context gets a new generator, each with a seed
    // of its own drawn from `baseSeed` (render/ThreadContext.h's ThreadSeed).
    void CreateThreads(int32_t count, uint32_t baseSeed);
    // Frees the contexts and their generators.
    void FreeThreads();

    // The ray-kernel scene built from `scene`, which must outlive it
    // (TRayScene::Build). False when the kernel cannot start: the control's
    // stop and abort flags are raised then, and Rays.StartError() says why.
    bool BuildRayScene(TScene& scene);

    // A seed for the light sub-paths of the next pass: the clock mixed with a
    // count of the sets shot, so that two passes never share a set.
    uint32_t NextLightPathSeed();

    // The start of a pass whose value is `in`, before any draw thread of it
    // exists: the control's stop, abort, pause and interrupt lowered; the
    // value given the session's light sub-paths, its kind and, for a tracing
    // pass, the integrator its settings choose, whose light sub-paths are
    // then shot from `lightSeed`; the countdown set to the pixel order's
    // length.
    void BeginPass(TPassInputs& in, bool developOnly, uint32_t lightSeed);
    // The body of draw thread `index` of the pass begun with `in`.
    void DrawThread(const TPassInputs& in, int32_t index);
    // A whole pass on `threads` threads (at most one per context) of its own:
    // begun, drawn, and ended when it returns.
    void RunPass(TPassInputs& in, int32_t threads, bool developOnly, uint32_t lightSeed);

    // Back to a new session's state (the ray-kernel scene freed, the film
    // released, the contexts kept with their generators).
    void Reset();

  private:
    std::vector<std::unique_ptr<TThreadRandom>> generators_;
    std::atomic<uint64_t> lightPathSets_{0};
};

} // namespace cx
