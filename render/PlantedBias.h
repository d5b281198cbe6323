// Planted biases: `make bias-check` (scripts/bias-check) builds the engine
// once for each factor below set to 1.03 in turn and shows that the
// statistical tests of the engine fail every such build. Each factor scales
// the light at the one point where one integrator takes one lobe's weight,
// one light's contribution, or the grain-free gathering. In every other
// build each factor is exactly 1 and its scaling compiles to nothing, so
// the engine's code and its fixed-seed renders stay as they are.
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
// Whether this build has a plant at all (a hook that picks its factor at run
// time compiles only then).
inline constexpr bool kAny =
    kCoat != 1.0f || kMirror != 1.0f || kGlass != 1.0f || kTransmission != 1.0f || kTranslucency != 1.0f ||
    kDiffuse != 1.0f || kGrainFreeCoat != 1.0f || kGrainFreeMirror != 1.0f || kGrainFreeGlass != 1.0f ||
    kGrainFreeTransmission != 1.0f || kGrainFreeTranslucency != 1.0f || kGrainFreeGathering != 1.0f ||
    kSun != 1.0f || kSky != 1.0f || kEnvironment != 1.0f || kEmitters != 1.0f;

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
