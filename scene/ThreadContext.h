// Per-thread render context: the ray being traced, the last hit, the path's
// counters and media, and the thread's own random generator. The scene's
// surface queries and the grass generator work on the same record as the
// engine, so it lives in the scene library.
#pragma once

#include <cstdint>

#include "maths/ThreadRandom.h"
#include "maths/XKTVectors.h"
#include "runstate/PassControl.h"

namespace cx {

class TTriangle;
class TMaterial;
struct TStaticPhoton32;

// Kind of the last hit (`HitKind`).
enum : int32_t {
    hkSurface = 0,
    hkGround = 1,
    hkEscaped = 2,
    hkSun = 3,
    hkNothing = 4,
    hkPortal = 5,
    hkEmitter = 6,
};

// Ray-kernel instance id meaning "not inside an instance" (the main mesh).
inline constexpr int32_t NoRayInstance = -1;

// Trivially copyable on purpose: the integrators copy a context for every
// branch and estimator call. `Random` is a non-owning pointer, so a copy draws
// from the same generator as its source (a by-value generator would replay the
// same numbers in every branch and the render would never converge); so are
// `Control` and `RayCount`, which a pass gives the context of each of its
// draw threads.
struct alignas(64) TThreadContext
{
    // Vectors first, then pointers, then the 4-byte and 1-byte fields: the
    // integrators copy contexts often, so no padding between them.
    TVec3 RayOrigin{};
    TVec3 RayDir{};
    TVec3 Power{};
    TVec3 ShadeNormal{};
    TVec3 GeomNormal{};
    TVec3 HitPoint{};
    TThreadRandom* Random = nullptr;
    TTriangle* HitTriangle = nullptr;
    TTriangle* OriginTriangle = nullptr;
    TMaterial* LightMaterial = nullptr;
    TMaterial* SurfaceMaterial = nullptr;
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
    float HitU = 0, HitV = 0;
    int32_t HitKind = 0;
    int32_t BounceLevel = 0;
    float HitDistance = 0;
    float ChainDistance = 0;
    float HitCos = 0;
    float MediumIOR = 0;
    int32_t PixelIndex = 0;
    float TexelTransparency = 0;
    // The ray-kernel instance the last hit lies in (NoRayInstance for the main
    // mesh), and the instance of `OriginTriangle`: instanced copies share their
    // triangles, so the origin filter must match the pair, not the triangle.
    int32_t HitInstance = NoRayInstance;
    int32_t OriginInstance = NoRayInstance;
    bool PrimaryRay = false;
    bool GlassSplit = false;
    bool LightFound = false;
    bool BackFace = false;
};
static_assert(sizeof(TThreadContext) == 256);

// The axes u and v about normal n (n not normalised) that the drawn
// directions are built on: normalise(w x n) and normalise(u x n), with w the
// normal with its smallest component replaced by 1.
void BasisAbout(const TVec3& n, TVec3& u, TVec3& v);
// A unit direction about normal n, drawn with the context's generator; spread
// k = 1 gives a cosine-weighted hemisphere, smaller k a narrower cone.
void RandomCosineDirection(TVec3& direction, const TVec3& n, float k, TThreadContext& ctx);
void RandomHemisphereDirection(TVec3& direction, const TVec3& n, TThreadContext& ctx);
// Sets `RayDir` to a cosine-weighted direction about `ShadeNormal`; c is its
// cosine. False when the direction grazes or lies below either normal's plane.
bool SampleDiffuseBounce(TThreadContext& ctx, float& c);

} // namespace cx
