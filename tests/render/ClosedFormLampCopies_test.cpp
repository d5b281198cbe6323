// Closed-form references of a lamp's light met by placed copies of the lamp
// itself (ClosedForms_test.cpp says how the frame works): the kernel shows a
// template's lamp in the template's own placement and in every object
// placed from it, all through the same triangles, and a shadow ray aimed at
// the lamp must pass only the lamp it aims at.
#include <cmath>
#include <string>
#include <vector>

#include "render/RayKernel.h"
#include "scene/Instances.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

class LampCopies : public ClosedForm
{
  protected:
    static constexpr float kMetre = kInchesPerMetre;
    // the lamp's triangles, the first of them is `lamp_`
    int32_t lamp_ = -1;

    // A floor of linear colour `floorColour`, and a small lamp template
    // (facing down, of the power that lights by 1 / 1 m^2) standing 1 m
    // above the floor point (3, 0, 4): it lights that point by rho / 1^2. `copies` places identical objects
    // of the lamp with their centres there; `pane` adds a background pane
    // across the whole floor at 3/4 m (it passes the light whole, but sends
    // the shadow ray on the walk instead of the one occlusion query).
    void SetUpLamp(const TVec3& floorColour, const std::vector<TVec3>& copies, bool pane,
                   float lampTransparency = 0)
    {
        ResetScene();
        Square(0, 1000, AddMaterial("floor", floorColour), false, 0.37f, 0.61f);
        if (pane) {
            TMaterial* m = AddMaterial("background pane", Albedo(0.9f, 0.5f, 0.7f));
            m->IsBgnd = true;
            Square(0.75f * kMetre, 1000, m, true);
        }
        TMaterial* m = AddMaterial("lamp");
        m->Emitting = true;
        m->EmitterEnabled = true;
        m->EmitterPower = 35.0f;
        // not held to 1 / 1 m^2 nearer than a metre
        m->LowPower = false;
        m->Transparency = lampTransparency;
        lamp_ = scene.Triangles.Count();
        // the lamp's triangles as the build leaves them, centred at the origin
        Square(0, 0.01f, m, true, 0, 0, 7);
        TemplateMembers(lamp_, 7);
        scene.Instances.Templates = {TemplateAt(7, Vec3(3, kMetre, 4), Vec3(0.01f, 0, 0.01f))};
        scene.Instances.Objects.clear();
        for (const TVec3& c : copies)
            scene.Instances.Objects.push_back(ObjectAt(0, c));
        Build();
        DirectLightOnly(IllumLights);
        Look(Vec3(3, 10, 4), 90.0f);
    }
};

// The floor point under the lamp, seen from below every copy, is lit by
// rho / 1^2 while the copies stand beside the way up to the lamp, and not at
// all once an opaque copy stands across it: at half the height the copy,
// as wide as the lamp, hides the whole lamp from the point (the lamp spans
// 0.01 / 1 m either way, the copy 0.01 / 0.5 m). The copies' own triangles
// give no light here (none is in the light list), so the copy only shadows.
// By the occlusion query (both integrators) and by the path tracer's walk
// past a background pane, which meets the copy as the same triangle as the
// lamp it aims at. A see-through lamp (transparency 0.6) lets the query
// pass its copy in the way, and the walk goes on past the copy (a lamp's
// walk is not filtered by the emitters it passes) to the lamp 1 m away:
// rho / 1^2 still, where a walk that took the copy for the lamp would end
// half a metre away, at rho / (1/2)^2 = 4 rho (its lamp is not held to
// 1 / 1 m^2 nearer than a metre). A walk counts the way from hit to hit but
// not the 1/64 inch it steps past each surface it passes, so a walk that
// passes one surface lights by rho / (1 m - 1/64 in)^2.
TEST_F(LampCopies, AnIdenticalCopyInTheWayShadowsTheLamp)
{
    const TVec3 floorColour = Albedo(0.6f, 0.7f, 0.8f);
    const TLanes rho = LinearOf(floorColour);
    const TLanes lit = Lanes(rho[0], rho[1], rho[2], 0.0), dark = Lanes(0, 0, 0, 0);
    const TVec3 inTheWay = Vec3(3, 0.5f * kMetre, 4), beside = Vec3(8, 0.5f * kMetre, 4);
    struct Case
    {
        const char* name;
        std::vector<TVec3> copies;
        bool pane;
        bool shadowed;
        float lampTransparency = 0;
    } cases[] = {
        {"no copy", {}, false, false},
        {"a copy beside the way", {beside}, false, false},
        {"a copy in the way", {inTheWay}, false, true},
        {"a copy beside and one in the way", {beside, inTheWay}, false, true},
        {"a copy beside the way past a pane", {beside}, true, false},
        {"a copy in the way past a pane", {inTheWay}, true, true},
        {"a see-through copy in the way", {inTheWay}, false, false, 0.6f},
    };
    uint32_t seed = 1401;
    for (const Case& c : cases) {
        SetUpLamp(floorColour, c.copies, c.pane, c.lampTransparency);
        const TLanes& expected = c.shadowed ? dark : lit;
        if (c.pane || c.lampTransparency > 0) {
            const double k = std::pow(kMetre / (kMetre - 1.0 / 64), 2.0);
            ExpectReference(Render(20, seed), Lanes(expected[0] * k, expected[1] * k, expected[2] * k, 0.0),
                            c.name);
        } else {
            ExpectBoth(20, seed, expected, expected, c.name);
        }
        seed += 2;
    }
}

