// The place, date and time of the render and the sun's angles that follow
// from them, with the sun's own frame. The model reader, the editors and the
// engine all write them, so they live below the engine; the sun position
// algorithm and the sky model that compute from them are in render/SunSky.h.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "maths/XKTVectors.h"

namespace cx {

// The year the sun is placed in, whatever year a file, a saved view or the
// clock gives: the sun's positions of one year serve all.
inline constexpr uint16_t SunYear = 2014;

// X(type, name, start value): the place, date and time (stored in the model
// settings file under these names) and the sun's angles that follow from
// them. The list makes the members of TSunState; a document
// (scene/Document.h) holds one. GCC 12 at -O2 and above loses the store back when one function narrows two
// neighbouring doubles of a struct to float and widens them back into the same place: do such a trip through
// a local variable.
#define CX_SUN_STATE(X)                                                                                      \
    X(double, Latitude, 40.77)  /* degrees, north positive */                                                \
    X(double, Longitude, 73.98) /* degrees, east positive (added to the sidereal time) */                    \
    X(uint16_t, Year, SunYear)                                                                               \
    X(uint16_t, Month, 1)                                                                                    \
    X(uint16_t, Day, 1)                                                                                      \
    X(uint16_t, Hour, 12) /* local clock time, hour 0..23 */                                                 \
    X(uint16_t, Minute, 0)                                                                                   \
    X(uint16_t, Second, 0)                                                                                   \
    X(float, Zone, 0)   /* hours to add to universal time for local time */                                  \
    X(bool, PM, false)  /* kept for the editors; not in the sun's position */                                \
    X(bool, DST, false) /* kept for the editors; not in the sun's position */                                \
    X(bool, Use24HourClock, true)                                                                            \
    /* the sun's angles (render/SkyModel.h computes them unless DirectSunAngles) */                          \
    X(double, SolarAzimuth, 0)   /* degrees [0, 360) from north toward east */                               \
    X(double, SolarElevation, 0) /* degrees above the horizon, parallax-corrected */

struct TSunState
{
#define CX_FIELD(type, name, value) type name = value;
    CX_SUN_STATE(CX_FIELD)
#undef CX_FIELD
};

// Results of the sky model for the sun (control/SunSky.h computes them).
struct TSkyCoefficients
{
    std::array<float, 6> PerezWeights{}; // A..E and the zenith luminance
    float ZenithLuminance = 0, ZenithChromaX = 0, ZenithChromaY = 0;
    std::array<float, 5> PerezLuminance{}, PerezChromaX{}, PerezChromaY{};
    TVec3 SunUnit{0, 1, 0, 0}; // unit vector toward the sun in the scene
};

// Zone (standard offset, daylight saving not applied) and the clock style
// from the system.
void ReadSystemTimeZone(TSunState& sun);
// The place at its start values.
void ResetSunPlace(TSunState& sun);
// The day and time of the computer's clock now, in its time zone (a leap
// second held to 59), in the sun's year (SunYear), the zone, and PM and DST
// off.
void SetSunClockNow(TSunState& sun);
// The system's time-of-day format text (strftime style), or `defaultText`.
std::string GetLocaleText(const std::string& defaultText);

// The ranges the sun is computed in: a place or time zone beyond them gives
// no number, or a sun of nowhere. `slack` lets the sun's own angles pass,
// which its single-precision constants can carry a few millionths of a
// degree past 360 and -90.
struct TSunRange
{
    double low, high;
    const char* unit;
    double slack = 0;
};
inline constexpr TSunRange LatitudeRange{-90, 90, "degrees"};
inline constexpr TSunRange LongitudeRange{-180, 180, "degrees"};
inline constexpr TSunRange ZoneRange{-12, 14, "hours"};
inline constexpr TSunRange ElevationRange{-90, 90, "degrees", 1e-4};
inline constexpr TSunRange AzimuthRange{0, 360, "degrees", 1e-4};

// The sun's frame: the turn about x by the elevation, then about y by the
// azimuth, as a matrix. It changes only with the sun's angles, so each thread
// keeps the matrix for the last angles it saw (no sharing, no locks; two
// comparisons per use).
struct TSunFrame
{
    double elevation = std::numeric_limits<double>::quiet_NaN(), azimuth = 0;
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};
extern constinit thread_local TSunFrame ThreadSunFrame;
// Sets the matrix of f for the sun's elevation and azimuth.
void BuildSunFrame(TSunFrame& f, double elevation, double azimuth);

// Turns a vector of the sun's frame (+z toward the sun) into the scene for
// the sun's angles of `sun`, normalised. Inline: every sun sample of the draw
// threads goes through it.
inline void SunLocalToWorld(TVec3& v, const TSunState& sun)
{
    TSunFrame& f = ThreadSunFrame;
    if (!(f.elevation == sun.SolarElevation) || !(f.azimuth == sun.SolarAzimuth)) [[unlikely]]
        BuildSunFrame(f, sun.SolarElevation, sun.SolarAzimuth);
    const float* m = f.m;
    const TVec3 r{m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
                  m[6] * v.x + m[7] * v.y + m[8] * v.z, v.w};
    // A turn keeps lengths: the length of v, taken beside the turn rather
    // than after it (a shorter chain), normalises the result to float
    // precision; a zero vector stays zero.
    v = r / Length(v);
}

} // namespace cx
