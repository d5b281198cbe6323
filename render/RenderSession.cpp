/*
 * Holds one session's pass state and drives a pass. BeginPass readies the control, integrator,
 * light sub-paths and countdown on the caller's thread, DrawThread runs one context's pixel loop,
 * and RunPass does both on threads it starts and joins. Contexts borrow random generators the
 * session owns, which CreateThreads sets.
 */
#include "render/RenderSession.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "render/PassInputs.h"
#include "render/Renderer.h"
#include "scene/Scene.h"

namespace cx {

namespace {

// shrink_to_fit asks for the capacity to be given back too; clear alone keeps it.
template <class T> void ReleaseVector(std::vector<T>& v)
{
    v.clear();
    v.shrink_to_fit();
}

} // namespace

void TFilm::Release()
{
    ReleaseVector(AccumBuffer);
    ReleaseVector(SampleCounts);
    ReleaseVector(RowBuffer);
    ReleaseVector(PixelOrder);
    DisplayImage = TXKTSingleImage();
    PixelCountdown = 0;
    DroppedSamples = 0;
    TracedRays = 0;
}

TRenderSession::TRenderSession() = default;

TRenderSession::~TRenderSession() = default;

void TRenderSession::CreateThreads(int32_t count, uint32_t baseSeed)
{
    if (count < 1) count = 1;
    // kept entries keep their fields; the generators are all new
    Threads.resize(size_t(count));
    generators_.clear();
    generators_.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        generators_.push_back(std::make_unique<TThreadRandom>(ThreadSeed(baseSeed, i)));
        // Each context points into generators_, so these pointers stay valid until the next
        // CreateThreads or FreeThreads.
        Threads[size_t(i)].Random = generators_.back().get();
    }
}

void TRenderSession::FreeThreads()
{
    Threads.clear();
    Threads.shrink_to_fit();
    generators_.clear();
}

bool TRenderSession::BuildRayScene(TScene& scene)
{
    if (Rays.Build(scene)) return true;
    Control.StopRequested = true;
    Control.AbortRequested = true;
    return false;
}

uint32_t TRenderSession::NextLightPathSeed()
{
    // Relaxed order is enough: only the uniqueness of each count matters, not its ordering with
    // other memory.
    const uint64_t set = lightPathSets_.fetch_add(1, std::memory_order_relaxed);
    const uint64_t tick = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now().time_since_epoch())
                                                    .count());
    const uint64_t mixed = SplitMix64(tick ^ SplitMix64(set));
    // Folds the 64-bit mix into 32 bits by xoring its high half into the low half.
    return static_cast<uint32_t>(mixed ^ (mixed >> 32));
}

void TRenderSession::BeginPass(TPassInputs& in, bool developOnly, uint32_t lightSeed)
{
    // The stops are lowered before the light sub-paths are shot, since the shooting is given the
    // control.
    Control.ClearStops();
    in.LightVertices = &LightVertices;
    in.DevelopOnly = developOnly;
    in.Integrator = developOnly ? TIntegrator{} : IntegratorFor(in.Settings);
    if (!developOnly && in.Integrator.ShootLightPaths) in.Integrator.ShootLightPaths(in, Control, lightSeed);
    Film.PixelCountdown.store(PixelCountdownStart(static_cast<int32_t>(Film.PixelOrder.size())));
}

void TRenderSession::DrawThread(const TPassInputs& in, int32_t index)
{
    // With no contexts, RunPass still starts one thread, and that thread returns here at once.
    if (index < 0 || index >= static_cast<int32_t>(Threads.size())) return;
    RenderPixels(in, Film, Control, Threads[size_t(index)]);
}

void TRenderSession::RunPass(TPassInputs& in, int32_t threads, bool developOnly, uint32_t lightSeed)
{
    BeginPass(in, developOnly, lightSeed);
    // For example, 8 requested with 4 contexts gives 4 threads, and 0 requested gives 1.
    threads = std::clamp(threads, 1, std::max(static_cast<int32_t>(Threads.size()), 1));
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads));
    // A thread the system will not start leaves the pass to those it did (they
    // share the pixels); a started thread must be joined before anything
    // leaves this function, or the program ends.
    for (int32_t i = 0; i < threads; ++i) {
        try {
            pool.emplace_back([this, i, &in] { DrawThread(in, i); });
        } catch (const std::system_error&) {
            // If not even the first thread started, there is nothing to join, so the failure goes
            // to the caller.
            if (pool.empty()) throw;
            break;
        }
    }
    for (auto& t : pool)
        t.join();
}

void TRenderSession::Reset()
{
    Rays.Free();
    LightVertices.Clear();
    Film.Release();
    Control.Reset();
    IntegratorFor = &ChooseIntegrator;
    lightPathSets_ = 0;
}

} // namespace cx
