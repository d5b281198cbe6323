/*
 * Fills a sun state from the computer's clock, time zone and locale, and builds the rotation
 * matrix of the sun's frame. SetSunClockNow reads the local time and then calls
 * ReadSystemTimeZone, which reads the time format through GetLocaleText. BuildSunFrame writes a
 * matrix into a frame together with the angles it was built for, so a caller can reuse it until
 * those angles change.
 */
#include "scene/SunState.h"

#include "text/AsciiText.h"

#include <langinfo.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>

namespace cx {

namespace {

constexpr double kPi = std::numbers::pi;

} // namespace

void ResetSunPlace(TSunState& sun)
{
    // Only the place is reset from a default-constructed state; the date and time are left as they
    // were.
    const TSunState start;
    sun.Latitude = start.Latitude;
    sun.Longitude = start.Longitude;
}

void SetSunClockNow(TSunState& sun)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // today's day and time in the year every sun is placed in
    sun.Year = SunYear;
    sun.Month = uint16_t(local.tm_mon + 1);
    sun.Day = uint16_t(local.tm_mday);
    sun.Hour = uint16_t(local.tm_hour);
    sun.Minute = uint16_t(local.tm_min);
    // a leap second's 60 is no second the settings take
    sun.Second = uint16_t(std::min(local.tm_sec, 59));
    ReadSystemTimeZone(sun);
    sun.PM = false;
    sun.DST = false;
}

void ReadSystemTimeZone(TSunState& sun)
{
    // The standard offset: of the offsets in January and July the smaller one
    // (daylight saving only ever adds), whichever hemisphere.
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    long offsets[2];
    for (int i = 0; i < 2; ++i) {
        std::tm probe{};
        probe.tm_year = t.tm_year;
        // Probes noon on 1 January and 1 July; a tm_isdst of -1 lets mktime decide whether
        // daylight saving applies on each day.
        probe.tm_mon = i == 0 ? 0 : 6;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        std::time_t when = std::mktime(&probe);
        std::tm back{};
        localtime_r(&when, &back);
        offsets[i] = back.tm_gmtoff;
    }
    // tm_gmtoff is in seconds east of universal time: for example, 3600 and 7200 give 3600, so the
    // zone is 1.0.
    sun.Zone = float(double(std::min(offsets[0], offsets[1])) / 3600.0);
    std::string format = GetLocaleText("");
    // With no system format the text is empty, so the clock is 24-hour.
    sun.Use24HourClock = format.find("%p") == std::string::npos && format.find("%r") == std::string::npos &&
                         format.find("%I") == std::string::npos;
}

std::string GetLocaleText(const std::string& defaultText)
{
    const char* fmt = nl_langinfo(T_FMT);
    if (fmt == nullptr || fmt[0] == 0) return defaultText;
    std::string text(fmt);
    if (text.size() > 255) text.resize(255);
    return text;
}

constinit thread_local TSunFrame ThreadSunFrame;

void BuildSunFrame(TSunFrame& f, double elevation, double azimuth)
{
    const double h1 = double(float(-elevation * kPi / 180.0)) * 0.5;
    const double h2 = double(float((180.0 - azimuth) * kPi / 180.0)) * 0.5;
    // the turns of the half-angle quaternions as matrices
    const double s1 = std::sin(h1), c1 = std::cos(h1), s2 = std::sin(h2), c2 = std::cos(h2);
    // These double-angle identities give the full angle's cosine and sine: an elevation of 30
    // gives h1 = -15 degrees, C1 = 0.866 and S1 = -0.5.
    const double C1 = c1 * c1 - s1 * s1, S1 = 2 * s1 * c1;
    const double C2 = c2 * c2 - s2 * s2, S2 = 2 * s2 * c2;
    const double rx[3][3] = {{1, 0, 0}, {0, C1, -S1}, {0, S1, C1}};
    const double ry[3][3] = {{C2, 0, S2}, {0, 1, 0}, {-S2, 0, C2}};
    // The matrix is ry times rx, stored row by row.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            f.m[3 * i + j] = float(ry[i][0] * rx[0][j] + ry[i][1] * rx[1][j] + ry[i][2] * rx[2][j]);
    // The stored angles let SunLocalToWorld skip a rebuild; the NaN elevation a frame starts with
    // never compares equal, so the first use always builds.
    f.elevation = elevation;
    f.azimuth = azimuth;
}

} // namespace cx
