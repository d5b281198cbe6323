// A sun below the horizon lights nothing. The scene is a wall with an
// overhang, seen from below the overhang: a face turned down. At night the
// sun stands below and in front of the wall, where its light would reach the
// overhang's underside and the wall's face from below; the render must stay
// black through both integrators, with the sun's channel alone and with a
// black sky beside it (the sky then adds nothing of its own, so any light is
// the sun's). With the sun above the horizon the same face is lit, by the
// light the wall sends up.
#include <cmath>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessRender.h"
#include "render/LightPaths.h"
#include "runstate/PassControl.h"
#include "scene/CameraState.h"
#include "tests/common/PassValue.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

constexpr float kWallHalfWidth = 1000.0f;
constexpr float kWallHeight = 1000.0f;
constexpr float kOverhangDepth = 400.0f;

class SunHorizonTest : public TinyScene
{
  protected:
    void SetUp() override
    {
        TinyScene::SetUp();
        session.Control.StopRequested = false;
        TMaterial* white = AddMaterial("white", Vec3(0.8f, 0.8f, 0.8f));
        const float w = kWallHalfWidth, h = kWallHeight, d = kOverhangDepth;
        // the wall faces +z, toward the sun's side
        AddTriangle(Vec3(-w, 0, 0), Vec3(w, 0, 0), Vec3(w, h, 0), white);
        AddTriangle(Vec3(-w, 0, 0), Vec3(w, h, 0), Vec3(-w, h, 0), white);
        // the overhang along its top faces down
        AddTriangle(Vec3(-w, h, 0), Vec3(w, h, 0), Vec3(w, h, d), white);
        AddTriangle(Vec3(-w, h, 0), Vec3(w, h, d), Vec3(-w, h, d), white);
        Build();
        // under the overhang, in front of the wall, looking straight up
        SetCamera(doc, Vec3(0, h - 150.0f, d * 0.5f), Vec3(-90, 0, 0));
        doc.Settings.DirectIllumination = true;
        doc.Settings.MaxPathDepth = 2;
    }
    // The sun due south (+z), `elevation` degrees above the horizon.
    void SunAt(double elevation)
    {
        doc.Sun.SolarAzimuth = 180.0;
        doc.Sun.SolarElevation = elevation;
        ComputeSkyCoefficients(doc);
    }
    // A sky and a ground that give no light of their own.
    void BlackSky()
    {
        doc.Settings.UsePhysicalSky = false;
        doc.Settings.SkyColor = doc.Settings.HorizonColor = Vec3(0, 0, 0);
        doc.Settings.GroundColor = Vec3(0, 0, 0);
    }
};

TEST_F(SunHorizonTest, TheCameraSeesOnlyTheOverhangsUnderside)
{
    // every pixel's ray meets the underside of the overhang, from below
    UpdateViewGeometry(doc.Camera, 12, 9);
    const TPassInputs in = Inputs();
    for (int32_t p = 0; p < 12 * 9; ++p) {
        TThreadContext c{};
        c.Random = random.get();
        c.PixelIndex = p;
        ASSERT_TRUE(TraceRay(in, c, true)) << p;
        EXPECT_NEAR(c.HitPoint.y, kWallHeight, 0.01f) << p;
        EXPECT_LT(c.GeomNormal.y, -0.999f) << p;
    }
}

TEST_F(SunHorizonTest, ASunBelowTheHorizonLightsNothingAndAboveItLights)
{
    const struct
    {
        const char* what;
        int32_t flags;
        bool grainFree;
    } cases[] = {
        {"sun, path tracer", IllumSun, false},
        {"sun, grain-free", IllumSun, true},
        {"sun and a black sky, path tracer", IllumSun | IllumSky, false},
        {"sun and a black sky, grain-free", IllumSun | IllumSky, true},
    };
    BlackSky();
    for (const auto& c : cases) {
        doc.Settings.IlluminationFlags = c.flags;
        doc.Settings.FasterShadows = c.grainFree;
        for (const double elevation : {-62.0, -5.0, 20.0}) {
            SunAt(elevation);
            const THeadlessRenderResult r = RenderPassesHeadless(doc, session, scene, 12, 9, 8, 1, 20261215u);
            ASSERT_EQ(r.pixels, 12u * 9u * 8u) << c.what;
            EXPECT_EQ(r.dropped, 0u) << c.what;
            double sum = 0;
            int32_t lit = 0;
            for (const TVec4& s : session.Film.AccumBuffer) {
                sum += double(s.x) + double(s.y) + double(s.z);
                lit += s.x > 0 || s.y > 0 || s.z > 0 ? 1 : 0;
            }
            if (elevation < 0) {
                EXPECT_EQ(sum, 0.0) << c.what << ", sun at " << elevation << " degrees: " << lit
                                    << " pixels lit";
            } else {
                EXPECT_GT(sum, 0.0) << c.what << ", sun at " << elevation << " degrees";
                EXPECT_GT(lit, 12 * 9 / 2) << c.what << ", sun at " << elevation << " degrees";
            }
        }
    }
    doc.Settings.FasterShadows = false;
}

// The light sub-paths take no sun path from below the horizon, and stop
// looking for one at once.
TEST_F(SunHorizonTest, NoSunPathFromBelowTheHorizon)
{
    doc.Settings.IlluminationFlags = IllumSun;
    doc.Settings.MaxPathDepth = 4;
    SunAt(-62.0);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        testing::GenerateLightVerticesNow(doc, scene, session, seed);
        EXPECT_EQ(session.LightVertices.DirectCount, 0) << seed;
        EXPECT_EQ(session.LightVertices.IndirectCount, 0) << seed;
    }
    SunAt(20.0);
    testing::GenerateLightVerticesNow(doc, scene, session, 1);
    ASSERT_EQ(session.LightVertices.DirectCount, 1);
    EXPECT_EQ(session.LightVertices.Direct[0].Kind, 3);
    EXPECT_LT(session.LightVertices.Direct[0].Direction.y, 0.0f) << "the path comes down from the sun";
}

} // namespace
} // namespace cx::testing
