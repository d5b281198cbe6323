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

using namespace cx;

namespace {

class CameraTest : public ::testing::Test
{
  protected:
    void SetUp() override { UpdateViewGeometry(ProgramDocument.Camera, 640, 480); }

    test_support::TProcessStateScope processState_;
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
    SetCamera(ProgramDocument, TVec3{1, 2, 3}, TVec3{});
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ProgramDocument.Camera.CameraMatrix[i], (i % 4 == 0) ? 1.0f : 0.0f);
    ExpectCameraVec(ProgramDocument.Camera.CameraForward, 0, 0, 1);
    TVec3 d;
    CameraRayDirection(ProgramDocument, d, ProgramDocument.Camera.ViewHalfWidth,
                       ProgramDocument.Camera.ViewHalfHeight, false);
    ExpectCameraVec(d, 0, 0, -1);
    // the corners of the image: aspect 4:3, image plane one unit high
    CameraRayDirection(ProgramDocument, d, 0, 0, false);
    const TVec3 corner =
        Normalize(TVec3{-0.5f * 640.0f / 480.0f, 0.5f, -ProgramDocument.Camera.FocalDistance});
    ExpectCameraVec(d, corner.x, corner.y, corner.z);
    CameraRayDirection(ProgramDocument, d, 640, 480, false);
    ExpectCameraVec(d, -corner.x, -corner.y, corner.z);
    EXPECT_TRUE(ProgramDocument.State.CameraChanged);
}

TEST_F(CameraTest, ForwardAxisAndScreenRoundTrip)
{
    TThreadRandom random(5);
    for (int i = 0; i < 200; ++i) {
        const TVec3 angles{random.NextFloat() * 170 - 85, random.NextFloat() * 360 - 180, 0};
        const TVec3 eye{random.NextFloat() * 100, random.NextFloat() * 100, random.NextFloat() * 100};
        SetCamera(ProgramDocument, eye, angles);
        // for zero roll the camera z axis is the rotated (0, 0, 1)
        TVec3 z{0, 0, 1};
        RotateEuler(z, angles, 0);
        ExpectCameraVec(ProgramDocument.Camera.CameraForward, z.x, z.y, z.z, 1e-5f);
        const float x = random.NextFloat() * 640, y = random.NextFloat() * 480;
        TVec3 d;
        CameraRayDirection(ProgramDocument, d, x, y, true);
        float sx, sy;
        WorldToScreen(ProgramDocument, eye + d * 10.0f, sx, sy);
        EXPECT_NEAR(sx, x, 2e-2f);
        EXPECT_NEAR(sy, y, 2e-2f);
    }
    // with a roll the two differ
    SetCamera(ProgramDocument, TVec3{}, TVec3{20, 30, 40});
    TVec3 z{0, 0, 1};
    RotateEuler(z, TVec3{20, 30, 40}, 0);
    EXPECT_GT(Length(ProgramDocument.Camera.CameraForward - z), 1e-3f);
}

TEST_F(CameraTest, FieldOfViewMovesTheEye)
{
    SetCamera(ProgramDocument, TVec3{0, 0, 10}, TVec3{});
    ProgramDocument.Camera.FOV = 35;
    ApplyFieldOfView(ProgramDocument.Camera);
    EXPECT_FLOAT_EQ(ProgramDocument.Camera.FocalDistance, 1.5857974f);
    ExpectCameraVec(ProgramDocument.Camera.CameraOrigin, 0, 0, 10);
    ProgramDocument.Camera.FOV = 30;
    ApplyFieldOfView(ProgramDocument.Camera);
    // back along the camera's z axis by the growth of the focal distance
    ExpectCameraVec(ProgramDocument.Camera.CameraOrigin, 0, 0, 10 + 0.2802280f, 1e-5f);
    EXPECT_FLOAT_EQ(ProgramDocument.Camera.ProjectionScaleY, 480 * ProgramDocument.Camera.FocalDistance);

    // a field of view of 0 or no number from a file keeps the camera finite
    for (float bad : {0.0f, -5.0f, std::nanf(""), 1e9f}) {
        ProgramDocument.Camera.FOV = bad;
        ApplyFieldOfView(ProgramDocument.Camera);
        EXPECT_TRUE(std::isfinite(ProgramDocument.Camera.FocalDistance));
        EXPECT_TRUE(std::isfinite(ProgramDocument.Camera.CameraOrigin.x) &&
                    std::isfinite(ProgramDocument.Camera.CameraOrigin.y) &&
                    std::isfinite(ProgramDocument.Camera.CameraOrigin.z));
        TVec3 d;
        CameraRayDirection(ProgramDocument, d, 100, 100, false);
        EXPECT_NEAR(Length(d), 1.0f, 1e-5f);
    }
}

