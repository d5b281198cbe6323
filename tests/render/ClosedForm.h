#pragma once
// The closed-form references' frame: tiny scenes rendered through the pixel
// loop and compared lane by lane with light worked out from the transport's
// own formulas (ClosedForms_test.cpp says how), and the helpers that work
// that light out: the sky model, the sun's place, Fresnel's shares.

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/HeadlessRender.h"
#include "render/GrainFree.h"
#include "render/Integrator.h"
#include "render/LightPaths.h"
#include "render/RenderSession.h"
#include "scene/Instances.h"
#include "tests/common/Statistics.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {

inline constexpr double kClosedFormLevel = 1e-6;
// An upper bound of the lane checks of this program (Sidak with more checks
// than are made is stricter, never looser).
inline constexpr int kClosedFormChecks = 400;
inline constexpr double kArithmetic = 1e-4;
inline constexpr double kSharpness = 0.002;
inline constexpr int32_t kSide = 16;
inline constexpr float kInchesPerMetre = 39.37008f;
// Air's index as the engine holds it.
inline constexpr float kAir = 1.0002927f;
inline constexpr double kPi = 3.141592653589793;

// A lane-wise value in double precision.
using TLanes = std::array<double, 4>;

inline TLanes Lanes(double x, double y, double z, double w)
{
    return {x, y, z, w};
}
inline TLanes Lanes(const TVec3& c, double scale, double w)
{
    return {c.x * scale, c.y * scale, c.z * scale, w};
}

// c^2.2 as the engine raises a colour (the exponent 2.2 as a single).
inline double Linear(float c)
{
    return std::pow(static_cast<double>(c), static_cast<double>(2.2f));
}

inline double LuminanceOf(const TLanes& c)
{
    return 0.212671 * c[0] + 0.71516 * c[1] + 0.072169 * c[2];
}

// The unpolarised Fresnel reflectance between indices m1 and m2 at cosine c
// (the absolute value guards the coat, whose index exceeds air's).
inline double Fresnel(double m1, double m2, double c)
{
    const double r = m1 / m2;
    const double k = std::fabs(1.0 - (1.0 - c * c) * r * r);
    const double cT = std::sqrt(k);
    const double rs = (m1 * c - m2 * cT) / (m1 * c + m2 * cT);
    const double rp = (m1 * cT - m2 * c) / (m1 * cT + m2 * c);
    return 0.5 * (rs * rs + rp * rp);
}

// The sun's angles by the published solar-position algorithm as the
// renderer takes it (its own single-precision steps included), worked out
// here: degrees of azimuth from north toward east and of elevation.
struct TSunAngles
{
    double azimuth, elevation;
};
inline TSunAngles SolarPosition(int year, int month, int day, int hour, int minute, int second, float zone,
                                double latitude, double longitude)
{
    const float h = ((static_cast<float>(second) / 60.0f + static_cast<float>(minute)) / 60.0f +
                     static_cast<float>(hour)) -
                    zone;
    const int a = (month - 14) / 12;
    const int J = (1461 * (year + 4800 + a)) / 4 + (367 * (month - 2 - 12 * a)) / 12 -
                  (3 * ((year + 4900 + a) / 100)) / 4 + day - 32075;
    const double jd = (static_cast<double>(static_cast<float>(J)) - 0.5) + h / 24.0;
    const double n = jd - 2451545.0;
    const double omega = 2.1429 - 0.0010394594 * n;
    const double L = 4.895063 + 0.017202791698 * n;
    const double g = 6.24006 + 0.0172019699 * n;
    const double lambda =
        L + 0.03341607 * std::sin(g) + 0.00034894 * std::sin(2 * g) - 0.0001134 - 0.0000203 * std::sin(omega);
    const double eps = 0.4090928 - 6.214e-9 * n + 0.0000396 * std::cos(omega);
    double alpha = std::atan2(std::cos(eps) * std::sin(lambda), std::cos(lambda));
    if (alpha < 0) alpha += 2 * 3.141592653589793;
    const double delta = std::asin(std::sin(eps) * std::sin(lambda));
    const double rad = 0.017453292f;
    const double gmst = 6.6974243242 + 0.0657098283 * n + h;
    const double H = (gmst * 15 + longitude) * rad - alpha;
    const double phi = latitude * rad;
    double zenith =
        std::acos(std::cos(phi) * std::cos(H) * std::cos(delta) + std::sin(delta) * std::sin(phi));
    double A = std::atan2(-std::sin(H), std::tan(delta) * std::cos(phi) - std::sin(phi) * std::cos(H));
    if (A < 0) A += 6.2831855f;
    zenith += 4.2587565907513806e-05 * std::sin(zenith);
    return {A / rad, 90.0 - zenith / rad};
}

