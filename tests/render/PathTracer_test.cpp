// The path tracer and the direct-light estimators on tiny scenes. Expected
// values come from the transport's own formulas (it is not energy-conserving
// by design: the diffuse bounce's extra cosine, the sun glow, the escape
// blend), not from textbook furnace values.
#include <cmath>

#include "codecs/VecImage.h"
#include "render/GrainFree.h"
#include "render/LightPaths.h"
#include "render/SpecularChain.h"
#include "runstate/PassControl.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

using trace::Pow22;

constexpr float kMetre = 39.37008f; // inches

TVec3 Up()
{
    return Vec3(0, 1, 0);
}
TVec3 Down()
{
    return Vec3(0, -1, 0);
}

// What SunLight gives for the sun straight overhead and an upward normal.
TVec3 OverheadSun(TDocument& doc, const TScene& scene, TRenderSession& session)
{
    const float glow = 0.3f * trace::Luminance(SkyRadiance(TakePassInputs(doc, scene, session), Up(), 1.0f));
    return Vec3(Pow22(doc.Settings.SunColor.x), Pow22(doc.Settings.SunColor.y),
                Pow22(doc.Settings.SunColor.z)) *
           (doc.Settings.SunIntensity * (1.0f + glow));
}

void ExpectNear3(const TVec4& r, const TVec3& e, float rel, const char* what)
{
    EXPECT_NEAR(r.x, e.x, rel * std::fabs(e.x) + 1e-6f) << what;
    EXPECT_NEAR(r.y, e.y, rel * std::fabs(e.y) + 1e-6f) << what;
    EXPECT_NEAR(r.z, e.z, rel * std::fabs(e.z) + 1e-6f) << what;
}

// ---------------------------------------------------------------------------
// escaped rays: sky, environment, fog

class EscapeTest : public TinyScene
{
  protected:
    void SetUp() override
    {
        TinyScene::SetUp();
        // something far away, so the kernel has a scene
        Square(-5000, 1, AddMaterial("far"));
        Build();
    }
};

TEST_F(EscapeTest, SkyOnlyShowsTheSkyAndFogHidesItAtInfinity)
{
    doc.Settings.IlluminationFlags = IllumSky;
    const TVec3 dir = Normalize(Vec3(0.3f, 1, 0.2f));
    const TVec4 sky = SkyRadiance(TakePassInputs(doc, scene, session), dir, 1.0f);
    TVec4 r = Shoot(Vec3(0, 0, 0), dir);
    EXPECT_FLOAT_EQ(r.x, sky.x);
    EXPECT_FLOAT_EQ(r.y, sky.y);
    EXPECT_FLOAT_EQ(r.z, sky.z);
    EXPECT_EQ(r.w, 1.0f) << "the background is seen";

    doc.Settings.FogEnabled = true;
    doc.Settings.FogColor = Vec3(0.2f, 0.3f, 0.4f);
    doc.Settings.FogStartDist = 10;
    doc.Settings.FogEndDist = 100;
    r = Shoot(Vec3(0, 0, 0), dir);
    EXPECT_EQ(r.x, 0.2f);
    EXPECT_EQ(r.z, 0.4f);
    EXPECT_EQ(r.w, 1.0f);

    // equal start and end: a step, never NaN
    doc.Settings.FogStartDist = doc.Settings.FogEndDist = 50;
    r = Shoot(Vec3(0, 0, 0), dir);
    EXPECT_EQ(r.x, 0.2f);

    // a negative depth gives a zero sample, then fog; a stop gives zero, no fog
    doc.Settings.MaxPathDepth = -1;
    r = Shoot(Vec3(0, 0, 0), dir);
    EXPECT_EQ(r.x, 0.2f);
    EXPECT_EQ(r.w, 0.0f);
    doc.Settings.MaxPathDepth = 0;
    session.Control.AbortRequested = true;
    r = Shoot(Vec3(0, 0, 0), dir);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.w, 0.0f);
    session.Control.AbortRequested = false;

    doc.Settings.FogEnabled = false;
    doc.Settings.IlluminationFlags = 0;
    r = Shoot(Vec3(0, 0, 0), dir);
    EXPECT_EQ(r.x, 0.0f) << "no channel, no light";
}

