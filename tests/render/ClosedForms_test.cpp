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
// fails (by chance it passes less than once in 10^4); sharper where a bias
// at one stage moves only a share of the answer (a later bounce). Rendered
// with 96 other seeds, no check of the first four tests came below
// p = 1e-3.
//
// Beside the light, what the answer depends on is worked out here too: the
// sky model, the sun's place from date, time and place, the environment
// picture's orientation, the texels of a texture.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/HeadlessRender.h"
#include "render/GrainFree.h"
#include "render/Integrator.h"
#include "render/LightPaths.h"
#include "render/RenderSession.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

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
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.DirectIllumination = false;
    doc.Settings.MaxPathDepth = 0;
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
    doc.Settings.MaxPathDepth = 1;
    ExpectReference(Render(1500, 51), Lanes(kEnv, (1.0 - g) + g * JitteredBounce(g), 1.0 - g),
                    "translucent sheet, path tracer");
    doc.Settings.MaxPathDepth = 0;
    doc.Settings.FasterShadows = true;
    ExpectReference(Render(50, 52), Lanes(kEnv, 1.0, 0.0), "translucent sheet, grain-free");
    doc.Settings.FasterShadows = false;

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

    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.MaxPathDepth = 1;
    const TLanes bounce = {rho[0] * 2.0 / 3.0, rho[1] * 2.0 / 3.0, rho[2] * 2.0 / 3.0, 0.0};
    ExpectReference(Render(200, 71), Times(bounce, L(), 0.0), "floor, environment");

    doc.Settings.IlluminationFlags = IllumSky;
    const TTestSky model = SkyNow();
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

    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
    const TLanes sun = Times(rho, OverheadSun(), 0.0);
    const TLanes sun43 = {sun[0] * 4.0 / 3.0, sun[1] * 4.0 / 3.0, sun[2] * 4.0 / 3.0, 0.0};
    ExpectBoth(50, 91, sun, sun43, "floor, sun overhead");

    doc.Settings.IlluminationFlags = IllumSky;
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
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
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
        TMaterial* lamp = AddLamp();
        lamp->EmittingFace = 0;
        Square(metres * kInchesPerMetre, 0.01f, lamp, true, 3, 4, 7, lamp);
        Build();
        ASSERT_EQ(scene.Lights.LightCount, 1);
        doc.Settings.IlluminationFlags = IllumLights;
        doc.Settings.DirectIllumination = true;
        doc.Settings.MaxPathDepth = 0;
        Look(Vec3(3, 10, 4), 90.0f);
        const TLanes rho = LinearOf(colour);
        const double k = 1.0 / (metres * metres);
        const TLanes lit = {rho[0] * k, rho[1] * k, rho[2] * k, 0.0};
        ExpectBoth(50, 121 + static_cast<uint32_t>(metres), lit, lit,
                   "lamp at " + std::to_string(static_cast<int>(metres)) + " m");
    }
}

// Deep paths. Two wide planes of one material of linear colour kappa face
// each other: a share tau of what meets either passes straight through
// (taking kappa), the rest is diffuse. The camera looks up at one from
// between them, in a constant environment L. A path passes at its first hit
// (tau kappa L) or bounces diffusely onto the other plane (kappa, and its
// cosine-weighted direction weighed by the cosine again: 2/3 on average),
// and so on while the depth D allows: tau kappa L sum_{d <= D} y^d with
// y = (1 - tau) kappa 2/3; Russian roulette after the first bounce keeps the
// mean. The background shows only where the camera's ray passed at once,
// covered by kappa's luminance. One bounce fewer moves the answer by the
// last term, 1.7 %, a roulette weight off by 3 % by 1.3 %: more than ten
// standard errors.
TEST_F(ClosedForm, BouncesBetweenTwoPlanesAddAGeometricSeries)
{
    const float W = 2000, h = 10, tau = 0.15f;
    const TVec3 colour = Albedo(0.95f, 0.9f, 0.85f);
    TMaterial* m = AddMaterial("see-through", colour);
    m->Transparency = tau;
    Square(0, W, m, false, 0, 0, 0, m);
    Square(h, W, m, true, 0, 0, 0, m);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    const TVec3 d = Look(Vec3(3, 5, 4), -90.0f);
    ASSERT_GT(d.y, 0.999f);
    const TLanes kappa = LinearOf(colour), env = L();
    for (const int32_t depth : {4, 5}) {
        doc.Settings.MaxPathDepth = depth;
        TLanes expected{};
        for (size_t k = 0; k < 3; ++k) {
            const double y = (1.0 - tau) * kappa[k] * 2.0 / 3.0;
            double series = 0, term = 1;
            for (int32_t j = 0; j <= depth; ++j, term *= y)
                series += term;
            expected[k] = tau * kappa[k] * env[k] * series;
        }
        expected[3] = tau * static_cast<double>(trace::Luminance(Vec3(static_cast<float>(kappa[0]),
                                                                      static_cast<float>(kappa[1]),
                                                                      static_cast<float>(kappa[2]))));
        ExpectReference(Render(9000, 131 + static_cast<uint32_t>(depth)), expected,
                        "between two planes, depth " + std::to_string(depth), 0.0012, kArithmetic, 0.002);
    }
}

