// The daylight sky's colour in any direction, as the draw threads read it
// (the Perez factors from tables), and directions toward the sun's disc.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "render/PlantedBias.h"
#include "render/SkyModel.h"
#include "render/ThreadContext.h"

namespace cx {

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
// A table is built once for a set of coefficients (a pass takes it with its
// sky) and shared by the draw threads; every call checks the coefficients it
// was built for, so a sky whose coefficients changed since (a test setting
// the values) is evaluated directly. A table whose interpolation misses the
// direct evaluation by more than TableTolerance at any midpoint is not used.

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

} // namespace

struct TSkyTables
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

namespace {

using SkyTables = TSkyTables;

const std::array<float, 5>& Channel(const TSkyCoefficients& k, int c)
{
    return c == 0 ? k.PerezLuminance : c == 1 ? k.PerezChromaX : k.PerezChromaY;
}

std::array<float, 15> KeyOf(const TSkyCoefficients& k)
{
    std::array<float, 15> key;
    std::memcpy(key.data(), k.PerezLuminance.data(), 5 * sizeof(float));
    std::memcpy(key.data() + 5, k.PerezChromaX.data(), 5 * sizeof(float));
    std::memcpy(key.data() + 10, k.PerezChromaY.data(), 5 * sizeof(float));
    return key;
}

// Bitwise, so that a NaN coefficient does not rebuild the tables on every call.
bool KeyMatches(const SkyTables& t, const TSkyCoefficients& k)
{
    return std::memcmp(t.key.data(), k.PerezLuminance.data(), 5 * sizeof(float)) == 0 &&
           std::memcmp(t.key.data() + 5, k.PerezChromaX.data(), 5 * sizeof(float)) == 0 &&
           std::memcmp(t.key.data() + 10, k.PerezChromaY.data(), 5 * sizeof(float)) == 0;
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
        gamma = std::numbers::pi - a;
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
bool BuildThetaNodes(SkyTables& t, const TSkyCoefficients& k, double tMax)
{
    double maxB = 0, tLast = 1;
    for (int c = 0; c < 3; ++c) {
        const double A = Channel(k, c)[0], B = Channel(k, c)[1];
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
            t.theta[size_t(i)].e[c] = double(Channel(k, c)[0]) * std::exp(double(Channel(k, c)[1]) * tv);
        t.theta[size_t(i)].pad = 0;
    }
    return true;
}

// The zenith factor over cos theta, checked apart: without it the Taylor
// nodes serve the whole sky.
void BuildUpperNodes(SkyTables& t, const TSkyCoefficients& k)
{
    t.upper.resize(size_t(XSteps + 1));
    const double xStep = (1.0 - double(XSplit)) / XSteps;
    for (int32_t i = 0; i <= XSteps; ++i) {
        TableNode& n = t.upper[size_t(i)];
        for (int c = 0; c < 3; ++c)
            n[c] = float(ThetaFactor(Channel(k, c), double(XSplit) + double(i) * xStep));
        n.w = 0;
    }
    double upperWorst = 0;
    for (int32_t i = 0; i < XSteps; ++i)
        for (int c = 0; c < 3; ++c) {
            const double exact = ThetaFactor(Channel(k, c), double(XSplit) + (double(i) + 0.5) * xStep);
            const double e =
                std::fabs(double(Lerp(t.upper[size_t(i)][c], t.upper[size_t(i + 1)][c], 0.5f)) - exact) /
                std::max(std::fabs(exact), 1e-30);
            upperWorst = (e == e) ? std::max(upperWorst, e) : std::numeric_limits<double>::infinity();
        }
    t.upperUsable = upperWorst <= TableTolerance;
}

// The sun factor's nodes on both sides.
void BuildGammaNodes(SkyTables& t, const TSkyCoefficients& k)
{
    t.gamma.resize(2 * size_t(GammaSteps + 1));
    for (int side = 0; side < 2; ++side)
        for (int32_t j = 0; j <= GammaSteps; ++j) {
            double gamma, cg;
            GammaOfNode(side == 0, double(j) / GammaSteps, gamma, cg);
            TableNode& n = t.gamma[size_t(side * (GammaSteps + 1) + j)];
            for (int c = 0; c < 3; ++c)
                n[c] = float(GammaFactor(Channel(k, c), gamma, cg));
            n.w = 0;
        }
}

// The worst relative error of the tables against the direct evaluation
// between their nodes.
double WorstTableError(const SkyTables& t, const TSkyCoefficients& k, double tMax)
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
                note(ThetaFromTable(t, c, std::min(tv, t.tLast)), ThetaFactor(Channel(k, c), 1.0 / tv));
        }
    for (int c = 0; c < 3; ++c)
        note(ThetaFromTable(t, c, t.tLast), ThetaFactor(Channel(k, c), 1.0 / tMax));
    for (int side = 0; side < 2; ++side)
        for (int32_t j = 0; j < GammaSteps; ++j) {
            double gamma, cg;
            GammaOfNode(side == 0, (double(j) + 0.5) / GammaSteps, gamma, cg);
            const TableNode& a = t.gamma[size_t(side * (GammaSteps + 1) + j)];
            const TableNode& b = t.gamma[size_t(side * (GammaSteps + 1) + j + 1)];
            for (int c = 0; c < 3; ++c)
                note(Lerp(a[c], b[c], 0.5f), GammaFactor(Channel(k, c), gamma, cg));
        }
    return worst;
}