TEST_F(EscapeTest, ConstantEnvironmentIsSeenAndCaughtBelowTheHorizon)
{
    TXKTSingleImage saved = scene.Environment.Map;
    TXKTSingleImage env(8, 4, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            env.SetPixelFP(x, y, TColorFPRec{0.25f, 0.5f, 0.75f, 1});
    env.UpdateSize();
    scene.Environment.Map = env;
    scene.Environment.Type = 0;
    scene.Environment.GammaCorrected = true;
    doc.Settings.EnvMapIntensity = 2.0f;
    doc.Settings.IlluminationFlags = IllumEnv;

    TVec4 r = Shoot(Vec3(0, 1, 0), Normalize(Vec3(1, 2, 3)));
    EXPECT_FLOAT_EQ(r.x, 1.5f);
    EXPECT_FLOAT_EQ(r.y, 1.0f);
    EXPECT_FLOAT_EQ(r.z, 0.5f);
    EXPECT_EQ(r.w, 1.0f);
    // a camera ray below the horizon bounces off the plane y = 0 and escapes:
    // the pixel shows the environment in the camera ray's direction
    for (int i = 0; i < 20; ++i) {
        r = Shoot(Vec3(0, 10, 0), Normalize(Vec3(1, -2, 0.5f)));
        EXPECT_FLOAT_EQ(r.x, 1.5f);
        EXPECT_FLOAT_EQ(r.z, 0.5f);
        EXPECT_EQ(r.w, 1.0f);
    }
    // with EyeShadow the environment is shown directly
    doc.Settings.IlluminationFlags = IllumEnv | IllumEyeShadow;
    r = Shoot(Vec3(0, 10, 0), Down());
    EXPECT_FLOAT_EQ(r.y, 1.0f);
    scene.Environment.Map = saved;
    scene.Environment.GammaCorrected = false;
}

// ---------------------------------------------------------------------------
// a lit plane: the sun estimator

class LitPlaneTest : public TinyScene
{
  protected:
    void SetUp() override
    {
        TinyScene::SetUp();
        floor = AddMaterial("floor");
        // centred off the points the tests shoot at: a ray that meets the floor
        // exactly on the shared diagonal continues into the other triangle at
        // distance 0
        Square(0, 1000, floor, false, 0.37f, 0.61f);
    }
    TMaterial* floor = nullptr;
};

TEST_F(LitPlaneTest, SunOverheadLightsTheFloorByTheFormula)
{
    Build();
    ASSERT_GT(scene.Triangles[0].Normal.y, 0.99f);
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    const TVec4 r = Shoot(Vec3(3, 10, 4), Down());
    ExpectNear3(r, OverheadSun(doc, scene, session), 1e-2f, "sun on a white floor");
    EXPECT_EQ(r.w, 0.0f) << "an opaque surface covers the background";

    // without direct illumination (and no Portals) the estimators do not run
    doc.Settings.DirectIllumination = false;
    const TVec4 dark = Shoot(Vec3(3, 10, 4), Down());
    EXPECT_EQ(dark.x, 0.0f);
}

TEST_F(LitPlaneTest, ShadowRaysThroughBlockersAndPanes)
{
    TMaterial* pane = AddMaterial("pane", Vec3(0.8f, 0.6f, 0.4f));
    pane->Transparency = 0.5f;
    TMaterial* frosted = AddMaterial("frosted", Vec3(1, 1, 1));
    frosted->Transparency = 1.0f;
    frosted->Glossiness = 0.4f;
    TMaterial* wall = AddMaterial("wall");
    Square(20, 5, pane, false, 0, 0, 0, pane);
    Square(20, 5, frosted, false, 50, 0, 0, frosted);
    Square(20, 5, wall, false, 100, 0);
    Build();
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    const TVec3 sun = OverheadSun(doc, scene, session);

    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    TVec4 s = SunLight(TakePassInputs(doc, scene, session), at);
    EXPECT_TRUE(at.LightFound);
    ExpectNear3(s, Vec3(sun.x * Pow22(0.8f) * 0.5f, sun.y * Pow22(0.6f) * 0.5f, sun.z * Pow22(0.4f) * 0.5f),
                1e-2f, "a pane passes colour^2.2 x transparency");
    // the ratio to the open sky is exact up to the disc sample
    at = HitFrom(Vec3(300, 10, 0), Down());
    const TVec4 open = SunLight(TakePassInputs(doc, scene, session), at);
    ExpectNear3(open, sun, 1e-2f, "open sky");

    at = HitFrom(Vec3(50, 10, 0), Down());
    s = SunLight(TakePassInputs(doc, scene, session), at);
    ExpectNear3(s, sun * 0.6f, 1e-2f, "glossiness 0.4 scales by 0.6");

    at = HitFrom(Vec3(100, 10, 0), Down());
    s = SunLight(TakePassInputs(doc, scene, session), at);
    EXPECT_FALSE(at.LightFound);
    EXPECT_EQ(s.x, 0.0f);

    // the sun below the horizon lights nothing
    doc.Sun.SolarElevation = -5;
    ComputeSkyCoefficients(doc);
    at = HitFrom(Vec3(200, 10, 0), Down());
    s = SunLight(TakePassInputs(doc, scene, session), at);
    EXPECT_FALSE(at.LightFound);
}

TEST_F(LitPlaneTest, EyeShadowAndPreviewShading)
{
    Build();
    doc.Settings.IlluminationFlags = IllumEyeShadow;
    TVec4 r = Shoot(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(r.x, 0.1f, 1e-6f);
    // EyeShadow with Env alone is ten times brighter
    doc.Settings.IlluminationFlags = IllumEyeShadow | IllumEnv;
    r = Shoot(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(r.x, 1.0f, 1e-5f);
    doc.Settings.IlluminationFlags = IllumEyeShadow | IllumEnv | IllumSky;
    r = Shoot(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(r.x, 0.1f, 1e-6f);

    // a pause request turns the hit into the unlit preview shading
    floor->Color = Vec3(0.5f, 0.5f, 0.5f);
    session.Control.PauseRequested = true;
    const TVec3 dir = Normalize(Vec3(1, -1, 0));
    r = Shoot(Vec3(0, 10, 0), dir);
    EXPECT_NEAR(r.x, Pow22(0.5f) * std::sqrt(0.5f), 1e-5f);
    session.Control.PauseRequested = false;
}

TEST_F(LitPlaneTest, FogMixesByDistanceFromTheCamera)
{
    TMaterial* bg = AddMaterial("backdrop", Vec3(0.5f, 0.5f, 0.5f));
    bg->IsBgnd = true;
    Square(50, 100, bg, true, 5000, 0); // a backdrop 50 above a camera at 5000, 0, 0
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Camera.CameraOrigin = Vec3(5000, 0, 0);
    doc.Settings.FogEnabled = true;
    doc.Settings.FogColor = Vec3(1, 0, 0);
    doc.Settings.FogStartDist = 0;
    doc.Settings.FogEndDist = 100;
    const float c = Pow22(0.5f);
    TVec4 r = Shoot(doc.Camera.CameraOrigin, Up());
    EXPECT_NEAR(r.x, 0.5f + 0.5f * c, 1e-5f);
    EXPECT_NEAR(r.y, 0.5f * c, 1e-5f);
    EXPECT_EQ(r.w, 0.0f);
    doc.Settings.FogStartDist = doc.Settings.FogEndDist = 60; // nearer than the step: no fog
    r = Shoot(doc.Camera.CameraOrigin, Up());
    EXPECT_NEAR(r.x, c, 1e-6f);
    doc.Settings.FogStartDist = doc.Settings.FogEndDist = 40; // beyond it: all fog
    r = Shoot(doc.Camera.CameraOrigin, Up());
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.y, 0.0f);
}

TEST_F(LitPlaneTest, AStackOfSeeThroughSurfacesEndsAtTheHundredthSegment)
{
    TMaterial* bg = AddMaterial("sheet");
    bg->IsBgnd = true;
    for (int i = 0; i < 120; ++i)
        Square(10.0f + i, 5, bg, false, 0, 0, 0, bg);
    for (int i = 0; i < 50; ++i)
        Square(10.0f + i, 5, bg, false, 100, 0, 0, bg);
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    // a non-camera path passes background surfaces: 50 of them and it escapes
    TVec4 r = Shoot(Vec3(100.3f, 5, 0.7f), Up(), false);
    EXPECT_GT(r.y, 0.0f);
    r = Shoot(Vec3(0.3f, 5, 0.7f), Up(), false);
    EXPECT_EQ(r.y, 0.0f) << "stopped at the 100th segment, before the sky";
}

// ---------------------------------------------------------------------------
// mirrors and glass

TEST_F(LitPlaneTest, MirrorReflectsTheSkyTintedByItsColour)
{
    floor->Reflection = 1.0f;
    floor->Color = Vec3(0.5f, 0.25f, 1.0f);
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    const TVec3 in = Normalize(Vec3(1, -1, 0));
    const TVec4 sky = SkyRadiance(TakePassInputs(doc, scene, session), Normalize(Vec3(1, 1, 0)), 1.0f);
    const TVec4 r = Shoot(Vec3(-10, 10, 0), in);
    EXPECT_NEAR(r.x, Pow22(0.5f) * sky.x, 1e-4f * sky.x + 1e-7f);
    EXPECT_NEAR(r.y, Pow22(0.25f) * sky.y, 1e-4f * sky.y + 1e-7f);
    EXPECT_NEAR(r.z, sky.z, 1e-4f * sky.z + 1e-7f);
    EXPECT_EQ(r.w, 0.0f) << "a mirror is opaque to the background";
}

TEST(FresnelBounce, ReflectanceRefractionAndTotalReflection)
{
    TThreadRandom rng(99);
    TMaterial glass("glass");
    glass.Refraction = 1.5f;
    TThreadContext ctx{};
    ctx.Random = &rng;
    // normal incidence from air: about 4 % reflected
    int reflected = 0;
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
        ctx.MediumIOR = 1.0002927f;
        ctx.RayDir = Vec3(0, -1, 0);
        ctx.ShadeNormal = Vec3(0, 1, 0);
        ctx.HitCos = 1.0f;
        ctx.Alpha = 1.0f;
        const TFresnelResult r = FresnelBounce(ctx, glass, false);
        if (r == TFresnelResult::Reflected) {
            ++reflected;
            EXPECT_EQ(ctx.Alpha, 0.0f);
        } else {
            ASSERT_EQ(r, TFresnelResult::RefractedToDenser);
            EXPECT_EQ(ctx.MediumIOR, 1.5f);
            EXPECT_NEAR(ctx.RayDir.y, -1.0f, 1e-6f);
        }
    }
    const double f = (1.5 - 1.0002927) / (1.5 + 1.0002927);
    EXPECT_NEAR(double(reflected) / n, f * f, 5 * std::sqrt(f * f * (1 - f * f) / n));

    // Snell's law at 30 degrees
    for (;;) {
        ctx.MediumIOR = 1.0002927f;
        ctx.RayDir = Vec3(std::sin(0.5235988f), -std::cos(0.5235988f), 0);
        ctx.HitCos = std::cos(0.5235988f);
        if (FresnelBounce(ctx, glass, true) == TFresnelResult::RefractedToDenser) break;
    }
    EXPECT_NEAR(ctx.RayDir.x, 0.5f * 1.0002927f / 1.5f, 1e-5f);

    // from inside beyond the critical angle: always totally reflected, the
    // medium stays the glass
    for (int i = 0; i < 100; ++i) {
        ctx.MediumIOR = 1.5f;
        ctx.RayDir = Vec3(std::sin(1.0471976f), -std::cos(1.0471976f), 0);
        ctx.HitCos = std::cos(1.0471976f);
        ctx.Alpha = 1.0f;
        ASSERT_EQ(FresnelBounce(ctx, glass, true), TFresnelResult::TotallyReflected);
        EXPECT_EQ(ctx.MediumIOR, 1.5f);
        EXPECT_EQ(ctx.Alpha, 1.0f) << "keepAlpha";
        EXPECT_GT(ctx.RayDir.y, 0.0f);
    }
}

TEST_F(LitPlaneTest, ClearSlabKeepsTheSkyThroughIt)
{
    // A clear slab (both faces refract 1.5) above the origin: whatever the
    // Fresnel draws choose, an upward ray that leaves through the top sees the
    // sky in its own direction, a reflected one the sky-mode ground.
    TMaterial* glass = AddMaterial("glass");
    glass->Transparency = 1.0f;
    glass->Refraction = 1.5f;
    Square(100, 20, glass, true, 0, 0, 0, glass);  // bottom face, front down
    Square(110, 20, glass, false, 0, 0, 0, glass); // top face, front up
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    const TVec4 sky = SkyRadiance(TakePassInputs(doc, scene, session), Up(), 1.0f);
    int through = 0;
    for (int i = 0; i < 400; ++i) {
        const TVec4 r = Shoot(Vec3(0.3f, 50, 0.7f), Up());
        if (r.w > 0.5f) {
            ++through;
            EXPECT_NEAR(r.y, sky.y, 1e-4f * sky.y);
        }
    }
    // each face reflects about 4 %
    EXPECT_GT(through, 330);
}

// ---------------------------------------------------------------------------
// emitters

class EmitterTest : public LitPlaneTest
{
  protected:
    void Lamp(float height, int32_t face = 0, bool lowPower = true, float half = 0.01f)
    {
        lamp = AddMaterial("lamp");
        lamp->Emitting = true;
        lamp->EmitterEnabled = true;
        lamp->EmitterPower = 35.0f;
        lamp->LowPower = lowPower;
        lamp->EmittingFace = face;
        Square(height, half, lamp, true, 0, 0, 7, lamp);
        Build();
        ASSERT_EQ(scene.Lights.LightCount, 1);
        ASSERT_LT(scene.Triangles[scene.Triangles.Count() - 1].Normal.y, -0.99f)
            << "the lamp's front faces down";
    }
    TMaterial* lamp = nullptr;
};

TEST_F(EmitterTest, PointStraightBelowALampIsLitByTheInverseSquare)
{
    Lamp(kMetre);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    // 1 m below: power 35 x cos 1 x 1/D^2 1 x beam 1 / 35 (no dark spot on the axis)
    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    TVec4 s = EmitterLight(TakePassInputs(doc, scene, session), at);
    EXPECT_TRUE(at.LightFound);
    EXPECT_NEAR(s.x, 1.0f, 2e-3f);
    const TVec4 r = Shoot(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(r.y, 1.0f, 2e-3f);
    EXPECT_EQ(s.w, 0.0f);
}

TEST_F(EmitterTest, TwoMetresIsAQuarter)
{
    Lamp(2 * kMetre);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(EmitterLight(TakePassInputs(doc, scene, session), at).x, 0.25f, 1e-3f);
}

TEST_F(EmitterTest, EmittingFaceDecidesWhichSideIsLit)
{
    Lamp(kMetre);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    // a point 1 m below the lamp (its front side) and one 1 m above (its back)
    TThreadContext below = HitFrom(Vec3(0, 10, 0), Down());
    TThreadContext above = Start(Vec3(0, 3 * kMetre, 0), Down());
    above.HitPoint = Vec3(0, 2 * kMetre, 0);
    above.ShadeNormal = above.GeomNormal = Down();
    struct Case
    {
        int32_t face;
        float below, above;
    } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}};
    for (const auto& c : cases) {
        lamp->EmittingFace = c.face;
        EXPECT_NEAR(EmitterLight(TakePassInputs(doc, scene, session), below).x, c.below, 2e-3f)
            << "face " << c.face;
        EXPECT_NEAR(EmitterLight(TakePassInputs(doc, scene, session), above).x, c.above, 2e-3f)
            << "face " << c.face;
    }
}

// Which side emits is one rule for the light list and every integrator: a
// face number beyond 0..2 emits on neither side. Seen from below (the lamp's
// front) both integrators show the lamp's light, P / 35 for a low-power lamp
// and P for a full-power one, or nothing from a side that does not emit.
TEST_F(EmitterTest, OneRuleForTheSideAndThePowerOfALamp)
{
    Lamp(kMetre);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    struct Case
    {
        int32_t face;
        bool front, back;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}, {3, false, false}, {-1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "face " << c.face);
        lamp->EmittingFace = c.face;
        EXPECT_EQ(EmitsToward(*lamp, false), c.front);
        EXPECT_EQ(EmitsToward(*lamp, true), c.back);
        BuildLightList(scene);
        EXPECT_EQ(scene.Lights.LightCount, c.front || c.back ? 1 : 0);
        for (bool lowPower : {true, false}) {
            lamp->LowPower = lowPower;
            const float seen = c.front ? (lowPower ? 1.0f : 35.0f) : 0.0f;
            EXPECT_FLOAT_EQ(Shoot(Vec3(0, 10, 0), Up()).x, seen) << "path tracer, low power " << lowPower;
            TThreadContext ctx = Start(Vec3(0, 10, 0), Up());
            EXPECT_FLOAT_EQ(GrainFreeRadiance(Inputs(), ctx, false).x, seen)
                << "grain-free, low power " << lowPower;
        }
    }
}