// Deep light paths of the grain-free integrator. A closed box: a diffuse
// floor of linear colour rho, four mirror walls, and a ceiling of colour
// kappa that lets a share tau of what meets it pass, lit by the sun straight
// overhead (no sky: the sun glows with nothing). A sun path that passes the
// ceiling reaches the floor and bounces between floor and ceiling, the
// mirrors keeping it in the box, storing a vertex at every surface it ends
// on until it has stored as many as the depth D. So each stored vertex
// carries a power fixed by its place in the path: the sun's S times the
// filter kappa taken twice at the first (once as the segment's filter, once
// with the colour that ends it) and rho, then per bounce the colour it ends
// on (kappa on the ceiling, rho on the floor) over the luminance of the
// colour before (Russian roulette's weight). Every vertex of every pass is
// checked against it, and the deepest must be the D-th. A floor point
// gathers, per pass, the vertices on the ceiling whose chain does not pass
// the ceiling (1 - tau), each with its power and no weight of distance or
// angle (a sun path's), scaled by e^(-D/10), and nothing of those on its
// own plane: the pixel's sample against that sum of the pass's own
// vertices, over the passes. One pixel: the vertices are the same for all.
TEST_F(ClosedForm, LightPathsBetweenFloorAndCeilingCarryTheirPower)
{
    const float W = 50, h = 10, tau = 0.15f;
    const TVec3 floorColour = Albedo(0.9f, 0.8f, 0.7f), ceilingColour = Albedo(0.85f, 0.8f, 0.9f);
    Square(0, W, AddMaterial("floor", floorColour));
    TMaterial* ceiling = AddMaterial("ceiling", ceilingColour);
    ceiling->Transparency = tau;
    // (reaching over the walls: no path slips in at their top edges)
    Square(h, W + 1, ceiling, true, 0, 0, 0, ceiling);
    TMaterial* mirror = AddMaterial("mirror");
    mirror->Reflection = 1.0f;
    for (const float sx : {-1.0f, 1.0f}) {
        Quad(Vec3(sx * W, 0, -W), Vec3(sx * W, 0, W), Vec3(sx * W, h, W), Vec3(sx * W, h, -W),
             Vec3(-sx, 0, 0), mirror, mirror);
        Quad(Vec3(-W, 0, sx * W), Vec3(W, 0, sx * W), Vec3(W, h, sx * W), Vec3(-W, h, sx * W),
             Vec3(0, 0, -sx), mirror, mirror);
    }
    Build();
    doc.Settings.IlluminationFlags = IllumSun;
    UniformSky(doc, Vec3(0, 0, 0));
    doc.Settings.FasterShadows = true;
    const TVec3 d = Look(Vec3(3, 5, 4), 90.0f);
    ASSERT_LT(d.y, -0.999f);
    const TVec3 rho = trace::Pow22Vec(floorColour), kappa = trace::Pow22Vec(ceilingColour);
    const TVec3 sun = trace::Pow22Vec(doc.Settings.SunColor) * doc.Settings.SunIntensity;
    for (const int32_t depth : {3, 4}) {
        doc.Settings.MaxPathDepth = depth;
        const double scale = std::exp(-0.1 * depth);
        // the passes as the pass start and a draw thread make them, without a
        // thread per pass: the light paths, then a sample along the camera's ray
        TPassInputs in = Inputs();
        const TIntegrator integrator = ChooseIntegrator(in.Settings);
        ASSERT_TRUE(integrator.ShootLightPaths);
        constexpr int32_t kPasses = 100000;
        int32_t deepest = -1, wrongPowers = 0, lit = 0;
        std::string firstWrong;
        TLanes sum{}, squares{}, gathered{};
        for (int32_t pass = 0; pass < kPasses; ++pass) {
            integrator.ShootLightPaths(in, session.Control, 1410u + static_cast<uint32_t>(pass * 2 + depth));
            TThreadContext ctx = Start(Vec3(3, 5, 4), Vec3(0, -1, 0));
            const TVec4 s = GrainFreeRadiance(in, ctx, false);
            const TLightVertices& v = *in.LightVertices;
            const TLanes sample = {s.x, s.y, s.z, s.w};
            TLanes expected{};
            // (a path that ended on the ceiling's top stored that one vertex only)
            const bool inside = v.IndirectCount > 0 && v.Indirect[0].Position.y < 0.5f * h;
            if (inside) deepest = std::max(deepest, v.IndirectCount - 1);
            TVec3 power = sun * kappa * kappa * rho, before = kappa * rho;
            for (int32_t i = 0; inside && i < v.IndirectCount; ++i) {
                const TStaticPhoton32& p = v.Indirect[static_cast<size_t>(i)];
                const bool onCeiling = i % 2 == 1;
                if (i > 0) {
                    const TVec3 colour = onCeiling ? kappa : rho;
                    power = power * colour / trace::Luminance(before);
                    before = colour;
                }
                for (int k = 0; k < 3; ++k)
                    if (std::fabs(p.Power[k] - power[k]) > 1e-5f * power[k] && wrongPowers++ == 0)
                        firstWrong = "vertex " + std::to_string(i) + ", lane " + std::to_string(k) + ": " +
                                     std::to_string(p.Power[k]) + ", expected " + std::to_string(power[k]);
                if (std::fabs(p.Position.y - (onCeiling ? h : 0.0f)) > 1e-3f && wrongPowers++ == 0)
                    firstWrong = "vertex " + std::to_string(i) + " off its plane";
                if (onCeiling)
                    for (size_t k = 0; k < 3; ++k)
                        expected[k] +=
                            scale * rho[static_cast<int>(k)] * (1.0 - tau) * p.Power[static_cast<int>(k)];
            }
            lit += inside ? 1 : 0;
            for (size_t k = 0; k < 3; ++k) {
                const double diff = sample[k] - expected[k];
                sum[k] += diff;
                squares[k] += diff * diff;
                gathered[k] += expected[k];
            }
        }
        const std::string what = "light paths in the box, depth " + std::to_string(depth);
        EXPECT_EQ(wrongPowers, 0) << what << ": " << firstWrong;
        EXPECT_EQ(deepest, depth - 1) << what;
        ASSERT_GT(lit, kPasses / 20) << what;
        // the gathered light, over every pass
        for (size_t k = 0; k < 3; ++k) {
            const double n = kPasses, mean = sum[k] / n;
            const double error = std::sqrt(std::max(0.0, (squares[k] - n * mean * mean) / (n - 1)) / n);
            const double reference = gathered[k] / n;
            const stats::TCheck z =
                stats::MeanZ(mean, error * error, 0.0, kClosedFormLevel, kClosedFormChecks, 1e-6);
            EXPECT_TRUE(z) << what << ", lane " << k << ": the gathered light less the pass's vertices', "
                           << z.detail;
            EXPECT_LE(error, 0.005 * reference) << what << ", lane " << k << ": too few passes";
        }
    }
}

