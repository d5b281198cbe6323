// Planted biases: `make bias-check` (scripts/bias-check) builds the engine
// once for each factor below set to 1.03 in turn and shows that the tests
// of the engine fail every such build. Most factors scale the light at the
// one point where one integrator takes one lobe's weight, one light's
// contribution, a later bounce's weight, or one step of the development;
// a few, named so below, turn a factor other than 1 into a fault of their
// own kind (a bounce fewer, a turned sun or environment). In every other
// build each factor is exactly 1 and its fault compiles to nothing, so the
// engine's code and its fixed-seed renders stay as they are.
//
// A build with a plant defines CX_PLANT_HEADER, the header that sets one of
// the factors (the bias-check's build folder writes it).
#pragma once

#include "maths/XKTVectors.h"

#ifdef CX_PLANT_HEADER
#include CX_PLANT_HEADER
#endif

// The path tracer's lobes: what the coat's split reflection brings, and the
// throughput a mirror, glass, straight transmission, a translucent surface
// turned diffuse, and a diffuse vertex give the path.
#ifndef CX_PLANT_COAT
#define CX_PLANT_COAT 1.0f
#endif
#ifndef CX_PLANT_MIRROR
#define CX_PLANT_MIRROR 1.0f
#endif
#ifndef CX_PLANT_GLASS
#define CX_PLANT_GLASS 1.0f
#endif
#ifndef CX_PLANT_TRANSMISSION
#define CX_PLANT_TRANSMISSION 1.0f
#endif
#ifndef CX_PLANT_TRANSLUCENCY
#define CX_PLANT_TRANSLUCENCY 1.0f
#endif
#ifndef CX_PLANT_DIFFUSE
#define CX_PLANT_DIFFUSE 1.0f
#endif
// The grain-free integrator's lobes: what a split's branch brings, or the
// throughput a followed lobe gives, and the light gathered behind a
// translucent surface.
#ifndef CX_PLANT_GRAIN_FREE_COAT
#define CX_PLANT_GRAIN_FREE_COAT 1.0f
#endif
#ifndef CX_PLANT_GRAIN_FREE_MIRROR
#define CX_PLANT_GRAIN_FREE_MIRROR 1.0f
#endif
#ifndef CX_PLANT_GRAIN_FREE_GLASS
#define CX_PLANT_GRAIN_FREE_GLASS 1.0f
#endif
#ifndef CX_PLANT_GRAIN_FREE_TRANSMISSION
#define CX_PLANT_GRAIN_FREE_TRANSMISSION 1.0f
#endif
#ifndef CX_PLANT_GRAIN_FREE_TRANSLUCENCY
#define CX_PLANT_GRAIN_FREE_TRANSLUCENCY 1.0f
#endif
// The grain-free gathering: the light of the pass's light vertices at a
// surface.
#ifndef CX_PLANT_GRAIN_FREE_GATHERING
#define CX_PLANT_GRAIN_FREE_GATHERING 1.0f
#endif
// The lights: the sun's light at a surface (its estimator, and a chain that
// ends at it), the sky's radiance, the environment map's radiance, and an
// emitter's light at a surface (its estimator, and the gathering of its
// light vertices).
#ifndef CX_PLANT_SUN
#define CX_PLANT_SUN 1.0f
#endif
#ifndef CX_PLANT_SKY
#define CX_PLANT_SKY 1.0f
#endif
#ifndef CX_PLANT_ENVIRONMENT
#define CX_PLANT_ENVIRONMENT 1.0f
#endif
#ifndef CX_PLANT_EMITTERS
#define CX_PLANT_EMITTERS 1.0f
#endif

