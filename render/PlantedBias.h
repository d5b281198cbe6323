// Planted biases: `make bias-check` (scripts/bias-check) sets each factor
// below to 1.03 in turn and shows that the tests fail every such program.
// Most factors scale the light at the one point where one integrator takes
// one lobe's weight, one light's contribution, a later bounce's weight, one
// step of the development or the export, or a size or colour the scene
// makes; a few, named so below, turn a factor other than 1 into a fault of
// their own kind (a bounce fewer, a turned sun or environment, a texture
// lookup off by a texel, a wider lamp). A plant may sit in any library a
// render reaches (scripts/engine_tests.py).
//
// In every build but the bias-check's each factor is the constant 1 and its
// fault compiles to nothing, so the engine's code and its fixed-seed renders
// stay as they are. The bias-check's build (CX_PLANTS_AT_RUN_TIME) reads the
// factors once as the program starts: the plant that the environment's
// CX_PLANT names gets CX_PLANT_FACTOR (1.03 when unset), every other 1; so
// one build serves every plant.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "maths/XKTVectors.h"

#ifdef CX_PLANTS_AT_RUN_TIME
namespace cx::plant {
// The factor of the plant `name`, as the environment sets it.
inline float FactorOf(const char* name)
{
    const char* chosen = std::getenv("CX_PLANT");
    if (!chosen || std::strcmp(chosen, name) != 0) return 1.0f;
    float factor = 1.03f;
    // no setting: the bias check's factor, in any locale
    if (const char* text = std::getenv("CX_PLANT_FACTOR"))
        std::from_chars(text, text + std::strlen(text), factor);
    return factor;
}
} // namespace cx::plant
#define CX_PLANT_VALUE const
#define CX_PLANT(constant, name) inline const float constant = FactorOf(name);
#else
#define CX_PLANT_VALUE constexpr
#define CX_PLANT(constant, name) inline constexpr float constant = 1.0f;
#endif

