#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/PassValue.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "maths/ThreadRandom.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Scene.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

using namespace cx;

namespace {

class CameraTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override { UpdateViewGeometry(doc.Camera, 640, 480); }

    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    TRenderSession session;
};

void ExpectCameraVec(const TVec3& v, float x, float y, float z, float tol = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

} // namespace

TEST_F(CameraTest, IdentityCamera)
{
    SetCamera(doc, TVec3{1, 2, 3}, TVec3{});
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(doc.Camera.CameraMatrix[i], (i % 4 == 0) ? 1.0f : 0.0f);
    ExpectCameraVec(doc.Camera.CameraForward, 0, 0, 1);
    TVec3 d;
    CameraRayDirection(doc, d, doc.Camera.ViewHalfWidth, doc.Camera.ViewHalfHeight, false);
    ExpectCameraVec(d, 0, 0, -1);
    // the corners of the image: aspect 4:3, image plane one unit high
    CameraRayDirection(doc, d, 0, 0, false);
    const TVec3 corner = Normalize(TVec3{-0.5f * 640.0f / 480.0f, 0.5f, -doc.Camera.FocalDistance});
    ExpectCameraVec(d, corner.x, corner.y, corner.z);
    CameraRayDirection(doc, d, 640, 480, false);
    ExpectCameraVec(d, -corner.x, -corner.y, corner.z);
    EXPECT_TRUE(doc.State.CameraChanged);
}

TEST_F(CameraTest, ForwardAxisAndScreenRoundTrip)
{
    TThreadRandom random(5);
    for (int i = 0; i < 200; ++i) {
        const TVec3 angles{random.NextFloat() * 170 - 85, random.NextFloat() * 360 - 180, 0};
        const TVec3 eye{random.NextFloat() * 100, random.NextFloat() * 100, random.NextFloat() * 100};
        SetCamera(doc, eye, angles);
        // for zero roll the camera z axis is the rotated (0, 0, 1)
        TVec3 z{0, 0, 1};
        RotateEuler(z, angles, 0);
        ExpectCameraVec(doc.Camera.CameraForward, z.x, z.y, z.z, 1e-5f);
        const float x = random.NextFloat() * 640, y = random.NextFloat() * 480;
        TVec3 d;
        CameraRayDirection(doc, d, x, y, true);
        float sx, sy;
        WorldToScreen(doc, eye + d * 10.0f, sx, sy);
        EXPECT_NEAR(sx, x, 2e-2f);
        EXPECT_NEAR(sy, y, 2e-2f);
    }
    // with a roll the two differ
    SetCamera(doc, TVec3{}, TVec3{20, 30, 40});
    TVec3 z{0, 0, 1};
    RotateEuler(z, TVec3{20, 30, 40}, 0);
    EXPECT_GT(Length(doc.Camera.CameraForward - z), 1e-3f);
}

TEST_F(CameraTest, FieldOfViewMovesTheEye)
{
    SetCamera(doc, TVec3{0, 0, 10}, TVec3{});
    doc.Camera.FOV = 35;
    ApplyFieldOfView(doc.Camera);
    EXPECT_FLOAT_EQ(doc.Camera.FocalDistance, 1.5857974f);
    ExpectCameraVec(doc.Camera.CameraOrigin, 0, 0, 10);
    doc.Camera.FOV = 30;
    ApplyFieldOfView(doc.Camera);
    // back along the camera's z axis by the growth of the focal distance
    ExpectCameraVec(doc.Camera.CameraOrigin, 0, 0, 10 + 0.2802280f, 1e-5f);
    EXPECT_FLOAT_EQ(doc.Camera.ProjectionScaleY, 480 * doc.Camera.FocalDistance);

    // a field of view of 0 or no number from a file keeps the camera finite
    for (float bad : {0.0f, -5.0f, std::nanf(""), 1e9f}) {
        doc.Camera.FOV = bad;
        ApplyFieldOfView(doc.Camera);
        EXPECT_TRUE(std::isfinite(doc.Camera.FocalDistance));
        EXPECT_TRUE(std::isfinite(doc.Camera.CameraOrigin.x) && std::isfinite(doc.Camera.CameraOrigin.y) &&
                    std::isfinite(doc.Camera.CameraOrigin.z));
        TVec3 d;
        CameraRayDirection(doc, d, 100, 100, false);
        EXPECT_NEAR(Length(d), 1.0f, 1e-5f);
    }
}

