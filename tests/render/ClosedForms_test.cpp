// Closed-form references: tiny scenes whose light the transport's own
// formulas fix without rendering, rendered through the pixel loop (camera
// rays, the pass's light vertices, the sample function, the clamp) by the
// path tracer and, where it sees the same light, by the grain-free
// integrator. The reference is never a render of this engine, so a bias in
// the engine cannot hide in it.
//
// The transport is not energy-conserving by design, and the references
// follow it: a diffuse bounce weighs its cosine-weighted direction by the
// cosine again (2/3 on average), the grain-free integrator weighs sun and
// sky vertices by 4/3, the sun glows with 0.3 times the sky's luminance
// toward it, a translucent surface turns round half of the time.
//
// The camera sees through a field of view of a twentieth of a degree, so
// every pixel of the 16 x 16 image sees one surface point in one direction
// and all samples estimate one value. Each value is compared with its reference
// lane by lane (red, green, blue, coverage) by a z-test whose standard error
// comes from the spread of the passes' means (the pixels of one pass share
// its light vertices, the passes are independent), widened by 1e-4 of the
// reference for single-precision arithmetic and the few approximations named
// beside a case (the sun disc's and the vertices' parallax, the field of
// view). The level of the whole program is 1e-6 (Sidak over its checks): a
// correct engine fails by chance at most once in a million seeds. Every
// check also asserts that its standard error is at most 0.2 % of its
// reference, so a bias of 2 % lies at least ten standard errors off and
// fails (by chance it passes less than once in 10^4). Rendered with 96
// other seeds, no check came below p = 1e-3.
#include <array>
#include <cmath>
#include <string>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/HeadlessRender.h"
#include "render/Integrator.h"
#include "render/RenderSession.h"
#include "render/SkyModel.h"
#include "tests/common/Statistics.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

constexpr double kClosedFormLevel = 1e-6;
// An upper bound of the lane checks of this program (Sidak with more checks
// than are made is stricter, never looser).
constexpr int kClosedFormChecks = 160;
constexpr double kArithmetic = 1e-4;
constexpr double kSharpness = 0.002;
constexpr int32_t kSide = 16;
constexpr float kInchesPerMetre = 39.37008f;
// Air's index as the engine holds it.
constexpr float kAir = 1.0002927f;

// A lane-wise value in double precision.
using TLanes = std::array<double, 4>;

TLanes Lanes(double x, double y, double z, double w)
{
    return {x, y, z, w};
}
TLanes Lanes(const TVec3& c, double scale, double w)
{
    return {c.x * scale, c.y * scale, c.z * scale, w};
}

// c^2.2 as the engine raises a colour (the exponent 2.2 as a single).
double Linear(float c)
{
    return std::pow(static_cast<double>(c), static_cast<double>(2.2f));
}

double LuminanceOf(const TLanes& c)
{
    return 0.212671 * c[0] + 0.71516 * c[1] + 0.072169 * c[2];
}

// The unpolarised Fresnel reflectance between indices m1 and m2 at cosine c
// (the absolute value guards the coat, whose index exceeds air's).
double Fresnel(double m1, double m2, double c)
{
    const double r = m1 / m2;
    const double k = std::fabs(1.0 - (1.0 - c * c) * r * r);
    const double cT = std::sqrt(k);
    const double rs = (m1 * c - m2 * cT) / (m1 * c + m2 * cT);
    const double rp = (m1 * cT - m2 * c) / (m1 * cT + m2 * c);
    return 0.5 * (rs * rs + rp * rp);
}

// The samples of a render, summed per pass over its pixels.
TLanes ClosedFormPassSum;
uint64_t ClosedFormDropped = 0;

