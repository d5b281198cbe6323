// Where the grain-free integrator's light paths start, in the rarer cases:
// the environment's paths with the sky off or too dim, a lamp whose light
// comes from its back material, a lamp group beside a portal group, a
// portal whose view of the sky is partly blocked. Each stored start is
// checked against the power its formula gives, worked out here.
#include <cmath>
#include <string>

#include "codecs/VecImage.h"
#include "render/LightPaths.h"
#include "runstate/PassControl.h"
#include "tests/common/PassValue.h"
#include "tests/common/Statistics.h"
#include "tests/render/ClosedForm.h"

namespace cx::testing {
namespace {

using trace::Pow22;

constexpr float kInches = 39.37008f; // a metre
constexpr float kFloorHalf = 5000.0f;

void ExpectPower(const TVec3& got, const TVec3& expected, const std::string& what)
{
    EXPECT_NEAR(got.x, expected.x, 1e-5f * std::fabs(expected.x) + 1e-7f) << what;
    EXPECT_NEAR(got.y, expected.y, 1e-5f * std::fabs(expected.y) + 1e-7f) << what;
    EXPECT_NEAR(got.z, expected.z, 1e-5f * std::fabs(expected.z) + 1e-7f) << what;
}

TVec3 LinearColour(const TVec3& c)
{
    return Vec3(Pow22(c.x), Pow22(c.y), Pow22(c.z));
}

class LightPathStarts : public TinyScene
{
  protected:
    void SetUp() override
    {
        TinyScene::SetUp();
        // wide, so that every path from above meets it
        Square(0, kFloorHalf, AddMaterial("floor", Vec3(0.5f, 0.5f, 0.5f)), false, 0.37f, 0.61f);
        doc.Settings.MaxPathDepth = 0;
    }

    // An environment picture of one colour, taken as it is stored.
    void ConstantEnvironment(const TVec3& c)
    {
        TXKTSingleImage env(8, 4, TImageFormat::A32R32G32B32F);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                env.SetPixelFP(x, y, TColorFPRec{c.z, c.y, c.x, 1}); // blue first
        env.UpdateSize();
        scene.Environment.Map = env;
        scene.Environment.Type = 0;
        scene.Environment.GammaCorrected = true;
    }

    // A lamp material of the colour and power, emitting on the face given.
    TMaterial* Lamp(const std::string& name, const TVec3& colour, float power, int32_t face)
    {
        TMaterial* m = AddMaterial(name, colour);
        m->Emitting = true;
        m->EmitterEnabled = true;
        m->EmitterPower = power;
        m->EmittingFace = face;
        m->EmitterBeamKind = 3; // a beam of none: the spread is the cone factor (1)
        return m;
    }