// The shadow walk through see-through surfaces is one walk whose
// differences are its parameters: a see-through lamp on the way filters the
// sun's light like any pane, but lets another lamp's light through whole.
TEST_F(EmitterTest, ASeeThroughLampFiltersTheSunButNotALamp)
{
    // half-way up, a lamp of its own that sends its light upwards only
    Lamp(kMetre);
    TMaterial* pane = AddMaterial("glowing pane", Vec3(0.8f, 0.6f, 0.4f));
    pane->Transparency = 0.5f;
    pane->Emitting = true;
    pane->EmittingFace = 0;
    Square(kMetre / 2, 5, pane, false, 0, 0, 3, pane);
    Build();
    ASSERT_EQ(scene.Lights.LightCount, 2);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(EmitterLight(Inputs(), at).x, 1.0f, 2e-3f) << "the lamp's light, whole";

    // (aside from the lamp, which would stop the sun's light)
    doc.Settings.IlluminationFlags = IllumSun;
    at = HitFrom(Vec3(2, 10, 2), Down());
    const TVec3 sun = OverheadSun(doc, scene, session);
    ExpectNear3(SunLight(Inputs(), at),
                Vec3(sun.x * Pow22(0.8f) * 0.5f, sun.y * Pow22(0.6f) * 0.5f, sun.z * Pow22(0.4f) * 0.5f),
                1e-2f, "the sun's light, filtered");
}