// The sky's ground seen by the camera: a ray that leaves the scene below
// the horizon meets the ground, darkened toward grazing as
// G sqrt(0.9 c + 0.1) (c its cosine with the vertical), which is then a
// diffuse vertex that bounces into a sky of one radiance K, weighed by the
// cosine again: G sqrt(0.9 c + 0.1) K 2/3, and as much of the background
// seen (coverage 2/3). The ground lies at the scene's lowest height.
TEST_F(ClosedForm, TheSkysGroundSeenFromTheCamera)
{
    Square(-20, 1, AddMaterial("far aside"), false, 5000, 0);
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    const TVec3 ground = Albedo(0.5f, 0.7f, 0.3f);
    doc.Settings.GroundColor = ground;
    doc.Settings.MaxPathDepth = 1;
    const TLanes G = LinearOf(ground), K = {0.6, 0.75, 0.9, 0.0};
    uint32_t seed = 251;
    for (const float pitch : {25.0f, 70.0f}) {
        const TVec3 d = Look(Vec3(0, 10, 0), pitch);
        const double f = std::sqrt(0.9 * std::fabs(static_cast<double>(d.y)) + 0.1);
        ExpectReference(Render(300, seed++),
                        Lanes(G[0] * f * K[0] * 2.0 / 3.0, G[1] * f * K[1] * 2.0 / 3.0,
                              G[2] * f * K[2] * 2.0 / 3.0, 2.0 / 3.0),
                        "the sky's ground at " + std::to_string(static_cast<int>(pitch)) + " degrees");
    }
}

// The sky's ground at later bounces. A wall of linear colour rho under a sky
// of one radiance K, and nothing else, the sky's intensity s above 1: the
// upper half of its bounce's cosine-weighted directions meets the sky
// (s K/3, with the cosine again), the lower half the sky's ground of s G (its
// colour times the sky's intensity), a diffuse vertex that is no scene hit
// and stays at the wall's point, from which it bounces again as the wall
// did while the depth D allows: rho s K/3 sum_{j<D} (s G/3)^j. The ground's
// luminance times s exceeds 1, so Russian roulette lets every such path on,
// unweighted. With the sun on, at elevation E and facing the wall, every
// vertex adds the sun's estimate at the wall's point, S (1 + 0.3 lum s K)
// cos E, the deepest ground vertex too (a sum to D), and a bounce that
// leaves upward meets the sky blended toward the sun's colour by its cosine
// with the sun, whose mean with the cosine twice over the upper half is
// sin E / 8 + cos E / 4. The ground's bounces carry over a third of the
// light, so a bounce fewer or the ground's light off by 3 % moves the answer
// by 1 % or more.
TEST_F(ClosedForm, TheSkysGroundAtLaterBouncesBouncesFromTheWall)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f), ground = Albedo(0.9f, 0.85f, 0.8f);
    Wall(0, 3, 4, 50, AddMaterial("wall", colour));
    Build();
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    doc.Settings.SkyIntensity = 1.5f;
    doc.Settings.GroundColor = ground;
    const TVec3 d = Look(Vec3(0, 0, 20), 0.0f);
    ASSERT_LT(d.z, -0.9999f);
    const double s = doc.Settings.SkyIntensity;
    const TLanes rho = LinearOf(colour), G = Times(LinearOf(ground), {s, s, s, 0}, 0),
                 K = {0.6 * s, 0.75 * s, 0.9 * s, 0.0};
    ASSERT_GT(LuminanceOf(G), 1.0);
    // sum_{j<n} (G/3)^j of a lane
    auto series = [&G](size_t k, int32_t n) {
        double sum = 0, t = 1;
        for (int32_t j = 0; j < n; ++j, t *= G[k] / 3.0)
            sum += t;
        return sum;
    };

    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.MaxPathDepth = 3;
    TLanes sky{};
    for (size_t k = 0; k < 3; ++k)
        sky[k] = rho[k] * K[k] / 3.0 * series(k, 3);
    ExpectReference(Render(1000, 261, 32), sky, "the sky's ground at later bounces", 0.0008);

    doc.Settings.IlluminationFlags = IllumSky | IllumSun;
    doc.Settings.DirectIllumination = true;
    doc.Sun.SolarElevation = 50.0;
    doc.Sun.SolarAzimuth = 180.0;
    ComputeSkyCoefficients(doc);
    const TLanes toSun = SunFrameToScene({0, 0, 1, 0}, {doc.Sun.SolarAzimuth, doc.Sun.SolarElevation});
    ASSERT_LT(std::fabs(toSun[0]), 1e-9);
    ASSERT_GT(toSun[2], 0.6);
    const double glow = 0.3 * LuminanceOf(K), blend = toSun[1] / 8.0 + toSun[2] / 4.0;
    doc.Settings.MaxPathDepth = 2;
    TLanes lit{};
    for (size_t k = 0; k < 3; ++k) {
        const double sun = Linear(doc.Settings.SunColor[static_cast<int>(k)]);
        const double estimate = sun * doc.Settings.SunIntensity * (1.0 + glow) * toSun[2];
        const double up = K[k] / 3.0 + (sun - K[k]) * blend;
        lit[k] = rho[k] * (estimate * series(k, 3) + up * series(k, 2));
    }
    ExpectReference(Render(1000, 263, 32), lit, "the sky's ground at later bounces, sun", 0.0008);
}

