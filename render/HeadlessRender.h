// Progressive passes without a main window: the benchmark tool and the tests
// render a loaded scene with this, exactly as the draw threads of a pass do.
#pragma once

#include <cstdint>
#include <string>

namespace cx {

struct TScene;

struct THeadlessRenderResult
{
    double seconds = 0;   // tracing time of the passes
    uint64_t rays = 0;    // rays cast through TraceRay
    uint64_t pixels = 0;  // pixel samples taken
    uint64_t dropped = 0; // non-finite samples dropped
    int32_t threads = 0;
};

// Sizes the view and the render buffers for width x height (cleared), makes
// one render context per thread (threads < 1: one per processor) seeded from
// `seed`, fits the background picture when it is shown, and runs `passes`
// progressive passes of the scene, each on `threads` draw threads taking
// pixels from the shared countdown. The engine's ray-kernel scene must be
// built from it (render/Engine.h). Every draw of the render
// comes from `seed` (the light sub-paths of each pass included), so one
// thread renders the same picture for the same seed; with several, which
// thread takes which pixels depends on timing.
// With `continueBuffers` the sums, counts and pass count already in the
// buffers are kept when they are of that size, and the passes add to them.
// Without passes the picture is developed from the buffers as they are.
THeadlessRenderResult RenderPassesHeadless(TScene& scene, int32_t width, int32_t height, int32_t passes,
                                           int32_t threads, uint32_t seed = 1, bool continueBuffers = false);
// The same in steps: Begin sizes (within the render limits, as the view
// is), clears and seeds (returns the thread count), and each Run adds
// `passes` passes to the render begun last and reports them (seconds, rays
// and samples of these passes only).
int32_t BeginHeadlessRender(TScene& scene, int32_t width, int32_t height, int32_t threads, uint32_t seed,
                            bool continueBuffers = false);
THeadlessRenderResult RunHeadlessPasses(int32_t passes);

// Writes the linear accumulated radiance (sum / samples per pixel, before
// development) as a float picture (PFM, or any float format the image class
// writes). Throws the image class's error on failure.
void SaveAccumulatedRadiance(const std::string& fileName);

} // namespace cx