// v turned by the angle (radians) about a unit axis, right-handed.
inline TLanes Turned(const TLanes& v, const TLanes& axis, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double d = v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2];
    const TLanes x = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                      axis[0] * v[1] - axis[1] * v[0], 0.0};
    TLanes r{};
    for (size_t k = 0; k < 3; ++k)
        r[k] = v[k] * c + x[k] * s + axis[k] * d * (1 - c);
    return r;
}

// A vector of the sun's frame (+z toward the sun) in the scene: turned about
// x by minus the elevation, then about y by 180 degrees less the azimuth;
// normalised.
inline TLanes SunFrameToScene(TLanes v, const TSunAngles& sun)
{
    const double rad = 3.141592653589793 / 180.0;
    v = Turned(v, {1, 0, 0, 0}, -sun.elevation * rad);
    v = Turned(v, {0, 1, 0, 0}, (180.0 - sun.azimuth) * rad);
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l, 0.0};
}

// The sky model, worked out here from its formulas (Perez's distribution
// with Preetham's coefficients, as the renderer takes them): the radiance
// toward d for the sun's angles, the turbidity T and whether the Sun
// channel is on (off: a grey sky without its circumsolar part).
class TTestSky
{
  public:
    TTestSky(const TSunAngles& sun, double T, bool sunOn) : sunOn_(sunOn)
    {
        const double pi = 3.141592653589793;
        const double w[6] = {sunOn ? 1.0 : 0.7, sunOn ? 1.0 : 0.3, 1.0, sunOn ? 1.0 : 0.0, 1.0, 1.0};
        const double u = 1.0 - std::cos(sun.elevation * pi / 180.0);
        const float ts = static_cast<float>(1.0 - u);
        const float ts2 = ts * ts, ts3 = ts2 * ts;
        const double chi = (pi - 2.0 * ts) * (4.0 / 9.0 - T / 120.0);
        zl_ = w[5] * 0.0254 * ((4.0453 * T - 4.971) * std::tan(chi) - 0.2155 * T + 2.4192);
        zx_ = (0.11693 * ts3 - 0.21196 * ts2 + 0.06052 * ts + 0.25886) +
              T * (-0.02903 * ts3 + 0.06377 * ts2 - 0.03202 * ts + 0.00394) +
              T * T * (0.00166 * ts3 - 0.00375 * ts2 + 0.00209 * ts);
        zy_ = (0.15346 * ts3 - 0.26756 * ts2 + 0.0667 * ts + 0.26688) +
              T * (-0.04214 * ts3 + 0.0897 * ts2 - 0.04153 * ts + 0.00516) +
              T * T * (0.00275 * ts3 - 0.0061 * ts2 + 0.00317 * ts);
        const double pl[5] = {0.1787 * T - 1.463, -0.3554 * T + 0.4275, -0.0227 * T + 5.3251,
                              0.1206 * T - 2.5771, -0.067 * T + 0.3703};
        const double px[5] = {-0.0193 * T - (0.2092 + 0.05 * (1.0 - std::pow(u, 0.4))), -0.0665 * T + 0.0008,
                              -0.0004 * T + 0.2125, -0.0641 * T - 0.8989, -0.0033 * T + 0.0452};
        const double py[5] = {-0.0167 * T - 0.2608, -0.095 * T + 0.0092, -0.0079 * T + 0.2102,
                              -0.0441 * T - 1.6537, -0.0109 * T + 0.0529};
        for (int i = 0; i < 5; ++i) {
            pl_[i] = pl[i] * w[i];
            px_[i] = px[i] * w[i];
            py_[i] = py[i] * w[i];
        }
        zl_ /= Perez(pl_, 0.0, ts);
        zx_ /= Perez(px_, 0.0, ts);
        zy_ /= Perez(py_, 0.0, ts);
        zl_ *= sun.elevation >= 0 ? (0.82 * std::sqrt(u) + 0.18) * 5.0 : 1.0 - std::sqrt(u);
        toSun_ = SunFrameToScene({0, 0, 1, 0}, sun);
    }