TEST_F(CameraTest, TwoPointPerspectiveKeepsVerticals)
{
    doc.Camera.TwoPointPerspective = true;
    SetCamera(doc, TVec3{}, TVec3{30, 40, 0});
    TVec3 d, plain;
    CameraRayDirection(doc, d, 100, 50, false);
    CameraRayDirection(doc, plain, 100, 50, true);
    EXPECT_GT(Length(d - plain), 1e-3f);
    // before the rotation y is shifted by -FocalDistance tan(30); yaw only after
    TVec3 expect{(100.0f / 640 - 0.5f) * doc.Camera.ViewAspect, -(50.0f / 480 - 0.5f),
                 -doc.Camera.FocalDistance};
    expect.y += -doc.Camera.FocalDistance * std::tan(30.0f * 3.14159265f / 180);
    RotateEuler(expect, TVec3{0, 40, 0}, 0);
    expect = Normalize(expect);
    ExpectCameraVec(d, expect.x, expect.y, expect.z, 1e-5f);
    // every ray of one image column lies in one vertical plane
    TVec3 a, b;
    CameraRayDirection(doc, a, 100, 10, false);
    CameraRayDirection(doc, b, 100, 470, false);
    EXPECT_NEAR(Dot(Cross(a, b), TVec3{0, 1, 0}), 0.0f, 1e-5f);
}

// The ray through (x, y) as the camera defines it: the camera-space vector
// (shifted for two-point perspective) turned by the view angles.
TVec3 ReferenceRay(TDocument& doc, float x, float y)
{
    TVec3 v{(x / float(doc.Camera.ViewWidth) - 0.5f) * doc.Camera.ViewAspect,
            -(y / float(doc.Camera.ViewHeight) - 0.5f), -doc.Camera.FocalDistance, 0};
    TVec3 angles = doc.Camera.CameraDirection;
    if (doc.Camera.TwoPointPerspective) {
        v.y += v.z * float(std::tan(double(angles.x) * 3.14159265358979323846 / 180.0));
        angles.x = 0;
    }
    RotateEuler(v, angles, 0);
    return Normalize(v);
}

// Rays made in a row follow every change of the angles, the two-point switch
// and the field of view between them, and threads making rays at once agree.
TEST_F(CameraTest, EveryRayFollowsTheCameraAsItIsNow)
{
    TThreadRandom random(9);
    for (int i = 0; i < 400; ++i) {
        if (i % 3 == 0) {
            const TVec3 angles{random.NextFloat() * 170 - 85, random.NextFloat() * 720 - 360,
                               random.NextFloat() * 60 - 30};
            SetCamera(doc, TVec3{}, angles);
        }
        if (i % 5 == 0) doc.Camera.TwoPointPerspective = !doc.Camera.TwoPointPerspective;
        if (i % 7 == 0) {
            doc.Camera.FOV = 10 + random.NextFloat() * 100;
            ApplyFieldOfView(doc.Camera);
        }
        const float x = random.NextFloat() * 640, y = random.NextFloat() * 480;
        TVec3 d;
        CameraRayDirection(doc, d, x, y, false);
        const TVec3 e = ReferenceRay(doc, x, y);
        ASSERT_NEAR(d.x, e.x, 1e-6f) << i;
        ASSERT_NEAR(d.y, e.y, 1e-6f) << i;
        ASSERT_NEAR(d.z, e.z, 1e-6f) << i;
        // the camera's own angles, without the two-point shift
        TVec3 plain;
        CameraRayDirection(doc, plain, x, y, true);
        const bool two = doc.Camera.TwoPointPerspective;
        doc.Camera.TwoPointPerspective = false;
        const TVec3 p = ReferenceRay(doc, x, y);
        doc.Camera.TwoPointPerspective = two;
        ASSERT_NEAR(plain.x, p.x, 1e-6f) << i;
        ASSERT_NEAR(plain.y, p.y, 1e-6f) << i;
        ASSERT_NEAR(plain.z, p.z, 1e-6f) << i;
    }

    SetCamera(doc, TVec3{}, TVec3{12, -50, 3});
    std::vector<TVec3> expected;
    for (int k = 0; k < 64; ++k) {
        TVec3 d;
        CameraRayDirection(doc, d, float(k * 10), float(k * 7), false);
        expected.push_back(d);
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t, &expected, &wrong] {
            for (int round = 0; round < 50; ++round)
                for (int k = 0; k < 64; ++k) {
                    TVec3 d;
                    CameraRayDirection(doc, d, float(k * 10), float(k * 7), false);
                    wrong[size_t(t)] += !(d == expected[size_t(k)]);
                }
        });
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[size_t(t)], 0) << t;
}

