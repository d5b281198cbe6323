// The place, date and time of the render and the sun's angles that follow
// from them, with the sun's own frame. The model reader, the editors and the
// engine all write them, so they live below the engine; the sun position
// algorithm and the sky model that compute from them are in render/SunSky.h.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "scene/XKTVectors.h"

namespace cx {

// Place, date and time (stored in the model settings file under these names).
extern double Latitude;   // degrees, north positive
extern double Longitude;  // degrees, east positive (added to the sidereal time)
extern uint16_t Year, Month, Day;
extern uint16_t Hour, Minute, Second;  // local clock time, hour 0..23
extern float Zone;                     // hours to add to universal time for local time
extern bool PM, DST;                   // kept for the editors; not in the sun's position
extern bool Use24HourClock;

// The sun's angles (render/SunSky.h computes them unless DirectSunAngles).
extern double SolarAzimuth;    // degrees [0, 360) from north toward east
extern double SolarElevation;  // degrees above the horizon, parallax-corrected

// Zone (standard offset, daylight saving not applied) and the clock style
// from the system.
void ReadSystemTimeZone();
// The system's time-of-day format text (strftime style), or `defaultText`.
std::string GetLocaleText(const std::string& defaultText);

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

}  // namespace cx