    // Linear RGB toward the unit direction d (before the sky's intensity).
    TLanes Radiance(const TLanes& d) const
    {
        const double theta = std::min(std::acos(std::clamp(d[1], -1.0, 1.0)), 1.5697963);
        const double c = d[0] * toSun_[0] + d[1] * toSun_[1] + d[2] * toSun_[2];
        const double gamma = c >= 1 ? 0.0 : (c <= -1 ? 3.141592653589793 : std::acos(c));
        double Y = zl_ * Perez(pl_, theta, gamma);
        const double x = zx_ * Perez(px_, theta, gamma), y = zy_ * Perez(py_, theta, gamma);
        Y = 1.0 - std::exp(-Y);
        const double X = Y / y * x, Z = Y / y * (1.0 - x - y);
        TLanes rgb = {3.241 * X - 1.5374 * Y - 0.4986 * Z, -0.9692 * X + 1.876 * Y + 0.0416 * Z,
                      0.0556 * X - 0.204 * Y + 1.057 * Z, 0.0};
        if (!sunOn_) {
            const double g = (11 * rgb[0] + 16 * rgb[1] + 5 * rgb[2]) * 0.03125;
            rgb = {g, g, g, 0.0};
        }
        return rgb;
    }

  private:
    static double Perez(const double c[5], double theta, double gamma)
    {
        const double cg = std::cos(gamma);
        return (1.0 + c[0] * std::exp(c[1] / std::cos(theta))) *
               (1.0 + c[2] * std::exp(c[3] * gamma) + c[4] * cg * cg);
    }
    bool sunOn_;
    double zl_, zx_, zy_, pl_[5], px_[5], py_[5];
    TLanes toSun_;
};

// The samples of a render, summed per pass over its pixels.
inline TLanes ClosedFormPassSum;
inline uint64_t ClosedFormDropped = 0;

inline TVec4 ClosedFormSample(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
{
    const TVec4 s = ChooseIntegrator(in.Settings).Sample(in, ctx, cameraSample);
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z) || !std::isfinite(s.w)) {
        ++ClosedFormDropped;
        return s;
    }
    // as the pixel loop adds it
    for (int k = 0; k < 4; ++k)
        ClosedFormPassSum[static_cast<size_t>(k)] += std::max(0.0, static_cast<double>(s[k]));
    return s;
}

// The engine's integrator, its samples summed.
inline TIntegrator ClosedFormIntegrator(const TRenderSettingsValue& settings)
{
    return TIntegrator{&ClosedFormSample, ChooseIntegrator(settings).ShootLightPaths};
}

// The mean of each lane over a render, and its standard error.
struct TRenderedMean
{
    TLanes mean{}, error{};
};

class ClosedForm : public TinyScene
{
  protected:
    void SetUp() override
    {
        CX_SKIP_STATISTICS_UNDER_SANITIZERS();
        TinyScene::SetUp();
        // a constant environment of radiance L, taken as it is stored
        TXKTSingleImage env(8, 4, TImageFormat::A32R32G32B32F);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                env.SetPixelFP(x, y, TColorFPRec{kEnv.z, kEnv.y, kEnv.x, 1}); // blue first
        env.UpdateSize();
        scene.Environment.Map = env;
        scene.Environment.Type = 0;
        scene.Environment.GammaCorrected = true;
        doc.Settings.EnvMapIntensity = 1.0f;
        doc.Settings.MaxShineDepth = 3; // as the main window sets it
    }

