// Sun position (PSA algorithm) and the daylight sky (Preetham model on the
// Perez distribution): the sun's angles from the place, date and time, the
// sky coefficients and colours, and directions toward the sun's disc. The
// place, date, time, the sun's angles and its frame are in scene/SunState.h.
#pragma once

#include <array>
#include <cstdint>

#include "scene/SunState.h"
#include "scene/XKTVectors.h"

namespace cx {

struct TThreadContext;

// Results of the sky model (the sun's angles are in scene/SunState.h).
struct TSkyCoefficients
{
    std::array<float, 6> PerezWeights{}; // A..E and the zenith luminance
    float ZenithLuminance = 0, ZenithChromaX = 0, ZenithChromaY = 0;
    std::array<float, 5> PerezLuminance{}, PerezChromaX{}, PerezChromaY{};
    TVec3 SunUnit{0, 1, 0, 0}; // unit vector toward the sun in the scene
};

// The sky as a pass sees it: the coefficients, and the settings that choose
// the physical or the simple sky and its colour.
struct TSkyModel
{
    TSkyCoefficients Coefficients;
    bool Physical = true; // UsePhysicalSky
    bool SunOn = true;    // the Sun channel (without it the physical sky is grey)
    TVec3 SkyColor{}, HorizonColor{};
};

// A source of the engine's pass (built with CX_ENGINE_PASS) reads the sky
// from the value its pass took (render/PassInputs.h).
#ifndef CX_ENGINE_PASS
extern TSkyCoefficients SkyCoefficients;
inline constinit auto& PerezWeights = SkyCoefficients.PerezWeights;
inline constinit auto& ZenithLuminance = SkyCoefficients.ZenithLuminance;
inline constinit auto& ZenithChromaX = SkyCoefficients.ZenithChromaX;
inline constinit auto& ZenithChromaY = SkyCoefficients.ZenithChromaY;
inline constinit auto& PerezLuminance = SkyCoefficients.PerezLuminance;
inline constinit auto& PerezChromaX = SkyCoefficients.PerezChromaX;
inline constinit auto& PerezChromaY = SkyCoefficients.PerezChromaY;

// The sky as it stands now.
TSkyModel CurrentSkyModel();
#endif

// The two sun discs of the same angular radius (0.004651 rad).
inline constexpr float SunDiscDistance = 629145.56f;
inline constexpr float SunDiscRadius = 2926.1997f;
inline constexpr double SunTrueRadius = 2.73937008e10;   // inches
inline constexpr double SunTrueDistance = 5.88976378e12; // inches

float PerezFunction(const std::array<float, 5>& coeff, float theta, float gamma);
// Linear sky colour of a direction (x, y, z; w 0). The draw threads' form:
// the Perez factors come from tables built once per set of coefficients.
TVec4 SkyModelRadiance(const TSkyModel& sky, const TVec3& d);
// The same colour with the Perez function evaluated directly (the preview's
// colours, and the yardstick of the tables).
TVec4 SkyModelRadianceExact(const TSkyModel& sky, const TVec3& d);
// Unit direction from p toward a random point of the disc of the sun of
// `sun`.
TVec3 SampleSunDirection(const TSunState& sun, const TVec3& p, TThreadContext& ctx);
// The sun lends no light along a direction toward its disc that lies at or
// below the horizon: the one rule of every place its light enters a render
// (the direct estimator, the sun's light sub-path, the sun in the sky).
inline bool SunAboveHorizon(const TVec3& towardSun)
{
    return towardSun.y > 0.0f;
}

// What reads and writes the sun and sky as they stand (the main thread and
// the worker, between passes).
#ifndef CX_ENGINE_PASS
// Start values: the default place, now as the date and time, the system zone.
void SkyModelInit();
// Sets SolarAzimuth and SolarElevation unless DirectSunAngles is set, then
// ComputeSkyCoefficients.
void ComputeSunPosition();
// Perez weights and coefficients, zenith values, SunDirection, SunPosition.
void ComputeSkyCoefficients();
void ComputeSkyColors(TVec3& zenith, TVec3& horizon);
// SunColor, SkyColor, HorizonColor, SunHeightFactor when UsePhysicalSky.
void UpdateSunSkyColors();
// The turbidity the sky model works with: the setting held to the range in
// which the model stays finite and positive (1.7 to 10).
float EffectiveTurbidity();
#endif

} // namespace cx
