// The specular chain's rarer links, each in a tiny scene of its own where the
// link decides where the chain ends and what it carries: coats that face
// coats, a prism that reflects totally inside, a mirror whose shading normal
// sends the reflection below its surface, cut-out texels, background
// surfaces, lamps switched off or partly see-through, portals turning a chain
// toward its light vertex, and a gathering chain on the environment's
// ground. The chain decides every choice by one number per hit, so where it
// draws, the counts of its ends are checked against their probabilities
// worked out here (Fresnel's reflectance, the see-through shares); where it
// does not, its colour and direction against their values.
#include <cmath>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "render/LightPaths.h"
#include "render/SpecularChain.h"
#include "scene/Surface.h"
#include "tests/common/Statistics.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

constexpr double kChainLinkAlpha = 1e-6;
constexpr int kChainLinkChains = 20000;

class ChainLinks : public ClosedForm
{
  protected:
    struct TChainEnd
    {
        bool ended = false;
        TThreadContext ctx{};
        TVec4 filter{}, colour{};
    };

    // One chain of light kind `kind` from origin along dir.
    TChainEnd Chain(TVec3 origin, TVec3 dir, int32_t kind = hkEscaped, bool gather = false,
                    TStaticPhoton32* target = nullptr)
    {
        TChainEnd e;
        e.ctx = Start(origin, dir, false);
        e.ctx.HitKind = kind;
        e.ctx.TargetVertex = target;
        e.ended = TraceSpecularChain(Inputs(), e.ctx, e.filter, e.colour, gather);
        return e;
    }

    // A quad of the corners, its front toward `facing`.
    void Face(TVec3 a, TVec3 b, TVec3 c, TVec3 d, TVec3 facing, TMaterial* front, TMaterial* back = nullptr,
              int32_t group = 0)
    {
        if (Dot(Cross(b - a, c - a), facing) < 0.0f) std::swap(b, d);
        AddTriangle(a, b, c, front, group, back);
        AddTriangle(a, c, d, front, group, back);
    }

    static void ExpectCounts(const std::vector<uint64_t>& counts, const std::vector<double>& p,
                             const std::string& what)
    {
        const auto r = stats::ChiSquareDiscrete(counts, p, kChainLinkAlpha, 8);
        EXPECT_TRUE(r) << what << ": " << r.detail;
    }

    // red, green and blue against their values
    static void ExpectLinear(const TVec4& v, const TLanes& e, const std::string& what)
    {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(v[k], e[static_cast<size_t>(k)], 1e-5 * std::fabs(e[static_cast<size_t>(k)]) + 1e-7)
                << what << ", lane " << k;
    }
};

// Two coated walls face each other 10 apart and the chain meets them 80
// degrees off their normal. The chain takes a coat while it has taken at most
// two (it starts counting at one): at the first and the second wall its
// number falls below the reflectance F with the chance F, and the third wall
// ends it whatever its number. So it ends at the first wall with the chance
// 1 - F, at the second F (1 - F), at the third F^2, never further; a coat's
// reflection adds no colour.
TEST_F(ChainLinks, CoatsEndTheChainAtTheThirdWall)
{
    TMaterial* lacquer = AddMaterial("lacquer", Albedo(0.5f, 0.6f, 0.7f));
    lacquer->Shininess = 1.0f;
    Face(Vec3(0, 0, -2000), Vec3(0, 100, -2000), Vec3(0, 100, 2000), Vec3(0, 0, 2000), Vec3(1, 0, 0),
         lacquer);
    Face(Vec3(10, 0, -2000), Vec3(10, 100, -2000), Vec3(10, 100, 2000), Vec3(10, 0, 2000), Vec3(-1, 0, 0),
         lacquer);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    const double a = 80.0 * kPi / 180.0;
    const TVec3 dir = Vec3(static_cast<float>(std::cos(a)), 0, static_cast<float>(std::sin(a)));
    const double F = Fresnel(kAir, trace::CoatIndex(1.0f), std::cos(a));
    ASSERT_GT(F, 0.3);
    const double step = 10.0 * std::tan(a);
    std::vector<uint64_t> counts(3, 0);
    const TLanes rho = LinearOf(lacquer->Color);
    for (int i = 0; i < kChainLinkChains; ++i) {
        const TChainEnd e = Chain(Vec3(5, 50, 0), dir);
        ASSERT_TRUE(e.ended);
        ASSERT_EQ(e.ctx.HitKind, hkSurface);
        // the wall met: the first at z = step / 2, each next `step` further
        const double k = (e.ctx.HitPoint.z - step / 2) / step;
        ASSERT_NEAR(k, std::round(k), 1e-3);
        ASSERT_GE(std::lround(k), 0);
        ASSERT_LE(std::lround(k), 2) << "a fourth wall: a coat taken past the limit";
        ++counts[static_cast<size_t>(std::lround(k))];
        if (i == 0) ExpectLinear(e.colour, rho, "the wall's colour alone");
    }
    ExpectCounts(counts, {1.0 - F, F * (1.0 - F), F * F}, "the wall the chain ends on");
}

