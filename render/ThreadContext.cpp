/*
 * Draws the context's next diffuse bounce direction about its shading normal.
 */
#include "render/ThreadContext.h"

namespace cx {

bool SampleDiffuseBounce(TThreadContext& ctx, float& c)
{
    RandomHemisphereDirection(ctx.RayDir, ctx.ShadeNormal, ctx);
    c = Dot(ctx.RayDir, ctx.ShadeNormal);
    // The geometric normal is checked too, since it can differ from the shading normal.
    return c > 1e-4f && Dot(ctx.RayDir, ctx.GeomNormal) > 1e-4f;
}

} // namespace cx
