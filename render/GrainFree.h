// The grain-free integrator: follows a camera ray through the specular events
// of the scene, splitting it by reflectance instead of choosing one branch at
// random, and lights the first diffuse surface from the current pass's light
// vertices (direct light by a shadow chain toward every direct vertex,
// indirect light from every indirect vertex used as a point light).
#pragma once

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;

// Each reads the settings, the camera and the sun of the pass's value `in`.

// One sample: with cameraSample the first trace makes the camera ray of the
// context's pixel. The context is not changed (only its generator draws).
TVec4 GrainFreeRadiance(const TPassInputs& in, TThreadContext& ctx, bool cameraSample);

// Light arriving at ctx's hit from the indirect and the direct light
// vertices, times the throughput T; the fourth lane is T's.
TVec4 GatherIndirectLight(const TPassInputs& in, const TThreadContext& ctx, const TVec4& T);
TVec4 GatherDirectLight(const TPassInputs& in, const TThreadContext& ctx, const TVec4& T);

// Shadow factor of a ground-plane point from the sun and sky vertices (1: open).
float OcclusionEstimate(const TPassInputs& in, const TThreadContext& ctx);
// Classifies a ray that missed the scene: 1 the ground plane (moves the hit
// there), 2 the sky or environment, 4 nothing (no sun, sky or environment).
void IntersectGroundPlane(const TPassInputs& in, TThreadContext& ctx);
// Colour seen by a ray that missed the scene.
TVec4 BackgroundRadiance(const TPassInputs& in, TThreadContext& ctx);

// One camera sample may split into at most this many branches; beyond it the
// specular events choose one branch at random with the same expectation
// (glass that also reflects would otherwise branch exponentially with depth).
inline constexpr int32_t kMaxGrainFreeSplits = 64;
// A ray that passes this many surfaces within one call stops there
// (coincident see-through faces could otherwise hold it for ever).
inline constexpr int32_t kMaxGrainFreeSteps = 1024;

} // namespace cx