// A right-angled glass prism: its vertical face x = 0, its top y = 20 and its
// slope y = -x. The chain meets the vertical face 10 degrees upward: it
// reflects with the Fresnel chance F, or enters and meets the slope inside
// at 51.6 degrees, beyond the critical angle, so that it always reflects up
// to the top, where it leaves with the chance 1 - F' (F' the reflectance
// from glass to air there, equal to F) along the direction Snell's law gives,
// 10 degrees from the vertical.
TEST_F(ChainLinks, APrismReflectsTheChainTotallyInside)
{
    TMaterial* glass = AddMaterial("prism");
    glass->Transparency = 1.0f;
    glass->Refraction = 1.5f;
    const float Z = 500;
    Face(Vec3(0, 0, -Z), Vec3(0, 20, -Z), Vec3(0, 20, Z), Vec3(0, 0, Z), Vec3(1, 0, 0), glass, glass);
    Face(Vec3(0, 20, -Z), Vec3(-20, 20, -Z), Vec3(-20, 20, Z), Vec3(0, 20, Z), Vec3(0, 1, 0), glass, glass);
    Face(Vec3(0, 0, -Z), Vec3(-20, 20, -Z), Vec3(-20, 20, Z), Vec3(0, 0, Z), Vec3(-1, -1, 0), glass, glass);
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    const double a = 10.0 * kPi / 180.0;
    const TVec3 dir = Vec3(static_cast<float>(-std::cos(a)), static_cast<float>(std::sin(a)), 0);
    const double inside = std::asin(std::sin(a) * kAir / 1.5);
    ASSERT_GT(45.0 + inside * 180.0 / kPi, std::asin(kAir / 1.5) * 180.0 / kPi + 5.0)
        << "beyond the critical angle at the slope";
    const double F = Fresnel(kAir, 1.5, std::cos(a));
    const TLanes reflected = {std::cos(a), std::sin(a), 0, 0};
    const double sinOut = std::sin(inside) * 1.5 / kAir;
    const TLanes through = {-sinOut, std::sqrt(1.0 - sinOut * sinOut), 0, 0};
    // where each leaves: the entry at (0, 10); the slope met after t, the top
    // after the reflection
    const double t = 10.0 / (std::cos(inside) - std::sin(inside));
    const double slopeX = -std::cos(inside) * t, slopeY = 10.0 + std::sin(inside) * t;
    const TLanes entry = {0, 10, 0, 0};
    const TLanes top = {slopeX - std::sin(inside) * (20.0 - slopeY) / std::cos(inside), 20, 0, 0};
    ASSERT_GT(top[0], -20.0);
    std::vector<uint64_t> counts(3, 0);
    for (int i = 0; i < kChainLinkChains; ++i) {
        // (off the faces' diagonals, which pass z = 0)
        const TChainEnd e = Chain(Vec3(10, static_cast<float>(10.0 - 10.0 * std::tan(a)), 0.3f), dir);
        ASSERT_FALSE(e.ended) << "every chain leaves the prism into the environment";
        // (other ways out, after reflections inside, leave elsewhere)
        auto leaves = [&](const TLanes& from, const TLanes& v) {
            return std::fabs(e.ctx.RayOrigin.x - from[0]) < 1e-3 &&
                   std::fabs(e.ctx.RayOrigin.y - from[1]) < 1e-3 && std::fabs(e.ctx.RayDir.x - v[0]) < 1e-4 &&
                   std::fabs(e.ctx.RayDir.y - v[1]) < 1e-4 && std::fabs(e.ctx.RayOrigin.z - 0.3f) < 1e-3 &&
                   std::fabs(e.ctx.RayDir.z) < 1e-6;
        };
        ++counts[leaves(entry, reflected) ? 0 : leaves(top, through) ? 1 : 2];
    }
    ExpectCounts(counts, {F, (1.0 - F) * (1.0 - F), (1.0 - F) * F}, "how the chain leaves the prism");
}