    const TLightVertices& Shoot(uint32_t seed)
    {
        GenerateLightVerticesNow(doc, scene, session, seed);
        return session.LightVertices;
    }
};

// The environment's light paths start when the sky does not: with the sky
// off, or on but dimmer than the intensity gate (0.009), each pass stores one
// path of the escaped kind whose power is the picture's colour times the
// environment's intensity twice (the lookup scales the colour by it, and
// the start again); with a sky bright enough, the sky's paths start
// instead (of the sky's colour), and an environment below the gate starts
// none. (The sky is of one colour K.)
TEST_F(LightPathStarts, TheEnvironmentsPathsStartWhereTheSkyDoesNot)
{
    const TVec3 env = Vec3(0.25f, 0.5f, 0.75f);
    ConstantEnvironment(env);
    const TVec3 K = Vec3(0.6f, 0.75f, 0.9f);
    UniformSky(doc, K);
    Build();
    struct Case
    {
        const char* name;
        int32_t flags;
        float sky, environment;
        bool environmentPath, skyPath;
    } cases[] = {
        {"the environment alone", IllumEnv, 1.0f, 0.5f, true, false},
        {"the sky too dim", IllumEnv | IllumSky, 0.005f, 1.5f, true, false},
        {"the sky bright", IllumEnv | IllumSky, 1.0f, 1.5f, false, true},
        {"the environment too dim", IllumEnv, 1.0f, 0.005f, false, false},
    };
    for (const Case& c : cases) {
        doc.Settings.IlluminationFlags = c.flags;
        doc.Settings.SkyIntensity = c.sky;
        doc.Settings.EnvMapIntensity = c.environment;
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const TLightVertices& v = Shoot(seed);
            ASSERT_EQ(v.DirectCount, c.environmentPath || c.skyPath ? 1 : 0) << c.name;
            if (v.DirectCount == 0) continue;
            const TStaticPhoton32& d = v.Direct[0];
            EXPECT_EQ(d.Kind, hkEscaped) << c.name;
            ExpectPower(d.Power, c.environmentPath ? env * (c.environment * c.environment) : K * c.sky,
                        c.name);
        }
    }
}

// The side a lamp's path leaves from takes the material that emits there:
// the back material when it emits toward the back (or, failing that, the
// front material when it emits on both faces), the front material when it
// emits toward the front (or, failing that, the back material when it
// emits on both faces); a side neither emits toward starts no path. The
// lamp's triangle faces down, so a back side's path leaves upward. Power:
// the emitting material's linear colour times sqrt(cone) P / 35.
TEST_F(LightPathStarts, EachSideOfALampLeavesWithTheMaterialThatEmitsThere)
{
    const TVec3 frontColour = Vec3(1.0f, 0.8f, 0.6f), backColour = Vec3(0.5f, 0.7f, 0.9f);
    struct Case
    {
        const char* name;
        int32_t frontFace, backFace; // -1: a plain material
        int32_t up, down;            // paths leaving up (the back) and down (the front)
        bool upFromBack, downFromBack;
    } cases[] = {
        {"a plain front, a back lamp toward the back", -1, 1, 1, 0, true, false},
        {"a plain front, a back lamp on both faces", -1, 2, 1, 1, true, true},
        {"a front lamp toward the front, a plain back", 0, -1, 0, 1, false, false},
        {"a front lamp on both faces, a plain back", 2, -1, 1, 1, false, false},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        ResetScene();
        Square(0, kFloorHalf, AddMaterial("floor", Vec3(0.5f, 0.5f, 0.5f)), false, 0.37f, 0.61f);
        Square(2 * kInches, kFloorHalf, AddMaterial("ceiling", Vec3(0.8f, 0.8f, 0.8f)), true, 0.37f, 0.61f);
        TMaterial* front = c.frontFace < 0 ? AddMaterial("plain front", Vec3(0.2f, 0.9f, 0.3f))
                                           : Lamp("front lamp", frontColour, 70.0f, c.frontFace);
        TMaterial* back = c.backFace < 0 ? AddMaterial("plain back", Vec3(0.9f, 0.2f, 0.3f))
                                         : Lamp("back lamp", backColour, 35.0f, c.backFace);
        Square(kInches, 0.5f, front, true, 0.1f, 0.2f, 7, back);
        Build();
        ASSERT_EQ(scene.Lights.LightCount, 1) << c.name;
        doc.Settings.IlluminationFlags = IllumLights;
        const TVec3 fromFront = LinearColour(frontColour) * (70.0f / 35.0f),
                    fromBack = LinearColour(backColour);
        for (int32_t pass = 0; pass < 3; ++pass) {
            const TLightVertices& v = Shoot(seed++);
            ASSERT_EQ(v.DirectCount, c.up + c.down) << c.name;
            for (int32_t i = 0; i < v.DirectCount; ++i) {
                const TStaticPhoton32& d = v.Direct[i];
                EXPECT_EQ(d.Kind, hkEmitter) << c.name;
                EXPECT_NEAR(d.Position.y, kInches, 1e-3f) << c.name << ": it starts on the lamp";
                const bool up = d.StartDirection.y > 0;
                EXPECT_GT(d.StartDirection.y * d.GeomNormal.y, 0.0f) << c.name << ": it leaves on its side";
                const bool fromBackMaterial = up ? c.upFromBack : c.downFromBack;
                ExpectPower(d.Power, fromBackMaterial ? fromBack : fromFront,
                            std::string(c.name) + (up ? ", the back's path" : ", the front's path"));
            }
            int32_t up = 0;
            for (int32_t i = 0; i < v.DirectCount; ++i)
                up += v.Direct[i].StartDirection.y > 0 ? 1 : 0;
            EXPECT_EQ(up, c.up) << c.name;
        }
    }
}

// Lamps and portals together: the portal loop passes the lamp's group by
// and the lamps' loop the portal's (also when its material is marked as
// emitting), so each pass stores one portal path,
// from the window, of the sky's colour (one colour, the sun below the
// horizon), and one lamp path, from the lamp, of the lamp's power.
TEST_F(LightPathStarts, LampAndPortalGroupsEachStartTheirOwnPaths)
{
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    window->Emitting = true; // marked as a lamp too: a window stays a window
    Square(kInches, 2, window, true, 0.1f, 0.2f, 3);
    const TVec3 colour = Vec3(0.9f, 0.7f, 0.5f);
    TMaterial* lamp = Lamp("lamp", colour, 35.0f, 0);
    Square(kInches, 0.5f, lamp, true, 40.0f, 0.2f, 7);
    Build();
    ASSERT_EQ(scene.Lights.PortalCount, 1);
    ASSERT_EQ(scene.Lights.LightsOnCount, 1);
    UniformSky(doc, Vec3(0.6f, 0.75f, 0.9f));
    doc.Sun.SolarElevation = -20.0;
    ComputeSkyCoefficients(doc);
    doc.Settings.SkyIntensity = 0.005f; // no sky paths: only the window's and the lamp's
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals | IllumLights;
    const TVec3 sky = Vec3(0.6f, 0.75f, 0.9f) * 0.005f;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const TLightVertices& v = Shoot(seed);
        int32_t portal = 0, emitter = 0;
        for (int32_t i = 0; i < v.DirectCount; ++i) {
            const TStaticPhoton32& d = v.Direct[i];
            if (d.Kind == hkPortal) {
                ++portal;
                EXPECT_EQ(d.HitTriangle->FrontMaterial, window);
                ExpectPower(d.Power, sky, "the sky through the window");
            } else {
                ASSERT_EQ(d.Kind, hkEmitter);
                ++emitter;
                EXPECT_EQ(d.HitTriangle->FrontMaterial, lamp);
                ExpectPower(d.Power, LinearColour(colour), "the lamp's power");
            }
        }
        EXPECT_EQ(portal, 1);
        EXPECT_EQ(emitter, 1);
    }
}