TEST_F(CameraTest, TwoPointPerspectiveKeepsVerticals)
{
    ProgramDocument.Camera.TwoPointPerspective = true;
    SetCamera(ProgramDocument, TVec3{}, TVec3{30, 40, 0});
    TVec3 d, plain;
    CameraRayDirection(ProgramDocument, d, 100, 50, false);
    CameraRayDirection(ProgramDocument, plain, 100, 50, true);
    EXPECT_GT(Length(d - plain), 1e-3f);
    // before the rotation y is shifted by -FocalDistance tan(30); yaw only after
    TVec3 expect{(100.0f / 640 - 0.5f) * ProgramDocument.Camera.ViewAspect, -(50.0f / 480 - 0.5f),
                 -ProgramDocument.Camera.FocalDistance};
    expect.y += -ProgramDocument.Camera.FocalDistance * std::tan(30.0f * 3.14159265f / 180);
    RotateEuler(expect, TVec3{0, 40, 0}, 0);
    expect = Normalize(expect);
    ExpectCameraVec(d, expect.x, expect.y, expect.z, 1e-5f);
    // every ray of one image column lies in one vertical plane
    TVec3 a, b;
    CameraRayDirection(ProgramDocument, a, 100, 10, false);
    CameraRayDirection(ProgramDocument, b, 100, 470, false);
    EXPECT_NEAR(Dot(Cross(a, b), TVec3{0, 1, 0}), 0.0f, 1e-5f);
}

