// Sun position (PSA algorithm) and the daylight sky (Preetham model on the
// Perez distribution): the place, date and time of the render, the sun's
// angles, the sky coefficients and colours, and the sun's own frame.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "scene/XKTVectors.h"

namespace cx {

struct TThreadContext;

// Place, date and time (stored in the model settings file under these names).
extern double Latitude;   // degrees, north positive
extern double Longitude;  // degrees, east positive (added to the sidereal time)
extern uint16_t Year, Month, Day;
extern uint16_t Hour, Minute, Second;  // local clock time, hour 0..23
extern float Zone;                     // hours to add to universal time for local time
extern bool PM, DST;                   // kept for the editors; not in the sun's position
extern bool Use24HourClock;

// Results.
extern double SolarAzimuth;    // degrees [0, 360) from north toward east
extern double SolarElevation;  // degrees above the horizon, parallax-corrected
extern std::array<float, 6> PerezWeights;  // A..E and the zenith luminance
extern float ZenithLuminance, ZenithChromaX, ZenithChromaY;
extern std::array<float, 5> PerezLuminance, PerezChromaX, PerezChromaY;

// The two sun discs of the same angular radius (0.004651 rad).
inline constexpr float SunDiscDistance = 629145.56f;
inline constexpr float SunDiscRadius = 2926.1997f;
inline constexpr double SunTrueRadius = 2.73937008e10;    // inches
inline constexpr double SunTrueDistance = 5.88976378e12;  // inches

// Start values: the default place, now as the date and time, the system zone.
void SkyModelInit();
// Zone (standard offset, daylight saving not applied) and the clock style
// from the system.
void ReadSystemTimeZone();
// The system's time-of-day format text (strftime style), or `defaultText`.
std::string GetLocaleText(const std::string& defaultText);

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
// The sun's frame: the turn about x by the elevation, then about y by the
// azimuth, as a matrix. It changes only with the sun's angles, so each thread
// keeps the matrix for the last angles it saw (no sharing, no locks; two
// comparisons per use).
struct TSunFrame {
    double elevation = std::numeric_limits<double>::quiet_NaN(), azimuth = 0;
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};
extern constinit thread_local TSunFrame ThreadSunFrame;
// Sets the matrix of f for SolarElevation and SolarAzimuth.
void BuildSunFrame(TSunFrame& f);

// Turns a vector of the sun's frame (+z toward the sun) into the scene,
// normalised. Inline: every sun sample of the draw threads goes through it.
inline void SunLocalToWorld(TVec3& v)
{
    TSunFrame& f = ThreadSunFrame;
    if (!(f.elevation == SolarElevation) || !(f.azimuth == SolarAzimuth)) [[unlikely]]
        BuildSunFrame(f);
    const float* m = f.m;
    const TVec3 r{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                  m[6] * v.x + m[7] * v.y + m[8] * v.z, v.w};
    // A turn keeps lengths: the length of v, taken beside the turn rather
    // than after it (a shorter chain), normalises the result to float
    // precision; a zero vector stays zero.
    v = r / Length(v);
}
// Unit direction from p toward a random point of the sun's disc.
TVec3 SampleSunDirection(const TVec3& p, TThreadContext& ctx);

// The turbidity the sky model works with: the setting held to the range in
// which the model stays finite and positive (1.7 to 10).
float EffectiveTurbidity();

}  // namespace cx