// The ground at a bounce of the grain-free integrator's gathering. The wall
// of linear colour rho under the sky of one radiance K gathers the pass's
// sky vertex along d, toward where its light path started (mirrored about
// the vertical when that lies behind the wall), weighed by 4/3 and d's
// cosine c: a chain that leaves upward meets the sky, rho K c 4/3; one that
// leaves downward meets the sky's ground at q (the scene's lowest height),
// takes its colour G and bounces off it, cosine-weighted, into the sky
// unless it meets the wall, whose share of those directions is q's form
// factor F: rho G K (1 - F) c 4/3. And a ray that leaves the scene down at
// the cosine h meets the sky's ground there, of colour G sqrt(0.9 h + 0.1),
// which gathers the same vertex from below: nothing when it lies below the
// ground, else G sqrt(0.9 h + 0.1) K c 4/3 unless the chain meets the wall,
// the background all seen. Each pass's samples against those values of its
// own vertex, over the passes: a chain that does not bounce off the ground,
// or the ground's light off by 3 %, fails.
TEST_F(ClosedForm, GatheringChainsBounceOffTheSkysGround)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f), ground = Albedo(0.9f, 0.85f, 0.8f);
    const float cx = 3, cy = 4, h = 50;
    Wall(0, cx, cy, h, AddMaterial("wall", colour));
    Build();
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    doc.Settings.GroundColor = ground;
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
    doc.Settings.FasterShadows = true;
    const TLanes rho = LinearOf(colour), G = LinearOf(ground), K = {0.6, 0.75, 0.9, 0.0};
    const double floorY = cy - h;
    const std::vector<TLanes> corners = {
        {cx - h, cy - h, 0, 0}, {cx + h, cy - h, 0, 0}, {cx + h, cy + h, 0, 0}, {cx - h, cy + h, 0, 0}};
    // whether the ray from q along d meets the wall
    auto meetsWall = [&](const TLanes& q, const TLanes& d) {
        if (!(d[2] < 0)) return false;
        const double t = -q[2] / d[2], x = q[0] + t * d[0], y = q[1] + t * d[1];
        return x > cx - h && x < cx + h && y > cy - h && y < cy + h;
    };
    // the ray down to the ground: from eye at 45 degrees
    const TVec3 eye = Vec3(0, 0, 20), down = Normalize(Vec3(0, -1, 1));
    const TLanes onGround = {0, floorY, eye.z - floorY, 0};
    const double seen = std::sqrt(0.9 * std::sqrt(0.5) + 0.1);
    TPassInputs in = Inputs();
    const TIntegrator integrator = ChooseIntegrator(in.Settings);
    ASSERT_TRUE(integrator.ShootLightPaths);
    constexpr int32_t kPasses = 100000;
    int32_t bounced = 0, lit = 0, wrongKind = 0;
    TSampleDiffs wall, groundSeen;
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        integrator.ShootLightPaths(in, session.Control, 2710u + static_cast<uint32_t>(pass));
        const TLightVertices& v = *in.LightVertices;
        const bool one = v.DirectCount == 1 && v.Direct[0].Kind == hkEscaped;
        wrongKind += one ? 0 : 1;
        const TVec3 start = one ? v.Direct[0].StartPoint : Vec3(0, 0, 0);
        // the wall's point (0, 0, 0), seen from in front
        TThreadContext ctx = Start(eye, Vec3(0, 0, -1));
        TLanes expected{};
        TLanes dir = {start.x, start.y, start.z, 0};
        const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        if (one && len > 0) {
            if (dir[2] < 0) dir = {-dir[0], dir[1], -dir[2], 0}; // behind the wall
            const double c = dir[2] / len;
            double escaping = 1.0; // of the bounces off the ground
            if (dir[1] < 0) {
                const double t = floorY / dir[1];
                escaping = 1.0 - FormFactor({dir[0] * t, floorY, dir[2] * t, 0}, {0, 1, 0, 0}, corners);
                ++bounced;
            }
            for (size_t k = 0; k < 3; ++k)
                expected[k] = rho[k] * K[k] * c * 4.0 / 3.0 * (dir[1] < 0 ? G[k] * escaping : 1.0);
        }
        wall.Add(GrainFreeRadiance(in, ctx, false), expected, dir[1] < 0);

        // the sky's ground, seen from above
        ctx = Start(eye, down);
        expected = {0, 0, 0, 1};
        TLanes d = {start.x - onGround[0], start.y - onGround[1], start.z - onGround[2], 0};
        const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (one && dl > 0 && d[1] / dl >= 1e-4 && !meetsWall(onGround, d)) {
            for (size_t k = 0; k < 3; ++k)
                expected[k] = G[k] * seen * K[k] * d[1] / dl * 4.0 / 3.0;
            ++lit;
        }
        groundSeen.Add(GrainFreeRadiance(in, ctx, false), expected, true);
    }
    EXPECT_EQ(wrongKind, 0) << "a pass's light vertices are not one sky vertex";
    ASSERT_GT(bounced, kPasses / 5) << "too few chains meet the ground";
    ASSERT_GT(lit, kPasses / 5) << "too few vertices light the ground";
    wall.Expect("the wall, its chains off the ground");
    groundSeen.Expect("the ground seen");
}

