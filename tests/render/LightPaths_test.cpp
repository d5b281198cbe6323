// Light sub-paths on tiny scenes: how many vertices a pass stores, where they
// lie and what power they carry, against the light paths' own formulas.
#include <cmath>

#include "control/Document.h"
#include "render/LightPaths.h"
#include "runstate/PassControl.h"
#include "tests/common/PassValue.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

using trace::Pow22;

// One metre in inches: lamps and windows hang at this height and ceilings at twice it.
constexpr float kPathMetre = 39.37008f; // inches
constexpr float kHalf = 5000.0f;        // half the floor's side

// Reports true only when all three components are finite, so a NaN or an infinity in any channel
// of a power fails the check.
bool Finite3(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Each test starts from a scene holding one grey floor of colour 0.5 at height 0, centred on
// (0.37, 0.61); tests add their own surfaces before calling Build.
class LightPathTest : public TinyScene
{
  protected:
    // The base setup runs first so that the scene exists before the floor is added to it.
    void SetUp() override
    {
        TinyScene::SetUp();
        floor = AddMaterial("floor", Vec3(0.5f, 0.5f, 0.5f));
        // off-centre so no path meets the floor exactly on its diagonal; wide, so
        // that only a path at a grazing angle of under 0.01 rad can miss it
        Square(0, kHalf, floor, false, 0.37f, 0.61f);
    }
    // The sun's power as the sun paths start with it, toward direction s.
    TVec3 SunPower(const TVec3& s)
    {
        // The sun colour is taken to linear with the 2.2 power and scaled by the sun intensity.
        const TVec3 c = Vec3(Pow22(doc.Settings.SunColor.x), Pow22(doc.Settings.SunColor.y),
                             Pow22(doc.Settings.SunColor.z)) *
                        doc.Settings.SunIntensity;
        // The expected power is c times (1 + 0.3 times the luminance of the sky radiance toward
        // s), read from this test's own pass inputs, so sun and sky settings must be set before
        // calling this.
        const float k = 0.3f * trace::Luminance(SkyRadiance(TakePassInputs(doc, scene, session), s, 1.0f));
        return c + c * k;
    }
    TMaterial* floor = nullptr;
};

// The tolerance is relative to the expected value plus 1e-7, so a component expected to be exactly
// zero still compares within a small absolute margin.
void ExpectNearRel3(const TVec3& r, const TVec3& e, float rel, const char* what)
{
    EXPECT_NEAR(r.x, e.x, rel * std::fabs(e.x) + 1e-7f) << what;
    EXPECT_NEAR(r.y, e.y, rel * std::fabs(e.y) + 1e-7f) << what;
    EXPECT_NEAR(r.z, e.z, rel * std::fabs(e.z) + 1e-7f) << what;
}

TEST_F(LightPathTest, SunPathStoresItsFirstSurfaceAndOneBounceThere)
{
    // The scene is built once; the settings changed after it are read when the vertices are
    // generated.
    Build();
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.MaxPathDepth = 0;
    // With depth 0 and only the sun on, seed 11 must store exactly one direct vertex and no
    // bounce.
    testing::GenerateLightVerticesNow(doc, scene, session, 11);
    ASSERT_EQ(session.LightVertices.DirectCount, 1);
    EXPECT_EQ(session.LightVertices.IndirectCount, 0) << "depth 0 keeps the direct vertex only";

    // Copied by value because the next generation overwrites the session's vertex arrays.
    const TStaticPhoton32 d = session.LightVertices.Direct[0];
    EXPECT_EQ(d.Kind, 3);
    EXPECT_EQ(d.HitTriangle, nullptr);
    EXPECT_LT(d.Direction.y, -0.9999f) << "the sun stands overhead";
    EXPECT_EQ(d.StartDirection.x, d.Direction.x);
    EXPECT_EQ(d.StartDirection.y, d.Direction.y);
    ExpectNearRel3(d.Power, SunPower(Vec3(-d.Direction.x, -d.Direction.y, -d.Direction.z)), 1e-5f,
                   "sun power");
    // the start lies 629145.56 in toward the sun from a point whose line meets the floor
    EXPECT_NEAR(d.StartPoint.y, 629145.56f, doc.Settings.SceneBounds.Diagonal * 0.5f + 1.0f);
    // The line from the start point along the direction is followed down to y = 0; the point it
    // meets there must lie within the floor square (plus an inch), so the start is aimed at the
    // floor.
    const float t = -d.StartPoint.y / d.Direction.y;
    const TVec3 onFloor = Vec3(d.StartPoint.x, d.StartPoint.y, d.StartPoint.z) + d.Direction * t;
    EXPECT_LE(std::fabs(onFloor.x - 0.37f), kHalf + 1.0f);
    EXPECT_LE(std::fabs(onFloor.z - 0.61f), kHalf + 1.0f);

    // depth 1: one indirect vertex on the floor, its power filtered by the floor's colour
    doc.Settings.MaxPathDepth = 1;
    testing::GenerateLightVerticesNow(doc, scene, session, 12);
    ASSERT_EQ(session.LightVertices.DirectCount, 1);
    ASSERT_EQ(session.LightVertices.IndirectCount, 1);
    // A reference into the second run's output, unlike d above, which belongs to the first run.
    const TStaticPhoton32& s = session.LightVertices.Direct[0];
    const TStaticPhoton32& v = session.LightVertices.Indirect[0];
    EXPECT_EQ(v.Kind, 3);
    // (a start 629145.56 in away leaves a 1/16 in step in the hit point)
    EXPECT_NEAR(v.Position.y, 0.0f, 0.07f);
    EXPECT_LE(std::fabs(v.Position.x - 0.37f), kHalf + 0.01f);
    EXPECT_LE(std::fabs(v.Position.z - 0.61f), kHalf + 0.01f);
    EXPECT_GT(v.GeomNormal.y, 0.999f);
    // The floor is two triangles, the first two in the scene, and the bounce vertex must sit on
    // one of them.
    EXPECT_TRUE(v.HitTriangle == &scene.Triangles[0] || v.HitTriangle == &scene.Triangles[1]);
    EXPECT_EQ(v.StartDirection.x, 0.0f);
    EXPECT_EQ(v.StartDirection.y, 0.0f);
    // The floor's linear colour, 0.5 to the power 2.2, about 0.218.
    const float g = Pow22(0.5f);
    ExpectNearRel3(v.Power, s.Power * g, 1e-6f, "indirect power = direct power x colour^2.2");
}

// Each case counts the direct vertices for one set of channel flags and intensities, so it shows
// which paths the intensity gate lets start.
TEST_F(LightPathTest, IntensityGateAndChannels)
{
    Build();
    doc.Settings.MaxPathDepth = 0;
    struct Case
    {
        int32_t flags;
        float sun, sky;
        int32_t direct;
    } cases[] = {
        {0, 1, 1, 0},             // every channel off
        {IllumSun, 0.009f, 1, 0}, // 0.0089999996 stays below the gate
        {IllumSun, 0.01f, 1, 1},
        {IllumSky, 1, 1, 1},
        {IllumSun | IllumSky, 1, 1, 2},
        {IllumSun | IllumSky, 1, 0.001f, 1}, // the sky too dim
        {IllumPortals, 1, 1, 0},             // portals alone shoot nothing
    };
    // Every case uses seed 3, so only the settings differ between cases.
    for (const Case& c : cases) {
        doc.Settings.IlluminationFlags = c.flags;
        doc.Settings.SunIntensity = c.sun;
        doc.Settings.SkyIntensity = c.sky;
        testing::GenerateLightVerticesNow(doc, scene, session, 3);
        EXPECT_EQ(session.LightVertices.DirectCount, c.direct)
            << "flags " << c.flags << " sun " << c.sun << " sky " << c.sky;
    }
}

TEST_F(LightPathTest, EmitterPathsLeaveFromTheSidesThatEmit)
{
    TMaterial* ceiling = AddMaterial("ceiling", Vec3(0.8f, 0.8f, 0.8f));
    Square(2 * kPathMetre, kHalf, ceiling, true, 0.37f, 0.61f);
    TMaterial* lamp = AddMaterial("lamp", Vec3(1.0f, 0.8f, 0.6f));
    lamp->Emitting = true;
    lamp->EmitterEnabled = true;
    lamp->EmitterPower = 70.0f;
    lamp->EmitterBeamKind = 3;
    // The same lamp material is used for front and back, so the emitting face alone decides which
    // sides start a path.
    Square(kPathMetre, 0.5f, lamp, true, 0.1f, 0.2f, 7, lamp);
    Build();
    ASSERT_EQ(scene.Lights.LightCount, 1);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.MaxPathDepth = 0;

    // The expected power is the lamp's linear colour times sqrt(1) times 70 / 35, which equals 2.
    const TVec3 power = Vec3(Pow22(1.0f), Pow22(0.8f), Pow22(0.6f)) * 2.0f; // sqrt(cone 1) x 70 / 35
    struct Case
    {
        int32_t face;
        int32_t paths;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}};
    for (const Case& c : cases) {
        lamp->EmittingFace = c.face;
        for (uint32_t seed = 1; seed <= 5; ++seed) {
            testing::GenerateLightVerticesNow(doc, scene, session, seed);
            ASSERT_EQ(session.LightVertices.DirectCount, c.paths) << "face " << c.face;
            for (int32_t i = 0; i < session.LightVertices.DirectCount; ++i) {
                const TStaticPhoton32& d = session.LightVertices.Direct[i];
                EXPECT_EQ(d.Kind, 6);
                EXPECT_EQ(d.HitTriangle->FrontMaterial, lamp);
                // Each path carries its light group's area in square metres, read from the built
                // light list.
                EXPECT_FLOAT_EQ(d.LightArea, scene.Lights.Items[0].AreaM2);
                EXPECT_NEAR(d.Position.y, kPathMetre, 1e-3f);
                EXPECT_LE(std::fabs(d.Position.x - 0.1f), 0.5001f);
                ExpectNearRel3(d.Power, power, 1e-6f, "emitter power");
                EXPECT_EQ(d.StartPoint.w, 1.0f) << "beam kind None: the spread is the cone factor";
                // the front faces down: a back-side path leaves upward
                const bool back = d.GeomNormal.y > 0;
                if (c.face == 0) {
                    EXPECT_FALSE(back);
                }
                if (c.face == 1) {
                    EXPECT_TRUE(back);
                }
                // The direction must point to the same side as the normal it left from, for every
                // face setting.
                EXPECT_GT(d.Direction.y * d.GeomNormal.y, 0.0f) << "the path leaves on the emitting side";
            }
        }
    }

    // a laser beam leaves along the normal and keeps its narrow spread
    lamp->EmittingFace = 0;
    // Beam kind 2 must leave straight down along the front normal, and its stored spread in
    // StartPoint.w must be the fixed small value checked below, not 1.
    lamp->EmitterBeamKind = 2;
    testing::GenerateLightVerticesNow(doc, scene, session, 9);
    ASSERT_EQ(session.LightVertices.DirectCount, 1);
    EXPECT_FLOAT_EQ(session.LightVertices.Direct[0].StartPoint.w, 1.745329e-6f);
    EXPECT_LT(session.LightVertices.Direct[0].Direction.y, -0.9999f);

    // switched off: no path
    lamp->EmitterEnabled = false;
    testing::GenerateLightVerticesNow(doc, scene, session, 9);
    EXPECT_EQ(session.LightVertices.DirectCount, 0);
}

