// What the integrators share: every ray they cast goes through Trace, which
// counts it where the context's pass counts its thread's rays (no shared
// counter in the loop); the stop test of their loops; the draw; the depth fog.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/PassInputs.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"

namespace cx::trace {

// A pass being abandoned or interrupted ends every loop of the integrators.
inline bool Stopping(const TThreadContext& ctx)
{
    return ctx.Control->Abandoned();
}

inline float Draw(TThreadContext& ctx)
{
    return ctx.Random->NextFloat();
}

// Linear depth fog toward the fog point (an infinitely far point is pure fog
// colour); equal start and end distances make a hard step there.
void ApplyFog(const TPassInputs& in, TVec4& r, const TVec3& fogPoint);

// Where the context's ray meets the ground plane y = height (ahead of it
// for a ray that goes down).
inline float GroundDistance(const TThreadContext& ctx, float height)
{
    return (height - ctx.RayOrigin.y) / ctx.RayDir.y;
}
inline TVec3 GroundPoint(const TThreadContext& ctx, float height)
{
    return MulAddXYZ(ctx.RayOrigin, ctx.RayDir, GroundDistance(ctx, height));
}
// Puts the context's hit on the ground plane y = height: its distance and
// point, the plane's normals (up), seen from above and on no triangle (a ray
// from there keeps off none).
inline void HitGroundPlane(TThreadContext& ctx, float height)
{
    ctx.HitDistance = GroundDistance(ctx, height);
    ctx.HitPoint = MulAddXYZ(ctx.RayOrigin, ctx.RayDir, ctx.HitDistance);
    ctx.ShadeNormal = Vec3(0, 1, 0);
    ctx.GeomNormal = Vec3(0, 1, 0);
    ctx.BackFace = false;
    ctx.HitTriangle = nullptr;
    ctx.HitInstance = NoRayInstance;
}

inline void CountRay(const TThreadContext& ctx)
{
    if (ctx.RayCount) ++*ctx.RayCount;
}

inline bool Trace(const TPassInputs& in, TThreadContext& ctx, bool camera)
{
    CountRay(ctx);
    return TraceRay(in, ctx, camera);
}

// A shadow query counts as one ray cast.
inline bool ShadowBlocked(const TPassInputs& in, const TThreadContext& ctx, const TVec3& dir,
                          float maxDistance, bool& seeThrough, const TTriangle* target = nullptr)
{
    CountRay(ctx);
    return ShadowRayBlocked(in, ctx, dir, maxDistance, seeThrough, target);
}

} // namespace cx::trace