// Later bounces: the weight Russian roulette gives a surviving path (the
// path tracer's, and the light paths'); a bounce fewer than the path depth
// allows (the path tracer's paths, and the light paths' vertices: any
// factor other than 1 takes one off); the grain-free integrator's light of
// the indirect light vertices.
#ifndef CX_PLANT_TERMINATION
#define CX_PLANT_TERMINATION 1.0f
#endif
#ifndef CX_PLANT_LIGHT_PATH_TERMINATION
#define CX_PLANT_LIGHT_PATH_TERMINATION 1.0f
#endif
#ifndef CX_PLANT_DEPTH
#define CX_PLANT_DEPTH 1.0f
#endif
#ifndef CX_PLANT_LIGHT_PATH_DEPTH
#define CX_PLANT_LIGHT_PATH_DEPTH 1.0f
#endif
#ifndef CX_PLANT_GRAIN_FREE_INDIRECT
#define CX_PLANT_GRAIN_FREE_INDIRECT 1.0f
#endif
// The sky's ground below the horizon where light bounces off it: at a later
// vertex of the path tracer's, at a point of the grain-free integrator's
// that gathers the light vertices, and on a chain of that gathering or of
// a portal's estimate.
#ifndef CX_PLANT_GROUND_BOUNCE
#define CX_PLANT_GROUND_BOUNCE 1.0f
#endif
// What the path tracer's camera sees: the sky's ground below the horizon, a
// textured surface's colour, the back of a lamp that emits on both sides
// (its estimator), a ray that leaves glass through its back face (and the
// grain-free integrator's), the length an ambient ray runs before it is
// occluded, the background picture.
#ifndef CX_PLANT_GROUND_SEEN
#define CX_PLANT_GROUND_SEEN 1.0f
#endif
#ifndef CX_PLANT_TEXTURE
#define CX_PLANT_TEXTURE 1.0f
#endif
#ifndef CX_PLANT_LAMP_BACK
#define CX_PLANT_LAMP_BACK 1.0f
#endif
#ifndef CX_PLANT_GLASS_EXIT
#define CX_PLANT_GLASS_EXIT 1.0f
#endif
#ifndef CX_PLANT_GRAIN_FREE_GLASS_EXIT
#define CX_PLANT_GRAIN_FREE_GLASS_EXIT 1.0f
#endif
#ifndef CX_PLANT_OCCLUSION_DISTANCE
#define CX_PLANT_OCCLUSION_DISTANCE 1.0f
#endif
#ifndef CX_PLANT_BACKGROUND
#define CX_PLANT_BACKGROUND 1.0f
#endif
// Directions: any factor other than 1 lowers the sun by half a degree where
// the engine turns the sun's frame into the scene, or turns the
// environment picture by 2 degrees more than its rotation.
#ifndef CX_PLANT_SUN_DIRECTION
#define CX_PLANT_SUN_DIRECTION 1.0f
#endif
#ifndef CX_PLANT_ENVIRONMENT_TURN
#define CX_PLANT_ENVIRONMENT_TURN 1.0f
#endif
// The development: the exponent of the gamma step, the exposure step's e,
// and the coverage that becomes the alpha byte.
#ifndef CX_PLANT_GAMMA
#define CX_PLANT_GAMMA 1.0f
#endif
#ifndef CX_PLANT_EXPOSURE
#define CX_PLANT_EXPOSURE 1.0f
#endif
#ifndef CX_PLANT_ALPHA
#define CX_PLANT_ALPHA 1.0f
#endif