TEST_F(EmitterTest, ShadowRaysToALampPassPanesAndStopAtWalls)
{
    // half-way up: a tinted pane over the point below the lamp, a wall over a
    // point to one side; the point on the other side sees the lamp freely
    TMaterial* pane = AddMaterial("pane", Vec3(0.8f, 0.6f, 0.4f));
    pane->Transparency = 0.5f;
    TMaterial* wall = AddMaterial("wall");
    Square(kMetre / 2, 5, pane, false, 0, 0, 0, pane);
    Square(kMetre / 2, 5, wall, false, 40, 0, 0, wall);
    Lamp(kMetre);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;

    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    const TVec4 s = EmitterLight(TakePassInputs(doc, scene, session), at);
    EXPECT_TRUE(at.LightFound);
    EXPECT_NEAR(s.x, Pow22(0.8f) * 0.5f, 2e-3f);
    EXPECT_NEAR(s.y, Pow22(0.6f) * 0.5f, 2e-3f);
    EXPECT_NEAR(s.z, Pow22(0.4f) * 0.5f, 2e-3f);

    at = HitFrom(Vec3(80, 10, 0), Down());
    EXPECT_EQ(EmitterLight(TakePassInputs(doc, scene, session), at).x, 0.0f);
    EXPECT_FALSE(at.LightFound);

    at = HitFrom(Vec3(-80, 10, 0), Down());
    EXPECT_GT(EmitterLight(TakePassInputs(doc, scene, session), at).x, 0.0f);
    EXPECT_TRUE(at.LightFound);
}

