// The grain-free integrator on tiny scenes: the gathers against hand-made
// light vertices, the lit plane against the path tracer, and glass that also
// reflects, which must not branch without bound.
#include <cmath>

#include "control/CameraView.h"
#include "control/HeadlessRender.h"
#include "formats/ModelReader.h"
#include "render/GrainFree.h"
#include "render/Integrator.h"
#include "render/LightPaths.h"
#include "render/SpecularChain.h"
#include "tests/common/PassValue.h"
#include "tests/common/TestDocument.h"
#include "tests/render/SampleScene.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

using trace::Pow22;

constexpr float kGrainMetre = 39.37008f; // inches

TVec3 GrainUp()
{
    return Vec3(0, 1, 0);
}
TVec3 GrainDown()
{
    return Vec3(0, -1, 0);
}

bool Finite(const TVec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

class GrainFreeTest : public TinyScene
{
  protected:
    void SetUp() override
    {
        TinyScene::SetUp();
        floor = AddMaterial("floor");
        Square(0, 1000, floor, false, 0.37f, 0.61f);
    }
    // A context standing where a downward ray from `from` meets the scene, with
    // fresh bounce counters.
    TThreadContext At(TVec3 from)
    {
        TThreadContext c = HitFrom(from, GrainDown());
        c.CoatDepth = c.MirrorDepth = c.RefractDepth = 0;
        return c;
    }
    TVec4 Sample(TVec3 origin, TVec3 dir)
    {
        TThreadContext c = Start(origin, dir);
        return GrainFreeRadiance(TakePassInputs(doc, scene, session), c, false);
    }
    // A direct light vertex by hand.
    TStaticPhoton32& AddDirect(int32_t kind, TVec3 start, float spread = 0)
    {
        TLightVertices& vertices = session.LightVertices;
        if (vertices.Direct.size() <= static_cast<size_t>(vertices.DirectCount))
            vertices.Direct.resize(static_cast<size_t>(vertices.DirectCount) + 1);
        TStaticPhoton32& v = vertices.Direct[static_cast<size_t>(vertices.DirectCount++)];
        v = TStaticPhoton32{};
        v.Kind = kind;
        v.StartPoint = Vec3(start.x, start.y, start.z, spread);
        return v;
    }
    TStaticPhoton32& AddIndirect(int32_t kind, TVec3 position, TVec3 normal, TVec3 power, TTriangle* triangle)
    {
        TLightVertices& vertices = session.LightVertices;
        if (vertices.Indirect.size() <= static_cast<size_t>(vertices.IndirectCount))
            vertices.Indirect.resize(static_cast<size_t>(vertices.IndirectCount) + 1);
        TStaticPhoton32& v = vertices.Indirect[static_cast<size_t>(vertices.IndirectCount++)];
        v = TStaticPhoton32{};
        v.Kind = kind;
        v.Position = position;
        v.ShadeNormal = v.GeomNormal = normal;
        v.Power = power;
        v.HitTriangle = triangle;
        return v;
    }
    TMaterial* floor = nullptr;
};

// The lit plane: the sun overhead on a white floor. The path tracer's sun
// estimator gives the sun's power times the cosine; the grain-free direct
// gather gives the same light times its fixed weight 4/3 (and nothing else:
// no other surface, no indirect vertices). So grain-free / path tracer is
// 1.3333334, up to the sun-disc jitter of the path tracer's sample and the
// parallax of the vertex's start point (together far below 1 %).
TEST_F(GrainFreeTest, LitPlaneIsThePathTracersValueTimesFourThirds)
{
    Build();
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
    double pt = 0, gf = 0;
    const int32_t n = 64;
    for (int32_t i = 0; i < n; ++i) {
        testing::GenerateLightVerticesNow(doc, scene, session, 100 + i);
        ASSERT_EQ(session.LightVertices.DirectCount, 1);
        const TVec3 from = Vec3(3.0f + i, 10, 4);
        TThreadContext c = Start(from, GrainDown());
        pt += PathRadiance(TakePassInputs(doc, scene, session), c, false).y;
        const TVec4 g = Sample(from, GrainDown());
        EXPECT_EQ(g.w, 0.0f) << "an opaque surface covers the background";
        gf += g.y;
    }
    ASSERT_GT(pt, 0.0);
    EXPECT_NEAR(gf / pt, 1.3333334, 0.01);

    // without direct illumination nothing reaches the floor
    doc.Settings.DirectIllumination = false;
    EXPECT_EQ(Sample(Vec3(3, 10, 4), GrainDown()).y, 0.0f);
}

TEST_F(GrainFreeTest, IndirectVerticesArePointLightsSeenTriangleByTriangle)
{
    // a wall standing on the floor at x = 20, facing -x
    TMaterial* wall = AddMaterial("wall");
    const float X = 20, H = 30, h = 30;
    AddTriangle(Vec3(X, 0, -h + 0.3f), Vec3(X, 0, h + 0.3f), Vec3(X, H, -h + 0.3f), wall);
    AddTriangle(Vec3(X, 0, h + 0.3f), Vec3(X, H, h + 0.3f), Vec3(X, H, -h + 0.3f), wall);
    Build();
    ASSERT_LT(scene.Triangles[2].Normal.x, -0.99f);
    doc.Settings.IlluminationFlags = IllumSky;
    const TThreadContext at = At(Vec3(1, 10, 2));
    // the vertex's triangle: the one a ray from the shading point meets
    const TVec3 p = Vec3(X, 7, 5);
    TThreadContext probe = Start(at.HitPoint, Normalize(p - at.HitPoint));
    probe.HitTriangle = at.HitTriangle;
    ASSERT_TRUE(TraceRay(TakePassInputs(doc, scene, session), probe, false));
    TStaticPhoton32& v = AddIndirect(2, p, Vec3(-1, 0, 0), Vec3(0.5f, 0.25f, 0.125f), probe.HitTriangle);
    const TVec4 T = Vec4(1, 0.5f, 1, 0.75f);

    doc.Settings.MaxPathDepth = 1; // no depth scale
    TVec4 r = GatherIndirectLight(TakePassInputs(doc, scene, session), at, T);
    EXPECT_FLOAT_EQ(r.x, 0.5f) << "sky and sun vertices: full power, no distance or angle weight";
    EXPECT_FLOAT_EQ(r.y, 0.125f);
    EXPECT_EQ(r.w, 0.75f) << "the fourth lane is the throughput's";

    doc.Settings.MaxPathDepth = 12;
    r = GatherIndirectLight(TakePassInputs(doc, scene, session), at, T);
    EXPECT_NEAR(r.x, 0.5f * 0.30119421f, 1e-6f) << "times e^(-0.1 depth)";

    doc.Settings.MaxPathDepth = 0;
    EXPECT_EQ(GatherIndirectLight(TakePassInputs(doc, scene, session), at, T).x, 0.0f);
    doc.Settings.MaxPathDepth = 1;

    // an emitter path's vertex falls off with the distance in metres
    v.Kind = 6;
    const float dm = Distance(p, at.HitPoint) * 0.0254f;
    const float c1 = Dot(Normalize(p - at.HitPoint), Vec3(1, 0, 0));
    r = GatherIndirectLight(TakePassInputs(doc, scene, session), at, T);
    EXPECT_NEAR(r.x, 0.5f * std::min(1.0f, 1 / (dm * dm)) * std::sqrt(c1), 1e-5f);

    // a vertex on the shading point's own triangle, or on a triangle the chain
    // does not end on, is not used
    v.Kind = 2;
    v.HitTriangle = at.HitTriangle;
    EXPECT_EQ(GatherIndirectLight(TakePassInputs(doc, scene, session), at, T).x, 0.0f);
    v.HitTriangle = probe.HitTriangle == &scene.Triangles[2] ? &scene.Triangles[3] : &scene.Triangles[2];
    EXPECT_EQ(GatherIndirectLight(TakePassInputs(doc, scene, session), at, T).x, 0.0f);
}

TEST_F(GrainFreeTest, EmitterVertexFollowsTheInverseSquareInsideItsBeam)
{
    TMaterial* lamp = AddLamp("lamp", Vec3(1, 1, 1), false);
    Square(kGrainMetre, 0.5f, lamp, true, 0.003f, 0.001f, 7, lamp);
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.DirectIllumination = true;
    const TVec4 T = Vec4(1, 1, 1, 1);
    const TVec3 onLamp = Vec3(0.2f, kGrainMetre, 0.1f);

    // find the lamp triangle above the point
    const TThreadContext below = At(Vec3(0.2f, 10, 0.1f));
    TThreadContext up = Start(below.HitPoint, GrainUp());
    up.HitTriangle = below.HitTriangle;
    ASSERT_TRUE(TraceRay(TakePassInputs(doc, scene, session), up, false));
    TStaticPhoton32& v = AddDirect(6, onLamp, 1.0f);
    v.HitTriangle = up.HitTriangle;
    v.GeomNormal = v.ShadeNormal = GrainDown();
    const float oneMetre = GatherDirectLight(TakePassInputs(doc, scene, session), below, T).x;
    EXPECT_NEAR(oneMetre, 1.0f, 2e-3f) << "35 x 1/D^2 x cos 1 x cos 1 / 35 at 1 m";

    // 2 m: a quarter
    v.StartPoint.y = 2 * kGrainMetre;
    ResetScene();
    floor = AddMaterial("floor");
    Square(0, 1000, floor, false, 0.37f, 0.61f);
    lamp = AddMaterial("lamp");
    lamp->Emitting = true;
    lamp->LowPower = false;
    Square(2 * kGrainMetre, 0.5f, lamp, true, 0.003f, 0.001f, 7, lamp);
    Build();
    const TThreadContext below2 = At(Vec3(0.2f, 10, 0.1f));
    TThreadContext up2 = Start(below2.HitPoint, GrainUp());
    up2.HitTriangle = below2.HitTriangle;
    ASSERT_TRUE(TraceRay(TakePassInputs(doc, scene, session), up2, false));
    v.HitTriangle = up2.HitTriangle;
    EXPECT_NEAR(oneMetre / GatherDirectLight(TakePassInputs(doc, scene, session), below2, T).x, 4.0f, 1e-2f);

    // a laser beam lights only the point straight in front of its sample
    v.StartPoint.w = 1.745329e-6f;
    EXPECT_GT(GatherDirectLight(TakePassInputs(doc, scene, session), below2, T).x, 0.0f);
    const TThreadContext aside = At(Vec3(0.2f + 0.3f * kGrainMetre, 10, 0.1f));
    EXPECT_EQ(GatherDirectLight(TakePassInputs(doc, scene, session), aside, T).x, 0.0f);
    v.StartPoint.w = 1.0f;
    EXPECT_GT(GatherDirectLight(TakePassInputs(doc, scene, session), aside, T).x, 0.0f);
}

TEST_F(GrainFreeTest, SkyVertexBehindAWallIsMirroredSunVertexIsNot)
{
    TMaterial* wall = AddMaterial("wall");
    const float X = 20, H = 30, h = 30;
    AddTriangle(Vec3(X, 0, -h + 0.3f), Vec3(X, 0, h + 0.3f), Vec3(X, H, -h + 0.3f), wall);
    AddTriangle(Vec3(X, 0, h + 0.3f), Vec3(X, H, h + 0.3f), Vec3(X, H, -h + 0.3f), wall);
    Build();
    // (the sky alone: with the sun on, an escaping chain blends in a random
    // sample of the sun's colour)
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.DirectIllumination = true;
    const TThreadContext at = HitFrom(Vec3(0, 10, 1), Vec3(1, 0, 0));
    ASSERT_LT(at.GeomNormal.x, -0.99f);
    const TVec4 T = Vec4(1, 1, 1, 1);
    // behind the wall, a little above the horizon
    const TVec3 behind = Vec3(at.HitPoint.x + 900, at.HitPoint.y + 100, at.HitPoint.z + 400);
    AddDirect(3, behind);
    EXPECT_EQ(GatherDirectLight(TakePassInputs(doc, scene, session), at, T).x, 0.0f)
        << "the sun behind a surface gives nothing";
    session.LightVertices.DirectCount = 0;
    AddDirect(2, behind);
    // mirrored: (-x, y, -z), which leaves the wall into the open sky
    const TVec3 m = Normalize(Vec3(-900, 100, -400));
    TThreadContext chain = Start(at.HitPoint, m);
    chain.HitTriangle = at.HitTriangle;
    chain.HitKind = 2;
    TVec4 filter, colour;
    ASSERT_FALSE(TraceSpecularChain(TakePassInputs(doc, scene, session), chain, filter, colour, true));
    const float c = Dot(m, at.ShadeNormal);
    EXPECT_NEAR(GatherDirectLight(TakePassInputs(doc, scene, session), at, T).y, colour.y * c * 1.3333334f,
                1e-3f * colour.y);
}

// Glass that also reflects, stacked: each pane would split a ray into a mirror
// branch, a reflected and a refracted one, on every call, so the rays of one
// sample grew like 3^depth. One sample now stays within a fixed number of
// branches, and its value is finite.
TEST_F(GrainFreeTest, ReflectiveGlassStackStaysBounded)
{
    TMaterial* glass = AddMaterial("glass", Vec3(0.9f, 0.95f, 1.0f));
    glass->Refraction = 1.5f;
    glass->Transparency = 0.9f;
    glass->Reflection = 0.2f;
    for (int32_t i = 1; i <= 10; ++i)
        Square(5.0f * i, 400, glass, false, 0.37f, 0.61f, 0, glass);
    // a roof, so reflections come back down
    Square(80, 400, floor, true, 0.37f, 0.61f);
    Build();
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 3;
    testing::GenerateLightVerticesNow(doc, scene, session, 5);
    uint64_t rays = 0;
    TThreadContext c = Start(Vec3(3, 60, 4), Normalize(Vec3(0.2f, -1, 0.1f)));
    c.RayCount = &rays;
    const TVec4 r = GrainFreeRadiance(Inputs(), c, false);
    EXPECT_TRUE(Finite(r));
    EXPECT_LT(rays, 200000u);
}

// A clear pane over an open plane, lit by the sky alone with no gathering: the
// refracted branch ends dark on the ground, so a sample is exactly the sky in
// the mirror direction times sqrt(R), R the unpolarised Fresnel reflectance.
TEST_F(GrainFreeTest, GlassSplitsByTheRootOfItsReflectance)
{
    ResetScene();
    TMaterial* glass = AddMaterial("glass");
    glass->Refraction = 1.5f;
    glass->Transparency = 1.0f;
    Square(0, 1000, glass, false, 0.37f, 0.61f, 0, glass);
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.MaxPathDepth = 0;
    doc.Settings.DirectIllumination = false;
    for (float deg : {0.0f, 30.0f, 60.0f}) {
        const double th = deg * 3.14159265358979 / 180.0;
        const TVec3 d = Normalize(Vec3(float(std::sin(th)), float(-std::cos(th)), 0));
        const double n1 = 1.0002927, n2 = 1.5, c = std::cos(th);
        const double ct = std::sqrt(1 - (1 - c * c) * (n1 / n2) * (n1 / n2));
        const double rs = (n1 * c - n2 * ct) / (n1 * c + n2 * ct),
                     rp = (n1 * ct - n2 * c) / (n1 * ct + n2 * c);
        const double R = 0.5 * (rs * rs + rp * rp);
        if (deg == 0.0f) {
            EXPECT_NEAR(R, 0.039944, 1e-5);
        }
        const TVec4 sky = SkyRadiance(TakePassInputs(doc, scene, session), Vec3(d.x, -d.y, d.z), 1.0f);
        const TVec4 r = Sample(Vec3(-10 * d.x + 0.1f, 10, 0.2f), d);
        EXPECT_NEAR(r.y, sky.y * std::sqrt(R), 1e-4 * sky.y) << deg << " degrees";
        EXPECT_NEAR(r.z, sky.z * std::sqrt(R), 1e-4 * sky.z) << deg << " degrees";
    }
}

// Emitters seen directly: lit, switched off, fully clear.
TEST_F(GrainFreeTest, EmittersSeenByTheCamera)
{
    TMaterial* lamp = AddMaterial("lamp", Vec3(0.5f, 0.5f, 0.5f));
    lamp->Emitting = true;
    lamp->EmitterPower = 35.0f;
    lamp->LowPower = true;
    Square(kGrainMetre, 10, lamp, true, 0.003f, 0.001f, 7, lamp);
    Build();
    doc.Settings.IlluminationFlags = IllumLights;
    doc.Settings.MaxPathDepth = 0;
    const TVec3 from = Vec3(1, 5, 2);
    // T = colour^2.2, times power / 35 with LowPower
    TVec4 r = Sample(from, GrainUp());
    EXPECT_NEAR(r.x, Pow22(0.5f), 1e-6f);
    EXPECT_EQ(r.w, 0.0f);
    lamp->LowPower = false;
    EXPECT_NEAR(Sample(from, GrainUp()).x, Pow22(0.5f) * 35.0f, 1e-4f);
    // from its dark side it is a plain (unlit) surface
    lamp->EmittingFace = 0;
    EXPECT_EQ(Sample(Vec3(1, kGrainMetre + 5, 2), GrainDown()).x, 0.0f);
    // fully clear and lit: invisible, the ray goes on (here into nothing)
    lamp->Transparency = 1.0f;
    r = Sample(from, GrainUp());
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_TRUE(Finite(r));
}

// A camera sample splits at a coat; what the ray passed before the coat (here
// a tinted two-sided portal) tints the coat's reflection as it tints the rest:
// the reflection passes the portal twice, so halving the portal's colour
// scales the sample by its square.
TEST_F(GrainFreeTest, CoatReflectionCarriesTheThroughputBeforeIt)
{
    ResetScene();
    TMaterial* coated = AddMaterial("coated", Vec3(0.4f, 0.4f, 0.4f));
    coated->Shininess = 1.0f;
    Square(0, 1000, coated, false, 0.37f, 0.61f);
    TMaterial* portal = AddMaterial("portal");
    portal->IsPortal = true;
    Square(10, 1000, portal, false, 0.37f, 0.61f, 3, portal);
    Build();
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.MaxPathDepth = 0;
    doc.Settings.MaxShineDepth = 3;
    doc.Settings.DirectIllumination = false;
    UpdateViewGeometry(doc.Camera, 8, 6);
    SetCamera(doc, Vec3(1, 20, 2), Vec3(60, 0, 0));
    auto sample = [this] {
        TThreadRandom rnd(42);
        TThreadContext c{};
        c.Random = &rnd;
        c.PixelIndex = 28;
        c.Alpha = 1.0f;
        return GrainFreeRadiance(TakePassInputs(doc, scene, session), c, true);
    };
    const TVec4 clear = sample();
    ASSERT_GT(clear.y, 0.0f);
    portal->Color = portal->TrueColor = Vec3(0.5f, 0.5f, 0.5f);
    const TVec4 tinted = sample();
    EXPECT_NEAR(tinted.y / clear.y, Pow22(0.5f) * Pow22(0.5f), 1e-4f);
}

TEST_F(GrainFreeTest, BackgroundAndGroundOfMissedRays)
{
    Build();
    // nothing on: a missed ray is nothing at all
    doc.Settings.IlluminationFlags = IllumLights;
    TVec4 r = Sample(Vec3(5000, 10, 0), Normalize(Vec3(0.1f, 1, 0)));
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.w, 0.0f);

    // the sky upward, with its alpha
    doc.Settings.IlluminationFlags = IllumSky;
    const TVec3 d = Normalize(Vec3(0.3f, 1, 0.2f));
    const TVec4 sky = SkyRadiance(TakePassInputs(doc, scene, session), d, 1.0f);
    r = Sample(Vec3(0, 10, 0), d);
    EXPECT_FLOAT_EQ(r.x, sky.x);
    EXPECT_EQ(r.w, 1.0f);

    // only the sun: a black background that is still background
    doc.Settings.IlluminationFlags = IllumSun;
    r = Sample(Vec3(0, 10, 0), d);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.w, 1.0f);

    // fog with equal start and end is a step, never NaN
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.FogEnabled = true;
    doc.Settings.FogColor = Vec3(0.2f, 0.3f, 0.4f);
    doc.Settings.FogStartDist = doc.Settings.FogEndDist = 50;
    r = Sample(Vec3(0, 10, 0), d);
    EXPECT_EQ(r.x, 0.2f);
    r = Sample(Vec3(0, 10, 0), GrainDown());
    EXPECT_TRUE(Finite(r));
    doc.Settings.FogEnabled = false;
}

