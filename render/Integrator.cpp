#include "render/Integrator.h"

#include "render/GrainFree.h"
#include "render/LightPaths.h"
#include "render/Renderer.h"
#include "scene/Global.h"

namespace cx {

namespace {

// The grain-free integrator's sample is always a camera sample of its own.
TVec4 GrainFreeSample(const TPassInputs& in, TThreadContext& ctx, bool)
{
    return GrainFreeRadiance(in, ctx, true);
}

} // namespace

TIntegrator ChooseIntegrator(const TRenderSettingsValue& settings)
{
    if (settings.FasterShadows && !settings.PerformanceMode)
        return TIntegrator{&GrainFreeSample, &ShootLightPathsSeeded};
    return TIntegrator{&PathRadiance, &ShootLightPathsSeeded};
}

} // namespace cx
