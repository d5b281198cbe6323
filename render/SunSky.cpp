#include "render/SunSky.h"

#include <langinfo.h>

#include <cmath>
#include <limits>
#include <ctime>
#include <numbers>

#include "render/Camera.h"
#include "render/Global.h"
#include "render/ThreadContext.h"

namespace cx {

double Latitude = 40.77;
double Longitude = 73.98;
uint16_t Year = 2014, Month = 1, Day = 1;
uint16_t Hour = 12, Minute = 0, Second = 0;
float Zone = 0;
bool PM = false, DST = false;
bool Use24HourClock = true;

double SolarAzimuth = 0;
double SolarElevation = 0;
std::array<float, 6> PerezWeights{};
float ZenithLuminance = 0, ZenithChromaX = 0, ZenithChromaY = 0;
std::array<float, 5> PerezLuminance{}, PerezChromaX{}, PerezChromaY{};

namespace {

constexpr double Pi = std::numbers::pi;
// The single-precision constants the algorithm is specified with.
constexpr double RhoF = double(0.017453292f);   // pi/180 as a Single
constexpr double TwoPiF = double(6.2831855f);   // 2 pi as a Single
constexpr int SunBit = 2;                       // the Sun light channel

// Unit vector toward the sun in the scene, refreshed with the coefficients.
TVec3 SunUnit{0, 1, 0, 0};

bool Finite(const TVec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

void SkyModelInit()
{
    Latitude = 40.77;
    Longitude = 73.98;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    Year = uint16_t(local.tm_year + 1900);
    Month = uint16_t(local.tm_mon + 1);
    Day = uint16_t(local.tm_mday);
    Hour = uint16_t(local.tm_hour);
    Minute = uint16_t(local.tm_min);
    Second = uint16_t(std::min(local.tm_sec, 59));
    ReadSystemTimeZone();
    PM = false;
    DST = false;
    // The coefficients are used before the first sun computation of a model
    // (the preview's sky); with zeros the chromaticity y would be 0.
    ComputeSkyCoefficients();
}

void ReadSystemTimeZone()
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
        probe.tm_mon = i == 0 ? 0 : 6;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        std::time_t when = std::mktime(&probe);
        std::tm back{};
        localtime_r(&when, &back);
        offsets[i] = back.tm_gmtoff;
    }
    Zone = float(double(std::min(offsets[0], offsets[1])) / 3600.0);
    std::string format = GetLocaleText("");
    Use24HourClock = format.find("%p") == std::string::npos && format.find("%r") == std::string::npos &&
                     format.find("%I") == std::string::npos;
}

std::string GetLocaleText(const std::string& defaultText)
{
    const char* fmt = nl_langinfo(T_FMT);
    if (fmt == nullptr || fmt[0] == 0)
        return defaultText;
    std::string text(fmt);
    if (text.size() > 255)
        text.resize(255);
    return text;
}

void ComputeSunPosition()
{
    if (!DirectSunAngles) {
        // universal time in hours, in single precision
        const float h = ((float(Second) / 60.0f + float(Minute)) / 60.0f + float(Hour)) - Zone;
        // Julian day by the integer formula (divisions truncate toward zero)
        const int32_t y = Year, m = Month, d = Day;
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
        if (ra < 0)
            ra += TwoPiF;
        const double decl = std::asin(std::sin(eps) * std::sin(lambda));

        // local coordinates
        const double gmst = 6.6974243242 + 0.0657098283 * n + double(h);
        const double hourAngle = (gmst * 15 + Longitude) * RhoF - ra;
        const double phi = Latitude * RhoF;
        double zenith = std::acos(std::cos(phi) * std::cos(hourAngle) * std::cos(decl) +
                                  std::sin(decl) * std::sin(phi));
        double az = std::atan2(-std::sin(hourAngle),
                               std::tan(decl) * std::cos(phi) - std::sin(phi) * std::cos(hourAngle));
        if (az < 0)
            az += TwoPiF;
        SolarAzimuth = az / RhoF;

        // parallax: Earth's mean radius over the astronomical unit
        zenith = zenith + 4.2587565907513806e-05 * std::sin(zenith);
        SolarElevation = 90 - zenith / RhoF;
    }
    ComputeSkyCoefficients();
}

float EffectiveTurbidity()
{
    // Below about 1.65 the Perez luminance factor at the zenith turns negative
    // and below 1.2 its horizon term overflows: the sky would be NaN.
    float t = SkyTurbidity;
    if (!(t >= 1.7f))
        return 1.7f;
    return std::min(t, 10.0f);
}

namespace {

// PerezFunction with the two cosines already taken: the sky colour needs the
// function three times for one direction.
float PerezWithCosines(const std::array<float, 5>& c, double cosTheta, double cg, float gamma)
{
    const double r = (1.0 + double(c[0]) * std::exp(double(c[1]) / cosTheta)) *
                     (1.0 + double(c[2]) * std::exp(double(c[3]) * double(gamma)) + double(c[4]) * cg * cg);
    return float(r);
}

} // namespace

float PerezFunction(const std::array<float, 5>& c, float theta, float gamma)
{
    return PerezWithCosines(c, std::cos(double(theta)), std::cos(double(gamma)), gamma);
}

void ComputeSkyCoefficients()
{
    const bool sunOn = (IlluminationFlags & SunBit) != 0;
    if (sunOn)
        PerezWeights = {1, 1, 1, 1, 1, 1};
    else
        PerezWeights = {0.7f, 0.3f, 1, 0, 1, 1};
    const auto& w = PerezWeights;

    const double u = 1.0 - std::cos(SolarElevation * Pi / 180.0);
    // cos(elevation) stands where the publication has the solar zenith angle
    const float ths = float(1.0 - u);
    const double T = EffectiveTurbidity();

    const double chi = (Pi - 2.0 * ths) * (4.0 / 9.0 - T / 120.0);
    const double yz = (4.0453 * T - 4.971) * std::tan(chi) - 0.2155 * T + 2.4192;
    ZenithLuminance = float(double(w[5]) * 0.0254 * yz);

    const float t2 = ths * ths, t3 = t2 * ths;
    const double T2 = T * T;
    ZenithChromaX = float((0.11693 * t3 - 0.21196 * t2 + 0.06052 * ths + 0.25886) +
                          T * (-0.02903 * t3 + 0.06377 * t2 - 0.03202 * ths + 0.00394) +
                          T2 * (0.00166 * t3 - 0.00375 * t2 + 0.00209 * ths));
    ZenithChromaY = float((0.15346 * t3 - 0.26756 * t2 + 0.0667 * ths + 0.26688) +
                          T * (-0.04214 * t3 + 0.0897 * t2 - 0.04153 * ths + 0.00516) +
                          T2 * (0.00275 * t3 - 0.0061 * t2 + 0.00317 * ths));

    auto set = [&](std::array<float, 5>& c, double a, double b, double cc, double d, double e) {
        c = {float(w[0] * a), float(w[1] * b), float(w[2] * cc), float(w[3] * d), float(w[4] * e)};
    };
    set(PerezLuminance, 0.1787 * T - 1.463, -0.3554 * T + 0.4275, -0.0227 * T + 5.3251, 0.1206 * T - 2.5771,
        -0.067 * T + 0.3703);
    set(PerezChromaX, -0.0193 * T - (0.2092 + 0.05 * (1.0 - std::pow(u, 0.4))), -0.0665 * T + 0.0008,
        -0.0004 * T + 0.2125, -0.0641 * T - 0.8989, -0.0033 * T + 0.0452);
    set(PerezChromaY, -0.0167 * T - 0.2608, -0.095 * T + 0.0092, -0.0079 * T + 0.2102, -0.0441 * T - 1.6537,
        -0.0109 * T + 0.0529);

    ZenithLuminance = ZenithLuminance / PerezFunction(PerezLuminance, 0, ths);
    ZenithChromaX = ZenithChromaX / PerezFunction(PerezChromaX, 0, ths);
    ZenithChromaY = ZenithChromaY / PerezFunction(PerezChromaY, 0, ths);

    if (SolarElevation >= 0)
        ZenithLuminance = float(ZenithLuminance * (0.82 * std::sqrt(u) + 0.18) * 5.0);
    else
        ZenithLuminance = float(ZenithLuminance * (1.0 - std::sqrt(u)));

    TVec3 s{0, 0, SunDiscDistance, 0};
    SunLocalToWorld(s);
    SunUnit = s;

    // An empty scene has no finite centre; the sun is then placed about the origin.
    TVec3 c = SceneBounds.Center;
    if (!Finite(c))
        c = TVec3{};
    c.w = 0;
    TVec3 dir = Normalize(c - TVec3{0, 0, SunDiscDistance, 0});
    SunLocalToWorld(dir);
    SunDirection = dir;
    SunPosition = c - SunDirection * SunDiscDistance;
}

TVec4 SkyModelRadiance(const TVec3& d)
{
    if (!UsePhysicalSky) {
        // Below the horizon the horizon colour (the square root has no value there).
        const float s = std::sqrt(std::max(d.y, 0.0f));
        const TVec3 c = SkyColor * s + HorizonColor * (1 - s);
        return TVec4{float(std::pow(double(c.x), 2.2)), float(std::pow(double(c.y), 2.2)),
                     float(std::pow(double(c.z), 2.2)), 0};
    }
    // The zenith angle is held just above the horizon. Its cosine is d.y
    // itself: no arc cosine and cosine back for every sun sample's glow and
    // every escaped ray (the round trip only added rounding).
    static const double cosThetaMin = std::cos(double(1.5697963f));
    double cosTheta = double(d.y);
    if (cosTheta < cosThetaMin)
        cosTheta = cosThetaMin;
    else if (cosTheta > 1.0)
        cosTheta = 1.0;
    const float cosGamma = Dot(d, SunUnit);
    float gamma;
    double cg;
    if (cosGamma >= 1) {
        gamma = 0;
        cg = 1;
    } else if (cosGamma <= -1) {
        gamma = float(Pi);
        cg = -1;
    } else {
        gamma = std::acos(cosGamma);
        cg = double(cosGamma);
    }
    float Y = ZenithLuminance * PerezWithCosines(PerezLuminance, cosTheta, cg, gamma);
    const float x = ZenithChromaX * PerezWithCosines(PerezChromaX, cosTheta, cg, gamma);
    const float y = ZenithChromaY * PerezWithCosines(PerezChromaY, cosTheta, cg, gamma);
    Y = float(1.0 - std::exp(-double(Y)));
    TVec3 rgb;
    XyYToRGB(rgb, TVec3{Y, x, y, 0});
    if ((IlluminationFlags & SunBit) == 0) {
        const float g = (11 * rgb.x + 16 * rgb.y + 5 * rgb.z) * 0.03125f;
        return TVec4{g, g, g, 0};
    }
    return TVec4{rgb.x, rgb.y, rgb.z, 0};
}

namespace {
// Display colour of a linear sky value; a slightly negative channel (outside
// the RGB gamut) shows as 0 rather than as no number.
float ToDisplay(float v) { return float(std::pow(double(std::max(v, 0.0f)), double(0.45454547f))); }
} // namespace

void ComputeSkyColors(TVec3& zenith, TVec3& horizon)
{
    TVec4 z = SkyModelRadiance(TVec3{0, 1, 0, 0});
    zenith = TVec3{ToDisplay(z.x), ToDisplay(z.y), ToDisplay(z.z), 0};
    TVec3 dir{0, 0, -1, 0};
    RotateEuler(dir, TVec3{0, CameraDirection.y, 0, 0}, 0);
    dir = Normalize(dir);
    TVec4 h = SkyModelRadiance(dir);
    horizon = TVec3{ToDisplay(h.x), ToDisplay(h.y), ToDisplay(h.z), 0};
}

void UpdateSunSkyColors()
{
    if (!UsePhysicalSky)
        return;
    if (SolarElevation < 0) {
        KelvinToRGB(SunColor, 3000);
        SunColor.w = 0;
    } else {
        const float k = float(std::pow(1.0 - std::cos(SolarElevation * Pi / 180.0), 0.09));
        SunColor = TVec3{1, 133.0f / 255.0f, 32.0f / 255.0f, 0} * (1 - k) + TVec3{1, 1, 240.0f / 255.0f, 0} * k;
    }
    ComputeSkyColors(SkyColor, HorizonColor);
    SunHeightFactor = std::min(std::sqrt(std::max(float(SolarElevation / 90.0), 0.01f)), 1.0f);
}

void SunLocalToWorld(TVec3& v)
{
    // The draw threads turn a vector into the sun's frame for every sun
    // sample; the frame changes only with the sun's angles, so each thread
    // keeps the matrix of the two turns (about x by the elevation, then about
    // y by the azimuth) for the last angles it saw.
    struct Frame {
        double elevation = std::numeric_limits<double>::quiet_NaN(), azimuth = 0;
        double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    };
    thread_local Frame f;
    if (!(f.elevation == SolarElevation) || !(f.azimuth == SolarAzimuth)) {
        const double h1 = double(float(-SolarElevation * Pi / 180.0)) * 0.5;
        const double h2 = double(float((180.0 - SolarAzimuth) * Pi / 180.0)) * 0.5;
        // the turns of the half-angle quaternions as matrices
        const double s1 = std::sin(h1), c1 = std::cos(h1), s2 = std::sin(h2), c2 = std::cos(h2);
        const double C1 = c1 * c1 - s1 * s1, S1 = 2 * s1 * c1;
        const double C2 = c2 * c2 - s2 * s2, S2 = 2 * s2 * c2;
        const double rx[3][3] = {{1, 0, 0}, {0, C1, -S1}, {0, S1, C1}};
        const double ry[3][3] = {{C2, 0, S2}, {0, 1, 0}, {-S2, 0, C2}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                f.m[i][j] = ry[i][0] * rx[0][j] + ry[i][1] * rx[1][j] + ry[i][2] * rx[2][j];
        f.elevation = SolarElevation;
        f.azimuth = SolarAzimuth;
    }
    const double x = v.x, y = v.y, z = v.z;
    const TVec3 r{float(f.m[0][0] * x + f.m[0][1] * y + f.m[0][2] * z),
                  float(f.m[1][0] * x + f.m[1][1] * y + f.m[1][2] * z),
                  float(f.m[2][0] * x + f.m[2][1] * y + f.m[2][2] * z), v.w};
    v = Normalize(r);
}

TVec3 SampleSunDirection(const TVec3& p, TThreadContext& ctx)
{
    const float u = ctx.Random->NextFloat();
    const float v = ctx.Random->NextFloat();
    const double r = std::sqrt(double(u)) * SunTrueRadius;
    // The angle is a single; its sine and cosine in single precision move the
    // point on the disc by far less than a single-precision direction resolves.
    const float phi = 6.2831855f * v;
    const double qx = r * double(std::cos(phi)) - p.x;
    const double qy = r * double(std::sin(phi)) - p.y;
    const double qz = SunTrueDistance - p.z;
    const double len = std::sqrt(qx * qx + qy * qy + qz * qz);
    TVec3 d{float(qx / len), float(qy / len), float(qz / len), 0};
    SunLocalToWorld(d);
    return d;
}

} // namespace cx
