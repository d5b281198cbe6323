// The integrator of a pass: made at the pass's start from the pass's settings
// and held in its value (render/PassInputs.h), so the pixel loop asks it for
// every sample without looking at the settings again.
#pragma once

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TPassInputs;
struct TPassControl;
struct TThreadContext;
struct TRenderSettingsValue;

// One sample of the context's pixel in the pass whose value is `in` (the
// pixel loop asks for camera samples).
using TSampleFunction = TVec4 (*)(const TPassInputs& in, TThreadContext& ctx, bool cameraSample);
// Shoots the light sub-paths of a tracing pass into its light vertices, every
// draw from `seed`, until the pass's control abandons it.
using TLightPathFunction = void (*)(TPassInputs& in, const TPassControl& control, uint32_t seed);

struct TIntegrator
{
    TSampleFunction Sample = nullptr;
    // What a tracing pass starts with; nullptr shoots none.
    TLightPathFunction ShootLightPaths = nullptr;
};

// The integrator of a pass with these settings: the grain-free one while
// FasterShadows is on and PerformanceMode off, else the path tracer; both
// start every tracing pass with a fresh set of light sub-paths.
TIntegrator ChooseIntegrator(const TRenderSettingsValue& settings);

// How a session makes the integrator of its passes (tests give it another).
using TIntegratorChoice = TIntegrator (*)(const TRenderSettingsValue& settings);

} // namespace cx