// A surviving path's power is divided by the survival probability (the
// luminance of the surface's colour), so the next vertex carries
// power x colour / p x next colour.
TEST_F(LightPathTest, RussianRouletteDividesBySurvival)
{
    TMaterial* ceiling = AddMaterial("ceiling", Vec3(0.8f, 0.7f, 0.6f));
    Square(2 * kPathMetre, kHalf, ceiling, true, 0.37f, 0.61f);
    TMaterial* lamp = AddMaterial("lamp");
    lamp->Emitting = true;
    lamp->EmittingFace = 0;
    // A small two-sided lamp hangs a tenth of a metre up, between the floor and the ceiling at two
    // metres.
    Square(0.1f * kPathMetre, 0.5f, lamp, true, 0.1f, 0.2f, 7, lamp);
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.MaxPathDepth = 2;
    // The floor's linear colour c; its luminance p is the chance that a path survives the floor.
    const float c = Pow22(0.5f);
    const float p = trace::Luminance(Vec3(c, c, c));
    const TVec3 up = Vec3(Pow22(0.8f), Pow22(0.7f), Pow22(0.6f));
    int32_t checked = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        testing::GenerateLightVerticesNow(doc, scene, session, seed);
        ASSERT_EQ(session.LightVertices.DirectCount, 1);
        ASSERT_GE(session.LightVertices.IndirectCount, 1);
        const TStaticPhoton32& first = session.LightVertices.Indirect[0];
        // The first bounce lands on the floor, so its power is the direct power times c without
        // any roulette division.
        ExpectNearRel3(first.Power, session.LightVertices.Direct[0].Power * c, 1e-6f,
                       "first bounce on the floor");
        // Only paths whose second stored vertex lies on the ceiling at two metres are checked; the
        // others died or went elsewhere.
        if (session.LightVertices.IndirectCount < 2 ||
            std::fabs(session.LightVertices.Indirect[1].Position.y - 2 * kPathMetre) > 0.01f)
            continue;
        ++checked;
        // The expected ceiling power is the first vertex's power divided by p, times the ceiling's
        // linear colour, per channel.
        const TVec3 e = Vec3(first.Power.x / p * up.x, first.Power.y / p * up.y, first.Power.z / p * up.z);
        ExpectNearRel3(session.LightVertices.Indirect[1].Power, e, 1e-5f, "second bounce on the ceiling");
    }
    // about p (0.218) of the paths survive the floor
    EXPECT_GT(checked, 20);
    // With 200 passes and p about 0.218, about 44 paths are expected, so 20 to 70 leaves a wide
    // margin for chance.
    EXPECT_LT(checked, 70);
}