namespace cx::plant {

inline constexpr float kCoat = CX_PLANT_COAT;
inline constexpr float kMirror = CX_PLANT_MIRROR;
inline constexpr float kGlass = CX_PLANT_GLASS;
inline constexpr float kTransmission = CX_PLANT_TRANSMISSION;
inline constexpr float kTranslucency = CX_PLANT_TRANSLUCENCY;
inline constexpr float kDiffuse = CX_PLANT_DIFFUSE;
inline constexpr float kGrainFreeCoat = CX_PLANT_GRAIN_FREE_COAT;
inline constexpr float kGrainFreeMirror = CX_PLANT_GRAIN_FREE_MIRROR;
inline constexpr float kGrainFreeGlass = CX_PLANT_GRAIN_FREE_GLASS;
inline constexpr float kGrainFreeTransmission = CX_PLANT_GRAIN_FREE_TRANSMISSION;
inline constexpr float kGrainFreeTranslucency = CX_PLANT_GRAIN_FREE_TRANSLUCENCY;
inline constexpr float kGrainFreeGathering = CX_PLANT_GRAIN_FREE_GATHERING;
inline constexpr float kSun = CX_PLANT_SUN;
inline constexpr float kSky = CX_PLANT_SKY;
inline constexpr float kEnvironment = CX_PLANT_ENVIRONMENT;
inline constexpr float kEmitters = CX_PLANT_EMITTERS;
inline constexpr float kTermination = CX_PLANT_TERMINATION;
inline constexpr float kLightPathTermination = CX_PLANT_LIGHT_PATH_TERMINATION;
inline constexpr float kDepth = CX_PLANT_DEPTH;
inline constexpr float kLightPathDepth = CX_PLANT_LIGHT_PATH_DEPTH;
inline constexpr float kGrainFreeIndirect = CX_PLANT_GRAIN_FREE_INDIRECT;
inline constexpr float kGroundBounce = CX_PLANT_GROUND_BOUNCE;
inline constexpr float kGroundSeen = CX_PLANT_GROUND_SEEN;
inline constexpr float kTexture = CX_PLANT_TEXTURE;
inline constexpr float kLampBack = CX_PLANT_LAMP_BACK;
inline constexpr float kGlassExit = CX_PLANT_GLASS_EXIT;
inline constexpr float kGrainFreeGlassExit = CX_PLANT_GRAIN_FREE_GLASS_EXIT;
inline constexpr float kOcclusionDistance = CX_PLANT_OCCLUSION_DISTANCE;
inline constexpr float kBackground = CX_PLANT_BACKGROUND;
inline constexpr float kSunDirection = CX_PLANT_SUN_DIRECTION;
inline constexpr float kEnvironmentTurn = CX_PLANT_ENVIRONMENT_TURN;
inline constexpr float kGamma = CX_PLANT_GAMMA;
inline constexpr float kExposure = CX_PLANT_EXPOSURE;
inline constexpr float kAlpha = CX_PLANT_ALPHA;
// A bounce fewer (the depth plants), the sun's lowering and the
// environment's turn, in degrees.
inline constexpr int32_t kDepthCut = kDepth != 1.0f ? 1 : 0;
inline constexpr int32_t kLightPathDepthCut = kLightPathDepth != 1.0f ? 1 : 0;
inline constexpr double kSunLowered = kSunDirection != 1.0f ? 0.5 : 0.0;
inline constexpr float kEnvironmentTurned = kEnvironmentTurn != 1.0f ? 2.0f : 0.0f;
// Whether this build has a plant at all (a hook that picks its factor at run
// time compiles only then).
inline constexpr bool kAny =
    kCoat != 1.0f || kMirror != 1.0f || kGlass != 1.0f || kTransmission != 1.0f || kTranslucency != 1.0f ||
    kDiffuse != 1.0f || kGrainFreeCoat != 1.0f || kGrainFreeMirror != 1.0f || kGrainFreeGlass != 1.0f ||
    kGrainFreeTransmission != 1.0f || kGrainFreeTranslucency != 1.0f || kGrainFreeGathering != 1.0f ||
    kSun != 1.0f || kSky != 1.0f || kEnvironment != 1.0f || kEmitters != 1.0f || kTermination != 1.0f ||
    kLightPathTermination != 1.0f || kDepth != 1.0f || kLightPathDepth != 1.0f ||
    kGrainFreeIndirect != 1.0f || kGroundBounce != 1.0f || kGroundSeen != 1.0f || kTexture != 1.0f ||
    kLampBack != 1.0f || kGlassExit != 1.0f || kGrainFreeGlassExit != 1.0f || kOcclusionDistance != 1.0f ||
    kBackground != 1.0f || kSunDirection != 1.0f || kEnvironmentTurn != 1.0f || kGamma != 1.0f ||
    kExposure != 1.0f || kAlpha != 1.0f;

// The colour lanes of v scaled by a factor (coverage, the fourth lane, is
// no light); nothing is done for a factor of 1.
template <class V> [[gnu::always_inline]] inline V Scaled(V v, float factor)
{
    if (factor != 1.0f) ScaleXYZ(v, factor);
    return v;
}
[[gnu::always_inline]] inline float Scaled(float v, float factor)
{
    return factor != 1.0f ? v * factor : v;
}

} // namespace cx::plant