TEST_F(EmitterTest, CloseToTheLampTheFactorIsCappedByBounceAndPower)
{
    Lamp(0.5f * kMetre, 0, false);
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(EmitterLight(TakePassInputs(doc, scene, session), at).x, 4.0f, 1e-2f)
        << "1/D^2 = 4, below the cap of 35 at the first vertex";
    at.BounceLevel = 1;
    EXPECT_NEAR(EmitterLight(TakePassInputs(doc, scene, session), at).x, 1.0f, 1e-3f)
        << "capped at 1 from later vertices";
}

TEST_F(EmitterTest, SeenEmittersAndTheDoubleCountMend)
{
    Lamp(kMetre);
    doc.Settings.IlluminationFlags = IllumLights;
    // a camera ray sees the lamp's front at its power (divided by 35 with LowPower)
    doc.Settings.DirectIllumination = true;
    TVec4 r = Shoot(Vec3(0, 10, 0), Up());
    EXPECT_FLOAT_EQ(r.x, 1.0f);
    lamp->LowPower = false;
    r = Shoot(Vec3(0, 10, 0), Up());
    EXPECT_FLOAT_EQ(r.x, 35.0f);
    lamp->LowPower = true;
    // from the back a front-only lamp is dark
    r = Shoot(Vec3(0, 2 * kMetre, 0), Down());
    EXPECT_EQ(r.x, 0.0f);

    // A path that is not the camera ray: with direct illumination the
    // estimator has counted the lamp already, so the hit adds nothing; without
    // it the hit carries the light. With the Portals channel on the emitter
    // estimator runs as well, so the hit must add nothing either.
    struct Case
    {
        bool di;
        int32_t flags;
        float expected;
    } cases[] = {
        {true, IllumLights, 0.0f},
        {false, IllumLights, 1.0f},
        {false, IllumLights | IllumPortals, 0.0f},
        {false, IllumLights | IllumPortals | IllumSky, 0.0f},
    };
    for (const auto& c : cases) {
        doc.Settings.DirectIllumination = c.di;
        doc.Settings.IlluminationFlags = c.flags;
        r = Shoot(Vec3(0, 10, 0), Up(), false);
        EXPECT_FLOAT_EQ(r.x, c.expected) << "DI " << c.di << " flags " << c.flags;
    }
}

TEST_F(EmitterTest, EmitterLightIsCountedOnceWithPortalsOn)
{
    // The floor's average radiance with the estimator alone (DI on) and with
    // DI off but Portals on must agree: the hits may not add the lamp again.
    // A large lamp, so bounces hit it often.
    Lamp(kMetre, 0, true, 20.0f);
    doc.Settings.MaxPathDepth = 1;
    auto mean = [&](bool di, int32_t flags) {
        doc.Settings.DirectIllumination = di;
        doc.Settings.IlluminationFlags = flags;
        double sum = 0;
        const int n = 4000;
        for (int i = 0; i < n; ++i)
            sum += Shoot(Vec3(0.3f, 10, 0.2f), Down()).x;
        return sum / n;
    };
    const double withDI = mean(true, IllumLights);
    const double portals = mean(false, IllumLights | IllumPortals);
    EXPECT_NEAR(portals, withDI, 0.05 * withDI);
    // the hits alone (neither DI nor Portals) do carry the lamp's light
    EXPECT_GT(mean(false, IllumLights), 0.0);
}

// ---------------------------------------------------------------------------
// the specular chain walker

