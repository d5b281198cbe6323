// Environment-map lookups: the light paths' EnvironmentColor (projection by
// the picture's shape) and the integrators' EnvironmentRadiance (projection
// by the map's Type).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/PassValue.h"
#include "render/Environment.h"
#include "render/RenderSession.h"
#include "render/ThreadContext.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// Texel (x, y) has red x mod 256, green y mod 256 and blue x div 256.
TXKTSingleImage Coded(int w, int h)
{
    TXKTSingleImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetPixel32(
                x, y, 0xFF000000u | (uint32_t(x % 256) << 16) | (uint32_t(y % 256) << 8) | uint32_t(x / 256));
    img.UpdateSize();
    return img;
}

// Which texel a colour read from a Coded picture came from.
void Decode(const TVec3& c, int& x, int& y)
{
    x = int(std::lround(c.x * 255)) + 256 * int(std::lround(c.z * 255));
    y = int(std::lround(c.y * 255));
}

class EnvironmentTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        scene.Environment.GammaCorrected = true;
        scene.Environment.Rotation = 0; // the map unturned (a model starts it at 180)
        scene.Environment.FileName = "map.hdr";
        doc.Camera.CameraDirection = Vec3(0, 0, 0);
        ctx.Alpha = 0.75f;
    }
    void Read(const TVec3& dir, int& x, int& y)
    {
        TVec3 c;
        EnvironmentColor(TakePassInputs(doc, scene, session), c, dir, ctx);
        Decode(c, x, y);
    }
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    TRenderSession session;
    TThreadContext ctx{};
};

TEST_F(EnvironmentTest, LatitudeLongitudePixelsOfThePicturesShape)
{
    scene.Environment.Map = Coded(2000, 1000);
    int x, y;
    Read(Vec3(1, 0, 0), x, y);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, 499 % 256);
    Read(Vec3(0, -1, 0), x, y);
    EXPECT_EQ(y, 999 % 256); // row 999 (v = 0)
    // 3000 x 1000 is still latitude-longitude, 3001 x 1000 cylindrical
    scene.Environment.Map = Coded(3000, 1000);
    Read(Vec3(1, 0, 0), x, y);
    EXPECT_EQ(x, 1500);
    EXPECT_EQ(y, 499 % 256);
    scene.Environment.Map = Coded(3001, 1000);
    // cylindrical: addressed as 1500 rows around the horizon, u = 0 at +x
    Read(Vec3(1, 0, 0), x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, (1499 - 750) % 256);
    // far above the picture's band: ground colour as stored
    TVec3 c;
    doc.Settings.GroundColor = Vec3(0.25f, 0.5f, 0.75f);
    EnvironmentColor(TakePassInputs(doc, scene, session), c, Normalize(Vec3(0.1f, -1, 0)), ctx);
    EXPECT_EQ(c.x, 0.25f);
    EXPECT_EQ(c.z, 0.75f);
}

TEST_F(EnvironmentTest, FollowCameraWithTheBuiltInPicture)
{
    scene.Environment.Map = Coded(2000, 1000);
    scene.Environment.FileName.clear();
    scene.Environment.FollowCamera = true;
    doc.Camera.CameraDirection = Vec3(0, 30, 0);
    // (1, 0, 0) turned by -90 degrees about the vertical is (0, 0, 1): u = 0.75
    int x, y;
    Read(Vec3(1, 0, 0), x, y);
    EXPECT_EQ(x, 1500);
    EXPECT_EQ(y, 499 % 256);
}

TEST_F(EnvironmentTest, SquarePictureBelowTheHorizonReportsTheGround)
{
    doc.Settings.GroundColor = Vec3(0.6f, 0.7f, 0.8f);
    doc.Settings.SceneGroundBounds.Min.y = 0;
    for (bool skydome : {true, false}) {
        scene.Environment.Map = Coded(64, 64);
        scene.Environment.IsSkydome = skydome;
        ctx.RayOrigin = Vec3(0, 10, 0);
        ctx.RayDir = Normalize(Vec3(1, -1, 0));
        ctx.HitKind = 0;
        TVec3 c;
        EnvironmentColor(TakePassInputs(doc, scene, session), c, ctx.RayDir, ctx);
        EXPECT_EQ(c.x, 0.6f);
        EXPECT_EQ(c.y, 0.7f);
        EXPECT_EQ(ctx.HitKind, 1);
        EXPECT_NEAR(ctx.HitDistance, 10.0f * std::sqrt(2.0f), 1e-3);
        EXPECT_NEAR(ctx.HitPoint.x, 10.0f, 1e-3);
        EXPECT_NEAR(ctx.HitPoint.y, 0.0f, 1e-3);
    }
}

TEST_F(EnvironmentTest, GammaAndIntensity)
{
    TXKTSingleImage img(8, 4, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            img.SetPixelFP(x, y, TColorFPRec{0.5f, 0.5f, 0.5f, 1});
    img.UpdateSize();
    scene.Environment.Map = img;
    doc.Settings.EnvMapIntensity = 2.0f;
    TVec3 c;
    EnvironmentColor(TakePassInputs(doc, scene, session), c, Vec3(1, 0, 0), ctx);
    EXPECT_FLOAT_EQ(c.x, 1.0f);
    scene.Environment.GammaCorrected = false;
    EnvironmentColor(TakePassInputs(doc, scene, session), c, Vec3(1, 0, 0), ctx);
    EXPECT_FLOAT_EQ(c.x, 2.0f * float(std::pow(0.5, double(2.2f))));
}

} // namespace
} // namespace cx