    // A scene of its own again, in the constant environment L.
    void Fresh()
    {
        TXKTSingleImage env = scene.Environment.Map;
        ResetScene();
        scene.Environment.Map = env;
        scene.Environment.Type = 0;
        scene.Environment.GammaCorrected = true;
    }

    // Only the direct light of `flags`' channels, under a black sky: no
    // bounce, nothing from the sky itself.
    void DirectLightOnly(int32_t flags);

    // A picture of the texels (colour, alpha) in a row, as m's texture.
    void Texture(TMaterial* m, const std::vector<std::pair<TVec3, float>>& texels)
    {
        pictures_.emplace_back(static_cast<int>(texels.size()), 1, TImageFormat::A32R32G32B32F);
        TXKTSingleImage& picture = pictures_.back();
        for (size_t x = 0; x < texels.size(); ++x) {
            const TVec3& c = texels[x].first;
            picture.SetPixelFP(static_cast<int>(x), 0, TColorFPRec{c.z, c.y, c.x, texels[x].second});
        }
        picture.UpdateSize();
        m->TextureImage = &picture;
        m->TextureWidth = static_cast<int32_t>(texels.size());
        m->TextureHeight = 1;
        m->HasTexture = true;
    }

    // The triangles from `first` on read their texture at (u, 0.5) on both
    // sides.
    void MapAt(int32_t first, float u)
    {
        const int32_t uv = static_cast<int32_t>(scene.TexCoords.size());
        scene.TexCoords.push_back(TVec2{u, 0.5f});
        for (int32_t i = first; i < scene.Triangles.Count(); ++i)
            for (int k = 0; k < 3; ++k)
                scene.Triangles[i].FrontUV[k] = scene.Triangles[i].BackUV[k] = uv;
    }

    // A texture of one texel of the colour and the alpha (its transparency
    // 1 - alpha) on m, read on the last `triangles` triangles.
    void OneTexel(TMaterial* m, const TVec3& colour, float alpha, int32_t triangles = 0)
    {
        Texture(m, {{colour, alpha}});
        if (triangles > 0) MapAt(scene.Triangles.Count() - triangles, 0.5f);
    }

    // Every vertex's smooth normal n, each triangle's corners reading their
    // vertex's.
    void SmoothNormals(TVec3 n)
    {
        scene.NoNormals = false;
        scene.Normals.assign(scene.Vertices.size(), n);
        for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
            for (int k = 0; k < 3; ++k)
                scene.Triangles[i].NormalIndex[k] = scene.Triangles[i].VertexIndex[k];
    }

    // The triangles from `first` on as members of the template of the key,
    // the `number`th template, as the build leaves them (centred at the
    // origin).
    void TemplateMembers(int32_t first, int32_t key, int32_t number = 0)
    {
        for (int32_t i = first; i < scene.Triangles.Count(); ++i) {
            scene.Triangles[i].InstanceKind = 1;
            scene.Triangles[i].InstanceKey = key;
            scene.Triangles[i].InstanceIndex = number;
        }
    }
    // A template of the key standing in its own placement at `centre`, its
    // box reaching `half` from there either way.
    static TInstanceTemplate TemplateAt(int32_t key, TVec3 centre, TVec3 half)
    {
        TInstanceTemplate t;
        t.Key = key;
        t.Bounds.Min = centre - half;
        t.Bounds.Max = centre + half;
        UpdateBoxMetrics(t.Bounds);
        t.CenterOffset = t.Bounds.Center;
        return t;
    }
    // An object of the template placed unturned with its centre at `centre`.
    static TInstanceObject ObjectAt(int32_t templateIndex, TVec3 centre)
    {
        TInstanceObject o;
        o.TemplateIndex = templateIndex;
        o.Bounds.Min = o.Bounds.Max = centre;
        UpdateBoxMetrics(o.Bounds);
        return o;
    }

    // the pictures the scene's materials read
    std::list<TXKTSingleImage> pictures_;

