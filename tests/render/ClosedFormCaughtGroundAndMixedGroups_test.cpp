// Closed-form references (ClosedForms_test.cpp says how the frame works) of
// a coated surface over the environment's ground, of the portal estimate in
// a light group that a lamp leads, and of panes whose index lies below air's.
// Each case puts the turn where it decides the answer and works the answer
// out here.
#include <cmath>
#include <string>
#include <vector>

#include "render/Integrator.h"
#include "render/Scatter.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class CaughtGroundAndMixedGroups : public ClosedForm
{
};

// A camera ray below the environment's horizon goes on from its ground plane
// (L, covering 1) and bounces, cosine-weighted, up: what it meets hides the
// ground, which shows L where the bounce escapes and covers the pixel
// wholly. A coated slab (of colour rho, facing down) of half size a at the
// height h above the point hides it as a plain one does: its coat reflects
// none of the environment into the ground's pixel. So the view shows
// L (1 - F), covering 1, F the slab's form factor from the point, coated or
// not.
TEST_F(CaughtGroundAndMixedGroups, ACoatedSlabOverTheEnvironmentsGroundHidesItAsAPlainOne)
{
    const float gx = 10, h = 2, a = 1;
    const double F =
        FormFactor({gx, 0, 0, 0}, {0, 1, 0, 0},
                   {{gx - a, h, -a, 0}, {gx + a, h, -a, 0}, {gx + a, h, a, 0}, {gx - a, h, a, 0}});
    ASSERT_GT(F, 0.1);
    const TLanes env = L();
    const TLanes expected = {env[0] * (1.0 - F), env[1] * (1.0 - F), env[2] * (1.0 - F), 1.0};
    uint32_t seed = 1301;
    for (const float shininess : {0.0f, 0.6f, 1.0f}) {
        Fresh();
        TMaterial* slab = AddMaterial("slab", Albedo(0.8f, 0.6f, 0.4f));
        slab->Shininess = shininess;
        Square(h, a, slab, true, gx, 0, 0, slab);
        Build();
        doc.Settings.IlluminationFlags = IllumEnv;
        doc.Settings.MaxPathDepth = 0;
        const TVec3 d = Look(Vec3(0, gx, 0), 45.0f, -90.0f);
        ASSERT_GT(d.x, 0.7f);
        ExpectReference(Render(120, seed++, 32), expected,
                        "the environment's ground under a slab of shininess " + std::to_string(shininess));
    }
}

// The portal estimate at a floor point P (linear colour rho) under a window
// of half size s at the height H, the sky of one colour K beyond it (the sun
// below the horizon lends it nothing). The window's two triangles share
// their group with a lamp's triangle that comes first, so the group is a
// lamp's and the scene counts no portal; the Lights channel is off. Each
// sample picks one of the group's three triangles: the lamp's brings
// nothing, a window's a point Q, at the distance D (metres) and the cosine c
// at P, and K min(A / D, 1) c, A the group's area in square metres (the
// share of one portal among none is held to 1; the window is wide and near
// enough that A / D lies on both sides of 1 over it). So the floor shows
// rho K 2/3 E[min(A / D, 1) c], worked out here over the window.
TEST_F(CaughtGroundAndMixedGroups, APortalInALampsGroupHoldsItsShareToOne)
{
    const TVec3 colour = Albedo(0.8f, 0.7f, 0.6f);
    const float px = 3, pz = 4, H = 0.8f * kInchesPerMetre, s = 0.5f * kInchesPerMetre;
    Square(0, 1000, AddMaterial("floor", colour), false, 0.37f, 0.61f);
    TMaterial* lamp = AddLamp();
    lamp->EmittingFace = 0;
    // the lamp's triangle, far aside and facing down, first in group 3
    const float lx = px + 150, leg = 5;
    AddTriangle(Vec3(lx, H, pz), Vec3(lx + leg, H, pz), Vec3(lx, H, pz + leg), lamp, 3);
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    Square(H, s, window, true, px, pz, 3, window);
    Build();
    ASSERT_EQ(scene.Lights.PortalCount, 0);
    ASSERT_EQ(scene.Lights.LightCount, 1);
    ASSERT_EQ(scene.Lights.Items[0].TriangleCount, 3);
    ASSERT_FALSE(scene.Lights.Items[0].LightTriangles[0]->FrontMaterial->IsPortal);
    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    doc.Sun.SolarElevation = -20.0;
    ComputeSkyCoefficients(doc);
    doc.Settings.MaxPathDepth = 0;
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals;

    const double A = (4.0 * s * s + 0.5 * leg * leg) / (kInchesPerMetre * kInchesPerMetre);
    constexpr int kSteps = 600;
    double share = 0;
    bool capped = false, under = false;
    for (int i = 0; i < kSteps; ++i)
        for (int j = 0; j < kSteps; ++j) {
            const double x = -s + 2.0 * s * (i + 0.5) / kSteps, z = -s + 2.0 * s * (j + 0.5) / kSteps;
            const double r = std::sqrt(x * x + z * z + static_cast<double>(H) * H);
            const double D = r / kInchesPerMetre;
            capped = capped || A / D > 1.0;
            under = under || A / D < 1.0;
            share += std::min(A / D, 1.0) * (H / r) / (static_cast<double>(kSteps) * kSteps);
        }
    ASSERT_TRUE(capped && under) << "the window's share lies on one side of 1";
    const TLanes rho = LinearOf(colour);
    const double k = 2.0 / 3.0 * share;
    const TLanes expected = {rho[0] * K.x * k, rho[1] * K.y * k, rho[2] * K.z * k, 0.0};
    const TPassInputs in = Inputs();
    TSampleDiffs samples;
    for (int32_t i = 0; i < 150000; ++i) {
        TThreadContext ctx = Start(Vec3(px, 10, pz), Vec3(0, -1, 0));
        ctx.Control = &NeverStops; // no pass runs
        samples.Add(PathRadiance(in, ctx, false), expected, true);
    }
    samples.Expect("a window in a lamp's group");
}

