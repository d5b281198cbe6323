// Light sub-paths: at the start of every tracing pass a few paths are shot
// from the active light sources (sun, sky or environment map, portals,
// emitters) and their vertices kept for the grain-free integrator, which
// lights every pixel of the pass from them.
#pragma once

#include <cstdint>
#include <vector>

#include "maths/XKTVectors.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"

namespace cx {

class TTriangle;
struct TPassInputs;
struct TPassControl;

// One stored light-path vertex.
//  - Direct vertices (the first surface a path reached) describe the light's
//    sample: Position/normals of the point on a portal or emitter, the
//    path's first direction, and StartPoint, the path's start, whose w lane
//    holds the beam spread an emitter path was shot with.
//  - Indirect vertices (every diffuse surface a path reached) are point
//    lights: the surface point, its normals, the arriving direction and the
//    power carried there.
struct TStaticPhoton32
{
    bool BackFace = false;
    float LightArea = 0; // square metres of the light group (portal and emitter paths)
    TVec3 Power{};
    TVec3 Position{};
    TVec3 ShadeNormal{};
    TVec3 GeomNormal{};
    TVec3 Direction{};
    TVec3 StartDirection{};
    TVec3 StartPoint{};
    TTriangle* HitTriangle = nullptr;
    int32_t Kind = 0; // 3 sun, 2 sky or environment map, 5 portal, 6 emitter
    // The ray-kernel instance HitTriangle was met in: instanced copies share
    // their triangles, so "the same triangle" means the same pair.
    int32_t HitInstance = NoRayInstance;
};

// The vertices of a pass (a render session keeps one set,
// render/RenderSession.h, and a pass reaches it through its value). The
// arrays only grow (by 1024 entries when full); entries at or beyond the
// counts are stale. Written only at the pass start, while no draw thread
// runs; the draw threads read them.
struct TLightVertices
{
    std::vector<TStaticPhoton32> Direct;
    int32_t DirectCount = 0;
    std::vector<TStaticPhoton32> Indirect;
    int32_t IndirectCount = 0;
    // Milliseconds the last set took (benchmarks, diagnostics).
    double LastMs = 0;

    // Empty arrays, counts 0.
    void Clear();
};

// One set of light paths for the pass of `in`, into its light vertices (the
// integrators' pass start, render/Integrator.h), shot with a fresh context
// and a generator of the given seed; the pass's control abandons it. Sets the
// pass's bounce limits in `in` first: MaxReflectDepth 25, MaxRefractDepth 100.
void ShootLightPathsSeeded(TPassInputs& in, const TPassControl& control, uint32_t seed);

// Shoots one set of light paths with the context's generator, in the fixed
// order sun, sky or environment, portals, emitters (back sides, then front);
// sets the pass's bounce limits in `in` first.
void ShootLightPaths(TPassInputs& in, TThreadContext& ctx);
// Follows one light path whose start the context describes and stores its
// vertices; true when at least one vertex was stored.
bool TraceLightPath(const TPassInputs& in, TThreadContext& ctx);
// The direction a sky or environment light path travels in: a point drawn
// uniformly in the cube [-1, 1]^3, normalised, so its density over the
// sphere is 1 / (24 max(|x|, |y|, |z|)^3), highest toward the cube's corners.
TVec3 RandomCubeDirection(TThreadContext& ctx);
// Appends a direct light vertex from the light context to the pass's set.
TStaticPhoton32& StoreDirectLightVertex(const TPassInputs& in, TThreadContext& ctx, const TVec3& power,
                                        const TVec3& startPoint);

// The sun and sky attempt loops repeat until a path reaches a surface; a scene
// no path can reach (only glass, say) gives up after this many attempts or
// kMaxLightAttemptMs milliseconds, whichever comes first (short, so that
// such a scene does not hold up the start of every interactive pass).
inline constexpr int32_t kMaxLightAttempts = 100000;
inline constexpr int32_t kMaxLightAttemptMs = 20;

} // namespace cx