TEST_F(LitPlaneTest, ChainEndsOnSurfacesSkySunAndGround)
{
    TMaterial* clear = AddMaterial("clear", Vec3(0.5f, 1, 1));
    clear->Transparency = 1.0f;
    Square(20, 5, clear, false, 0, 0, 0, clear);
    Build();
    doc.Settings.IlluminationFlags = IllumSky | IllumSun;
    TVec4 filter, colour;

    // down onto the floor through the clear pane
    TThreadContext c = Start(Vec3(0, 30, 0), Down());
    c.HitKind = 4;
    EXPECT_TRUE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 0);
    EXPECT_NEAR(filter.x, Pow22(0.5f), 1e-6f);
    EXPECT_NEAR(colour.x, Pow22(0.5f), 1e-6f);
    EXPECT_NEAR(c.HitDistance, 30.0f, 0.02f);

    // a sun chain escaping upwards ends with the glowing sun colour
    c = Start(Vec3(50, 10, 0), Up());
    c.HitKind = 3;
    EXPECT_FALSE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 3);
    ExpectNear3(colour, OverheadSun(doc, scene, session), 1e-5f, "sun chain");
    EXPECT_EQ(colour.w, 1.0f);

    // any other chain gets the sky, blended with the sun colour
    c = Start(Vec3(50, 10, 0), Up());
    c.HitKind = 2;
    EXPECT_FALSE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 2);

    // below the scene: the ground plane ends a non-gathering chain
    c = Start(Vec3(5000, 10, 0), Down());
    c.HitKind = 4;
    EXPECT_FALSE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 1);
}

TEST_F(LitPlaneTest, ChainMirrorLimitAndEmitter)
{
    floor->Reflection = 1.0f;
    TMaterial* ceiling = AddMaterial("ceiling");
    ceiling->Reflection = 1.0f;
    Square(10, 1000, ceiling, true);
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    TPassInputs in = TakePassInputs(doc, scene, session);
    in.Settings.MaxReflectDepth = 5;
    TVec4 filter, colour;
    TThreadContext c = Start(Vec3(0, 5, 0), Normalize(Vec3(0.01f, 1, 0)));
    c.HitKind = 4;
    EXPECT_TRUE(TraceSpecularChain(in, c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 0) << "the mirror past the limit ends the chain as a surface";
    EXPECT_EQ(c.MirrorDepth, 6);
}

} // namespace
} // namespace cx::testing

namespace cx::testing {
namespace {

// The interior test of the automatic illumination.
TEST_F(TinyScene, CameraUnderACeilingIsInsideAndOverAPlaneOutside)
{
    InteriorTestSeed = 42;
    Square(0, 100, AddMaterial("ground"), false, 0.3f, 0.2f);
    Build();
    doc.Camera.CameraOrigin = Vec3(0, 10, 0);
    EXPECT_FALSE(IsCameraInside(doc, scene, session));
    Square(20, 1000, AddMaterial("ceiling"), true, 0.3f, 0.2f);
    Build();
    EXPECT_TRUE(IsCameraInside(doc, scene, session));
    session.Rays.Free();
    EXPECT_TRUE(IsCameraInside(doc, scene, session))
        << "without a ray-kernel scene the camera counts as inside";
    InteriorTestSeed = 0;
}

} // namespace
} // namespace cx::testing

