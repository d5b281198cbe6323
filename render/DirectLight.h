// The light sources as the integrators see them: next-event estimators for
// the sun, the emitter groups and the portal groups, the ambient channel, and
// the colours of rays that leave the scene (sky, environment map, ground).
#pragma once

#include <cstdint>

#include "scene/XKTVectors.h"

namespace cx {

struct TThreadContext;
class TTriangle;
class TLight;

// Sky colour for a direction times SkyIntensity; w = alpha.
TVec4 SkyRadiance(const TVec3& direction, float alpha);
// What an escaped ray of a bounced path sees: the sky blended towards the
// sun's colour as the direction nears a sun direction drawn from the ray's
// origin; w = alpha.
TVec4 SkyWithSun(const TVec3& direction, float alpha, TThreadContext& ctx);
// Sun light arriving at the context's hit; w = the context's Alpha.
TVec4 SunLight(TThreadContext& ctx);
// One sample of every emitter group; w = 0.
TVec4 EmitterLight(TThreadContext& ctx);
// Sky or environment light entering through every portal group; x, y, z only.
TVec4 PortalLight(TThreadContext& ctx);
// Environment-map colour for the context's RayDir (projection chosen by
// EnvironmentMapType); w = Alpha, or 0 for the ground colour.
TVec4 EnvironmentRadiance(TThreadContext& ctx);
// Ground colour below the horizon; moves the context's hit onto the ground
// plane at the first bounce.
TVec4 GroundRadiance(TThreadContext& ctx);
// Ambient-occlusion value of the Amb channel; w = 0.
TVec4 AmbientOcclusion(TThreadContext& ctx);

// The emitter estimators' samplers: a point uniform on a triangle, and one of
// a group's light triangles, each equally likely.
TVec3 SamplePointOnTriangle(TThreadContext& ctx, const TTriangle& tri);
TTriangle* PickLightTriangle(TThreadContext& ctx, const TLight& group);

// See-through continuations of shadow rays and ambient rays are capped: a ray
// that passes this many surfaces counts as blocked (coincident see-through
// faces could otherwise keep a ray bouncing between them for ever).
inline constexpr int32_t kMaxShadowPasses = 256;

} // namespace cx