// A portal looks for an open view of the sky up to four times, each a
// cosine-weighted direction outward. Over a tiny window a roof covers the
// half-space x > 0 far above, so each look is blocked by chance 1/2 and a
// pass finds no view (and stores no portal path) by chance 1/16; a portal
// that gave up at its first blocked look would miss by 1/2.
TEST_F(LightPathStarts, APortalBlockedAboveLooksAgainUpToFourTimes)
{
    TMaterial* window = AddMaterial("window");
    window->IsPortal = true;
    Square(kInches, 0.01f, window, true, 0.0f, 0.0f, 3);
    const float roof = kInches + 100.0f, far = 1e6f;
    TMaterial* covering = AddMaterial("roof");
    AddTriangle(Vec3(0, roof, -far), Vec3(far, roof, -far), Vec3(far, roof, far), covering);
    AddTriangle(Vec3(0, roof, -far), Vec3(far, roof, far), Vec3(0, roof, far), covering);
    Build();
    doc.Settings.SkyIntensity = 0.005f; // no sky paths: the window's alone
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals;
    constexpr int32_t kPasses = 1600;
    uint64_t none = 0;
    for (int32_t i = 0; i < kPasses; ++i) {
        const TLightVertices& v = Shoot(static_cast<uint32_t>(1000 + i));
        ASSERT_LE(v.DirectCount, 1);
        if (v.DirectCount == 0) {
            ++none;
            continue;
        }
        EXPECT_EQ(v.Direct[0].Kind, hkPortal);
        EXPECT_LT(v.Direct[0].Direction.y, 0.0f);
    }
    // (a path that finds the view but meets the floor more steeply than
    // kSteep's cosine 0.03 allows is not stored either: 0.03^2 of them)
    const double missed = 1.0 / 16.0 + 15.0 / 16.0 * 0.03 * 0.03;
    const stats::TCheck check =
        stats::ChiSquareDiscrete({none, kPasses - none}, {missed, 1.0 - missed}, 1e-6, 1);
    EXPECT_TRUE(check) << "passes without a portal path: " << none << " of " << kPasses << ", "
                       << check.detail;
}