namespace cx::testing {
namespace {

// A constant environment of radiance L, seen through surfaces that let the
// ray pass, stays L: nothing is created or lost on the way.
TEST_F(TinyScene, PassThroughSurfacesKeepTheEnvironment)
{
    TMaterial* clear = AddMaterial("clear");
    clear->Transparency = 1.0f;
    TMaterial* backdrop = AddMaterial("backdrop");
    backdrop->IsBgnd = true;
    backdrop->Transparency = 1.0f;
    TMaterial* portal = AddMaterial("portal");
    portal->IsPortal = true;
    Square(20, 10, clear, true, 0.3f, 0.2f, 0, clear);
    Square(30, 10, backdrop, true, 0.3f, 0.2f, 0, backdrop);
    Square(40, 10, portal, true, 0.3f, 0.2f, 1, portal);
    Build();
    TXKTSingleImage saved = scene.Environment.Map;
    TXKTSingleImage env(8, 4, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            env.SetPixelFP(x, y, TColorFPRec{0.75f, 0.5f, 0.25f, 1});
    env.UpdateSize();
    scene.Environment.Map = env;
    scene.Environment.Type = 0;
    scene.Environment.GammaCorrected = true;
    doc.Settings.IlluminationFlags = IllumEnv;
    for (int i = 0; i < 50; ++i) {
        const TVec4 r = Shoot(Vec3(0, 0, 0), Normalize(Vec3(0.05f, 1, 0.03f)));
        ASSERT_FLOAT_EQ(r.x, 0.25f);
        ASSERT_FLOAT_EQ(r.y, 0.5f);
        ASSERT_FLOAT_EQ(r.z, 0.75f);
        ASSERT_FLOAT_EQ(r.w, 1.0f) << "the background stays visible";
    }
    scene.Environment.Map = saved;
    scene.Environment.GammaCorrected = false;
}

// Sky light through a portal: a tiny portal (its area counts as at least one
// square inch) 1 m above the shaded point, the sun overhead.
TEST_F(TinyScene, PortalLightBringsTheSunColourThroughAPortal)
{
    Square(0, 1000, AddMaterial("floor"), false, 0.37f, 0.61f);
    TMaterial* portal = AddMaterial("window");
    portal->IsPortal = true;
    Square(kMetre, 0.01f, portal, true, 0, 0, 3, portal);
    Build();
    ASSERT_EQ(scene.Lights.PortalCount, 1);
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals;
    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    const TVec4 s = PortalLight(TakePassInputs(doc, scene, session), at);
    EXPECT_TRUE(at.LightFound);
    const double a = scene.Lights.Items[0].AreaM2 / (1.0 * 1.0); // min(AreaM2 / D, 1 / PortalCount)
    ExpectNear3(
        s,
        Vec3(Pow22(doc.Settings.SunColor.x), Pow22(doc.Settings.SunColor.y), Pow22(doc.Settings.SunColor.z)) *
            float(a),
        1e-3f, "portal towards the sun");
    // with neither Sky nor Env nothing enters
    doc.Settings.IlluminationFlags = IllumPortals;
    PortalLight(TakePassInputs(doc, scene, session), at);
    EXPECT_FALSE(at.LightFound);
}

// The way to the portal: a tinted pane lets its colour^2.2 x transparency
// through, a wall nothing.
TEST_F(TinyScene, PortalLightPassesPanesAndStopsAtWalls)
{
    Square(0, 1000, AddMaterial("floor"), false, 0.37f, 0.61f);
    TMaterial* portal = AddMaterial("window");
    portal->IsPortal = true;
    Square(kMetre, 0.01f, portal, true, 0, 0, 3, portal);
    TMaterial* pane = AddMaterial("pane", Vec3(0.8f, 0.6f, 0.4f));
    pane->Transparency = 0.5f;
    TMaterial* wall = AddMaterial("wall");
    Square(kMetre / 2, 5, pane, false, 0, 0, 0, pane);
    Square(kMetre / 2, 5, wall, false, 40, 0, 0, wall);
    Build();
    doc.Settings.IlluminationFlags = IllumSky | IllumPortals;
    const double a = scene.Lights.Items[0].AreaM2;
    const TVec3 sun =
        Vec3(Pow22(doc.Settings.SunColor.x), Pow22(doc.Settings.SunColor.y), Pow22(doc.Settings.SunColor.z));

    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    TVec4 s = PortalLight(TakePassInputs(doc, scene, session), at);
    EXPECT_TRUE(at.LightFound);
    ExpectNear3(s, Vec3(sun.x * Pow22(0.8f), sun.y * Pow22(0.6f), sun.z * Pow22(0.4f)) * float(0.5 * a),
                1e-3f, "through the pane");

    at = HitFrom(Vec3(80, 10, 0), Down());
    s = PortalLight(TakePassInputs(doc, scene, session), at);
    EXPECT_FALSE(at.LightFound);
    EXPECT_EQ(s.x, 0.0f);
}

// Ambient occlusion: in the exterior mode an escaping ray counts its cosine,
// whose mean under the cosine-weighted bounce is 2/3; the interior mode gives
// nothing to an escaping ray; under a ceiling the exterior mode gives nothing.
TEST_F(TinyScene, AmbientOcclusionModes)
{
    Square(0, 1000, AddMaterial("floor"), false, 0.37f, 0.61f);
    Build();
    doc.Settings.IlluminationFlags = IllumAmb;
    TThreadContext at = HitFrom(Vec3(0, 10, 0), Down());
    doc.Settings.AmbientMode = 0;
    double sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        sum += AmbientOcclusion(TakePassInputs(doc, scene, session), at).x;
    EXPECT_NEAR(sum / n, 2.0 / 3.0, 0.01);
    doc.Settings.AmbientMode = 1;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(AmbientOcclusion(TakePassInputs(doc, scene, session), at).x, 0.0f);

    Square(30, 1000, AddMaterial("ceiling"), true, 0.37f, 0.61f);
    Build();
    at = HitFrom(Vec3(0, 10, 0), Down());
    doc.Settings.AmbientMode = 0;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(AmbientOcclusion(TakePassInputs(doc, scene, session), at).x, 0.0f);
    doc.Settings.AmbientMode = 2;
}

} // namespace
} // namespace cx::testing

namespace cx::testing {
namespace {

TEST_F(TinyScene, GroundBelowTheHorizonForCameraAndLaterPaths)
{
    Square(-5000, 1, AddMaterial("far"), false, 0.3f, 0.2f);
    Build();
    doc.Settings.SkyIntensity = 2.0f;
    const TVec3 g = Vec3(Pow22(doc.Settings.GroundColor.x), Pow22(doc.Settings.GroundColor.y),
                         Pow22(doc.Settings.GroundColor.z));
    struct Case
    {
        TVec3 dir;
        float factor; // sqrt(0.9 cos + 0.1)
    } cases[] = {{Down(), 1.0f}, {Normalize(Vec3(1, -1e-3f, 0)), std::sqrt(0.1f + 0.9f * 1e-3f)}};
    for (const auto& c : cases) {
        TThreadContext ctx = Start(Vec3(0, 10, 0), c.dir);
        ctx.Alpha = 0.5f;
        const TVec4 r = GroundRadiance(TakePassInputs(doc, scene, session), ctx);
        EXPECT_NEAR(r.x, g.x * c.factor, 1e-4f);
        EXPECT_NEAR(r.z, g.z * c.factor, 1e-4f);
        EXPECT_EQ(r.w, 0.5f);
        EXPECT_NEAR(ctx.HitPoint.y, doc.Settings.SceneBounds.Min.y, 1e-3f)
            << "the hit moves onto the ground plane";
    }
    // a later path at its first bounce: the ground times the sky intensity, w 0
    TThreadContext ctx = Start(Vec3(0, 10, 0), Down(), false);
    TVec4 r = GroundRadiance(TakePassInputs(doc, scene, session), ctx);
    EXPECT_NEAR(r.y, g.y * 2.0f, 1e-5f);
    EXPECT_EQ(r.w, 0.0f);
    EXPECT_EQ(ctx.HitTriangle, nullptr);
    // deeper bounces leave the hit where it was
    ctx = Start(Vec3(0, 10, 0), Down(), false);
    ctx.BounceLevel = 2;
    ctx.HitPoint = Vec3(1, 2, 3);
    r = GroundRadiance(TakePassInputs(doc, scene, session), ctx);
    EXPECT_EQ(ctx.HitPoint.y, 2.0f);
    EXPECT_NEAR(r.x, g.x * 2.0f, 1e-5f);
}

TEST_F(TinyScene, ChainEndsOnAnEmitterOrPassesItsGlass)
{
    TMaterial* lamp = AddLamp("lamp", Vec3(1, 1, 1), false);
    lamp->Transparency = 0.0f;
    Square(50, 10, lamp, true, 0.3f, 0.2f, 5, lamp);
    Build();
    doc.Settings.IlluminationFlags = IllumLights | IllumSky;
    TVec4 filter, colour;
    TThreadContext c = Start(Vec3(0, 0, 0), Up());
    c.HitKind = 2;
    EXPECT_TRUE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 6);
    EXPECT_FLOAT_EQ(colour.x, 35.0f) << "power x 35 / 35 without LowPower";
    EXPECT_NEAR(c.HitDistance, 50.0f, 1e-3f);
    lamp->LowPower = true;
    c = Start(Vec3(0, 0, 0), Up());
    c.HitKind = 2;
    TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false);
    EXPECT_FLOAT_EQ(colour.x, 1.0f);
    // a fully transparent lamp lets other chains through, never its own
    lamp->Transparency = 1.0f;
    c = Start(Vec3(0, 0, 0), Up());
    c.HitKind = 2;
    EXPECT_FALSE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 2);
    c = Start(Vec3(0, 0, 0), Up());
    c.HitKind = 6;
    EXPECT_TRUE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 6);
    // the Lights channel off: the lamp is an ordinary surface
    doc.Settings.IlluminationFlags = IllumSky;
    lamp->Transparency = 0.0f;
    c = Start(Vec3(0, 0, 0), Up());
    c.HitKind = 2;
    EXPECT_TRUE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 0);
}

} // namespace
} // namespace cx::testing