TEST_F(LightPathTest, PortalPathsCarryTheSkySeenThroughThem)
{
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    // A window four units across at one metre, in group 3, is the scene's only portal.
    Square(kPathMetre, 2, window, true, 0.1f, 0.2f, 3);
    Build();
    ASSERT_EQ(scene.Lights.PortalCount, 1);
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals;
    doc.Settings.MaxPathDepth = 0;
    int32_t portalPaths = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        testing::GenerateLightVerticesNow(doc, scene, session, seed);
        for (int32_t i = 0; i < session.LightVertices.DirectCount; ++i) {
            const TStaticPhoton32& d = session.LightVertices.Direct[i];
            // Only kinds 2 and 5 may appear with sky and portals on; kind 5 is counted as the
            // portal's path.
            EXPECT_TRUE(d.Kind == 2 || d.Kind == 5);
            if (d.Kind != 5) continue;
            ++portalPaths;
            EXPECT_FLOAT_EQ(d.LightArea, scene.Lights.Items[0].AreaM2);
            EXPECT_NEAR(d.Position.y, kPathMetre, 1e-3f);
            EXPECT_LT(d.Direction.y, 0.0f) << "into the room below";
            EXPECT_GT(d.Power.z, 0.0f) << "the sky's colour";
            EXPECT_TRUE(Finite3(d.Power));
        }
    }
    // The view from the window is open, so each of the 8 passes must store exactly one kind-5
    // path.
    EXPECT_EQ(portalPaths, 8) << "the sky above is open: every pass has its portal path";

    // without sky or environment a portal shoots nothing
    doc.Settings.IlluminationFlags = IllumPortals | IllumSun;
    testing::GenerateLightVerticesNow(doc, scene, session, 1);
    for (int32_t i = 0; i < session.LightVertices.DirectCount; ++i)
        EXPECT_NE(session.LightVertices.Direct[i].Kind, 5);
}