// The simple sky: the zenith colour blended into the horizon colour by the
// square root of the height; below the horizon the horizon colour (the
// square root has no value there).
TVec4 SimpleSky(const TSkyModel& sky, const TVec3& d)
{
    const float s = std::sqrt(std::max(d.y, 0.0f));
    const TVec3 c = sky.SkyColor * s + sky.HorizonColor * (1 - s);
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
TVec4 SkyFromxyYExact(bool sunOn, float Y, float x, float y)
{
    Y = float(1.0 - std::exp(-double(Y)));
    TVec3 rgb;
    XyYToRGB(rgb, TVec3{Y, x, y, 0});
    if (!sunOn) {
        const float g = (11 * rgb.x + 16 * rgb.y + 5 * rgb.z) * 0.03125f;
        return TVec4{g, g, g, 0};
    }
    return TVec4{rgb.x, rgb.y, rgb.z, 0};
}

// The same as SkyFromxyYExact (XyYToRGB's matrix) to float rounding, with the
// chromaticity's division and the luminance's exponential side by side
// rather than one after the other.
[[gnu::always_inline]] inline TVec4 SkyFromxyY(bool sunOn, float Y, float x, float y)
{
    const float X = x / y, Z = (1.0f - x - y) / y; // per unit of Y
    const float L = OneMinusExpNeg(Y);
    TVec3 rgb{(3.241f * X - 1.5374f - 0.4986f * Z) * L, (-0.9692f * X + 1.876f + 0.0416f * Z) * L,
              (0.0556f * X - 0.204f + 1.057f * Z) * L, 0};
    if (!sunOn) {
        const float g = (11 * rgb.x + 16 * rgb.y + 5 * rgb.z) * 0.03125f;
        return TVec4{g, g, g, 0};
    }
    return TVec4{rgb.x, rgb.y, rgb.z, 0};
}

} // namespace

std::shared_ptr<const TSkyTables> MakeSkyTables(const TSkyCoefficients& k)
{
    auto t = std::make_shared<TSkyTables>();
    t->key = KeyOf(k);
    for (float v : t->key)
        if (!std::isfinite(v)) return t;
    const double tMax = 1.0 / CosThetaMin;
    if (!BuildThetaNodes(*t, k, tMax)) return t;
    BuildUpperNodes(*t, k);
    BuildGammaNodes(*t, k);
    t->usable = WorstTableError(*t, k, tMax) <= TableTolerance;
    return t;
}

bool SkyTablesFit(const TSkyTables& tables, const TSkyCoefficients& k)
{
    return KeyMatches(tables, k);
}

TVec4 SkyModelRadianceExact(const TSkyModel& sky, const TVec3& d)
{
    if (!sky.Physical) return SimpleSky(sky, d);
    const TSkyCoefficients& k = sky.Coefficients;
    // The cosine of the zenith angle is d.y itself.
    double cosTheta = double(d.y);
    if (cosTheta < CosThetaMin)
        cosTheta = CosThetaMin;
    else if (cosTheta > 1.0)
        cosTheta = 1.0;
    const float cosGamma = Dot(d, k.SunUnit);
    float gamma;
    double cg;
    if (cosGamma >= 1) {
        gamma = 0;
        cg = 1;
    } else if (cosGamma <= -1) {
        gamma = float(std::numbers::pi);
        cg = -1;
    } else {
        gamma = std::acos(cosGamma);
        cg = double(cosGamma);
    }
    const float Y = k.ZenithLuminance * PerezWithCosines(k.PerezLuminance, cosTheta, cg, gamma);
    const float x = k.ZenithChromaX * PerezWithCosines(k.PerezChromaX, cosTheta, cg, gamma);
    const float y = k.ZenithChromaY * PerezWithCosines(k.PerezChromaY, cosTheta, cg, gamma);
    return SkyFromxyYExact(sky.SunOn, Y, x, y);
}

TVec4 SkyModelRadiance(const TSkyModel& sky, const TVec3& d)
{
    if (!sky.Physical) return SimpleSky(sky, d);
    const TSkyCoefficients& k = sky.Coefficients;
    const float cosGamma = Dot(d, k.SunUnit);
    if (!(cosGamma == cosGamma) || !(d.y == d.y)) return SkyModelRadianceExact(sky, d);
    const TSkyTables* tables = sky.Tables.get();
    if (!tables || !tables->usable || !KeyMatches(*tables, k)) return SkyModelRadianceExact(sky, d);
    const TSkyTables& t = *tables;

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
    return SkyFromxyY(sky.SunOn, k.ZenithLuminance * v.x, k.ZenithChromaX * v.y, k.ZenithChromaY * v.z);
}

TVec3 SampleSunDirection(const TSunState& sun, const TVec3& p, TThreadContext& ctx)
{
    const float u = ctx.Random->NextFloat();
    const float v = ctx.Random->NextFloat();
    const float r = std::sqrt(u) * float(SunTrueRadius);
    float c, s;
    CosSinOfTurn(v, c, s);
    // the far component in double: the sun's distance would swallow p.z
    TVec3 d{r * c - p.x, r * s - p.y, float(SunTrueDistance - double(p.z)), 0};
    // the turn keeps lengths, so one normalisation after it suffices
    if (plant::kSunLowered != 0.0) {
        TSunState lowered = sun;
        lowered.SolarElevation -= plant::kSunLowered;
        SunLocalToWorld(d, lowered);
    } else {
        SunLocalToWorld(d, sun);
    }
    return d;
}

} // namespace cx