// The occlusion query itself, straight up from the floor point under the
// lamp and on past it: a query aimed at the lamp's triangle passes that
// triangle where the lamp stands (in its template's own placement) and
// nothing else stops it; one aimed at nothing is stopped by the lamp; one
// aimed at the lamp is stopped by a copy of it in the way, whichever side of
// the lamp the copy's placement comes.
TEST_F(LampCopies, TheShadowQueryPassesOnlyTheLampItAimsAt)
{
    const TVec3 up = Vec3(0, 1, 0);
    struct Case
    {
        const char* name;
        std::vector<TVec3> copies;
        bool aimed;
        bool blocked;
    } cases[] = {
        {"aimed at the lamp", {}, true, false},
        {"aimed at nothing", {}, false, true},
        {"aimed at the lamp, a copy beside", {Vec3(8, 0.5f * kMetre, 4)}, true, false},
        {"aimed at the lamp, a copy in the way", {Vec3(3, 0.5f * kMetre, 4)}, true, true},
        {"aimed at the lamp, a copy beyond it", {Vec3(3, 1.5f * kMetre, 4)}, true, true},
    };
    for (const Case& c : cases) {
        SetUpLamp(Albedo(0.6f, 0.7f, 0.8f), c.copies, false);
        // the main mesh, the lamp's own placement and its copies
        ASSERT_EQ(session.Rays.InstanceMap().size(), 2 + c.copies.size()) << c.name;
        TThreadContext ctx{};
        // off the square's diagonal, under its first triangle
        ctx.HitPoint = Vec3(3.005f, 0.01f, 3.995f);
        bool seeThrough = true;
        const TTriangle* target = c.aimed ? &scene.Triangles[lamp_] : nullptr;
        EXPECT_EQ(ShadowRayBlocked(Inputs(), ctx, up, 2 * kMetre, seeThrough, target), c.blocked) << c.name;
        EXPECT_FALSE(seeThrough) << c.name;
        // an id the kernel does not hold is no copy
        EXPECT_FALSE(session.Rays.PlacedCopy(NoRayInstance)) << c.name;
        EXPECT_FALSE(session.Rays.PlacedCopy(int32_t(session.Rays.InstanceMap().size()))) << c.name;
    }
}

// A ray leaving the lamp where its sample was drawn (a light path's start:
// the lamp's triangle, in no known instance) skips the lamp it leaves, which
// stands in its template's own placement, and meets every copy of it: down
// from the lamp it meets the floor 1 m below, or a copy in the way at half
// the height; up, a copy 1/2 m above, or nothing.
TEST_F(LampCopies, ALightPathFromTheLampMeetsItsCopies)
{
    const TVec3 down = Vec3(0, -1, 0), up = Vec3(0, 1, 0);
    struct Case
    {
        const char* name;
        std::vector<TVec3> copies;
        TVec3 direction;
        bool hit;
        float distance; // in metres
        bool onACopy;
    } cases[] = {
        {"down, no copy", {}, down, true, 1, false},
        {"down, a copy beside", {Vec3(8, 0.5f * kMetre, 4)}, down, true, 1, false},
        {"down, a copy in the way", {Vec3(3, 0.5f * kMetre, 4)}, down, true, 0.5f, true},
        {"up, no copy", {}, up, false, 0, false},
        {"up, a copy above", {Vec3(3, 1.5f * kMetre, 4)}, up, true, 0.5f, true},
    };
    for (const Case& c : cases) {
        SetUpLamp(Albedo(0.6f, 0.7f, 0.8f), c.copies, false);
        const TVec3 start = Vec3(3.005f, kMetre, 3.995f);
        TThreadContext ctx = Start(start, c.direction, false);
        ctx.HitTriangle = &scene.Triangles[lamp_];
        ctx.HitInstance = NoRayInstance;
        ASSERT_EQ(TraceRay(Inputs(), ctx, false), c.hit) << c.name;
        if (!c.hit) continue;
        EXPECT_NEAR(ctx.HitDistance, c.distance * kMetre, 1e-3f) << c.name;
        EXPECT_EQ(ctx.HitTriangle == &scene.Triangles[lamp_], c.onACopy) << c.name;
        EXPECT_EQ(session.Rays.PlacedCopy(ctx.HitInstance), c.onACopy) << c.name;
    }
}

} // namespace
} // namespace cx::testing