// A white mirror floor whose shading normal leans 30 degrees toward +x. A
// chain that comes down along +x 40 degrees below the horizon reflects about
// the leaning normal to 20 degrees below the floor: it took the mirror's
// colour and ends there, which colours its filter once and its colour twice.
// Coming down at 80 degrees it reflects 20 degrees above the floor and
// escapes into the environment L, its colour the mirror's times L.
TEST_F(ChainLinks, AMirrorReflectingBelowItsSurfaceEndsTheChainTinted)
{
    TMaterial* mirror = AddMaterial("mirror", Albedo(0.9f, 0.7f, 0.5f));
    mirror->Reflection = 1.0f;
    Square(0, 500, mirror);
    const double lean = 30.0 * kPi / 180.0;
    SmoothNormals(Vec3(static_cast<float>(std::sin(lean)), static_cast<float>(std::cos(lean)), 0));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    const TLanes C = LinearOf(mirror->Color);
    auto down = [](double degrees) {
        const double b = degrees * kPi / 180.0;
        return Vec3(static_cast<float>(std::cos(b)), static_cast<float>(-std::sin(b)), 0);
    };
    TChainEnd e = Chain(Vec3(-50, 50 * static_cast<float>(std::tan(40.0 * kPi / 180.0)), 0.3f), down(40));
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.ctx.HitKind, hkSurface);
    EXPECT_NEAR(e.ctx.HitPoint.x, 0.0f, 1e-3f);
    ExpectLinear(e.filter, C, "below: the filter");
    ExpectLinear(e.colour, Times(C, C, 0), "below: the colour");

    e = Chain(Vec3(-5, 5 * static_cast<float>(std::tan(80.0 * kPi / 180.0)), 0.3f), down(80));
    EXPECT_FALSE(e.ended);
    EXPECT_NEAR(e.ctx.RayDir.y, std::sin(20.0 * kPi / 180.0), 1e-5);
    ExpectLinear(e.filter, C, "above: the filter");
    ExpectLinear(e.colour, Times(C, L(), 0), "above: the colour");
}

// A coated floor whose shading normal leans 30 degrees toward +x. A chain
// that comes down along +x 40 degrees below the horizon would reflect off
// the coat 20 degrees below the floor: it never takes the coat there and
// ends on the floor whatever its number. Coming down at 80 degrees it takes
// the coat with the chance F (its reflectance at the leaning normal) and
// escapes.
TEST_F(ChainLinks, ACoatReflectingBelowItsSurfaceIsNotTaken)
{
    TMaterial* lacquer = AddMaterial("lacquer");
    lacquer->Shininess = 1.0f;
    Square(0, 500, lacquer);
    const double lean = 30.0 * kPi / 180.0;
    SmoothNormals(Vec3(static_cast<float>(std::sin(lean)), static_cast<float>(std::cos(lean)), 0));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    for (const double degrees : {40.0, 80.0}) {
        const double b = degrees * kPi / 180.0;
        const TVec3 dir = Vec3(static_cast<float>(std::cos(b)), static_cast<float>(-std::sin(b)), 0);
        const double c = std::fabs(std::sin(lean - b));
        const double F = degrees < 60 ? 0.0 : Fresnel(kAir, trace::CoatIndex(1.0f), c);
        std::vector<uint64_t> counts(2, 0);
        for (int i = 0; i < kChainLinkChains; ++i) {
            const TChainEnd e = Chain(Vec3(-5, 5 * static_cast<float>(std::tan(b)), 0.3f), dir);
            ++counts[e.ended ? 0 : 1];
        }
        if (F == 0.0)
            EXPECT_EQ(counts[1], 0u) << "a coat taken below the surface";
        else
            ExpectCounts(counts, {1.0 - F, F}, "the coat above the surface");
    }
}

