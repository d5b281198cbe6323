// Closed-form references of a lamp's shadow walk through what lets light
// through, of the camera's section cuts and x-ray passage, and of a
// cylindrical environment's ground (ClosedForms_test.cpp says how the frame
// works).
#include <cmath>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "codecs/VecImage.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class LampWalksAndCuts : public ClosedForm
{
};

// A lamp's shadow ray through what lets light through, by the path
// tracer's estimator. A floor of linear colour rho, a small lamp 1 m above
// it (low power: it lights the floor below by rho / 1^2) and a pane at
// half a metre between, the camera below the pane: a background pane lets
// the lamp's light through whole, a cut-out texel of transparency tau by
// tau. A texture with cut-out texels elsewhere lets the occlusion query
// pass, but the opaque texel the ray meets stops the light, the lamp's as
// the sun's (straight overhead: rho S without the pane).
TEST_F(LampWalksAndCuts, ALampsShadowRayPassesBackgroundsAndCutOutTexels)
{
    const TVec3 floorColour = Albedo(0.6f, 0.7f, 0.8f), paneColour = Albedo(0.9f, 0.5f, 0.7f);
    const TLanes rho = LinearOf(floorColour);
    const float metre = kInchesPerMetre;
    // the floor, the lamp when said, and the pane made by `pane` at the height
    auto setUp = [&](int32_t flags, auto pane) {
        Fresh();
        Square(0, 1000, AddMaterial("floor", floorColour), false, 0.37f, 0.61f);
        if (flags & IllumLights) {
            TMaterial* m = AddLamp();
            Square(metre, 0.01f, m, true, 3, 4, 7);
        }
        const int32_t first = scene.Triangles.Count();
        pane(first);
        Build();
        DirectLightOnly(flags);
        Look(Vec3(3, 10, 4), 90.0f);
    };
    auto background = [&](int32_t) {
        TMaterial* m = AddMaterial("background pane", paneColour);
        m->IsBgnd = true;
        Square(0.5f * metre, 1000, m, true);
    };
    auto cutOut = [&](int32_t first) {
        TMaterial* m = AddMaterial("leaf");
        Texture(m, {{paneColour, 0.6f}});
        Square(0.5f * metre, 1000, m, true);
        MapAt(first, 0.5f);
    };
    // texel 0 opaque, texel 1 cut out; the pane reads texel 0
    auto opaqueTexel = [&](int32_t first) {
        TMaterial* m = AddMaterial("leaf, opaque here");
        Texture(m, {{paneColour, 1.0f}, {paneColour, 0.5f}});
        Square(0.5f * metre, 1000, m, true);
        MapAt(first, 0.25f);
    };
    const double tau = 1.0 - 0.6f;
    uint32_t seed = 1201;
    auto expect = [&](const TLanes& expected, const std::string& what) {
        ExpectReference(Render(20, seed++), expected, what);
    };
    setUp(IllumLights, background);
    expect(Lanes(rho[0], rho[1], rho[2], 0.0), "a lamp through a background pane");
    setUp(IllumLights, cutOut);
    expect(Lanes(rho[0] * tau, rho[1] * tau, rho[2] * tau, 0.0), "a lamp through a cut-out texel");
    setUp(IllumLights, opaqueTexel);
    expect(Lanes(0, 0, 0, 0), "a lamp over the opaque texel of a cut-out texture");
    setUp(IllumSun, opaqueTexel);
    expect(Lanes(0, 0, 0, 0), "the sun over the opaque texel of a cut-out texture");
}