// The camera ray of a pixel index passes through that pixel's own square,
// for narrow and wide views and far down a tall one.
TEST_F(CameraTest, CameraRayOfAPixelIndexGoesThroughThatPixel)
{
    session.BuildRayScene(scene); // empty: the rays only need to be made
    TThreadRandom random(3);
    TThreadContext ctx{};
    ctx.Random = &random;
    SetCamera(doc, TVec3{1, 2, 3}, TVec3{-20, 35, 5});
    struct Case
    {
        int32_t width, height;
        std::vector<int32_t> rows;
    };
    // the largest shapes the render limits allow: the widest, and the square
    const Case cases[] = {{1, 6, {0, 1, 5}},
                          {2, 5, {0, 1, 4}},
                          {7, 3, {0, 2}},
                          {640, 480, {0, 1, 239, 479}},
                          {MaxRenderSide, int32_t(MaxRenderPixels / MaxRenderSide), {0, 1, 1023}},
                          {8192, 8192, {0, 1, 8191}}};
    for (const Case& c : cases) {
        UpdateViewGeometry(doc.Camera, c.width, c.height);
        for (int32_t y : c.rows)
            for (int32_t x : {0, 1, c.width / 2, c.width - 2, c.width - 1}) {
                if (x < 0 || x >= c.width) continue;
                ctx.PixelIndex = y * c.width + x;
                MakeCameraRay(TakePassInputs(doc, scene, session), ctx);
                float sx, sy;
                WorldToScreen(doc, ctx.RayOrigin + ctx.RayDir * 10.0f, sx, sy);
                // the jitter reaches half a pixel to either side
                const float slack = 0.5f + 2e-6f * float(c.width + y);
                EXPECT_NEAR(sx, float(x), slack) << c.width << " wide, pixel " << x << "," << y;
                EXPECT_NEAR(sy, float(y), slack) << c.width << " wide, pixel " << x << "," << y;
            }
    }
}

TEST_F(CameraTest, StereoEyesAndHorizon)
{
    SetCamera(doc, TVec3{5, 6, 7}, TVec3{10, 20, 0});
    TVec3 e1, a1, e2, a2;
    doc.Camera.DistanceBetweenEyes = 0;
    doc.Camera.FarDepth = 100;
    ComputeStereoEyes(doc, e1, a1, e2, a2);
    ExpectCameraVec(e1, 5, 6, 7, 1e-5f);
    ExpectCameraVec(e2, 5, 6, 7, 1e-5f);
    // before the first depth range (0) and when nothing was hit (-inf): parallel
    doc.Camera.DistanceBetweenEyes = 2.36f;
    for (float far : {0.0f, -INFINITY}) {
        doc.Camera.FarDepth = far;
        ComputeStereoEyes(doc, e1, a1, e2, a2);
        EXPECT_EQ(a1, doc.Camera.CameraDirection);
        EXPECT_EQ(a2, doc.Camera.CameraDirection);
        EXPECT_NEAR(Length(e1 - e2), 2.36f, 1e-4f);
    }
    SetCamera(doc, TVec3{}, TVec3{});
    ComputeHorizonLevel(doc);
    EXPECT_NEAR(doc.Camera.HorizonLevel, 0.0f, 2.0f / 480);
}