TEST_F(LightPathTest, EqualSeedsRepeatAndEveryPassDiffers)
{
    Build();
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    doc.Settings.MaxPathDepth = 4;
    testing::GenerateLightVerticesNow(doc, scene, session, 77);
    // The direct vertices are copied out because the repeat run with seed 77 overwrites the
    // session's arrays.
    const std::vector<TStaticPhoton32> first(session.LightVertices.Direct.begin(),
                                             session.LightVertices.Direct.begin() +
                                                 session.LightVertices.DirectCount);
    testing::GenerateLightVerticesNow(doc, scene, session, 77);
    ASSERT_EQ(static_cast<size_t>(session.LightVertices.DirectCount), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(session.LightVertices.Direct[i].StartPoint.x, first[i].StartPoint.x);
        EXPECT_EQ(session.LightVertices.Direct[i].Power.y, first[i].Power.y);
    }
    // passes started within the same millisecond still get new vertices
    TPassInputs in = TakePassInputs(doc, scene, session);
    session.BeginPass(in, false, session.NextLightPathSeed());
    const float a = session.LightVertices.Direct[0].StartPoint.x;
    session.BeginPass(in, false, session.NextLightPathSeed());
    EXPECT_NE(session.LightVertices.Direct[0].StartPoint.x, a);
}