// A light path bounces on a surface whose smoothed normal s is bent off its
// face's normal g (here by 50 degrees toward +x): the bounce is drawn
// cosine-weighted about s and goes on only when it leaves more steeply than
// the cosine 0.03 against both s and g. A white floor with such normals
// stands before a wide wall (facing it, reaching far below the floor too),
// lit by a lamp above; every path that bounces on (white: the roulette
// keeps all) and meets the wall steeply (its cosine with the wall, the
// direction's x, above 0.03) stores its next vertex there. So of the paths
// whose first vertex is on the floor, the share P(d.s > 0.03, d.g > 0.03,
// d.x > 0.03) over the cosine-weighted d about s, worked out here, store a
// vertex on the wall; a bounce let go below the face's plane would reach the
// wall below the floor and store more.
TEST_F(LightPathStarts, ABounceOffBentNormalsGoesOnOnlyAboveTheFace)
{
    ResetScene();
    constexpr double kBend = 50.0 * 3.141592653589793 / 180.0;
    const TVec3 s = Vec3(static_cast<float>(std::sin(kBend)), static_cast<float>(std::cos(kBend)), 0);
    const float half = 50, wallX = 100, far = 1e6f;
    Square(0, half, AddMaterial("floor"), false, 0.37f, 0.61f);
    const int32_t n = static_cast<int32_t>(scene.Normals.size());
    scene.Normals.push_back(s);
    for (int32_t t = 0; t < scene.Triangles.Count(); ++t)
        for (int k = 0; k < 3; ++k)
            scene.Triangles[t].NormalIndex[k] = n;
    TMaterial* wall = AddMaterial("wall");
    AddTriangle(Vec3(wallX, -far, -far), Vec3(wallX, far, -far), Vec3(wallX, far, far), wall, 0, wall);
    AddTriangle(Vec3(wallX, -far, -far), Vec3(wallX, far, far), Vec3(wallX, -far, far), wall, 0, wall);
    TMaterial* lamp = Lamp("lamp", Vec3(1, 1, 1), 35.0f, 0);
    Square(40, 0.5f, lamp, true, 0.1f, 0.2f, 7);
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.MaxPathDepth = 2;

    // the share, over the cosine-weighted directions about s (cos = sqrt(1 - r))
    constexpr int kSteps = 1000;
    const TVec3 t1 = Vec3(s.y, -s.x, 0), t2 = Vec3(0, 0, 1);
    double share = 0;
    for (int i = 0; i < kSteps; ++i)
        for (int j = 0; j < kSteps; ++j) {
            const double r = (i + 0.5) / kSteps, phi = 2 * 3.141592653589793 * (j + 0.5) / kSteps;
            const double c = std::sqrt(1 - r), sn = std::sqrt(r);
            const double dx = sn * std::cos(phi) * t1.x + sn * std::sin(phi) * t2.x + c * s.x;
            const double dy = sn * std::cos(phi) * t1.y + sn * std::sin(phi) * t2.y + c * s.y;
            if (c > 0.03 && dy > 0.03 && dx > 0.03) share += 1.0 / (static_cast<double>(kSteps) * kSteps);
        }
    ASSERT_GT(share, 0.2);
    ASSERT_LT(share, 0.8);

    uint64_t onWall = 0, floorFirst = 0;
    for (uint32_t seed = 1; seed <= 4000; ++seed) {
        const TLightVertices& v = Shoot(seed);
        if (v.IndirectCount < 1 || std::fabs(v.Indirect[0].Position.y) > 0.01f) continue;
        ++floorFirst;
        EXPECT_GT(v.Indirect[0].ShadeNormal.x, 0.7f) << "the floor's bent normal";
        if (v.IndirectCount >= 2 && std::fabs(v.Indirect[1].Position.x - wallX) < 0.01f) ++onWall;
    }
    ASSERT_GT(floorFirst, 2000u);
    const stats::TCheck check =
        stats::ChiSquareDiscrete({onWall, floorFirst - onWall}, {share, 1.0 - share}, 1e-6, 1);
    EXPECT_TRUE(check) << "paths that went on to the wall: " << onWall << " of " << floorFirst << ", share "
                       << share << ", " << check.detail;
}

} // namespace
} // namespace cx::testing
