// The daylight sky (Preetham model on the Perez distribution) as a pass sees
// it, and directions toward the sun's disc. The place, date, time, the sun's
// angles and its frame are in scene/SunState.h; the program computes the
// sun's position and the sky's coefficients for them in control/SunSky.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "maths/XKTVectors.h"
#include "scene/SunState.h"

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

// Tables of the Perez factors for one set of coefficients (SkyModelRadiance
// reads them; render/SkyRadiance.cpp).
struct TSkyTables;
// The tables for the coefficients: built once for many lookups (a pass's).
std::shared_ptr<const TSkyTables> MakeSkyTables(const TSkyCoefficients& k);
// Whether they were built for these coefficients (bit for bit).
bool SkyTablesFit(const TSkyTables& tables, const TSkyCoefficients& k);

// The sky as a pass sees it: the coefficients, and the settings that choose
// the physical or the simple sky and its colour.
struct TSkyModel
{
    TSkyCoefficients Coefficients;
    bool Physical = true; // UsePhysicalSky
    bool SunOn = true;    // the Sun channel (without it the physical sky is grey)
    TVec3 SkyColor{}, HorizonColor{};
    // The coefficients' tables (MakeSkyTables); without them, or with tables
    // of other coefficients, the sky is evaluated directly.
    std::shared_ptr<const TSkyTables> Tables;
};

// The two sun discs of the same angular radius (0.004651 rad).
inline constexpr float SunDiscDistance = 629145.56f;
inline constexpr float SunDiscRadius = 2926.1997f;
inline constexpr double SunTrueRadius = 2.73937008e10;   // inches
inline constexpr double SunTrueDistance = 5.88976378e12; // inches

float PerezFunction(const std::array<float, 5>& coeff, float theta, float gamma);
// Linear sky colour of a direction (x, y, z; w 0). The draw threads' form:
// the Perez factors come from the model's tables.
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

} // namespace cx