TEST_F(LightPathTest, BlackSurfacesAndSkyBelowTheHorizonGiveNoNaN)
{
    // a box open below, so sky paths arrive from every side and bounce
    TMaterial* black = AddMaterial("black", Vec3(0, 0, 0));
    TMaterial* grey = AddMaterial("grey", Vec3(0.9f, 0.9f, 0.9f));
    // A wide grey ceiling at height 50; the small black square below is set far off to the side at
    // (300, 300).
    Square(50, 300, grey, true, 0.37f, 0.61f);
    Square(-20, 10, black, false, 300, 300);
    Build();
    // The non-physical sky, with its own sky and horizon colours, brings in sky light from below
    // the horizon as well.
    doc.Settings.UsePhysicalSky = false;
    doc.Settings.SkyColor = Vec3(0.2f, 0.4f, 0.9f);
    doc.Settings.HorizonColor = Vec3(0.8f, 0.8f, 0.9f);
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    // A depth of 12 lets paths bounce many times between the grey surfaces, where a division could
    // go wrong.
    doc.Settings.MaxPathDepth = 12;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        testing::GenerateLightVerticesNow(doc, scene, session, seed);
        for (int32_t i = 0; i < session.LightVertices.DirectCount; ++i)
            ASSERT_TRUE(Finite3(session.LightVertices.Direct[i].Power)) << seed;
        for (int32_t i = 0; i < session.LightVertices.IndirectCount; ++i)
            ASSERT_TRUE(Finite3(session.LightVertices.Indirect[i].Power)) << seed;
    }
    // a black floor ends a path at its first vertex
    floor->Color = floor->TrueColor = Vec3(0, 0, 0);
    grey->Color = grey->TrueColor = Vec3(0, 0, 0);
    for (uint32_t seed = 1; seed <= 50; ++seed) {
        testing::GenerateLightVerticesNow(doc, scene, session, seed);
        // A black surface ends each path at its first vertex, so bounce vertices can never
        // outnumber direct ones.
        EXPECT_LE(session.LightVertices.IndirectCount, session.LightVertices.DirectCount) << seed;
        for (int32_t i = 0; i < session.LightVertices.IndirectCount; ++i)
            ASSERT_TRUE(Finite3(session.LightVertices.Indirect[i].Power)) << seed;
    }
}

TEST_F(LightPathTest, ScenesNoPathCanReachEndTheAttempts)
{
    // nothing but clear glass: every path passes it and ends on the ground plane
    ResetScene();
    TMaterial* glass = AddMaterial("glass");
    glass->Refraction = 1.5f;
    glass->Transparency = 1.0f;
    // The glass is two-sided and fully clear, so every sun and sky path passes through it and
    // nothing in the scene can store a vertex.
    Square(10, 5, glass, false, 0.37f, 0.61f, 0, glass);
    Build();
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    doc.Settings.MaxPathDepth = 1;
    testing::GenerateLightVerticesNow(doc, scene, session, 1);
    EXPECT_EQ(session.LightVertices.DirectCount, 0);
    EXPECT_EQ(session.LightVertices.IndirectCount, 0);

    // a stop request ends the loops at once, keeping what was stored
    session.Control.AbortRequested = true;
    testing::GenerateLightVerticesNow(doc, scene, session, 1);
    EXPECT_EQ(session.LightVertices.DirectCount, 0);
    session.Control.AbortRequested = false;
}

} // namespace
} // namespace cx::testing
