#include "control/SunSky.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "control/CameraView.h"
#include "render/ThreadContext.h"
#include "scene/Global.h"

namespace cx {

namespace {

constexpr double Pi = std::numbers::pi;
// The single-precision constants the algorithm is specified with.
constexpr double RhoF = double(0.017453292f); // pi/180 as a Single
constexpr double TwoPiF = double(6.2831855f); // 2 pi as a Single
constexpr int SunBit = 2;                     // the Sun light channel
// The zenith luminance's scale to the sky's brightness in the render: a
// factor of the sky model's own, not a length (scene lengths go through
// kMetresPerInch).
constexpr double ZenithLuminanceScale = 0.0254;

bool Finite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

void SkyModelInit(TDocument& doc)
{
    ResetSunPlace(doc.Sun);
    SetSunClockNow(doc.Sun);
    // The coefficients are used before the first sun computation of a model
    // (the preview's sky); with zeros the chromaticity y would be 0.
    ComputeSkyCoefficients(doc);
}

void ComputeSunPosition(TDocument& doc)
{
    if (!doc.Settings.DirectSunAngles) {
        // universal time in hours, in single precision
        const float h =
            ((float(doc.Sun.Second) / 60.0f + float(doc.Sun.Minute)) / 60.0f + float(doc.Sun.Hour)) -
            doc.Sun.Zone;
        // Julian day by the integer formula (divisions truncate toward zero)
        const int32_t y = doc.Sun.Year, m = doc.Sun.Month, d = doc.Sun.Day;
        const int32_t a = (m - 14) / 12;
        const int32_t j = (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
                          (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
        // In double: a Single sum would quantise n to a quarter day.
        const double jd = (double(float(j)) - 0.5) + double(h) / 24.0;
        const double n = jd - 2451545.0;

        // ecliptic coordinates
        const double omega = 2.1429 - 0.0010394594 * n;
        const double meanLon = 4.895063 + 0.017202791698 * n;
        const double anomaly = 6.24006 + 0.0172019699 * n;
        const double lambda = meanLon + 0.03341607 * std::sin(anomaly) + 0.00034894 * std::sin(2 * anomaly) -
                              0.0001134 - 0.0000203 * std::sin(omega);
        const double eps = 0.4090928 - 6.214e-9 * n + 0.0000396 * std::cos(omega);

        // celestial coordinates
        double ra = std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda));
        if (ra < 0) ra += TwoPiF;
        const double decl = std::asin(std::sin(eps) * std::sin(lambda));

        // local coordinates
        const double gmst = 6.6974243242 + 0.0657098283 * n + double(h);
        const double hourAngle = (gmst * 15 + doc.Sun.Longitude) * RhoF - ra;
        const double phi = doc.Sun.Latitude * RhoF;
        double zenith =
            std::acos(std::cos(phi) * std::cos(hourAngle) * std::cos(decl) + std::sin(decl) * std::sin(phi));
        double az = std::atan2(-std::sin(hourAngle),
                               std::tan(decl) * std::cos(phi) - std::sin(phi) * std::cos(hourAngle));
        if (az < 0) az += TwoPiF;
        doc.Sun.SolarAzimuth = az / RhoF;

        // parallax: Earth's mean radius over the astronomical unit
        zenith = zenith + 4.2587565907513806e-05 * std::sin(zenith);
        doc.Sun.SolarElevation = 90 - zenith / RhoF;
    }
    ComputeSkyCoefficients(doc);
}

float EffectiveTurbidity(const TDocument& doc)
{
    // Below about 1.65 the Perez luminance factor at the zenith turns negative
    // and below 1.2 its horizon term overflows: the sky would be NaN.
    float t = doc.Settings.SkyTurbidity;
    if (!(t >= 1.7f)) return 1.7f;
    return std::min(t, 10.0f);
}

void ComputeSkyCoefficients(TDocument& doc)
{
    TSkyCoefficients& k = doc.SkyCoefficients;
    const bool sunOn = (doc.Settings.IlluminationFlags & SunBit) != 0;
    if (sunOn)
        k.PerezWeights = {1, 1, 1, 1, 1, 1};
    else
        k.PerezWeights = {0.7f, 0.3f, 1, 0, 1, 1};
    const auto& w = k.PerezWeights;

    const double u = 1.0 - std::cos(doc.Sun.SolarElevation * Pi / 180.0);
    // cos(elevation) stands where the publication has the solar zenith angle
    const float ths = float(1.0 - u);
    const double T = EffectiveTurbidity(doc);

    const double chi = (Pi - 2.0 * ths) * (4.0 / 9.0 - T / 120.0);
    const double yz = (4.0453 * T - 4.971) * std::tan(chi) - 0.2155 * T + 2.4192;
    k.ZenithLuminance = float(double(w[5]) * ZenithLuminanceScale * yz);

    const float t2 = ths * ths, t3 = t2 * ths;
    const double T2 = T * T;
    k.ZenithChromaX = float((0.11693 * t3 - 0.21196 * t2 + 0.06052 * ths + 0.25886) +
                            T * (-0.02903 * t3 + 0.06377 * t2 - 0.03202 * ths + 0.00394) +
                            T2 * (0.00166 * t3 - 0.00375 * t2 + 0.00209 * ths));
    k.ZenithChromaY = float((0.15346 * t3 - 0.26756 * t2 + 0.0667 * ths + 0.26688) +
                            T * (-0.04214 * t3 + 0.0897 * t2 - 0.04153 * ths + 0.00516) +
                            T2 * (0.00275 * t3 - 0.0061 * t2 + 0.00317 * ths));

    auto set = [&](std::array<float, 5>& c, double a, double b, double cc, double d, double e) {
        c = {float(w[0] * a), float(w[1] * b), float(w[2] * cc), float(w[3] * d), float(w[4] * e)};
    };
    set(k.PerezLuminance, 0.1787 * T - 1.463, -0.3554 * T + 0.4275, -0.0227 * T + 5.3251, 0.1206 * T - 2.5771,
        -0.067 * T + 0.3703);
    set(k.PerezChromaX, -0.0193 * T - (0.2092 + 0.05 * (1.0 - std::pow(u, 0.4))), -0.0665 * T + 0.0008,
        -0.0004 * T + 0.2125, -0.0641 * T - 0.8989, -0.0033 * T + 0.0452);
    set(k.PerezChromaY, -0.0167 * T - 0.2608, -0.095 * T + 0.0092, -0.0079 * T + 0.2102, -0.0441 * T - 1.6537,
        -0.0109 * T + 0.0529);

    k.ZenithLuminance = k.ZenithLuminance / PerezFunction(k.PerezLuminance, 0, ths);
    k.ZenithChromaX = k.ZenithChromaX / PerezFunction(k.PerezChromaX, 0, ths);
    k.ZenithChromaY = k.ZenithChromaY / PerezFunction(k.PerezChromaY, 0, ths);

    if (doc.Sun.SolarElevation >= 0)
        k.ZenithLuminance = float(k.ZenithLuminance * (0.82 * std::sqrt(u) + 0.18) * 5.0);
    else
        k.ZenithLuminance = float(k.ZenithLuminance * (1.0 - std::sqrt(u)));

    TVec3 s{0, 0, SunDiscDistance, 0};
    SunLocalToWorld(s, doc.Sun);
    k.SunUnit = s;

    // An empty scene has no finite centre; the sun is then placed about the origin.
    TVec3 c = doc.Settings.SceneBounds.Center;
    if (!Finite(c)) c = TVec3{};
    c.w = 0;
    TVec3 dir = Normalize(c - TVec3{0, 0, SunDiscDistance, 0});
    SunLocalToWorld(dir, doc.Sun);
    doc.Settings.SunDirection = dir;
    doc.Settings.SunPosition = c - doc.Settings.SunDirection * SunDiscDistance;
}

namespace {
// Display colour of a linear sky value; a slightly negative channel (outside
// the RGB gamut) shows as 0 rather than as no number.
float ToDisplay(float v)
{
    return float(std::pow(double(std::max(v, 0.0f)), double(0.45454547f)));
}
} // namespace

namespace {

// The tables of the last coefficients asked for.
std::shared_ptr<const TSkyTables> TablesFor(const TSkyCoefficients& k)
{
    static std::mutex lock;
    static std::shared_ptr<const TSkyTables> last;
    std::lock_guard<std::mutex> guard(lock);
    if (!last || !SkyTablesFit(*last, k)) last = MakeSkyTables(k);
    return last;
}

// The sky as it stands, without tables (for a few direct evaluations).
TSkyModel SkyModelNow(const TDocument& doc)
{
    TSkyModel sky;
    sky.Coefficients = doc.SkyCoefficients;
    sky.Physical = doc.Settings.UsePhysicalSky;
    sky.SunOn = (doc.Settings.IlluminationFlags & SunBit) != 0;
    sky.SkyColor = doc.Settings.SkyColor;
    sky.HorizonColor = doc.Settings.HorizonColor;
    return sky;
}

} // namespace

TSkyModel CurrentSkyModel(const TDocument& doc)
{
    TSkyModel sky = SkyModelNow(doc);
    sky.Tables = TablesFor(sky.Coefficients);
    return sky;
}

void ComputeSkyColors(const TDocument& doc, TVec3& zenith, TVec3& horizon)
{
    const TSkyModel sky = SkyModelNow(doc);
    TVec4 z = SkyModelRadianceExact(sky, TVec3{0, 1, 0, 0});
    zenith = TVec3{ToDisplay(z.x), ToDisplay(z.y), ToDisplay(z.z), 0};
    TVec3 dir{0, 0, -1, 0};
    RotateEuler(dir, TVec3{0, doc.Camera.CameraDirection.y, 0, 0}, 0);
    dir = Normalize(dir);
    TVec4 h = SkyModelRadianceExact(sky, dir);
    horizon = TVec3{ToDisplay(h.x), ToDisplay(h.y), ToDisplay(h.z), 0};
}

void UpdateSunSkyColors(TDocument& doc)
{
    if (!doc.Settings.UsePhysicalSky) return;
    if (doc.Sun.SolarElevation < 0) {
        KelvinToRGB(doc.Settings.SunColor, 3000);
        doc.Settings.SunColor.w = 0;
    } else {
        const float k = float(std::pow(1.0 - std::cos(doc.Sun.SolarElevation * Pi / 180.0), 0.09));
        doc.Settings.SunColor =
            TVec3{1, 133.0f / 255.0f, 32.0f / 255.0f, 0} * (1 - k) + TVec3{1, 1, 240.0f / 255.0f, 0} * k;
    }
    ComputeSkyColors(doc, doc.Settings.SkyColor, doc.Settings.HorizonColor);
    doc.Settings.SunHeightFactor =
        std::min(std::sqrt(std::max(float(doc.Sun.SolarElevation / 90.0), 0.01f)), 1.0f);
}

} // namespace cx