// The ground on the way of the path tracer's portal light. A wall of linear
// colour rho sees, through a wide window below it, a sky of one radiance K
// (the sun below the horizon lends it none of its colour) and nothing else:
// each sample's shadow ray goes on through the window, down to the sky's
// ground far below, takes its colour G and bounces off it, cosine-weighted,
// into the sky, and the bounce's cosine c is the cosine the light arrives
// with; the window is so wide for its distance that its share is 1. So the
// wall shows rho G K 2/3 (the few bounces that meet the window or the wall
// again, far above, are within the allowance). The ground's light off by
// 3 % fails.
TEST_F(ClosedForm, PortalLightBouncesOffTheSkysGround)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f), ground = Albedo(0.9f, 0.85f, 0.8f);
    const float halfSize = 40, height = -5, near = 1;
    Wall(0, 0, 0, 1, AddMaterial("wall", colour));
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    Square(height, halfSize, window, false, 0, near + halfSize, 4, window);
    // the lowest point of the scene, where the ground lies: far below and
    // far behind, out of every way
    AddTriangle(Vec3(0, -1e4f, -1e4f), Vec3(0.01f, -1e4f, -1e4f), Vec3(0, -1e4f + 0.01f, -1e4f),
                AddMaterial("speck"));
    Build();
    ASSERT_EQ(scene.Lights.PortalCount, 1);
    const double farthest =
        std::sqrt(std::pow(halfSize + 1, 2) + height * height + std::pow(near + 2 * halfSize, 2));
    ASSERT_GE(scene.Lights.Items[0].AreaM2 / (farthest / kInchesPerMetre), 1.0)
        << "the window's share is below 1";
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    doc.Settings.GroundColor = ground;
    doc.Sun.SolarElevation = -20.0;
    ComputeSkyCoefficients(doc);
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals;
    doc.Settings.MaxPathDepth = 0;
    const TLanes rho = LinearOf(colour), G = LinearOf(ground), K = {0.6, 0.75, 0.9, 0.0};
    TLanes expected{};
    for (size_t k = 0; k < 3; ++k)
        expected[k] = rho[k] * G[k] * K[k] * 2.0 / 3.0;
    // The estimate needs no light vertices: samples of the wall's point
    // straight from the path tracer, without the passes that would shoot
    // them in vain (the sky's light paths rarely meet this scene).
    const TPassInputs in = Inputs();
    TSampleDiffs samples;
    for (int32_t i = 0; i < 50000; ++i) {
        // (off the diagonal the wall's two triangles share)
        TThreadContext ctx = Start(Vec3(0.4f, -0.3f, 20), Vec3(0, 0, -1));
        ctx.Control = &NeverStops; // no pass runs
        samples.Add(PathRadiance(in, ctx, false), expected, true);
    }
    samples.Expect("portal light off the sky's ground");
}

// A glass slab of colour C, entered through its front and left through the
// back faces of its far side, under the constant environment L. The path
// tracer reflects at the entry with the Fresnel share F (L, no colour) or
// enters (C) and leaves, at once or after reflections inside that take no
// colour, through one face or the other (C): L (F + (1 - F) C^2). The
// background shows through the slab where the ray passed both faces
// straight, covered by the luminance of C each time: (1 - F)^2 lum(C)^2
// (the reflectance is the same both ways at the pair of angles). The
// grain-free integrator splits at the entry by sqrt(F) and sends the rest
// straight through: C L ((1 - sqrt F) C + sqrt F).
TEST_F(ClosedForm, GlassSlabEnteredAndLeft)
{
    TMaterial* glass = AddMaterial("tinted glass", Albedo(0.8f, 0.6f, 0.4f));
    glass->Transparency = 1.0f;
    glass->Refraction = 1.5f;
    Wall(-10, 0, 100, 50, glass);
    Quad(Vec3(-50, 50, -14), Vec3(50, 50, -14), Vec3(50, 150, -14), Vec3(-50, 150, -14), Vec3(0, 0, -1),
         glass, glass);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    const TVec3 d = Look(Vec3(3, 100, 0), -22.0f);
    const double c = -d.z;
    const double F = Fresnel(kAir, 1.5f, c), root = std::sqrt(F);
    const TLanes C = LinearOf(glass->Color), env = L();
    const double lum = LuminanceOf(C);
    TLanes pt{}, gf{};
    for (size_t k = 0; k < 3; ++k) {
        pt[k] = env[k] * (F + (1.0 - F) * C[k] * C[k]);
        gf[k] = env[k] * C[k] * ((1.0 - root) * C[k] + root);
    }
    pt[3] = (1.0 - F) * (1.0 - F) * lum * lum;
    ExpectBoth(800, 151, pt, gf, "glass slab");
}