namespace cx::plant {

// The path tracer's lobes: what the coat's split reflection brings, and the
// throughput a mirror, glass, straight transmission, a translucent surface
// turned diffuse, and a diffuse vertex give the path.
CX_PLANT(kCoat, "coat")
CX_PLANT(kMirror, "mirror")
CX_PLANT(kGlass, "glass")
CX_PLANT(kTransmission, "transmission")
CX_PLANT(kTranslucency, "translucency")
CX_PLANT(kDiffuse, "diffuse")
// The grain-free integrator's lobes: what a split's branch brings, or the
// throughput a followed lobe gives, and the light gathered behind a
// translucent surface.
CX_PLANT(kGrainFreeCoat, "grain-free-coat")
CX_PLANT(kGrainFreeMirror, "grain-free-mirror")
CX_PLANT(kGrainFreeGlass, "grain-free-glass")
CX_PLANT(kGrainFreeTransmission, "grain-free-transmission")
CX_PLANT(kGrainFreeTranslucency, "grain-free-translucency")
// The grain-free gathering: the light of the pass's light vertices at a
// surface.
CX_PLANT(kGrainFreeGathering, "grain-free-gathering")
// The lights: the sun's light at a surface (its estimator, and a chain that
// ends at it), the sky's radiance, the environment map's radiance, and an
// emitter's light at a surface (its estimator, and the gathering of its
// light vertices).
CX_PLANT(kSun, "sun")
CX_PLANT(kSky, "sky")
CX_PLANT(kEnvironment, "environment")
CX_PLANT(kEmitters, "emitters")
// Later bounces: the weight Russian roulette gives a surviving path (the
// path tracer's, and the light paths'); a bounce fewer than the path depth
// allows (the path tracer's paths, and the light paths' vertices: any
// factor other than 1 takes one off); the grain-free integrator's light of
// the indirect light vertices.
CX_PLANT(kTermination, "termination")
CX_PLANT(kLightPathTermination, "light-path-termination")
CX_PLANT(kDepth, "depth")
CX_PLANT(kLightPathDepth, "light-path-depth")
CX_PLANT(kGrainFreeIndirect, "grain-free-indirect")
// The sky's ground below the horizon where light bounces off it: at a later
// vertex of the path tracer's, at a point of the grain-free integrator's
// that gathers the light vertices, and on a chain of that gathering or of
// a portal's estimate.
CX_PLANT(kGroundBounce, "ground-bounce")
// What the path tracer's camera sees: the sky's ground below the horizon, a
// textured surface's colour, the back of a lamp that emits on both sides
// (its estimator), a ray that leaves glass through its back face (and the
// grain-free integrator's), the length an ambient ray runs before it is
// occluded, the background picture.
CX_PLANT(kGroundSeen, "ground-seen")
CX_PLANT(kTexture, "texture")
CX_PLANT(kLampBack, "lamp-back")
CX_PLANT(kGlassExit, "glass-exit")
CX_PLANT(kGrainFreeGlassExit, "grain-free-glass-exit")
CX_PLANT(kOcclusionDistance, "occlusion-distance")
CX_PLANT(kBackground, "background")
// The scene: a grass blade's width, its length and its root colour as the
// generator grows them.
CX_PLANT(kGrassWidth, "grass-width")
CX_PLANT(kGrassHeight, "grass-height")
CX_PLANT(kGrassColour, "grass-colour")
// Faults of their own kind in the scene: any factor other than 1 wraps a
// texture lookup below 0 one texel off (a column or row that is negative
// before it is wrapped into the picture), or widens a lamp's coverage angle
// by one degree where the material takes it.
CX_PLANT(kTextureWrap, "texture-wrap")
CX_PLANT(kLampAngle, "lamp-angle")
// Directions: any factor other than 1 lowers the sun by half a degree where
// the engine turns the sun's frame into the scene, or turns the
// environment picture by 2 degrees more than its rotation.
CX_PLANT(kSunDirection, "sun-direction")
CX_PLANT(kEnvironmentTurn, "environment-turn")
// The development: the exponent of the gamma step, the exposure step's e,
// and the coverage that becomes the alpha byte.
CX_PLANT(kGamma, "gamma")
CX_PLANT(kExposure, "exposure")
CX_PLANT(kAlpha, "alpha")
// The export: the radiance that the HDR file holds.
CX_PLANT(kHdrExport, "hdr-export")

// A bounce fewer (the depth plants), the sun's lowering and the
// environment's turn, in degrees.
inline CX_PLANT_VALUE int32_t kDepthCut = kDepth != 1.0f ? 1 : 0;
inline CX_PLANT_VALUE int32_t kLightPathDepthCut = kLightPathDepth != 1.0f ? 1 : 0;
inline CX_PLANT_VALUE double kSunLowered = kSunDirection != 1.0f ? 0.5 : 0.0;
inline CX_PLANT_VALUE float kEnvironmentTurned = kEnvironmentTurn != 1.0f ? 2.0f : 0.0f;
// The texels a lookup below 0 lands off, and the lamp's angle widened, in
// degrees.
inline CX_PLANT_VALUE int32_t kTextureWrapOff = kTextureWrap != 1.0f ? 1 : 0;
inline CX_PLANT_VALUE float kLampAngleWidened = kLampAngle != 1.0f ? 1.0f : 0.0f;
// Whether a plant is set at all (a hook that picks among several factors
// compiles only then).
inline CX_PLANT_VALUE bool kAny =
    kCoat != 1.0f || kMirror != 1.0f || kGlass != 1.0f || kTransmission != 1.0f || kTranslucency != 1.0f ||
    kDiffuse != 1.0f || kGrainFreeCoat != 1.0f || kGrainFreeMirror != 1.0f || kGrainFreeGlass != 1.0f ||
    kGrainFreeTransmission != 1.0f || kGrainFreeTranslucency != 1.0f || kGrainFreeGathering != 1.0f ||
    kSun != 1.0f || kSky != 1.0f || kEnvironment != 1.0f || kEmitters != 1.0f || kTermination != 1.0f ||
    kLightPathTermination != 1.0f || kDepth != 1.0f || kLightPathDepth != 1.0f ||
    kGrainFreeIndirect != 1.0f || kGroundBounce != 1.0f || kGroundSeen != 1.0f || kTexture != 1.0f ||
    kLampBack != 1.0f || kGlassExit != 1.0f || kGrainFreeGlassExit != 1.0f || kOcclusionDistance != 1.0f ||
    kBackground != 1.0f || kSunDirection != 1.0f || kEnvironmentTurn != 1.0f || kGamma != 1.0f ||
    kExposure != 1.0f || kAlpha != 1.0f || kHdrExport != 1.0f || kGrassWidth != 1.0f ||
    kGrassHeight != 1.0f || kGrassColour != 1.0f || kTextureWrap != 1.0f || kLampAngle != 1.0f;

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
