// Per-thread render context: the last hit, the ray being traced, the path's
// weights, counters and media, and the thread's own random generator.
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

// The ray being traced, and what it leaves: the ray kernel skips the
// triangle it starts from.
struct TRay
{
    TVec3 RayOrigin{}; // on an emitter light path, w carries the beam's spread
    TVec3 RayDir{};    // unit direction
    TTriangle* OriginTriangle = nullptr;
    // The instance of `OriginTriangle`: instanced copies share their
    // triangles, so the origin filter matches the pair (as the hit's
    // HitInstance is), not the triangle.
    int32_t OriginInstance = NoRayInstance;
};

// What a path carries from bounce to bounce: its weights, its counters and
// the medium it travels in, and the state of a light sub-path.
struct TPathState
{
    TVec3 Power{};                           // power carried by a light path
    TMaterial* LightMaterial = nullptr;      // the emitter or portal a light path left
    TStaticPhoton32* TargetVertex = nullptr; // the light vertex a shadow chain aims at
    float Alpha = 0;                         // background transparency of the sample, 1 at pixel start
    int32_t CoatDepth = 0;                   // coat reflections, mirror reflections and
    int32_t MirrorDepth = 0;                 // refractions so far
    int32_t RefractDepth = 0;
    int32_t LightPathIndex = 0; // the next vertex of a light path
    int32_t BounceLevel = 0;    // diffuse bounces so far
    float ChainDistance = 0;    // distance over the surfaces passed
    float MediumIOR = 0;        // refractive index of the medium the ray travels in
    int32_t PixelIndex = 0;     // y x width + x
    bool PrimaryRay = false;    // no diffuse vertex met yet
    bool GlassSplit = false;    // the grain-free integrator split this ray at glass
    bool LightFound = false;    // a direct-light estimator found a contribution
};

// The per-draw-thread state of the engine: the last hit, the ray and the
// path, and what the thread traces with. The integrators hand the whole
// context on; the surface queries (scene/Surface.h) take the hit alone, which
// comes first, so a context goes to them as it is.
//
// Trivially copyable on purpose: the integrators copy a context for every
// branch and estimator call. `Random` is a non-owning pointer, so a copy draws
// from the same generator as its source (a by-value generator would replay the
// same numbers in every branch and the render would never converge); so are
// `Control` and `RayCount`, which a pass gives the context of each of its
// draw threads.
struct alignas(64) TThreadContext : TSurfaceInteraction, TRay, TPathState
{
    TThreadRandom* Random = nullptr;
    // What ends the loops of the pass the context traces in (a context no
    // pass runs on is never stopped), and where its rays are counted (null:
    // nowhere).
    const TPassControl* Control = &NeverStops;
    uint64_t* RayCount = nullptr;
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