    // A vertical square of half size h centred at (cx, cy) in the plane
    // z = z0, its front facing +z; see-through materials are two-sided.
    void Wall(float z0, float cx, float cy, float h, TMaterial* m)
    {
        const TVec3 a = Vec3(cx - h, cy - h, z0), b = Vec3(cx + h, cy - h, z0), c = Vec3(cx + h, cy + h, z0),
                    d = Vec3(cx - h, cy + h, z0);
        AddTriangle(a, b, c, m, 0, m);
        AddTriangle(a, c, d, m, 0, m);
    }

    // A quad of the corners in order, its front facing the side of `facing`
    // (the winding is turned when it does not).
    void Quad(TVec3 a, TVec3 b, TVec3 c, TVec3 d, TVec3 facing, TMaterial* m, TMaterial* back = nullptr)
    {
        if (Dot(Cross(b - a, c - a), facing) < 0.0f) std::swap(b, d);
        AddTriangle(a, b, c, m, 0, back);
        AddTriangle(a, c, d, m, 0, back);
    }

    // The camera at eye with the view angles (pitch positive looks down),
    // its field of view so narrow that every pixel sees one direction;
    // returns that direction.
    TVec3 Look(TVec3 eye, float pitch, float yaw = 0.0f)
    {
        doc.Camera.FOV = 0.05f;
        ApplyFieldOfView(doc.Camera);
        SetCamera(doc, eye, Vec3(pitch, yaw, 0));
        return Normalize(CameraToWorld(Vec3(0, 0, -1), doc.Camera.CameraDirection));
    }

    // `passes` passes of the view on one thread, from `seed`: the mean of
    // each lane over all samples, and its standard error from the spread of
    // the passes' means.
    TRenderedMean Render(int32_t passes, uint32_t seed, int32_t side = kSide)
    {
        session.IntegratorFor = &ClosedFormIntegrator;
        ClosedFormDropped = 0;
        THeadlessRender render(doc, session, scene, side, side, 1, seed);
        TLanes sum{}, squares{};
        const double pixels = static_cast<double>(side) * side;
        for (int32_t i = 0; i < passes; ++i) {
            ClosedFormPassSum = TLanes{};
            render.Run(1);
            for (size_t k = 0; k < 4; ++k) {
                const double m = ClosedFormPassSum[k] / pixels;
                sum[k] += m;
                squares[k] += m * m;
            }
        }
        session.IntegratorFor = &ChooseIntegrator;
        EXPECT_EQ(ClosedFormDropped, 0u);
        TRenderedMean r;
        const double n = passes;
        for (size_t k = 0; k < 4; ++k) {
            r.mean[k] = sum[k] / n;
            const double variance = std::max(0.0, (squares[k] - n * r.mean[k] * r.mean[k]) / (n - 1));
            r.error[k] = std::sqrt(variance / n);
        }
        return r;
    }

    // The render against the reference, lane by lane (see the top): a bias
    // of 10 x `sharpness` of the reference fails; `allowance` is the share of
    // the reference the arithmetic and the named approximations may take.
    void ExpectReference(const TRenderedMean& r, const TLanes& reference, const std::string& what,
                         double sharpness = kSharpness, double allowance = kArithmetic,
                         double coverageSharpness = 0)
    {
        static const char* const lane[4] = {"red", "green", "blue", "coverage"};
        for (size_t k = 0; k < 4; ++k) {
            const double e = reference[k];
            const double variance = r.error[k] * r.error[k] + std::pow(allowance * e, 2.0);
            const stats::TCheck z =
                stats::MeanZ(r.mean[k], variance, e, kClosedFormLevel, kClosedFormChecks, 1e-6);
            EXPECT_TRUE(z) << what << ", " << lane[k] << ": " << z.detail;
            const double sharp = k == 3 && coverageSharpness > 0 ? coverageSharpness : sharpness;
            if (e != 0.0) {
                EXPECT_LE(std::sqrt(variance), sharp * std::fabs(e))
                    << what << ", " << lane[k] << ": too few samples for a bias of " << 1000.0 * sharp
                    << " % to fail";
            }
        }
    }