// The ray through (x, y) as the camera defines it: the camera-space vector
// (shifted for two-point perspective) turned by the view angles.
TVec3 ReferenceRay(float x, float y)
{
    TVec3 v{(x / float(ProgramDocument.Camera.ViewWidth) - 0.5f) * ProgramDocument.Camera.ViewAspect,
            -(y / float(ProgramDocument.Camera.ViewHeight) - 0.5f), -ProgramDocument.Camera.FocalDistance, 0};
    TVec3 angles = ProgramDocument.Camera.CameraDirection;
    if (ProgramDocument.Camera.TwoPointPerspective) {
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
            SetCamera(ProgramDocument, TVec3{}, angles);
        }
        if (i % 5 == 0)
            ProgramDocument.Camera.TwoPointPerspective = !ProgramDocument.Camera.TwoPointPerspective;
        if (i % 7 == 0) {
            ProgramDocument.Camera.FOV = 10 + random.NextFloat() * 100;
            ApplyFieldOfView(ProgramDocument.Camera);
        }
        const float x = random.NextFloat() * 640, y = random.NextFloat() * 480;
        TVec3 d;
        CameraRayDirection(ProgramDocument, d, x, y, false);
        const TVec3 e = ReferenceRay(x, y);
        ASSERT_NEAR(d.x, e.x, 1e-6f) << i;
        ASSERT_NEAR(d.y, e.y, 1e-6f) << i;
        ASSERT_NEAR(d.z, e.z, 1e-6f) << i;
        // the camera's own angles, without the two-point shift
        TVec3 plain;
        CameraRayDirection(ProgramDocument, plain, x, y, true);
        const bool two = ProgramDocument.Camera.TwoPointPerspective;
        ProgramDocument.Camera.TwoPointPerspective = false;
        const TVec3 p = ReferenceRay(x, y);
        ProgramDocument.Camera.TwoPointPerspective = two;
        ASSERT_NEAR(plain.x, p.x, 1e-6f) << i;
        ASSERT_NEAR(plain.y, p.y, 1e-6f) << i;
        ASSERT_NEAR(plain.z, p.z, 1e-6f) << i;
    }

    SetCamera(ProgramDocument, TVec3{}, TVec3{12, -50, 3});
    std::vector<TVec3> expected;
    for (int k = 0; k < 64; ++k) {
        TVec3 d;
        CameraRayDirection(ProgramDocument, d, float(k * 10), float(k * 7), false);
        expected.push_back(d);
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &expected, &wrong] {
            for (int round = 0; round < 50; ++round)
                for (int k = 0; k < 64; ++k) {
                    TVec3 d;
                    CameraRayDirection(ProgramDocument, d, float(k * 10), float(k * 7), false);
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
    SetCamera(ProgramDocument, TVec3{1, 2, 3}, TVec3{-20, 35, 5});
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
        UpdateViewGeometry(ProgramDocument.Camera, c.width, c.height);
        for (int32_t y : c.rows)
            for (int32_t x : {0, 1, c.width / 2, c.width - 2, c.width - 1}) {
                if (x < 0 || x >= c.width) continue;
                ctx.PixelIndex = y * c.width + x;
                MakeCameraRay(TakePassInputs(ProgramDocument, scene, session), ctx);
                float sx, sy;
                WorldToScreen(ProgramDocument, ctx.RayOrigin + ctx.RayDir * 10.0f, sx, sy);
                // the jitter reaches half a pixel to either side
                const float slack = 0.5f + 2e-6f * float(c.width + y);
                EXPECT_NEAR(sx, float(x), slack) << c.width << " wide, pixel " << x << "," << y;
                EXPECT_NEAR(sy, float(y), slack) << c.width << " wide, pixel " << x << "," << y;
            }
    }
}

TEST_F(CameraTest, StereoEyesAndHorizon)
{
    SetCamera(ProgramDocument, TVec3{5, 6, 7}, TVec3{10, 20, 0});
    TVec3 e1, a1, e2, a2;
    ProgramDocument.Camera.DistanceBetweenEyes = 0;
    ProgramDocument.Camera.FarDepth = 100;
    ComputeStereoEyes(ProgramDocument, e1, a1, e2, a2);
    ExpectCameraVec(e1, 5, 6, 7, 1e-5f);
    ExpectCameraVec(e2, 5, 6, 7, 1e-5f);
    // before the first depth range (0) and when nothing was hit (-inf): parallel
    ProgramDocument.Camera.DistanceBetweenEyes = 2.36f;
    for (float far : {0.0f, -INFINITY}) {
        ProgramDocument.Camera.FarDepth = far;
        ComputeStereoEyes(ProgramDocument, e1, a1, e2, a2);
        EXPECT_EQ(a1, ProgramDocument.Camera.CameraDirection);
        EXPECT_EQ(a2, ProgramDocument.Camera.CameraDirection);
        EXPECT_NEAR(Length(e1 - e2), 2.36f, 1e-4f);
    }
    SetCamera(ProgramDocument, TVec3{}, TVec3{});
    ComputeHorizonLevel(ProgramDocument);
    EXPECT_NEAR(ProgramDocument.Camera.HorizonLevel, 0.0f, 2.0f / 480);
}

TEST_F(CameraTest, PreviewMatrices)
{
    ProgramDocument.Camera.FOV = 60;
    const TGLMatrix p = GLPerspectiveMatrix(ProgramDocument, 2, 1, 100);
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
    ProgramDocument.Camera.CameraDirection = TVec3{45, 0, 0};
    EXPECT_NEAR(GLPitchShearMatrix(ProgramDocument)[9], -1.0f, 1e-6f);
}