// A stack of clear sheets over a floor, the chain coming straight down: it
// passes a sheet while it has passed fewer than a pass's MaxRefractDepth,
// 100, counting from one: it passes 99 and ends on the 100th sheet, or on
// the floor below 99.
TEST_F(ChainLinks, AChainPassesSheetsUpToItsLimit)
{
    for (const int count : {99, 100}) {
        ResetScene();
        Square(0, 1000, AddMaterial("floor"));
        TMaterial* clear = AddMaterial("clear");
        clear->Transparency = 1.0f;
        for (int i = 0; i < count; ++i)
            Square(20.0f - 0.1f * static_cast<float>(i), 100, clear, true, 0, 0, 0, clear);
        Build();
        doc.Settings.IlluminationFlags = IllumEnv;
        ASSERT_EQ(Inputs().Settings.MaxRefractDepth, 100);
        const TChainEnd e = Chain(Vec3(0.3f, 30, 0.2f), Vec3(0, -1, 0));
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.ctx.HitKind, hkSurface);
        EXPECT_NEAR(e.ctx.HitPoint.y, count == 99 ? 0.0f : 20.0f - 9.9f, 1e-3f) << count << " sheets";
    }
}

// What the chain passes without a choice of the material: a cut-out texel
// (by its number against the texel's transparency), a background surface
// (always), a switched-off lamp (not at all: it is a surface like any
// other) and the see-through part of a lamp (by its number against the
// lamp's transparency, taking the lamp's colour; the rest of the time the
// lamp ends the chain with its light). A sheet of each at height 20 over a
// white floor; the chain comes straight down from 30. A chain that passes
// ends on the floor at 30 with the floor's colour times what it passed.
TEST_F(ChainLinks, WhatAChainPassesOnItsWayToTheFloor)
{
    const TVec3 paint = Albedo(0.8f, 0.6f, 0.4f);
    const TLanes P = LinearOf(paint);
    const TLanes white = Lanes(1, 1, 1, 0);
    struct TCase
    {
        std::string what;
        std::function<void()> sheet;
        double through;   // the chance to pass
        TLanes passed;    // the colour of a chain that passed
        int32_t stopKind; // the end of one that did not
        TLanes stopped;   // and its colour
    };
    const float emitted = 35.0f / 35.0f; // power 35 (LowPower: its power over 35)
    auto lamp = [&](bool on, float transparency) {
        TMaterial* m = AddMaterial("lamp", paint);
        m->Emitting = true;
        m->EmitterEnabled = on;
        m->EmitterPower = 35.0f;
        m->LowPower = true;
        m->Transparency = transparency;
        Square(20, 100, m, false, 0, 0, 5, m);
    };
    const std::vector<TCase> cases = {
        {"a cut-out texel",
         [&] {
             TMaterial* leaf = AddMaterial("leaf");
             Square(20, 100, leaf, true, 0, 0, 0, leaf);
             OneTexel(leaf, paint, 0.4f, 2);
         },
         0.6, white, hkSurface, P},
        {"a background surface",
         [&] {
             TMaterial* background = AddMaterial("background", paint);
             background->IsBgnd = true;
             Square(20, 100, background, true, 0, 0, 0, background);
         },
         1.0, white, hkSurface, P},
        {"a switched-off lamp", [&] { lamp(false, 0.0f); }, 0.0, white, hkSurface, P},
        {"a partly see-through lamp", [&] { lamp(true, 0.6f); }, 0.6, P, hkEmitter,
         Lanes(P[0] * emitted, P[1] * emitted, P[2] * emitted, 0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScene();
        Square(0, 1000, AddMaterial("floor"));
        c.sheet();
        Build();
        doc.Settings.IlluminationFlags = IllumEnv | IllumLights;
        std::vector<uint64_t> counts(2, 0);
        for (int i = 0; i < (c.through == 0.0 || c.through == 1.0 ? 100 : kChainLinkChains); ++i) {
            const TChainEnd e = Chain(Vec3(0.3f, 30, 0.2f), Vec3(0, -1, 0));
            ASSERT_TRUE(e.ended);
            if (e.ctx.HitPoint.y < 10.0f) {
                ++counts[0];
                ASSERT_EQ(e.ctx.HitKind, hkSurface);
                // (what passes goes on a little beyond the sheet)
                ASSERT_NEAR(e.ctx.HitDistance, 30.0f, 2 * trace::kPassOffset);
                ExpectLinear(e.colour, c.passed, "passed");
            } else {
                ++counts[1];
                ASSERT_EQ(e.ctx.HitKind, c.stopKind);
                ExpectLinear(e.colour, c.stopped, "stopped");
            }
        }
        if (c.through == 0.0 || c.through == 1.0) {
            EXPECT_EQ(counts[c.through == 0.0 ? 0 : 1], 0u);
        } else {
            ExpectCounts(counts, {c.through, 1.0 - c.through}, c.what);
        }
    }
}

// A chain aimed at a portal's light vertex turns at the portal onto the
// reverse of the direction the vertex's light path started in, whichever
// axes that direction has; a chain aimed at a vertex of another kind passes
// the portal straight.
TEST_F(ChainLinks, APortalTurnsTheChainOntoItsVertexsStart)
{
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    Square(20, 50, window, true, 0.3f, 0.2f, 4, window);
    Square(-10, 1000, AddMaterial("floor"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv | IllumPortals;
    const TVec3 in = Normalize(Vec3(1, 1, 0));
    const struct
    {
        int32_t kind;
        TVec3 start, out;
    } cases[] = {
        {hkPortal, Vec3(0.6f, -0.8f, 0), Vec3(-0.6f, 0.8f, 0)},
        {hkPortal, Vec3(0, 0, -1), Vec3(0, 0, 1)},
        {hkSun, Vec3(0, -1, 0), in},
    };
    for (const auto& c : cases) {
        TStaticPhoton32 vertex;
        vertex.Kind = c.kind;
        vertex.StartDirection = c.start;
        const TChainEnd e = Chain(Vec3(0, 10, 0), in, hkPortal, false, &vertex);
        EXPECT_FALSE(e.ended);
        EXPECT_FLOAT_EQ(e.ctx.RayDir.x, c.out.x) << c.kind;
        EXPECT_FLOAT_EQ(e.ctx.RayDir.y, c.out.y) << c.kind;
        EXPECT_FLOAT_EQ(e.ctx.RayDir.z, c.out.z) << c.kind;
        ExpectLinear(e.colour, L(), "the environment beyond");
    }
}

// A gathering chain that goes down past the scene meets the environment's
// ground: it takes the environment's light there, bounces up from the
// ground plane and takes it again where it leaves: L^2 with the constant
// environment L. (With the environment off it takes the ground's colour,
// the other branch.)
TEST_F(ChainLinks, AGatheringChainTakesTheEnvironmentOnTheGround)
{
    Square(0, 10, AddMaterial("floor"));
    Build();
    doc.Settings.IlluminationFlags = IllumEnv;
    for (int i = 0; i < 50; ++i) {
        const TChainEnd e = Chain(Vec3(100, 10, 0), Normalize(Vec3(1, -1, 0.3f)), hkEscaped, true);
        ASSERT_FALSE(e.ended);
        ASSERT_GT(e.ctx.RayDir.y, 0.0f) << "up from the ground";
        ExpectLinear(e.colour, Times(L(), L(), 0), "the environment twice");
    }
}

} // namespace
} // namespace cx::testing