TEST_F(GrainFreeTest, GrainFreePassesTakeItsCameraSamples)
{
    Build();
    UpdateViewGeometry(doc.Camera, 8, 6);
    doc.Camera.CameraOrigin = Vec3(3, 10, 4);
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 0;
    testing::GenerateLightVerticesNow(doc, scene, session, 3);
    // equal generators, so both make the same camera ray
    auto sample = [this](bool viaIntegrator) {
        TThreadRandom rnd(99);
        TThreadContext c{};
        c.Random = &rnd;
        c.PixelIndex = 20;
        c.Alpha = 1.0f;
        const TPassInputs in = TakePassInputs(doc, scene, session);
        return viaIntegrator ? ChooseIntegrator(in.Settings).Sample(in, c, true)
                             : GrainFreeRadiance(in, c, true);
    };
    doc.Settings.FasterShadows = true;
    const TVec4 handed = sample(true);
    const TVec4 direct = sample(false);
    EXPECT_EQ(handed.x, direct.x);
    EXPECT_EQ(handed.y, direct.y);
    EXPECT_EQ(handed.w, direct.w);
    // not in the preview, nor with FasterShadows off
    doc.Settings.PerformanceMode = true;
    EXPECT_EQ(ChooseIntegrator(TakePassInputs(doc, scene, session).Settings).Sample, &PathRadiance);
    doc.Settings.PerformanceMode = false;
    doc.Settings.FasterShadows = false;
    EXPECT_EQ(ChooseIntegrator(TakePassInputs(doc, scene, session).Settings).Sample, &PathRadiance);
}

// The bundled sample renders grain-free without a single non-finite sample.
TEST(GrainFreeSample, SampleRendersWithoutNaN)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    test_support::TProcessStateScope processState{doc};
    TScene scene;
    TRenderSession session;
    LoadSampleScene(doc, scene, session);
    if (HasFatalFailure()) return;
    doc.Settings.IlluminationFlags = IllumSun | IllumSky;
    doc.Settings.DirectIllumination = true;
    doc.Settings.MaxPathDepth = 12;
    doc.Settings.MaxShineDepth = 3;
    doc.Settings.FasterShadows = true;
    doc.Settings.PerformanceMode = false;
    const THeadlessRenderResult r = RenderPassesHeadless(doc, session, scene, 48, 36, 3, 2, 7);
    EXPECT_EQ(r.dropped, 0u);
    EXPECT_GT(session.LightVertices.DirectCount, 0);
    for (const TVec4& s : session.Film.AccumBuffer)
        ASSERT_TRUE(Finite(s));
    double sum = 0;
    for (const TVec4& s : session.Film.AccumBuffer)
        sum += s.y;
    EXPECT_GT(sum, 0.0);
}

} // namespace
} // namespace cx::testing
