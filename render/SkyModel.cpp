#include "render/SkyModel.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "render/Camera.h"
#include "scene/Global.h"
#include "scene/ThreadContext.h"

namespace cx {

std::array<float, 6> PerezWeights{};
float ZenithLuminance = 0, ZenithChromaX = 0, ZenithChromaY = 0;
std::array<float, 5> PerezLuminance{}, PerezChromaX{}, PerezChromaY{};

namespace {

constexpr double Pi = std::numbers::pi;
// The single-precision constants the algorithm is specified with.
constexpr double RhoF = double(0.017453292f); // pi/180 as a Single
constexpr double TwoPiF = double(6.2831855f); // 2 pi as a Single
constexpr int SunBit = 2;                     // the Sun light channel

// Unit vector toward the sun in the scene, refreshed with the coefficients.
TVec3 SunUnit{0, 1, 0, 0};

bool Finite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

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
        if (ra < 0) ra += TwoPiF;
        const double decl = std::asin(std::sin(eps) * std::sin(lambda));

        // local coordinates
        const double gmst = 6.6974243242 + 0.0657098283 * n + double(h);
        const double hourAngle = (gmst * 15 + Longitude) * RhoF - ra;
        const double phi = Latitude * RhoF;
        double zenith =
            std::acos(std::cos(phi) * std::cos(hourAngle) * std::cos(decl) + std::sin(decl) * std::sin(phi));
        double az = std::atan2(-std::sin(hourAngle),
                               std::tan(decl) * std::cos(phi) - std::sin(phi) * std::cos(hourAngle));
        if (az < 0) az += TwoPiF;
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
    if (!(t >= 1.7f)) return 1.7f;
    return std::min(t, 10.0f);
}

namespace {

// PerezFunction with the two cosines already taken: the sky colour needs the
// function three times for one direction.
// The Perez function is the product of a factor of the zenith angle and a
// factor of the angle to the sun.
double ThetaFactor(const std::array<float, 5>& c, double cosTheta)
{
    return 1.0 + double(c[0]) * std::exp(double(c[1]) / cosTheta);
}

double GammaFactor(const std::array<float, 5>& c, double gamma, double cg)
{
    return 1.0 + double(c[2]) * std::exp(double(c[3]) * gamma) + double(c[4]) * cg * cg;
}

float PerezWithCosines(const std::array<float, 5>& c, double cosTheta, double cg, float gamma)
{
    return float(ThetaFactor(c, cosTheta) * GammaFactor(c, double(gamma), cg));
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
    if (!Finite(c)) c = TVec3{};
    c.w = 0;
    TVec3 dir = Normalize(c - TVec3{0, 0, SunDiscDistance, 0});
    SunLocalToWorld(dir);
    SunDirection = dir;
    SunPosition = c - SunDirection * SunDiscDistance;
}

namespace {

// The zenith angle is held just above the horizon (the model has no value at
// and below it).
const double CosThetaMin = std::cos(double(1.5697963f));

// ---------------------------------------------------------------------------
// Tables of the two Perez factors for the three channels (luminance, x, y).
//
// Zenith factor 1 + A e^(B / cos theta): above XSplit (most of the sky)
// interpolated linearly over cos theta. Nearer the horizon, where it turns
// steeply, over t = 1 / cos(theta) in [1, 1 / CosThetaMin]: nodes at
// t_i = 1 + i h hold A e^(B t_i), and between nodes e^(B (t - t_i)) comes
// from its Taylor series, |B| h <= 0.1 keeping it exact to about 1e-9. Past
// the last node the exponential term is below 1e-10.
//
// Sun factor 1 + C e^(D gamma) + E cos^2(gamma), interpolated linearly over
// w = sqrt(1 - cos gamma) on the sun's side (cos gamma >= 0) and over
// w = sqrt(1 + cos gamma) on the other: both are smooth in w (gamma itself is
// not, in cos gamma, at the sun), and w needs no arc cosine.
//
// A table is built once for a set of coefficients and shared by the draw
// threads; each checks the coefficients it was built for on every call, so
// any change (a new sun, turbidity, channel flags, a test setting the values)
// is seen at once. A table whose interpolation misses the direct evaluation
// by more than TableTolerance at any midpoint is not used.

constexpr int32_t GammaSteps = 2048;
constexpr float XSplit = 0.2f;
constexpr int32_t XSteps = 2048;
constexpr double TaylorStep = 0.1;       // |B| h
constexpr double NegligibleTerm = 1e-10; // A e^(B t) past the last node
constexpr int32_t MaxThetaNodes = 1 << 15;
constexpr double TableTolerance = 1e-6; // relative, of each factor

struct alignas(32) ThetaNode
{
    double e[3];
    double pad;
};

// one node of a linear table: the three channels in x, y, z
using TableNode = TVec3;

struct SkyTables
{
    std::array<float, 15> key{};
    bool usable = false;
    double b[3] = {0, 0, 0};
    double tStep = 1, invTStep = 1, tLast = 1;
    int32_t thetaNodes = 0;
    std::vector<ThetaNode> theta;
    bool upperUsable = false;
    std::vector<TableNode> upper; // XSteps + 1 nodes over cos theta in [XSplit, 1]
    std::vector<TableNode> gamma; // GammaSteps + 1 nodes on the sun's side, then as many on the other
};

const std::array<float, 5>& Channel(int c)
{
    return c == 0 ? PerezLuminance : c == 1 ? PerezChromaX : PerezChromaY;
}

std::array<float, 15> CurrentKey()
{
    std::array<float, 15> k;
    std::memcpy(k.data(), PerezLuminance.data(), 5 * sizeof(float));
    std::memcpy(k.data() + 5, PerezChromaX.data(), 5 * sizeof(float));
    std::memcpy(k.data() + 10, PerezChromaY.data(), 5 * sizeof(float));
    return k;
}

// Bitwise, so that a NaN coefficient does not rebuild the tables on every call.
bool KeyMatches(const SkyTables& t)
{
    return std::memcmp(t.key.data(), PerezLuminance.data(), 5 * sizeof(float)) == 0 &&
           std::memcmp(t.key.data() + 5, PerezChromaX.data(), 5 * sizeof(float)) == 0 &&
           std::memcmp(t.key.data() + 10, PerezChromaY.data(), 5 * sizeof(float)) == 0;
}

// e^z for |z| <= TaylorStep (and a little beyond from rounding)
inline double ExpSmall(double z)
{
    return 1.0 + z * (1.0 + z * (1.0 / 2 + z * (1.0 / 6 + z * (1.0 / 24 + z * (1.0 / 120)))));
}

inline int32_t NodeIndex(float pos, int32_t last)
{
    // pos is finite and >= 0 here
    const int32_t i = int32_t(pos);
    return i < last ? i : last;
}

inline int32_t NodeIndex(double pos, int32_t last)
{
    // pos is finite and >= 0 here
    const int32_t i = int32_t(pos);
    return i < last ? i : last;
}

double ThetaFromTable(const SkyTables& t, int c, double tv)
{
    const int32_t i = NodeIndex((tv - 1.0) * t.invTStep, t.thetaNodes - 1);
    const double delta = tv - (1.0 + double(i) * t.tStep);
    return 1.0 + t.theta[size_t(i)].e[c] * ExpSmall(t.b[c] * delta);
}

// gamma and cos gamma at parameter w of the sun's side or of the other side
void GammaOfNode(bool sunSide, double w, double& gamma, double& cg)
{
    const double a = 2.0 * std::asin(std::min(w * std::numbers::sqrt2 * 0.5, 1.0));
    if (sunSide) {
        gamma = a;
        cg = 1.0 - w * w;
    } else {
        gamma = Pi - a;
        cg = w * w - 1.0;
    }
}

float Lerp(float a, float b, float f)
{
    return a + (b - a) * f;
}
// all lanes at once
inline TVec3 LerpNodes(const TVec3* n, float f)
{
    return n[0] + (n[1] - n[0]) * f;
}

// The zenith factor's Taylor nodes over t = 1 / cos theta, as far as any
// channel's term is not negligible; false when that needs too many nodes.
bool BuildThetaNodes(SkyTables& t, double tMax)
{
    double maxB = 0, tLast = 1;
    for (int c = 0; c < 3; ++c) {
        const double A = Channel(c)[0], B = Channel(c)[1];
        t.b[c] = B;
        maxB = std::max(maxB, std::fabs(B));
        if (A == 0) continue;
        if (B >= 0) {
            tLast = tMax;
        } else {
            const double reach = std::log(std::fabs(A) / NegligibleTerm) / -B;
            tLast = std::max(tLast, std::min(tMax, 1.0 + std::max(reach, 0.0)));
        }
    }
    t.tLast = tLast;
    t.tStep = maxB > 0 ? TaylorStep / maxB : tMax;
    const double span = (tLast - 1.0) / t.tStep;
    if (!(span < MaxThetaNodes - 2)) return false;
    t.thetaNodes = int32_t(std::ceil(span)) + 1;
    t.invTStep = 1.0 / t.tStep;
    t.theta.resize(size_t(t.thetaNodes));
    for (int32_t i = 0; i < t.thetaNodes; ++i) {
        const double tv = 1.0 + double(i) * t.tStep;
        for (int c = 0; c < 3; ++c)
            t.theta[size_t(i)].e[c] = double(Channel(c)[0]) * std::exp(double(Channel(c)[1]) * tv);
        t.theta[size_t(i)].pad = 0;
    }
    return true;
}

// The zenith factor over cos theta, checked apart: without it the Taylor
// nodes serve the whole sky.
void BuildUpperNodes(SkyTables& t)
{
    t.upper.resize(size_t(XSteps + 1));
    const double xStep = (1.0 - double(XSplit)) / XSteps;
    for (int32_t i = 0; i <= XSteps; ++i) {
        TableNode& n = t.upper[size_t(i)];
        for (int c = 0; c < 3; ++c)
            n[c] = float(ThetaFactor(Channel(c), double(XSplit) + double(i) * xStep));
        n.w = 0;
    }
    double upperWorst = 0;
    for (int32_t i = 0; i < XSteps; ++i)
        for (int c = 0; c < 3; ++c) {
            const double exact = ThetaFactor(Channel(c), double(XSplit) + (double(i) + 0.5) * xStep);
            const double e =
                std::fabs(double(Lerp(t.upper[size_t(i)][c], t.upper[size_t(i + 1)][c], 0.5f)) - exact) /
                std::max(std::fabs(exact), 1e-30);
            upperWorst = (e == e) ? std::max(upperWorst, e) : std::numeric_limits<double>::infinity();
        }
    t.upperUsable = upperWorst <= TableTolerance;
}

// The sun factor's nodes on both sides.
void BuildGammaNodes(SkyTables& t)
{
    t.gamma.resize(2 * size_t(GammaSteps + 1));
    for (int side = 0; side < 2; ++side)
        for (int32_t j = 0; j <= GammaSteps; ++j) {
            double gamma, cg;
            GammaOfNode(side == 0, double(j) / GammaSteps, gamma, cg);
            TableNode& n = t.gamma[size_t(side * (GammaSteps + 1) + j)];
            for (int c = 0; c < 3; ++c)
                n[c] = float(GammaFactor(Channel(c), gamma, cg));
            n.w = 0;
        }
}

// The worst relative error of the tables against the direct evaluation
// between their nodes.
double WorstTableError(const SkyTables& t, double tMax)
{
    double worst = 0;
    auto note = [&](double approx, double exact) {
        const double e = std::fabs(approx - exact) / std::max(std::fabs(exact), 1e-30);
        worst = (e == e) ? std::max(worst, e) : std::numeric_limits<double>::infinity();
    };
    for (int32_t i = 0; i < t.thetaNodes; ++i)
        for (double f : {0.5, 0.999}) {
            const double tv = std::min(1.0 + (double(i) + f) * t.tStep, tMax);
            for (int c = 0; c < 3; ++c)
                note(ThetaFromTable(t, c, std::min(tv, t.tLast)), ThetaFactor(Channel(c), 1.0 / tv));
        }
    for (int c = 0; c < 3; ++c)
        note(ThetaFromTable(t, c, t.tLast), ThetaFactor(Channel(c), 1.0 / tMax));
    for (int side = 0; side < 2; ++side)
        for (int32_t j = 0; j < GammaSteps; ++j) {
            double gamma, cg;
            GammaOfNode(side == 0, (double(j) + 0.5) / GammaSteps, gamma, cg);
            const TableNode& a = t.gamma[size_t(side * (GammaSteps + 1) + j)];
            const TableNode& b = t.gamma[size_t(side * (GammaSteps + 1) + j + 1)];
            for (int c = 0; c < 3; ++c)
                note(Lerp(a[c], b[c], 0.5f), GammaFactor(Channel(c), gamma, cg));
        }
    return worst;
}

std::shared_ptr<const SkyTables> BuildTables()
{
    auto t = std::make_shared<SkyTables>();
    t->key = CurrentKey();
    for (float v : t->key)
        if (!std::isfinite(v)) return t;
    const double tMax = 1.0 / CosThetaMin;
    if (!BuildThetaNodes(*t, tMax)) return t;
    BuildUpperNodes(*t);
    BuildGammaNodes(*t);
    t->usable = WorstTableError(*t, tMax) <= TableTolerance;
    return t;
}

std::mutex TablesLock;
std::shared_ptr<const SkyTables> LatestTables; // guarded by TablesLock
// Each thread's tables: the pointer is read on every call, the owner keeps
// the tables alive while the thread may still use them.
thread_local const SkyTables* ThreadTables = nullptr;
thread_local std::shared_ptr<const SkyTables> ThreadTablesOwner;

[[gnu::noinline]] const SkyTables& RefreshTables()
{
    std::shared_ptr<const SkyTables> t;
    {
        std::lock_guard<std::mutex> lock(TablesLock);
        if (!LatestTables || !KeyMatches(*LatestTables)) LatestTables = BuildTables();
        t = LatestTables;
    }
    ThreadTablesOwner = std::move(t);
    ThreadTables = ThreadTablesOwner.get();
    return *ThreadTables;
}

inline const SkyTables& CurrentTables()
{
    const SkyTables* t = ThreadTables;
    if (t != nullptr && KeyMatches(*t)) return *t;
    return RefreshTables();
}

// The simple sky: the zenith colour blended into the horizon colour by the
// square root of the height; below the horizon the horizon colour (the
// square root has no value there).
TVec4 SimpleSky(const TVec3& d)
{
    const float s = std::sqrt(std::max(d.y, 0.0f));
    const TVec3 c = SkyColor * s + HorizonColor * (1 - s);
    return TVec4{std::pow(c.x, 2.2f), std::pow(c.y, 2.2f), std::pow(c.z, 2.2f), 0};
}

// 1 - e^-y for a sky luminance y: e^-(i/64) and 1 - e^-(i/64) from a table
// of y in [0, 8), the remaining step u/64 (u in [0, 1)) by the series of
// e^-(u/64) - 1, in single precision (the result is one): below 1/64 the
// series alone, so a small y keeps its digits. Other y (not seen with the
// model's coefficients) take the library's exponential.
constexpr int32_t ExpPerUnit = 64;
constexpr float ExpRange = 8;

struct ExpNode
{
    float e, oneMinus;
};

const std::array<ExpNode, size_t(ExpRange)* ExpPerUnit> ExpTable = [] {
    std::array<ExpNode, size_t(ExpRange) * ExpPerUnit> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        const double y = double(i) / ExpPerUnit;
        t[i] = ExpNode{float(std::exp(-y)), float(-std::expm1(-y))};
    }
    return t;
}();

inline float OneMinusExpNeg(float y)
{
    if (!(y >= 0.0f && y < ExpRange)) [[unlikely]]
        return float(1.0 - std::exp(-double(y)));
    const float pos = y * float(ExpPerUnit); // exact: a power of two
    const int32_t i = int32_t(pos);
    const float u = pos - float(i); // exact as well
    const float u2 = u * u;
    // e^-(u/64) - 1 = -u/64 + u^2/(2 64^2) - u^3/(6 64^3) + u^4/(24 64^4)
    const float q = u * (-1.0f / 64) + u2 * ((1.0f / 8192 - u * (1.0f / 1572864)) + u2 * (1.0f / 402653184));
    const ExpNode& n = ExpTable[size_t(i)];
    return n.oneMinus - n.e * q;
}

// (Y, x, y) of the model to the colour the engine uses; without the sun the
// sky is grey.
TVec4 SkyFromxyYExact(float Y, float x, float y)
{
    Y = float(1.0 - std::exp(-double(Y)));
    TVec3 rgb;
    XyYToRGB(rgb, TVec3{Y, x, y, 0});
    if ((IlluminationFlags & SunBit) == 0) {
        const float g = (11 * rgb.x + 16 * rgb.y + 5 * rgb.z) * 0.03125f;
        return TVec4{g, g, g, 0};
    }
    return TVec4{rgb.x, rgb.y, rgb.z, 0};
}

// The same as SkyFromxyYExact (XyYToRGB's matrix) to float rounding, with the
// chromaticity's division and the luminance's exponential side by side
// rather than one after the other.
[[gnu::always_inline]] inline TVec4 SkyFromxyY(float Y, float x, float y)
{
    const float X = x / y, Z = (1.0f - x - y) / y; // per unit of Y
    const float L = OneMinusExpNeg(Y);
    TVec3 rgb{(3.241f * X - 1.5374f - 0.4986f * Z) * L, (-0.9692f * X + 1.876f + 0.0416f * Z) * L,
              (0.0556f * X - 0.204f + 1.057f * Z) * L, 0};
    if ((IlluminationFlags & SunBit) == 0) {
        const float g = (11 * rgb.x + 16 * rgb.y + 5 * rgb.z) * 0.03125f;
        return TVec4{g, g, g, 0};
    }
    return TVec4{rgb.x, rgb.y, rgb.z, 0};
}

} // namespace

TVec4 SkyModelRadianceExact(const TVec3& d)
{
    if (!UsePhysicalSky) return SimpleSky(d);
    // The cosine of the zenith angle is d.y itself.
    double cosTheta = double(d.y);
    if (cosTheta < CosThetaMin)
        cosTheta = CosThetaMin;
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
    const float Y = ZenithLuminance * PerezWithCosines(PerezLuminance, cosTheta, cg, gamma);
    const float x = ZenithChromaX * PerezWithCosines(PerezChromaX, cosTheta, cg, gamma);
    const float y = ZenithChromaY * PerezWithCosines(PerezChromaY, cosTheta, cg, gamma);
    return SkyFromxyYExact(Y, x, y);
}

TVec4 SkyModelRadiance(const TVec3& d)
{
    if (!UsePhysicalSky) return SimpleSky(d);
    const float cosGamma = Dot(d, SunUnit);
    if (!(cosGamma == cosGamma) || !(d.y == d.y)) return SkyModelRadianceExact(d);
    const SkyTables& t = CurrentTables();
    if (!t.usable) return SkyModelRadianceExact(d);

    TVec3 theta;
    if (d.y >= XSplit && t.upperUsable) {
        const float pos = (std::min(d.y, 1.0f) - XSplit) * (float(XSteps) / (1.0f - XSplit));
        const int32_t i = NodeIndex(pos, XSteps - 1);
        theta = LerpNodes(&t.upper[size_t(i)], pos - float(i));
    } else {
        double cosTheta = double(d.y);
        if (cosTheta < CosThetaMin)
            cosTheta = CosThetaMin;
        else if (cosTheta > 1.0)
            cosTheta = 1.0;
        const double tv = std::min(1.0 / cosTheta, t.tLast);
        const int32_t i = NodeIndex((tv - 1.0) * t.invTStep, t.thetaNodes - 1);
        const double delta = tv - (1.0 + double(i) * t.tStep);
        const ThetaNode& n = t.theta[size_t(i)];
        for (int c = 0; c < 3; ++c)
            theta[c] = float(1.0 + n.e[c] * ExpSmall(t.b[c] * delta));
    }

    // the side by an index, not a branch: escaped rays go either way at random
    const float w = std::sqrt(std::max(1.0f - std::fabs(cosGamma), 0.0f));
    const float pos = w * float(GammaSteps);
    const int32_t j = NodeIndex(pos, GammaSteps - 1);
    const float f = pos - float(j);
    const int32_t side = cosGamma >= 0 ? 0 : GammaSteps + 1;
    const TVec3 v = theta * LerpNodes(&t.gamma[size_t(side + j)], f);
    return SkyFromxyY(ZenithLuminance * v.x, ZenithChromaX * v.y, ZenithChromaY * v.z);
}

namespace {
// Display colour of a linear sky value; a slightly negative channel (outside
// the RGB gamut) shows as 0 rather than as no number.
float ToDisplay(float v)
{
    return float(std::pow(double(std::max(v, 0.0f)), double(0.45454547f)));
}
} // namespace

void ComputeSkyColors(TVec3& zenith, TVec3& horizon)
{
    TVec4 z = SkyModelRadianceExact(TVec3{0, 1, 0, 0});
    zenith = TVec3{ToDisplay(z.x), ToDisplay(z.y), ToDisplay(z.z), 0};
    TVec3 dir{0, 0, -1, 0};
    RotateEuler(dir, TVec3{0, CameraDirection.y, 0, 0}, 0);
    dir = Normalize(dir);
    TVec4 h = SkyModelRadianceExact(dir);
    horizon = TVec3{ToDisplay(h.x), ToDisplay(h.y), ToDisplay(h.z), 0};
}

void UpdateSunSkyColors()
{
    if (!UsePhysicalSky) return;
    if (SolarElevation < 0) {
        KelvinToRGB(SunColor, 3000);
        SunColor.w = 0;
    } else {
        const float k = float(std::pow(1.0 - std::cos(SolarElevation * Pi / 180.0), 0.09));
        SunColor =
            TVec3{1, 133.0f / 255.0f, 32.0f / 255.0f, 0} * (1 - k) + TVec3{1, 1, 240.0f / 255.0f, 0} * k;
    }
    ComputeSkyColors(SkyColor, HorizonColor);
    SunHeightFactor = std::min(std::sqrt(std::max(float(SolarElevation / 90.0), 0.01f)), 1.0f);
}

TVec3 SampleSunDirection(const TVec3& p, TThreadContext& ctx)
{
    const float u = ctx.Random->NextFloat();
    const float v = ctx.Random->NextFloat();
    const float r = std::sqrt(u) * float(SunTrueRadius);
    float c, s;
    CosSinOfTurn(v, c, s);
    // the far component in double: the sun's distance would swallow p.z
    TVec3 d{r * c - p.x, r * s - p.y, float(SunTrueDistance - double(p.z)), 0};
    // the turn keeps lengths, so one normalisation after it suffices
    SunLocalToWorld(d);
    return d;
}

} // namespace cx