namespace cx::testing {
namespace {

// A glossy coat at normal incidence in a constant environment L: the split
// reflection brings F0 L; the diffuse bounce below it (1 - F0) (2/3) L on
// average (the bounce's extra cosine).
TEST_F(TinyScene, CoatSplitsByFresnelAtNormalIncidence)
{
    TMaterial* coated = AddMaterial("lacquer");
    coated->Shininess = 1.0f;
    Square(0, 1000, coated, false, 0.37f, 0.61f);
    Build();
    TXKTSingleImage saved = scene.Environment.Map;
    TXKTSingleImage env(8, 4, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            env.SetPixelFP(x, y, TColorFPRec{0.5f, 0.5f, 0.5f, 1});
    env.UpdateSize();
    scene.Environment.Map = env;
    scene.Environment.Type = 0;
    scene.Environment.GammaCorrected = true;
    doc.Settings.IlluminationFlags = IllumEnv;

    const double n1 = 1.0002927, n2 = 0.5 * 1.0 + 1.0002926;
    const double f0 = std::pow((n1 - n2) / (n1 + n2), 2.0);
    doc.Settings.MaxPathDepth = 0;
    TVec4 r = Shoot(Vec3(0, 10, 0), Down());
    EXPECT_NEAR(r.x, f0 * 0.5, 1e-5);
    EXPECT_EQ(r.w, 0.0f) << "the coat's reflection does not show the background";

    doc.Settings.MaxPathDepth = 1;
    double sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        sum += Shoot(Vec3(0, 10, 0), Down()).x;
    EXPECT_NEAR(sum / n, f0 * 0.5 + (1 - f0) * (2.0 / 3.0) * 0.5, 0.005);
    scene.Environment.Map = saved;
    scene.Environment.GammaCorrected = false;
}

} // namespace
} // namespace cx::testing

namespace cx::testing {
namespace {

TEST_F(TinyScene, ChainAimedAtAPortalVertexTurnsAtThePortal)
{
    TMaterial* portal = AddMaterial("window");
    portal->IsPortal = true;
    Square(20, 50, portal, true, 0.3f, 0.2f, 4, portal);
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    TStaticPhoton32 vertex;
    vertex.Kind = hkPortal;
    vertex.StartDirection = Vec3(0, -1, 0);
    TVec4 filter, colour;
    TThreadContext c = Start(Vec3(0, 10, 0), Vec3(1, 1, 0));
    c.HitKind = hkPortal;
    c.TargetVertex = &vertex;
    EXPECT_FALSE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_EQ(c.HitKind, 2);
    EXPECT_EQ(c.RayDir.x, 0.0f);
    EXPECT_EQ(c.RayDir.y, 1.0f);
    // without a recorded start direction the portal lets the chain pass
    vertex.StartDirection = Vec3(0, 0, 0);
    c = Start(Vec3(0, 10, 0), Vec3(1, 1, 0));
    c.HitKind = hkPortal;
    c.TargetVertex = &vertex;
    EXPECT_FALSE(TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, false));
    EXPECT_NEAR(c.RayDir.x, std::sqrt(0.5f), 1e-6f);
    // gathering chains pass portals too
    vertex.StartDirection = Vec3(0, -1, 0);
    c = Start(Vec3(0, 10, 0), Vec3(1, 1, 0));
    c.HitKind = hkPortal;
    c.TargetVertex = &vertex;
    TraceSpecularChain(TakePassInputs(doc, scene, session), c, filter, colour, true);
    EXPECT_NEAR(c.RayDir.x, std::sqrt(0.5f), 1e-6f);
}

} // namespace
} // namespace cx::testing