// Lamps that emit on both sides, seen and met from their back: the light
// under the back of a small lamp of power 35 (LowPower) at 1 m falls off as
// under its front, rho / 1^2, for both integrators; a large one seen from
// below shows its colour at its power, 35 / 35.
TEST_F(ClosedForm, TheBackOfATwoSidedLamp)
{
    const TVec3 colour = Albedo(0.5f, 0.7f, 0.9f);
    auto lamp = [&](float y, float half) {
        TMaterial* m = AddLamp("two-sided lamp");
        m->EmittingFace = 2;
        // its front faces up, away from what lies below
        Square(y, half, m, false, 3, 4, 7, m);
    };
    Square(0, 5000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    lamp(kInchesPerMetre, 0.01f);
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    Look(Vec3(3, 10, 4), 90.0f);
    const TLanes lit = LinearOf(colour);
    ExpectBoth(50, 161, lit, lit, "under the back of a lamp at 1 m");

    ResetScene();
    lamp(100, 20);
    Build();
    Look(Vec3(3.3f, 0, 4.1f), -90.0f);
    ExpectBoth(20, 163, Lanes(1, 1, 1, 0), Lanes(1, 1, 1, 0), "the back of a lamp, seen");
}

// Ambient occlusion's length: in the interior mode an ambient ray from a
// floor point brings min(dist, diagonal) / diagonal times its cosine when
// it meets the white ceiling at dist, nothing when it escapes. Over the
// cosine-weighted directions toward a ceiling at height h that is
// (h^3 / (pi diagonal)) int dA / r^4, r the distance to the ceiling's point
// (the solid angle's cosine and both cosines at the ends make r^-4);
// integrated over the ceiling's four rectangles about the point below. The
// occlusion is the same with the lamps on and the sun off, as a model lit
// by its lamps renders it (a lamp above the ceiling, out of the rays' way).
TEST_F(ClosedForm, AmbientOcclusionMeasuresTheDistanceToTheCeiling)
{
    const float H = 50, h = 10;
    const TVec3 colour = Albedo(0.7f, 0.5f, 0.3f);
    Square(0, H, AddMaterial("floor", colour));
    Square(h, H, AddMaterial("ceiling"), true);
    TMaterial* lamp = AddMaterial("lamp");
    lamp->Emitting = true;
    lamp->EmitterEnabled = true;
    lamp->EmitterPower = 35.0f;
    Square(h + 20, 5, lamp, false, 0, 0, 7);
    Build();
    ASSERT_EQ(scene.Lights.LightsOnCount, 1);
    doc.Settings.AmbientMode = 1;
    const float px = 3, pz = 4;
    Look(Vec3(px, 5, pz), 90.0f);
    // int_0^a int_0^b dx dy / (h^2 + x^2 + y^2)^2
    const double hh = h;
    auto corner = [hh](double a, double b) {
        const double ra = std::sqrt(hh * hh + a * a), rb = std::sqrt(hh * hh + b * b);
        return (a / ra * std::atan(b / ra) + b / rb * std::atan(a / rb)) / (2.0 * hh * hh);
    };
    const double integral =
        corner(H - px, H - pz) + corner(H + px, H - pz) + corner(H - px, H + pz) + corner(H + px, H + pz);
    // the box of the scene: the floor's and the ceiling's width, up to the lamp
    const double top = h + 20;
    const double diagonal = std::sqrt(2.0 * (2.0 * H) * (2.0 * H) + top * top);
    const double value = hh * hh * hh / (3.141592653589793 * diagonal) * integral;
    const TLanes rho = LinearOf(colour);
    uint32_t seed = 171;
    for (const int32_t flags : {IllumAmb, IllumAmb | IllumLights}) {
        doc.Settings.IlluminationFlags = flags;
        ExpectReference(Render(300, seed++), Lanes(rho[0] * value, rho[1] * value, rho[2] * value, 0.0),
                        flags & IllumLights ? "ambient occlusion, interior, under lamps"
                                            : "ambient occlusion, interior");
    }
}

// A texture in full view: a floor whose texture coordinates run over two
// periods of a picture of four texels of their own colours, lit by the sun
// straight overhead (no glow: the sky is black). Each texel's centre shows
// its own colour taken linear times the sun's light (the grain-free
// integrator's sun vertex 4/3 of it): a texel read from the wrong place, in
// the wrong lanes or the wrong scale fails.
TEST_F(ClosedForm, TexelsShowTheirOwnColours)
{
    const float S = 100;
    TXKTSingleImage picture(2, 2, TImageFormat::A32R32G32B32F);
    const TVec3 texel[2][2] = {{Vec3(0.9f, 0.3f, 0.2f), Vec3(0.2f, 0.8f, 0.3f)},
                               {Vec3(0.3f, 0.4f, 0.9f), Vec3(0.7f, 0.7f, 0.1f)}}; // [row][column]
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            picture.SetPixelFP(x, y, TColorFPRec{texel[y][x].z, texel[y][x].y, texel[y][x].x, 1});
    picture.UpdateSize();
    TMaterial* m = AddMaterial("textured floor");
    m->TextureImage = &picture;
    m->TextureWidth = 2;
    m->TextureHeight = 2;
    m->HasTexture = true;
    // u = (x + S) / S, v = (z + S) / S: two periods each way
    const TVec3 corners[4] = {Vec3(-S, 0, -S), Vec3(S, 0, -S), Vec3(S, 0, S), Vec3(-S, 0, S)};
    const int32_t uv0 = static_cast<int32_t>(scene.TexCoords.size());
    for (const TVec3& c : corners)
        scene.TexCoords.push_back(TVec2{(c.x + S) / S, (c.z + S) / S});
    static constexpr int32_t kCorners[2][3] = {{0, 2, 1}, {0, 3, 2}}; // facing up
    for (const auto& t : kCorners) {
        const int32_t i = AddTriangle(corners[t[0]], corners[t[1]], corners[t[2]], m);
        for (int k = 0; k < 3; ++k)
            scene.Triangles[i].FrontUV[k] = uv0 + t[k];
    }
    Build();
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    UniformSky(doc, Vec3(0, 0, 0));
    const double sun[3] = {Linear(doc.Settings.SunColor.x) * doc.Settings.SunIntensity,
                           Linear(doc.Settings.SunColor.y) * doc.Settings.SunIntensity,
                           Linear(doc.Settings.SunColor.z) * doc.Settings.SunIntensity};
    // texel centres (u, v) in each of the four texels, some in the second period
    const float uvs[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {1.25f, 0.75f}, {0.75f, 1.75f}};
    uint32_t seed = 181;
    for (const auto& uv : uvs) {
        const int col = static_cast<int>(2 * uv[0]) % 2, row = 1 - static_cast<int>(2 * uv[1]) % 2;
        Look(Vec3(uv[0] * S - S, 100, uv[1] * S - S), 90.0f);
        const TLanes t = LinearOf(texel[row][col]);
        const TLanes pt = Lanes(t[0] * sun[0], t[1] * sun[1], t[2] * sun[2], 0.0);
        const TLanes gf = Lanes(pt[0] * 4.0 / 3.0, pt[1] * 4.0 / 3.0, pt[2] * 4.0 / 3.0, 0.0);
        ExpectBoth(50, seed, pt, gf, "texel " + std::to_string(col) + ", " + std::to_string(row));
        seed += 2;
    }
}

// The latitude-longitude environment's orientation, worked out here: the
// view direction turned about the vertical by the camera's heading taken
// back and by the picture's rotation less 90 degrees, then u = atan2(z, x) /
// 2 pi + 1/2 and t = acos(-y) / pi pick the texel. The picture's columns
// and rows are one degree each and carry their own colours, so a turn of a
// degree or two shows a colour of its own. The directions are taken where
// the camera's spread stays within one texel.
TEST_F(ClosedForm, TheEnvironmentTurnsWithItsRotation)
{
    constexpr int kW = 360, kH = 180;
    auto colourOf = [](int col, int row) {
        return Vec3(0.05f + 0.9f * col / kW, 0.05f + 0.9f * row / kH, 0.5f);
    };
    scene.Environment.Map = ColourGrid(kW, kH, colourOf);
    Square(-1000, 1, AddMaterial("far below"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    uint32_t seed = 191;
    int checked = 0;
    for (const float rotation : {10.5f, 123.5f, 281.5f}) {
        scene.Environment.Rotation = rotation;
        for (const auto& view : {std::array<float, 2>{-31.5f, 3.0f}, std::array<float, 2>{-52.3f, 130.0f}}) {
            const TVec3 d = Look(Vec3(0, 0, 0), view[0], view[1]);
            const double heading = TakePassInputs(doc, scene, session).Camera.CameraDirection.y;
            // turned about y by a (right-handed): x' = x cos a + z sin a, z' = z cos a - x sin a
            const double a = (rotation - 90.0 - heading) * 3.141592653589793 / 180.0;
            const double x = d.x * std::cos(a) + d.z * std::sin(a), z = d.z * std::cos(a) - d.x * std::sin(a);
            const double u = std::atan2(z, x) / (2.0 * 3.141592653589793) + 0.5;
            const double t = std::acos(-static_cast<double>(d.y)) / 3.141592653589793;
            const double fu = kW * u - std::floor(kW * u), ft = kH * t - std::floor(kH * t);
            if (fu < 0.2 || fu > 0.8 || ft < 0.2 || ft > 0.8) continue;
            const int col = static_cast<int>(kW * u) % kW, row = kH - 1 - static_cast<int>(kH * t) % kH;
            const TVec3 c = colourOf(col, row);
            const TLanes expected = Lanes(c.x, c.y, c.z, 1.0);
            ExpectBoth(4, seed, expected, expected,
                       "rotation " + std::to_string(rotation) + ", heading " + std::to_string(heading));
            seed += 2;
            ++checked;
        }
    }
    EXPECT_GE(checked, 4);
}

// The sun low in the sky, placed by date, time and place: its angles as
// the algorithm gives them, and its light on a floor (the sine of its
// elevation) and on a wall it grazes (a cosine of about 0.1, where a turn
// of half a degree moves the light by some 9 %), computed here from the
// angles: toward the disc's centre from the lit point, which the estimator
// takes off in the sun's frame (no glow: the sky is black). The grain-free
// integrator's sun vertex gives 4/3 of it; it lies on the path toward a
// random point of the scene, whose parallax (some 1e-4 of the light at most) is allowed for.
TEST_F(ClosedForm, TheSunStandsWhereDateTimeAndPlaceSetIt)
{
    doc.Settings.DirectSunAngles = false;
    doc.Sun.Latitude = 40.77;
    doc.Sun.Longitude = 73.98;
    doc.Sun.Zone = -5.0f;
    doc.Sun.Year = 2026;
    doc.Sun.Month = 6;
    doc.Sun.Day = 21;
    doc.Sun.Minute = 17;
    doc.Sun.Second = 30;
    TSunAngles sun{};
    int hour = 0;
    for (; hour < 24; ++hour) {
        sun = SolarPosition(2026, 6, 21, hour, 17, 30, -5.0f, 40.77, 73.98);
        if (sun.elevation > 6 && sun.elevation < 20) break;
    }
    ASSERT_LT(hour, 24);
    doc.Sun.Hour = static_cast<uint16_t>(hour);
    ComputeSunPosition(doc);
    EXPECT_NEAR(doc.Sun.SolarAzimuth, sun.azimuth, 1e-4);
    EXPECT_NEAR(doc.Sun.SolarElevation, sun.elevation, 1e-4);
    // the engine from here on lights with the angles computed here
    doc.Sun.SolarAzimuth = sun.azimuth;
    doc.Sun.SolarElevation = sun.elevation;
    doc.Settings.DirectSunAngles = true;
    ComputeSunPosition(doc);

    // the physical sky about the low sun, seen by both: toward the sun, beside
    // it, across the sky and away from it (its coefficients follow the Sun
    // channel, as the program has them)
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    ComputeSkyCoefficients(doc);
    Square(-1000, 1, AddMaterial("far below"));
    Build();
    uint32_t seed = 205;
    for (const auto& view : {std::array<double, 2>{-3.0, 0.0}, std::array<double, 2>{-10.0, 25.0},
                             std::array<double, 2>{-45.0, 90.0}, std::array<double, 2>{-20.0, 180.0}}) {
        // headings off the sun's azimuth either way round (one of them is the
        // camera's way of turning)
        for (const double sign : {1.0, -1.0}) {
            const TVec3 d = Look(Vec3(0, 0, 0), static_cast<float>(view[0]),
                                 static_cast<float>(sign * (sun.azimuth + view[1])));
            ExpectBoth(4, seed, Sky(d), Sky(d),
                       "the sky at " + std::to_string(view[0]) + ", " + std::to_string(sign * view[1]));
            seed += 2;
        }
    }
    ResetScene();
    UniformSky(doc, Vec3(0, 0, 0));
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;

    const TVec3 colour = Albedo(0.6f, 0.7f, 0.8f);
    const TLanes rho = LinearOf(colour);
    const double S[3] = {Linear(doc.Settings.SunColor.x) * doc.Settings.SunIntensity,
                         Linear(doc.Settings.SunColor.y) * doc.Settings.SunIntensity,
                         Linear(doc.Settings.SunColor.z) * doc.Settings.SunIntensity};
    constexpr double kSunDistance = 629145.56;
    auto lit = [&](const TLanes& point, const TLanes& normal, double scale) {
        const TLanes d = SunFrameToScene({-point[0], -point[1], kSunDistance - point[2], 0.0}, sun);
        const double c = d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2];
        return Lanes(rho[0] * S[0] * c * scale, rho[1] * S[1] * c * scale, rho[2] * S[2] * c * scale, 0.0);
    };

    Square(0, 100, AddMaterial("floor", colour));
    Build();
    Look(Vec3(0, 100, 0), 90.0f);
    ExpectReference(Render(50, 201), lit({0, 0, 0, 0}, {0, 1, 0, 0}, 1.0), "floor, low sun, path tracer");
    doc.Settings.FasterShadows = true;
    ExpectReference(Render(1000, 202), lit({0, 0, 0, 0}, {0, 1, 0, 0}, 4.0 / 3.0),
                    "floor, low sun, grain-free", kSharpness, 5e-4);
    doc.Settings.FasterShadows = false;

    // a wall through the origin whose normal leans 0.1 / cos(elevation) toward the sun
    const TLanes toSun = SunFrameToScene({0, 0, 1, 0}, sun);
    const double flat = std::sqrt(toSun[0] * toSun[0] + toSun[2] * toSun[2]);
    const double lean = 0.1 / flat;
    const TLanes along = {toSun[0] / flat, 0, toSun[2] / flat, 0}, across = {-along[2], 0, along[0], 0};
    const TLanes n = {across[0] * std::sqrt(1 - lean * lean) + along[0] * lean, 0,
                      across[2] * std::sqrt(1 - lean * lean) + along[2] * lean, 0};
    const TVec3 N = Vec3(static_cast<float>(n[0]), 0, static_cast<float>(n[2]));
    const TVec3 T = Vec3(-N.z, 0, N.x), up = Vec3(0, 1, 0);
    ResetScene();
    Quad(T * -100.0f - up * 100.0f, T * 100.0f - up * 100.0f, T * 100.0f + up * 100.0f,
         T * -100.0f + up * 100.0f, N, AddMaterial("wall", colour));
    Build();
    const TVec3 P = T * 4.0f + up * 3.0f;
    // the heading that looks along -N
    float yaw = static_cast<float>(std::atan2(N.x, N.z) * 180.0 / 3.141592653589793);
    if (Dot(Look(P + N * 20.0f, 0.0f, yaw), N) > -0.9999f) yaw = -yaw;
    ASSERT_LT(Dot(Look(P + N * 20.0f, 0.0f, yaw), N), -0.9999f);
    const TLanes wallPoint = {P.x, P.y, P.z, 0};
    ExpectReference(Render(50, 203), lit(wallPoint, n, 1.0), "wall the low sun grazes, path tracer");
    doc.Settings.FasterShadows = true;
    ExpectReference(Render(1000, 204), lit(wallPoint, n, 4.0 / 3.0), "wall the low sun grazes, grain-free",
                    kSharpness, 5e-4);
    doc.Settings.FasterShadows = false;
}

} // namespace
} // namespace cx::testing