TEST_F(CameraTest, WidgetWorkGoesThroughTheSeams)
{
    HeadlessEditorHooks().SetCameraFrameShown(true);
    SetCamera(ProgramDocument, TVec3{}, TVec3{190, -200, 540});
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().cameraFrameLoads, 1);
    ExpectCameraVec(ProgramDocument.Camera.CameraDirection, -170, 160, 180);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().redraws, 1);
    ProgramDocument.State.HoldPreviewRedraw = true;
    SetCamera(ProgramDocument, TVec3{}, TVec3{});
    EXPECT_EQ(HeadlessMainWindow().Snapshot().redraws, 1);
}

TEST_F(CameraTest, CameraPathFrames)
{
    SetCamera(ProgramDocument, TVec3{1, 2, 3}, TVec3{10, 20, 0});
    ProgramDocument.Camera.FOV = 50;
    ProgramDocument.Settings.AutoHideLevel = 2;
    EXPECT_EQ(AddAnimFrame(ProgramDocument), 1);
    SetCamera(ProgramDocument, TVec3{4, 5, 6}, TVec3{0, 90, 0});
    ProgramDocument.Camera.FOV = 35;
    ProgramDocument.Settings.AutoHideLevel = 0;
    EXPECT_EQ(AddAnimFrame(ProgramDocument), 2);
    ASSERT_EQ(ProgramDocument.State.AnimFrameCount, 2);
    EXPECT_FALSE(ProgramDocument.AnimFrames[0].SunOn);

    // out of range: nothing changes
    EXPECT_FALSE(GoToAnimFrame(ProgramDocument, -1));
    EXPECT_FALSE(GoToAnimFrame(ProgramDocument, 2));
    ExpectCameraVec(ProgramDocument.Camera.CameraOrigin, 4, 5, 6);

    EXPECT_TRUE(GoToAnimFrame(ProgramDocument, 0));
    EXPECT_EQ(ProgramDocument.Settings.AutoHideLevel, 2);
    EXPECT_EQ(ProgramDocument.Camera.FOV, 50);
    EXPECT_EQ(ProgramDocument.Camera.CameraDirection, (TVec3{10, 20, 0}));
    EXPECT_FALSE(ProgramDocument.State.SunChanged);

    // a dated frame: the same date, time and place leave the sun alone
    SkyModelInit(ProgramDocument);
    TSkpScene& f = ProgramDocument.AnimFrames[1];
    f.SunOn = true;
    f.Year = ProgramDocument.Sun.Year, f.Month = ProgramDocument.Sun.Month, f.Day = ProgramDocument.Sun.Day,
    f.Hour = ProgramDocument.Sun.Hour, f.Minute = ProgramDocument.Sun.Minute,
    f.Second = ProgramDocument.Sun.Second;
    f.Zone = ProgramDocument.Sun.Zone;
    // a place a float holds exactly, so the view's copy equals it (GCC 12
    // drops the store of a double narrowed to float and widened back in one
    // function when two neighbouring doubles take the trip together)
    ProgramDocument.Sun.Latitude = 40.75;
    ProgramDocument.Sun.Longitude = 73.75;
    f.Latitude = float(ProgramDocument.Sun.Latitude);
    f.Longitude = float(ProgramDocument.Sun.Longitude);
    ProgramDocument.State.SkyDirty = true;
    ProgramDocument.Sun.SolarAzimuth = -1;
    EXPECT_TRUE(GoToAnimFrame(ProgramDocument, 1));
    EXPECT_FALSE(ProgramDocument.State.SkyDirty);
    EXPECT_FALSE(ProgramDocument.State.SunChanged);
    EXPECT_EQ(ProgramDocument.Sun.SolarAzimuth, -1);
    // another hour moves the sun
    f.Hour = uint16_t((ProgramDocument.Sun.Hour + 3) % 24);
    EXPECT_TRUE(GoToAnimFrame(ProgramDocument, 1));
    EXPECT_TRUE(ProgramDocument.State.SkyDirty);
    EXPECT_TRUE(ProgramDocument.State.SunChanged);
    EXPECT_EQ(ProgramDocument.Sun.Hour, f.Hour);
    EXPECT_GE(ProgramDocument.Sun.SolarAzimuth, 0);
}