// A pane of colour C whose index (0.8) lies below air's, met by the camera
// at 60 degrees from its normal, beyond the critical angle asin(0.8 / n_air)
// (53.1 degrees): the path tracer reflects every ray totally, and the
// reflection, tinted by the pane, leaves into the constant environment L:
// C L, covering nothing (as a mirror's reflection).
TEST_F(CaughtGroundAndMixedGroups, APaneOfAnIndexBelowAirsReflectsTotallyBeyondItsAngle)
{
    const TVec3 tint = Albedo(0.8f, 0.6f, 0.4f);
    TMaterial* pane = AddMaterial("pane below air's index", tint);
    pane->Transparency = 1.0f;
    pane->Refraction = 0.8f;
    Square(5, 1000, pane, false, 0, 0, 0, pane);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    ASSERT_GT(std::sin(60.0 * kPi / 180.0) * kAir / 0.8, 1.0) << "inside the critical angle";
    const TLanes C = LinearOf(tint), env = L();
    const float a = 60.0f * 3.14159265f / 180.0f;
    const TPassInputs in = Inputs();
    for (int32_t i = 0; i < 100; ++i) {
        TThreadContext ctx = Start(Vec3(0, 10, 0), Vec3(std::sin(a), -std::cos(a), 0));
        ctx.Control = &NeverStops;
        const TVec4 r = PathRadiance(in, ctx, false);
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(r[k], C[static_cast<size_t>(k)] * env[static_cast<size_t>(k)], 1e-6) << "lane " << k;
        ASSERT_EQ(r.w, 0.0f) << "sample " << i;
    }
}

// The grain-free integrator's boundary once the sample's splits are spent:
// a ray entering a pane at 30 degrees from its normal is reflected by a draw
// below sqrt(R) (R Fresnel's share) and else refracted by Snell's law into
// the pane's index; into a pane of index 0.8 (below air's) it passes into
// the thinner medium, into one of 1.5 into the denser.
TEST_F(CaughtGroundAndMixedGroups, ASpentSamplesDrawnRefractionIntoThinnerAndDenserPanes)
{
    TMaterial* m = AddMaterial("pane");
    Square(0, 10, m);
    Build();
    m->Transparency = 1.0f;
    TScatterRules rules;
    rules.Mode = TScatterMode::GrainFree;
    rules.Limits = TBounceLimits{3, 25, 100};
    rules.CameraSample = true;
    int32_t spent = 0;
    rules.SplitsLeft = &spent;
    TScatterBranch branch;
    const double c = std::cos(30.0 * kPi / 180.0), s = std::sin(30.0 * kPi / 180.0);
    constexpr int32_t kDraws = 40000;
    for (const float index : {0.8f, 1.5f}) {
        SCOPED_TRACE(index);
        m->Refraction = index;
        const double eta = kAir / index;
        const double cT = std::sqrt(1.0 - (1.0 - c * c) * eta * eta);
        const double Rs = std::sqrt(Fresnel(kAir, index, c));
        const TFresnelResult into =
            index < kAir ? TFresnelResult::RefractedToThinner : TFresnelResult::RefractedToDenser;
        int32_t refracted = 0;
        for (int32_t i = 0; i < kDraws; ++i) {
            TThreadContext ctx = Start(Vec3(0, 1, 0), Vec3(static_cast<float>(s), static_cast<float>(-c), 0));
            ctx.HitTriangle = &scene.Triangles[0];
            ctx.HitPoint = Vec3(0, 0, 0);
            ctx.ShadeNormal = ctx.GeomNormal = Vec3(0, 1, 0);
            ctx.HitCos = static_cast<float>(c);
            TSurfaceScatter surface(rules, ctx, *m, &branch);
            TScatter r = surface.Next();
            while (r.Way == TScatterWay::Gather)
                r = surface.Next();
            ASSERT_EQ(r.Lobe, TLobe::Glass);
            ASSERT_EQ(r.Way, TScatterWay::Follow);
            if (ctx.RayDir.y > 0.0f) {
                EXPECT_NEAR(ctx.RayDir.x, s, 1e-5);
                continue;
            }
            ++refracted;
            ASSERT_EQ(r.Boundary, into);
            EXPECT_EQ(ctx.MediumIOR, index);
            EXPECT_TRUE(ctx.GlassSplit);
            EXPECT_NEAR(ctx.RayDir.x, eta * s, 1e-5);
            EXPECT_NEAR(ctx.RayDir.y, -cT, 1e-5);
        }
        EXPECT_EQ(spent, 0);
        const auto z = stats::ChiSquareDiscrete(
            {static_cast<uint64_t>(kDraws - refracted), static_cast<uint64_t>(refracted)}, {Rs, 1.0 - Rs},
            0.01, 1);
        EXPECT_TRUE(z) << z.detail;
    }
}

} // namespace
} // namespace cx::testing