// Section cuts and the x-ray passage, seen upward through three background
// squares (they show their colour unlit, covering nothing) at the heights
// 4, 6 and 8 under the constant environment L. A plane cuts away the part
// of its group on its far side (along the ray, within 1/64): a plane at
// y = 7 of the group of all three takes away the first two, one at y = 9
// all three (the ray escapes into L). A square outside the plane's chain of
// groups is not cut. The x-ray passage passes the first surfaces the camera
// ray meets: two show the third, four more than there are.
TEST_F(LampWalksAndCuts, SectionCutsAndTheXRayPassageShowWhatIsLeft)
{
    const TVec3 colours[3] = {Albedo(0.8f, 0.2f, 0.2f), Albedo(0.2f, 0.8f, 0.2f), Albedo(0.2f, 0.2f, 0.8f)};
    Fresh();
    for (int i = 0; i < 3; ++i) {
        TMaterial* m = AddMaterial("square " + std::to_string(i), colours[i]);
        m->IsBgnd = true;
        Square(4.0f + 2.0f * static_cast<float>(i), 50, m, true);
    }
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.MaxPathDepth = 0;
    Look(Vec3(3, 0, 4), -90.0f);
    auto shown = [&](int i) {
        const TLanes c = LinearOf(colours[i]);
        return Lanes(c[0], c[1], c[2], 0.0);
    };
    // each square's group
    auto groups = [&](int32_t a, int32_t b, int32_t c) {
        const int32_t of[3] = {a, b, c};
        for (int32_t t = 0; t < scene.Triangles.Count(); ++t)
            scene.Triangles[t].SectionIndex = of[t / 2];
    };
    TSectionPlanes up;
    up.Plane = Vec3(0, 1, 0);
    TSectionPlanes down;
    down.Plane = Vec3(0, -1, 0);
    down.Plane.w = 100;
    uint32_t seed = 1211;
    doc.Camera.SectionCuts = true;

    up.Plane.w = -7;
    scene.SectionPlanes = {up};
    groups(0, 0, 0);
    ExpectBoth(20, seed, shown(2), shown(2), "a plane cutting two squares of its group");
    seed += 2;
    up.Plane.w = -9;
    scene.SectionPlanes = {up};
    ExpectBoth(20, seed, L(), L(), "a plane cutting all three");
    seed += 2;
    // the first square in a group of its own, whose plane faces the ray
    up.Plane.w = -7;
    scene.SectionPlanes = {up, down};
    groups(1, 0, 0);
    ExpectBoth(20, seed, shown(0), shown(0), "a square outside the cutting plane's chain");
    seed += 2;
    doc.Camera.SectionCuts = false;
    scene.SectionPlanes.clear();

    doc.Settings.AutoHideLevel = 2;
    ExpectBoth(20, seed, shown(2), shown(2), "the x-ray passage through two");
    seed += 2;
    doc.Settings.AutoHideLevel = 4;
    ExpectBoth(20, seed, L(), L(), "the x-ray passage through more than there are");
    doc.Settings.AutoHideLevel = 0;
}

// A cylindrical environment has nothing below its horizon: a camera ray
// downward shows the ground's colour as stored, covering nothing, by both
// integrators (the path tracer's ray goes on from the environment's ground
// plane into the sky, where it shows what the ground gave it). The picture
// is addressed with W / 2 rows, so that a ray well below the horizon falls
// beyond its H rows anyway; one not far below (10 and 30 degrees) would
// still land on a row of a picture less than four times as wide as high.
TEST_F(LampWalksAndCuts, ACylindersGroundIsTheGroundColour)
{
    Fresh();
    constexpr int W = 25, H = 8;
    scene.Environment.Map = ColourGrid(W, H, [](int x, int y) {
        return Vec3(0.05f + 0.9f * static_cast<float>(x) / W, 0.05f + 0.9f * static_cast<float>(y) / H, 0.5f);
    });
    scene.Environment.Type = 3;
    scene.Environment.FollowCamera = true;
    Square(-1000, 1, AddMaterial("far below"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    doc.Settings.MaxPathDepth = 0;
    const TLanes g = LinearOf(doc.Settings.GroundColor);
    for (const float pitch : {10.0f, 30.0f}) {
        const TVec3 d = Look(Vec3(0, 10, 0), pitch, 21.7f);
        // the row the cylinder's formula picks lies within the picture
        const double rows = W / 2, r = std::sqrt(d.x * d.x + d.z * d.z) * rows / W;
        const double t = std::atan2(static_cast<double>(d.y), r) / (2.0 * kPi) + 0.5;
        ASSERT_LT(rows - 1 - std::trunc(rows * t), H) << pitch;
        ExpectBoth(20, 1231 + static_cast<uint32_t>(pitch), Lanes(g[0], g[1], g[2], 0.0),
                   Lanes(g[0], g[1], g[2], 0.0), "a cylinder's ground, " + std::to_string(pitch) + " down");
    }
}

// Under lamps alone (no sun, sky or environment) a ray that leaves the scene
// meets no ground and no background: the grain-free integrator's miss,
// upward or downward, brings nothing and covers nothing, where the
// background's own rules would show the sky above or cover the ground below.
TEST_F(LampWalksAndCuts, UnderLampsAloneAGrainFreeMissBringsNothing)
{
    Fresh();
    TMaterial* m = AddLamp();
    Square(-1000, 1, m, false, 5000, 0);
    Build();
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.MaxPathDepth = 0;
    doc.Settings.FasterShadows = true;
    uint32_t seed = 1241;
    for (const float pitch : {-40.0f, 40.0f}) {
        Look(Vec3(0, 10, 0), pitch);
        ExpectReference(Render(4, seed++), Lanes(0, 0, 0, 0),
                        std::string("a grain-free miss under lamps alone, ") +
                            (pitch < 0 ? "upward" : "downward"));
    }
    doc.Settings.FasterShadows = false;
}

} // namespace
} // namespace cx::testing
