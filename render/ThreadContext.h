// Per-thread render context: the ray being traced, the last hit, the path's
// counters and media, and the thread's own random generator.
#pragma once

#include <cstdint>

#include "maths/RandomDirections.h"
#include "maths/ThreadRandom.h"
#include "maths/XKTVectors.h"
#include "runstate/PassControl.h"
#include "scene/Surface.h"

namespace cx {

class TTriangle;
class TMaterial;
struct TStaticPhoton32;

// Trivially copyable on purpose: the integrators copy a context for every
// branch and estimator call. `Random` is a non-owning pointer, so a copy draws
// from the same generator as its source (a by-value generator would replay the
// same numbers in every branch and the render would never converge); so are
// `Control` and `RayCount`, which a pass gives the context of each of its
// draw threads. The hit comes first, so a context goes to the surface
// queries (scene/Surface.h) as it is.
struct alignas(64) TThreadContext : TSurfaceInteraction
{
    // Vectors first, then pointers, then the 4-byte and 1-byte fields: the
    // integrators copy contexts often, so no padding between them.
    TVec3 RayOrigin{};
    TVec3 RayDir{};
    TVec3 Power{};
    TThreadRandom* Random = nullptr;
    TTriangle* OriginTriangle = nullptr;
    TMaterial* LightMaterial = nullptr;
    TStaticPhoton32* TargetVertex = nullptr;
    // What ends the loops of the pass the context traces in (a context no
    // pass runs on is never stopped), and where its rays are counted (null:
    // nowhere).
    const TPassControl* Control = &NeverStops;
    uint64_t* RayCount = nullptr;
    float Alpha = 0;
    int32_t CoatDepth = 0;
    int32_t MirrorDepth = 0;
    int32_t RefractDepth = 0;
    int32_t LightPathIndex = 0;
    int32_t BounceLevel = 0;
    float ChainDistance = 0;
    float MediumIOR = 0;
    int32_t PixelIndex = 0;
    // The instance of `OriginTriangle`: instanced copies share their
    // triangles, so the origin filter must match the pair (with the hit's
    // HitInstance), not the triangle.
    int32_t OriginInstance = NoRayInstance;
    bool PrimaryRay = false;
    bool GlassSplit = false;
    bool LightFound = false;
};
static_assert(sizeof(TThreadContext) == 256);

// The random directions of maths/RandomDirections.h, drawn with the
// context's generator.
inline void RandomCosineDirection(TVec3& direction, const TVec3& n, float k, TThreadContext& ctx)
{
    RandomCosineDirection(direction, n, k, *ctx.Random);
}
inline void RandomHemisphereDirection(TVec3& direction, const TVec3& n, TThreadContext& ctx)
{
    RandomCosineDirection(direction, n, 1.0f, *ctx.Random);
}
// Sets `RayDir` to a cosine-weighted direction about `ShadeNormal`; c is its
// cosine. False when the direction grazes or lies below either normal's plane.
bool SampleDiffuseBounce(TThreadContext& ctx, float& c);

} // namespace cx