    // The render of the view by the path tracer and by the grain-free
    // integrator against their references.
    void ExpectBoth(int32_t passes, uint32_t seed, const TLanes& pathTracer, const TLanes& grainFree,
                    const std::string& what, int32_t side = kSide)
    {
        doc.Settings.FasterShadows = false;
        ExpectReference(Render(passes, seed, side), pathTracer, what + ", path tracer");
        doc.Settings.FasterShadows = true;
        ExpectReference(Render(passes, seed + 1, side), grainFree, what + ", grain-free");
        doc.Settings.FasterShadows = false;
    }

    // The sky model worked out here for the sun and the settings as they
    // stand, toward d, scaled as the settings say.
    TLanes Sky(const TVec3& d) const { return Sky(SkyNow(), d); }
    TTestSky SkyNow() const
    {
        return TTestSky({doc.Sun.SolarAzimuth, doc.Sun.SolarElevation}, doc.Settings.SkyTurbidity,
                        (doc.Settings.IlluminationFlags & IllumSun) != 0);
    }
    TLanes Sky(const TTestSky& model, const TVec3& d) const
    {
        const TLanes s = model.Radiance({d.x, d.y, d.z, 0.0});
        return Lanes(s[0] * doc.Settings.SkyIntensity, s[1] * doc.Settings.SkyIntensity,
                     s[2] * doc.Settings.SkyIntensity, 1.0);
    }

    // The sun straight overhead as its estimator lights an upward surface
    // (its colour, intensity and glow; the disc's cosine is 1 - 5e-6).
    TLanes OverheadSun() const
    {
        const double glow = 0.3 * LuminanceOf(Sky(Vec3(0, 1, 0)));
        const double k = doc.Settings.SunIntensity * (1.0 + glow);
        return Lanes(Linear(doc.Settings.SunColor.x) * k, Linear(doc.Settings.SunColor.y) * k,
                     Linear(doc.Settings.SunColor.z) * k, 0.0);
    }

    static TLanes Times(const TLanes& a, const TLanes& b, double w)
    {
        return {a[0] * b[0], a[1] * b[1], a[2] * b[2], w};
    }

    static constexpr TVec3 kEnv = {0.25f, 0.5f, 0.75f, 0};
    TLanes L() const { return Lanes(kEnv, 1.0, 1.0); }
};

// A glossy surface's shading normal is jittered about the geometric one
// (cos^2 of the angle uniform on [1 - g, 1]): the mean cosine of the jitter.
inline double JitterCosine(double g)
{
    return 2.0 / 3.0 * (1.0 - std::pow(1.0 - g, 1.5)) / g;
}

// What the path tracer's diffuse bounce brings from a constant environment
// of radiance 1 at a glossy surface: the cosine-weighted direction about the
// jittered normal, weighed by its cosine again, and lost when it leaves
// below the surface. About a normal tilted by a from the surface's, the
// directions of cosine c and turn phi that stay above it are those with
// c > c0(phi) = t / sqrt(1 + t^2), t = tan(a) cos(phi) (all of them where
// cos(phi) <= 0), so the bounce brings (1 / pi) int (1 - c0^3) / 3 dphi;
// averaged over the jitter.
inline double JitteredBounce(double g)
{
    constexpr int kTilts = 256, kTurns = 1024;
    double sum = 0;
    for (int i = 0; i < kTilts; ++i) {
        const double cos2 = 1.0 - g + g * (i + 0.5) / kTilts;
        const double tanA = std::sqrt(std::max(0.0, 1.0 - cos2) / cos2);
        double bounce = 0;
        for (int j = 0; j < kTurns; ++j) {
            const double t = tanA * std::cos(2.0 * 3.141592653589793 * (j + 0.5) / kTurns);
            const double c0 = t > 0 ? t / std::sqrt(1.0 + t * t) : 0.0;
            bounce += (1.0 - c0 * c0 * c0) / 3.0;
        }
        sum += 2.0 * bounce / kTurns;
    }
    return sum / kTilts;
}

