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
extern std::array<float, 6> PerezWeights; // A..E and the zenith luminance
extern float ZenithLuminance, ZenithChromaX, ZenithChromaY;
extern std::array<float, 5> PerezLuminance, PerezChromaX, PerezChromaY;

// The two sun discs of the same angular radius (0.004651 rad).
inline constexpr float SunDiscDistance = 629145.56f;
inline constexpr float SunDiscRadius = 2926.1997f;
inline constexpr double SunTrueRadius = 2.73937008e10;   // inches
inline constexpr double SunTrueDistance = 5.88976378e12; // inches

// Start values: the default place, now as the date and time, the system zone.
void SkyModelInit();
// Sets SolarAzimuth and SolarElevation unless DirectSunAngles is set, then
// ComputeSkyCoefficients.
void ComputeSunPosition();
// Perez weights and coefficients, zenith values, SunDirection, SunPosition.
void ComputeSkyCoefficients();
float PerezFunction(const std::array<float, 5>& coeff, float theta, float gamma);
// Linear sky colour of a direction (x, y, z; w 0). The draw threads' form:
// the Perez factors come from tables built once per set of coefficients.
TVec4 SkyModelRadiance(const TVec3& d);
// The same colour with the Perez function evaluated directly (the preview's
// colours, and the yardstick of the tables).
TVec4 SkyModelRadianceExact(const TVec3& d);
void ComputeSkyColors(TVec3& zenith, TVec3& horizon);
// SunColor, SkyColor, HorizonColor, SunHeightFactor when UsePhysicalSky.
void UpdateSunSkyColors();
// Unit direction from p toward a random point of the sun's disc.
TVec3 SampleSunDirection(const TVec3& p, TThreadContext& ctx);

// The turbidity the sky model works with: the setting held to the range in
// which the model stays finite and positive (1.7 to 10).
float EffectiveTurbidity();

} // namespace cx