TVec4 ClosedFormSample(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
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
TIntegrator ClosedFormIntegrator(const TRenderSettingsValue& settings)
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
        EnvMapIntensity = 1.0f;
        MaxShineDepth = 3; // as the main window sets it
    }

    // A vertical square of half size h centred at (cx, cy) in the plane
    // z = z0, its front facing +z; see-through materials are two-sided.
    void Wall(float z0, float cx, float cy, float h, TMaterial* m)
    {
        const TVec3 a = Vec3(cx - h, cy - h, z0), b = Vec3(cx + h, cy - h, z0), c = Vec3(cx + h, cy + h, z0),
                    d = Vec3(cx - h, cy + h, z0);
        AddTriangle(a, b, c, m, 0, m);
        AddTriangle(a, c, d, m, 0, m);
    }

    // The camera at eye with the view angles (pitch positive looks down),
    // its field of view so narrow that every pixel sees one direction;
    // returns that direction.
    TVec3 Look(TVec3 eye, float pitch, float yaw = 0.0f)
    {
        FOV = 0.05f;
        ApplyFieldOfView();
        SetCamera(eye, Vec3(pitch, yaw, 0));
        return Normalize(CameraToWorld(Vec3(0, 0, -1), CameraDirection));
    }

    // `passes` passes of the view on one thread, from `seed`: the mean of
    // each lane over all samples, and its standard error from the spread of
    // the passes' means.
    TRenderedMean Render(int32_t passes, uint32_t seed)
    {
        session.IntegratorFor = &ClosedFormIntegrator;
        ClosedFormDropped = 0;
        THeadlessRender render(session, scene, kSide, kSide, 1, seed);
        TLanes sum{}, squares{};
        const double pixels = static_cast<double>(kSide) * kSide;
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

    // The render against the reference, lane by lane (see the top).
    void ExpectReference(const TRenderedMean& r, const TLanes& reference, const std::string& what)
    {
        static const char* const lane[4] = {"red", "green", "blue", "coverage"};
        for (size_t k = 0; k < 4; ++k) {
            const double e = reference[k];
            const double variance = r.error[k] * r.error[k] + std::pow(kArithmetic * e, 2.0);
            const stats::TCheck z =
                stats::MeanZ(r.mean[k], variance, e, kClosedFormLevel, kClosedFormChecks, 1e-6);
            EXPECT_TRUE(z) << what << ", " << lane[k] << ": " << z.detail;
            if (e != 0.0) {
                EXPECT_LE(std::sqrt(variance), kSharpness * std::fabs(e))
                    << what << ", " << lane[k] << ": too few samples for a bias of 2 % to fail";
            }
        }
    }

    // The render of the view by the path tracer and by the grain-free
    // integrator against their references.
    void ExpectBoth(int32_t passes, uint32_t seed, const TLanes& pathTracer, const TLanes& grainFree,
                    const std::string& what)
    {
        FasterShadows = false;
        ExpectReference(Render(passes, seed), pathTracer, what + ", path tracer");
        FasterShadows = true;
        ExpectReference(Render(passes, seed + 1), grainFree, what + ", grain-free");
        FasterShadows = false;
    }

    // The sky model's radiance toward d, scaled as the settings say.
    TLanes Sky(const TVec3& d) const { return Sky(TakePassInputs(scene, session).Sky, d); }
    static TLanes Sky(const TSkyModel& model, const TVec3& d)
    {
        const TVec4 s = SkyModelRadiance(model, d);
        return Lanes(s.x * SkyIntensity, s.y * SkyIntensity, s.z * SkyIntensity, 1.0);
    }

    // The sun straight overhead as its estimator lights an upward surface
    // (its colour, intensity and glow; the disc's cosine is 1 - 5e-6).
    TLanes OverheadSun() const
    {
        const double glow = 0.3 * LuminanceOf(Sky(Vec3(0, 1, 0)));
        const double k = SunIntensity * (1.0 + glow);
        return Lanes(Linear(SunColor.x) * k, Linear(SunColor.y) * k, Linear(SunColor.z) * k, 0.0);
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
double JitterCosine(double g)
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
double JitteredBounce(double g)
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
TVec3 Albedo(float r, float g, float b)
{
    return Vec3(std::pow(r, 1.0f / 2.2f), std::pow(g, 1.0f / 2.2f), std::pow(b, 1.0f / 2.2f));
}
TLanes LinearOf(const TVec3& c)
{
    return Lanes(Linear(c.x), Linear(c.y), Linear(c.z), 0.0);
}

// In a constant environment L, whatever passes a ray on without weighing it
// returns L: a white mirror, clear glass (whichever way the Fresnel draw
// sends the ray), a clear sheet. A translucent sheet of glossiness g
// returns L through its straight share (1 - g) in the path tracer, and
// through its diffuse share g what the bounce about its jittered normal
// brings (JitteredBounce: 2/3 L for an unjittered one); the grain-free
// integrator passes it whole. A coat over a black base returns the Fresnel
// share of L it reflects. Every reflection and refraction leaves upward, so
// no camera ray is caught on the ground.
//
// Coverage: what the camera sees of the background. The path tracer counts
// it through a refraction or a straight pass (1 - F for glass, 1 - g for
// the translucent sheet), never through a reflection; the grain-free
// integrator zeroes it at every untextured surface, but counts the sky its
// coat's reflection brings (F).
TEST_F(ClosedForm, ConstantEnvironmentThroughMirrorGlassSheetsAndCoat)
{
    TMaterial* mirror = AddMaterial("mirror");
    mirror->Reflection = 1.0f;
    TMaterial* glass = AddMaterial("glass");
    glass->Transparency = 1.0f;
    glass->Refraction = 1.5f;
    TMaterial* sheet = AddMaterial("sheet");
    sheet->Transparency = 1.0f;
    TMaterial* translucent = AddMaterial("translucent");
    translucent->Transparency = 1.0f;
    translucent->Glossiness = 0.5f;
    TMaterial* coat = AddMaterial("lacquer on black", Vec3(0, 0, 0));
    coat->Shininess = 1.0f;
    // walls side by side in the plane z = -10, seen 22 degrees upward;
    // sheets overhead, seen straight up (their spread stays upward)
    Wall(-10, 0, 100, 50, mirror);
    Wall(-10, 200, 100, 50, glass);
    Wall(-10, 400, 100, 50, coat);
    Square(110, 50, sheet, true, 600, 0, 0, sheet);
    Square(110, 50, translucent, true, 800, 0, 0, translucent);
    // (the camera looks off the squares' diagonals: a ray that meets a
    // square's shared edge goes on at distance 0 and the path ends there)
    Build();
    IlluminationFlags = IllumEnv;
    DirectIllumination = false;
    MaxPathDepth = 0;
    const TLanes env = L();

    const TVec3 d = Look(Vec3(0, 100, 0), -22.0f);
    ASSERT_GT(d.y, 0.35f);
    ASSERT_LT(d.z, -0.9f);
    const double c = -d.z; // the walls' cosine
    ExpectBoth(50, 11, Lanes(kEnv, 1.0, 0.0), Lanes(kEnv, 1.0, 0.0), "white mirror");

    Look(Vec3(200, 100, 0), -22.0f);
    const double F = Fresnel(kAir, 1.5f, c);
    ExpectBoth(200, 21, Lanes(kEnv, 1.0, 1.0 - F), Lanes(kEnv, 1.0, 0.0), "clear glass");

    Look(Vec3(400, 100, 0), -22.0f);
    const double Fc = Fresnel(kAir, static_cast<float>(0.5 * 1.0 + 1.0002926), c);
    ExpectBoth(50, 31, Lanes(kEnv, Fc, 0.0), Lanes(kEnv, Fc, Fc), "coat on black");

    Look(Vec3(603, 0, 4), -90.0f);
    ExpectBoth(50, 41, env, Lanes(kEnv, 1.0, 0.0), "clear sheet");

    // the path tracer's translucent share bounces once; the grain-free
    // integrator gathers no indirect light
    Look(Vec3(803, 0, 4), -90.0f);
    const double g = translucent->Glossiness;
    MaxPathDepth = 1;
    ExpectReference(Render(1500, 51), Lanes(kEnv, (1.0 - g) + g * JitteredBounce(g), 1.0 - g),
                    "translucent sheet, path tracer");
    MaxPathDepth = 0;
    FasterShadows = true;
    ExpectReference(Render(50, 52), Lanes(kEnv, 1.0, 0.0), "translucent sheet, grain-free");
    FasterShadows = false;

    // the environment itself, seen by both
    Look(Vec3(1000, 0, 0), -60.0f);
    ExpectBoth(20, 61, env, env, "the environment");
}

// A diffuse floor of linear colour rho lit by light from above:
//  - the constant environment L: the bounce brings rho (2/3) L;
//  - the sky model: rho times the sky's cosine-weighted mean times the
//    cosine again, 2 int_0^1 int_0^1 c^2 Sky(c, 2 pi u) dc du (a quadrature
//    of the model, fine enough to be exact here);
//  - the sun straight overhead: rho times the sun's light (the grain-free
//    integrator's sun vertex 4/3 of it);
//  - the sky seen directly, by both.
// The path tracer only: the grain-free integrator sees sky and environment
// through one light vertex a pass, spread over a cube's directions, which is
// not the light the path tracer gathers.
TEST_F(ClosedForm, FloorUnderEnvironmentSkyAndSun)
{
    const TVec3 colour = Albedo(0.8f, 0.6f, 0.4f);
    Square(0, 1000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    Build();
    const TLanes rho = LinearOf(colour);
    const TVec3 d = Look(Vec3(3, 100, 4), 90.0f);
    ASSERT_LT(d.y, -0.999f);

    IlluminationFlags = IllumEnv;
    MaxPathDepth = 1;
    const TLanes bounce = {rho[0] * 2.0 / 3.0, rho[1] * 2.0 / 3.0, rho[2] * 2.0 / 3.0, 0.0};
    ExpectReference(Render(200, 71), Times(bounce, L(), 0.0), "floor, environment");

    IlluminationFlags = IllumSky;
    const TSkyModel model = TakePassInputs(scene, session).Sky;
    TLanes sky{};
    constexpr int kSteps = 256;
    for (int i = 0; i < kSteps; ++i) {
        const double cz = (i + 0.5) / kSteps;
        const double s = std::sqrt(1.0 - cz * cz);
        for (int j = 0; j < 2 * kSteps; ++j) {
            const double phi = 2.0 * 3.141592653589793 * (j + 0.5) / (2 * kSteps);
            const TLanes v = Sky(model, Vec3(static_cast<float>(s * std::cos(phi)), static_cast<float>(cz),
                                             static_cast<float>(s * std::sin(phi))));
            for (size_t k = 0; k < 3; ++k)
                sky[k] += 2.0 * cz * cz * v[k] / (kSteps * 2.0 * kSteps);
        }
    }
    ExpectReference(Render(400, 81), Times(rho, sky, 0.0), "floor, sky model");

    IlluminationFlags = IllumSun;
    DirectIllumination = true;
    MaxPathDepth = 0;
    const TLanes sun = Times(rho, OverheadSun(), 0.0);
    const TLanes sun43 = {sun[0] * 4.0 / 3.0, sun[1] * 4.0 / 3.0, sun[2] * 4.0 / 3.0, 0.0};
    ExpectBoth(50, 91, sun, sun43, "floor, sun overhead");

    IlluminationFlags = IllumSky;
    const TVec3 up = Look(Vec3(3, 100, 4), -60.0f);
    ExpectBoth(20, 101, Sky(up), Sky(up), "the sky");
}

// A translucent sheet of glossiness g overhead, lit from above by the sun
// straight overhead, seen from below. Its shading normal is jittered, so
// the sun meets it at the jitter's mean cosine. The path tracer turns it
// diffuse with the chance g and round half of the time: then the sun's
// estimator lights it, g / 2 rho S cos on average; the straight share
// escapes into a sky that is off. The grain-free integrator gathers the
// sun's vertex behind it: 4/3 rho S cos. (The sun's light path passes the
// sheet and is stored on a floor below the camera.)
TEST_F(ClosedForm, TranslucentSheetLitFromBehindByTheSun)
{
    const TVec3 colour = Albedo(0.7f, 0.5f, 0.3f);
    TMaterial* sheet = AddMaterial("frosted", colour);
    sheet->Transparency = 1.0f;
    sheet->Glossiness = 0.8f;
    Square(110, 200, sheet, true, 0.37f, 0.61f, 0, sheet);
    Square(-100, 1000, AddMaterial("floor"), false, 0.37f, 0.61f);
    Build();
    IlluminationFlags = IllumSun;
    DirectIllumination = true;
    MaxPathDepth = 0;
    const TVec3 d = Look(Vec3(3, 0, 4), -90.0f);
    ASSERT_GT(d.y, 0.999f);
    const double g = sheet->Glossiness, cosine = JitterCosine(g);
    const TLanes lit = Times(LinearOf(colour), OverheadSun(), 0.0);
    const double pt = g / 2 * cosine, gf = 4.0 / 3.0 * cosine;
    ExpectBoth(2000, 111, {lit[0] * pt, lit[1] * pt, lit[2] * pt, 0.0},
               {lit[0] * gf, lit[1] * gf, lit[2] * gf, 0.0}, "translucent sheet, sun");
}

// A small lamp of power 35 (LowPower: a fall-off capped at 1) facing down at
// 1 m and at 2 m over a floor of linear colour rho: the point below it gets
// rho (35 / 35) / D^2, D in metres, from the path tracer's estimator and
// from the grain-free integrator's emitter vertex alike. The vertex is
// stored only when its light path meets the floor steeply enough, which a
// path of the lamp's smooth spread misses with a chance below 1e-6 on a
// floor this wide.
TEST_F(ClosedForm, LampLightFallsOffWithTheSquareOfTheDistance)
{
    const TVec3 colour = Albedo(0.5f, 0.7f, 0.9f);
    for (const float metres : {1.0f, 2.0f}) {
        ResetScene();
        Square(0, 5000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
        TMaterial* lamp = AddMaterial("lamp");
        lamp->Emitting = true;
        lamp->EmitterEnabled = true;
        lamp->EmitterPower = 35.0f;
        lamp->LowPower = true;
        lamp->EmittingFace = 0;
        Square(metres * kInchesPerMetre, 0.01f, lamp, true, 3, 4, 7, lamp);
        Build();
        ASSERT_EQ(scene.Lights.LightCount, 1);
        IlluminationFlags = IllumLights;
        DirectIllumination = true;
        MaxPathDepth = 0;
        Look(Vec3(3, 10, 4), 90.0f);
        const TLanes rho = LinearOf(colour);
        const double k = 1.0 / (metres * metres);
        const TLanes lit = {rho[0] * k, rho[1] * k, rho[2] * k, 0.0};
        ExpectBoth(50, 121 + static_cast<uint32_t>(metres), lit, lit,
                   "lamp at " + std::to_string(static_cast<int>(metres)) + " m");
    }
}

} // namespace
} // namespace cx::testing