// A surface colour rho^(1/2.2), so that the surface's linear colour is rho.
inline TVec3 Albedo(float r, float g, float b)
{
    return Vec3(std::pow(r, 1.0f / 2.2f), std::pow(g, 1.0f / 2.2f), std::pow(b, 1.0f / 2.2f));
}
inline TLanes LinearOf(const TVec3& c)
{
    return Lanes(Linear(c.x), Linear(c.y), Linear(c.z), 0.0);
}

// A linear picture of W x H texels, each of the colour colourOf(column, row)
// (the texels store blue first).
template <class F> TXKTSingleImage ColourGrid(int W, int H, F colourOf)
{
    TXKTSingleImage picture(W, H, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const TVec3 c = colourOf(x, y);
            picture.SetPixelFP(x, y, TColorFPRec{c.z, c.y, c.x, 1});
        }
    picture.UpdateSize();
    return picture;
}

// The sky as one colour (the simple sky with equal zenith and horizon
// colours, given as its linear value): a ray that escapes upward brings it
// from any direction.
inline void UniformSky(TDocument& doc, const TVec3& linear)
{
    doc.Settings.UsePhysicalSky = false;
    doc.Settings.SkyColor = doc.Settings.HorizonColor = Albedo(linear.x, linear.y, linear.z);
}

inline void ClosedForm::DirectLightOnly(int32_t flags)
{
    UniformSky(doc, Vec3(0, 0, 0));
    doc.Settings.IlluminationFlags = flags;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
}

// The share of the cosine-weighted directions about the normal n at q that
// meet the convex polygon of the corners: q's form factor to it, by
// Lambert's sum over the polygon's edges.
inline double FormFactor(const TLanes& q, const TLanes& n, const std::vector<TLanes>& corners)
{
    double sum = 0;
    for (size_t i = 0; i < corners.size(); ++i) {
        const TLanes& a = corners[i];
        const TLanes& b = corners[(i + 1) % corners.size()];
        const TLanes ra = {a[0] - q[0], a[1] - q[1], a[2] - q[2], 0},
                     rb = {b[0] - q[0], b[1] - q[1], b[2] - q[2], 0};
        const TLanes x = {ra[1] * rb[2] - ra[2] * rb[1], ra[2] * rb[0] - ra[0] * rb[2],
                          ra[0] * rb[1] - ra[1] * rb[0], 0};
        const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        const double angle = std::atan2(len, ra[0] * rb[0] + ra[1] * rb[1] + ra[2] * rb[2]);
        sum += angle * (x[0] * n[0] + x[1] * n[1] + x[2] * n[2]) / len;
    }
    return std::fabs(sum) / (2.0 * 3.141592653589793);
}

// The differences of samples from the values worked out for each, summed
// lane by lane: their mean must be 0 within its standard error and the
// arithmetic's share of `scale`, and the error small enough that 3 % of
// `scale` fails.
struct TSampleDiffs
{
    TLanes sum{}, squares{}, scale{};
    int32_t n = 0;

    void Add(const TVec4& s, const TLanes& expected, bool scaled)
    {
        for (size_t k = 0; k < 4; ++k) {
            const double diff = s[static_cast<int>(k)] - expected[k];
            sum[k] += diff;
            squares[k] += diff * diff;
            if (scaled) scale[k] += expected[k];
        }
        ++n;
    }

    void Expect(const std::string& what) const
    {
        static const char* const lane[4] = {"red", "green", "blue", "coverage"};
        for (size_t k = 0; k < 4; ++k) {
            const double mean = sum[k] / n, share = scale[k] / n;
            const double error = std::sqrt(std::max(0.0, (squares[k] - n * mean * mean) / (n - 1)) / n);
            const double variance = error * error + std::pow(kArithmetic * share, 2.0);
            const stats::TCheck z =
                stats::MeanZ(mean, variance, 0.0, kClosedFormLevel, kClosedFormChecks, 1e-6);
            EXPECT_TRUE(z) << what << ", " << lane[k] << ": the sample less its value, " << z.detail;
            if (share != 0.0) {
                EXPECT_LE(std::sqrt(variance), kSharpness * share)
                    << what << ", " << lane[k] << ": too few samples";
            }
        }
    }
};

} // namespace cx::testing