TEST_F(CameraTest, PreviewMatrices)
{
    doc.Camera.FOV = 60;
    const TGLMatrix p = GLPerspectiveMatrix(doc, 2, 1, 100);
    const float c = 1 / std::tan(30.0f * 3.14159265f / 180);
    EXPECT_NEAR(p[0], c / 2, 1e-5f);
    EXPECT_NEAR(p[5], c, 1e-5f);
    EXPECT_NEAR(p[10], -101.0f / 99, 1e-5f);
    EXPECT_NEAR(p[11], -200.0f / 99, 1e-5f);
    EXPECT_EQ(p[14], -1);
    const TGLMatrix t = GLTranslationMatrix(TVec3{1, 2, 3});
    EXPECT_EQ(t[3], -1);
    EXPECT_EQ(t[7], -2);
    EXPECT_EQ(t[11], -3);
    EXPECT_EQ(t[15], 1);
    doc.Camera.CameraDirection = TVec3{45, 0, 0};
    EXPECT_NEAR(GLPitchShearMatrix(doc)[9], -1.0f, 1e-6f);
}

TEST_F(CameraTest, WidgetWorkGoesThroughTheSeams)
{
    HeadlessEditorHooks().SetCameraFrameShown(true);
    SetCamera(doc, TVec3{}, TVec3{190, -200, 540});
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().cameraFrameLoads, 1);
    ExpectCameraVec(doc.Camera.CameraDirection, -170, 160, 180);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().redraws, 1);
    doc.State.HoldPreviewRedraw = true;
    SetCamera(doc, TVec3{}, TVec3{});
    EXPECT_EQ(HeadlessMainWindow().Snapshot().redraws, 1);
}

TEST_F(CameraTest, CameraPathFrames)
{
    SetCamera(doc, TVec3{1, 2, 3}, TVec3{10, 20, 0});
    doc.Camera.FOV = 50;
    doc.Settings.AutoHideLevel = 2;
    EXPECT_EQ(AddAnimFrame(doc), 1);
    SetCamera(doc, TVec3{4, 5, 6}, TVec3{0, 90, 0});
    doc.Camera.FOV = 35;
    doc.Settings.AutoHideLevel = 0;
    EXPECT_EQ(AddAnimFrame(doc), 2);
    ASSERT_EQ(doc.State.AnimFrameCount, 2);
    EXPECT_FALSE(doc.AnimFrames[0].SunOn);

    // out of range: nothing changes
    EXPECT_FALSE(GoToAnimFrame(doc, -1));
    EXPECT_FALSE(GoToAnimFrame(doc, 2));
    ExpectCameraVec(doc.Camera.CameraOrigin, 4, 5, 6);

    EXPECT_TRUE(GoToAnimFrame(doc, 0));
    EXPECT_EQ(doc.Settings.AutoHideLevel, 2);
    EXPECT_EQ(doc.Camera.FOV, 50);
    EXPECT_EQ(doc.Camera.CameraDirection, (TVec3{10, 20, 0}));
    EXPECT_FALSE(doc.State.SunChanged);

    // a dated frame: the same date, time and place leave the sun alone
    SkyModelInit(doc);
    TSkpScene& f = doc.AnimFrames[1];
    f.SunOn = true;
    f.Year = doc.Sun.Year, f.Month = doc.Sun.Month, f.Day = doc.Sun.Day, f.Hour = doc.Sun.Hour,
    f.Minute = doc.Sun.Minute, f.Second = doc.Sun.Second;
    f.Zone = doc.Sun.Zone;
    // a place a float holds exactly, so the view's copy equals it (GCC 12
    // drops the store of a double narrowed to float and widened back in one
    // function when two neighbouring doubles take the trip together)
    doc.Sun.Latitude = 40.75;
    doc.Sun.Longitude = 73.75;
    f.Latitude = float(doc.Sun.Latitude);
    f.Longitude = float(doc.Sun.Longitude);
    doc.State.SkyDirty = true;
    doc.Sun.SolarAzimuth = -1;
    EXPECT_TRUE(GoToAnimFrame(doc, 1));
    EXPECT_FALSE(doc.State.SkyDirty);
    EXPECT_FALSE(doc.State.SunChanged);
    EXPECT_EQ(doc.Sun.SolarAzimuth, -1);
    // another hour moves the sun
    f.Hour = uint16_t((doc.Sun.Hour + 3) % 24);
    EXPECT_TRUE(GoToAnimFrame(doc, 1));
    EXPECT_TRUE(doc.State.SkyDirty);
    EXPECT_TRUE(doc.State.SunChanged);
    EXPECT_EQ(doc.Sun.Hour, f.Hour);
    EXPECT_GE(doc.Sun.SolarAzimuth, 0);
}
