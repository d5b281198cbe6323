// The light sources as the integrators see them: next-event estimators for
// the sun, the emitter groups and the portal groups, the ambient channel, and
// the colours of rays that leave the scene (sky, environment map, ground).
#pragma once

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;
struct TScene;
class TTriangle;
class TLight;

// Each reads the settings, the camera and the sun of the pass's value `in`.

// Sky colour for a direction times SkyIntensity; w = alpha.
TVec4 SkyRadiance(const TPassInputs& in, const TVec3& direction, float alpha);
// What an escaped ray of a bounced path sees: the sky blended towards the
// sun's colour as the direction nears a sun direction drawn from the ray's
// origin; w = alpha.
TVec4 SkyWithSun(const TPassInputs& in, const TVec3& direction, float alpha, TThreadContext& ctx);
// Sun light arriving at the context's hit; w = the context's Alpha.
TVec4 SunLight(const TPassInputs& in, TThreadContext& ctx);
// One sample of every emitter group; w = 0.
TVec4 EmitterLight(const TPassInputs& in, TThreadContext& ctx);
// Sky or environment light entering through every portal group; x, y, z only.
TVec4 PortalLight(const TPassInputs& in, TThreadContext& ctx);
// Environment-map colour for the context's RayDir (projection chosen by
// the map's Type); w = Alpha, or 0 for the ground colour.
TVec4 EnvironmentRadiance(const TPassInputs& in, TThreadContext& ctx);
// Ground colour below the horizon; moves the context's hit onto the ground
// plane at the first bounce. At a later bounce the hit stays where the
// missing ray left, on that surface, and the path bounces on from there.
TVec4 GroundRadiance(const TPassInputs& in, TThreadContext& ctx);
// Ambient-occlusion value of the Amb channel; w = 0.
TVec4 AmbientOcclusion(const TPassInputs& in, TThreadContext& ctx);
// The background picture's texel that a camera ray leaving the scene shows
// at a pixel index (its colour raised to 2.2, w = alpha), or false when
// there is no picture there.
bool WatermarkTexel(const TPassInputs& in, int32_t pixelIndex, float alpha, TVec4& out);

// The emitter estimators' samplers: a point uniform on a triangle, and one of
// a group's light triangles, each equally likely.
TVec3 SamplePointOnTriangle(const TScene& scene, TThreadContext& ctx, const TTriangle& tri);
TTriangle* PickLightTriangle(TThreadContext& ctx, const TLight& group);

// See-through continuations of shadow rays and ambient rays are capped: a ray
// that passes this many surfaces counts as blocked (coincident see-through
// faces could otherwise keep a ray bouncing between them for ever).
inline constexpr int32_t kMaxShadowPasses = 256;

} // namespace cx
