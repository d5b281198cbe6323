/*
 * Tests how camera keys become animation frames: frame counts, spline and straight paths, the
 * look-ahead push, pause marks and dated frames, plus the spline and date helpers underneath. Each
 * fixture test starts in a headless app with a fresh camera path; its own comments take the rate
 * as 20 frames a second. `Keys`, or a hand-built key list, fills `doc.Scene.Scenes`.
 * `BuildAnimationFrames` then fills `doc.AnimFrames`, the frame count and the frames panel, which
 * the tests read back. `AnimationClock` is set to the system clock before and after each test, so
 * the fake clock of the date test never reaches another test.
 */
#include "control/CameraPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/WindowPorts.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Triangle.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// Builds a key with only the camera fields set; everything else keeps `TSkpScene`'s defaults.
TSkpScene Key(TVec3 eye, TVec3 angles, float fov = 35)
{
    TSkpScene k;
    k.CameraOrigin = eye;
    k.CameraDirection = angles;
    k.FOV = fov;
    return k;
}

// Turns camera angles into the direction they give, so views can be compared by dot products.
TVec3 Direction(const TVec3& angles)
{
    TVec3 d;
    DirectionFromAngles(d, angles);
    return d;
}

// Compares each component on its own, so a failure names the component and the `what` label.
void ExpectNear(const TVec3& a, const TVec3& b, float tol, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

class CameraPath : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        testing_anim::NewCameraPath(doc, 20, 4, false);
        // Restores the real clock, in case an earlier test left a fake one behind.
        AnimationClock = &SystemLocalNow;
    }
    void TearDown() override
    {
        testing_anim::ClearCameraPath(doc);
        AnimationClock = &SystemLocalNow;
    }
    // Puts key i at (100i, 10i², -50i) with angles (-5i, 20i, 0); for i = 2 that is (200, 40,
    // -100) and (-10, 40, 0). The y term is quadratic, so the keys do not lie on a line and the
    // spline differs from straight segments.
    void Keys(int n)
    {
        doc.Scene.Scenes.clear();
        for (int i = 0; i < n; ++i)
            doc.Scene.Scenes.push_back(Key(Vec3(float(i * 100), float(i * i * 10), float(-i * 50)),
                                           Vec3(float(-5 * i), float(20 * i), 0)));
    }
    // the status panel that counts the frames
    static std::string FramesPanel()
    {
        // Index 3 is the status panel that shows the frame count.
        return dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot().statusPanels[3];
    }
};

TEST_F(CameraPath, FrameCountsPerNumberOfKeysAndSegmentLength)
{
    TScene& scene = doc.Scene;
    struct Case
    {
        int keys;
        int fps;
        float seconds;
        int frames;              // AnimFrameCount
        std::vector<int> perKey; // the keys' segment counts
    };
    // The path's whole length is fps times seconds, shared among the segments. For 4 keys at 20
    // fps over 3 s there are 60 frames for 3 segments: the segments count 20, 19 and 19, and one
    // more frame closes the path, giving 59.
    const Case cases[] = {
        {0, 20, 4, 0, {}},       {1, 20, 4, 0, {}},        {2, 20, 4, 80, {80}},
        {2, 20, 0.7f, 14, {14}}, // 20 x 0.7 is 14 in single precision (13 in double)
        {2, 30, 0.7f, 21, {21}}, {3, 20, 4, 80, {40, 39}}, {4, 20, 3, 59, {20, 19, 19}},
        {4, 1, 2, 0, {0, 0, 0}},                    // fewer frames than segments: nothing
        {2, 20, 0, 0, {0}},      {2, 0, 4, 4, {4}}, // a rate of 0 from a damaged store is held to 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.keys << " keys, " << c.fps << " fps, " << c.seconds << " s");
        Keys(c.keys);
        doc.Settings.FramesPerSec = c.fps;
        scene.SceneTransitionTime = c.seconds;
        // Both path kinds must give the same counts, since the kind changes only where the frames
        // lie.
        for (bool linear : {false, true}) {
            scene.SceneLinearPaths = linear;
            BuildAnimationFrames(doc);
            EXPECT_EQ(doc.State.AnimFrameCount.load(), c.frames);
            EXPECT_EQ(int(doc.AnimFrames.size()), c.frames);
            for (size_t k = 0; k < c.perKey.size(); ++k)
                EXPECT_EQ(scene.Scenes[k].FrameCount, c.perKey[k]) << "key " << k;
            EXPECT_EQ(FramesPanel(), std::to_string(c.frames) + " frames");
        }
    }
}

TEST_F(CameraPath, TwoKeysGiveAStraightPathThatEndsOnTheSecondKey)
{
    TScene& scene = doc.Scene;
    scene.Scenes = {Key(Vec3(0, 10, 0), Vec3(0, 0, 0), 30), Key(Vec3(100, 10, -40), Vec3(-10, 60, 0), 60)};
    scene.SceneTransitionTime = 0.5f; // 10 frames
    for (bool linear : {false, true}) {
        scene.SceneLinearPaths = linear;
        BuildAnimationFrames(doc);
        ASSERT_EQ(doc.State.AnimFrameCount.load(), 10);
        for (int w = 1; w <= 10; ++w) {
            // t runs 0.1 to 1.0: the first frame is already one step past the first key, and the
            // tenth lands on the second.
            const float t = float(w) / 10;
            const TSkpScene& f = doc.AnimFrames[size_t(w - 1)];
            ExpectNear(f.CameraOrigin, Vec3(100 * t, 10, -40 * t), 1e-3f, "eye on the line");
            EXPECT_NEAR(f.FOV, 30 + 30 * t, 1e-4f);
            EXPECT_EQ(f.SceneNumber, 0);
            EXPECT_FALSE(f.HoldFrame);
        }
        ExpectNear(doc.AnimFrames.back().CameraDirection, Vec3(-10, 60, 0), 1e-3f, "last angles");
        // the view turns monotonically from the first direction to the second
        const TVec3 d1 = Direction(Vec3(0, 0, 0)), d2 = Direction(Vec3(-10, 60, 0));
        // The start is below any cosine, so the first frame always passes the check.
        float last = -2;
        for (const TSkpScene& f : doc.AnimFrames) {
            const float c = Dot(Direction(f.CameraDirection), d2);
            EXPECT_GT(c, last);
            last = c;
        }
        // The first frame must still lean toward the first direction, closer to it than the second
        // direction is.
        EXPECT_GT(Dot(Direction(doc.AnimFrames[0].CameraDirection), d1), Dot(d1, d2));
    }
}

TEST_F(CameraPath, InnerKeysAreReachedOnTheSplineButNotOnStraightSegments)
{
    TScene& scene = doc.Scene;
    Keys(4);
    scene.SceneTransitionTime = 3; // 20 frames a segment
    scene.SceneLinearPaths = false;
    BuildAnimationFrames(doc);
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 59);
    // the ends of the segments: frames 19, 38 and 57 (per-key counts 20, 19, 19)
    ExpectNear(doc.AnimFrames[19].CameraOrigin, scene.Scenes[1].CameraOrigin, 1e-2f, "key 1 on the spline");
    ExpectNear(doc.AnimFrames[38].CameraOrigin, scene.Scenes[2].CameraOrigin, 1e-2f, "key 2 on the spline");
    ExpectNear(doc.AnimFrames[57].CameraOrigin, scene.Scenes[3].CameraOrigin, 1e-2f, "key 3 on the spline");
    // the very last frame keeps its straight-line values: the last key
    ExpectNear(doc.AnimFrames[58].CameraOrigin, scene.Scenes[3].CameraOrigin, 1e-3f, "last frame");
    ExpectNear(doc.AnimFrames[58].CameraDirection, scene.Scenes[3].CameraDirection, 1e-3f, "last angles");

    scene.SceneLinearPaths = true;
    BuildAnimationFrames(doc);
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 59);
    ExpectNear(doc.AnimFrames[19].CameraOrigin, scene.Scenes[1].CameraOrigin, 1e-3f,
               "first segment ends on key 1");
    // the inner segment ends one step short of key 2
    const TVec3 short2 =
        scene.Scenes[1].CameraOrigin * (1.0f / 20) + scene.Scenes[2].CameraOrigin * (19.0f / 20);
    ExpectNear(doc.AnimFrames[38].CameraOrigin, short2, 1e-2f, "inner segment at 19/20");
    // The frame numbers switch at the segment boundary, even though the position never reaches key
    // 2.
    EXPECT_EQ(doc.AnimFrames[38].SceneNumber, 1);
    EXPECT_EQ(doc.AnimFrames[39].SceneNumber, 2);
}

TEST_F(CameraPath, TheLookAheadPushesTheEyeForwardInTheMiddleOfASegment)
{
    TScene& scene = doc.Scene;
    // both keys look along +x, the way the path goes
    const TVec3 along = Vec3(0, 90, 0);
    ASSERT_NEAR(Direction(along).x, 1.0f, 1e-5f);
    scene.Scenes = {Key(Vec3(0, 0, 0), along), Key(Vec3(100, 0, 0), along)};
    scene.SceneTransitionTime = 1; // 20 frames
    scene.ArcMult = 5;
    BuildAnimationFrames(doc);
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 20);
    for (int e = 1; e <= 20; ++e) {
        // The push is the multiplier times sin² of the step's share of π. Frame e = 1 gets none;
        // at e = 11, sin(10π/20) = 1 gives the whole 5, so x = 55 + 5.
        const double s = std::sin(double(e - 1) * std::numbers::pi / 20);
        EXPECT_NEAR(doc.AnimFrames[size_t(e - 1)].CameraOrigin.x, 100.0 * e / 20 + 5 * s * s, 1e-3) << e;
    }
    // at e = 11 the push is the whole multiplier
    EXPECT_NEAR(doc.AnimFrames[10].CameraOrigin.x, 55 + 5, 1e-3);
}

TEST_F(CameraPath, PauseMarksSitOnTheLastFrameButOneOfEverySegmentButTheLast)
{
    TScene& scene = doc.Scene;
    Keys(3);
    scene.SceneTransitionTime = 2; // 20 frames a segment
    scene.SceneDelayTime = 1.5f;
    BuildAnimationFrames(doc);
    std::vector<int> marked;
    for (int i = 0; i < doc.State.AnimFrameCount; ++i)
        if (doc.AnimFrames[size_t(i)].HoldFrame) marked.push_back(i);
    // The first segment holds indices 0 to 19, so the mark sits at 18. The second segment is the
    // last one and gets no mark.
    EXPECT_EQ(marked, std::vector<int>{18});
    scene.SceneDelayTime = 0;
    BuildAnimationFrames(doc);
    for (const TSkpScene& f : doc.AnimFrames)
        EXPECT_FALSE(f.HoldFrame);
}

TEST_F(CameraPath, DatedKeysGiveFrameDatesInTwoThousandFourteenAStepApart)
{
    TScene& scene = doc.Scene;
    TSkpScene a = Key(Vec3(0, 0, 0), Vec3(0, 0, 0)), b = Key(Vec3(10, 0, 0), Vec3(0, 0, 0));
    a.SunOn = b.SunOn = true;
    // The second key's year 1999, second 45 and its own zone and place never reach a frame. Frames
    // take the fixed year 2014, second 0, and the first key's DST, zone and position.
    a.Year = 2020, a.Month = 6, a.Day = 21, a.Hour = 10, a.Minute = 0, a.Second = 45;
    b.Year = 1999, b.Month = 6, b.Day = 21, b.Hour = 12, b.Minute = 0;
    a.DST = 1, a.Zone = -5, a.Latitude = 40.5f, a.Longitude = 73.25f;
    b.Zone = 3, b.Latitude = -10, b.Longitude = 5;
    scene.Scenes = {a, b};
    // 10:00 to 12:00 in 4 frames is 30 minutes a step. Unlike the position, the dates start on the
    // first key's own time.
    scene.SceneTransitionTime = 0.2f; // 4 frames: 10:00, 10:30, 11:00, 11:30
    BuildAnimationFrames(doc);
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 4);
    const int minutes[] = {0, 30, 0, 30}, hours[] = {10, 10, 11, 11};
    for (int i = 0; i < 4; ++i) {
        const TSkpScene& f = doc.AnimFrames[size_t(i)];
        EXPECT_TRUE(f.SunOn);
        EXPECT_EQ(f.Year, 2014);
        EXPECT_EQ(f.Month, 6);
        EXPECT_EQ(f.Day, 21);
        EXPECT_EQ(f.Hour, hours[i]);
        EXPECT_EQ(f.Minute, minutes[i]);
        EXPECT_EQ(f.Second, 0);
        EXPECT_EQ(f.DST, 1);
        EXPECT_EQ(f.Zone, -5);
        EXPECT_EQ(f.Latitude, 40.5f);
        EXPECT_EQ(f.Longitude, 73.25f);
    }

    // a first key dated 29 February (not in 2014) takes the clock's now
    AnimationClock = [] {
        TDateTimeParts p;
        p.Year = 2030, p.Month = 5, p.Day = 6, p.Hour = 7, p.Minute = 8, p.Second = 9;
        return p;
    };
    scene.Scenes[0].Month = 2, scene.Scenes[0].Day = 29;
    BuildAnimationFrames(doc);
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 4);
    EXPECT_EQ(doc.AnimFrames[0].Year, 2030);
    EXPECT_EQ(doc.AnimFrames[0].Hour, 7);
    EXPECT_EQ(doc.AnimFrames[0].Second, 9);

    // an invalid second date stands still at the first
    scene.Scenes[0].Month = 6, scene.Scenes[0].Day = 21;
    // Month 13 cannot be encoded, so every frame keeps the first key's 10:00.
    scene.Scenes[1].Month = 13;
    BuildAnimationFrames(doc);
    for (const TSkpScene& f : doc.AnimFrames) {
        EXPECT_EQ(f.Hour, 10);
        EXPECT_EQ(f.Minute, 0);
    }

    // one undated key: no frame is dated
    scene.Scenes[1].SunOn = false;
    BuildAnimationFrames(doc);
    for (const TSkpScene& f : doc.AnimFrames)
        EXPECT_FALSE(f.SunOn);
}

TEST(NaturalSpline, PassesThroughThePointsSmoothlyWithNaturalEnds)
{
    // A fixed seed makes the random points the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-100, 100);
    for (int n : {1, 2, 3, 6}) {
        SCOPED_TRACE(n);
        TVec3Array p;
        for (int i = 0; i <= n; ++i)
            p.push_back(Vec3(u(rng), u(rng), u(rng), 99));
        const TVec4Vec3Array s = NaturalSpline(n, p);
        ASSERT_EQ(int(s.size()), n);
        for (int i = 0; i < n; ++i) {
            const TVec4Vec3& k = s[size_t(i)];
            TVec3 at0, at1;
            CubicVec3(k, at0, 0);
            CubicVec3(k, at1, 1);
            ExpectNear(at0, p[size_t(i)], 1e-3f, "start");
            ExpectNear(at1, p[size_t(i) + 1], 1e-2f, "end");
            if (i + 1 < n) {
                const TVec4Vec3& m = s[size_t(i) + 1];
                // Each segment's cubic is evaluated by `CubicVec3` at t = 0 and t = 1. At t = 1
                // its first derivative, b + 2c + 3d, must equal the next segment's b. Its second
                // derivative, 2c + 6d, must equal the next segment's 2c.
                ExpectNear(k.b + k.c * 2 + k.d * 3, m.b, 1e-2f, "first derivative");
                ExpectNear(k.c * 2 + k.d * 6, m.c * 2, 1e-2f, "second derivative");
            }
        }
        // Natural ends: the second derivative, 2c at t = 0 and 2c + 6d at t = 1, is zero at both
        // ends of the spline.
        ExpectNear(s.front().c, Vec3(0, 0, 0), 1e-2f, "natural start");
        ExpectNear(s.back().c * 2 + s.back().d * 6, Vec3(0, 0, 0), 1e-2f, "natural end");
        if (n == 1) {
            // two points: the straight line
            ExpectNear(s[0].c, Vec3(0, 0, 0), 1e-4f, "c");
            ExpectNear(s[0].d, Vec3(0, 0, 0), 1e-4f, "d");
        }
    }
    // No segments gives no spline, and so does a point count that is not n + 1 (3 points for 3
    // segments).
    EXPECT_TRUE(NaturalSpline(0, TVec3Array(1)).empty());
    EXPECT_TRUE(NaturalSpline(3, TVec3Array(3)).empty());
}

TEST(DateTime, EncodeAndDecodeAgree)
{
    double v = 0;
    // 30 December 1899 is day zero of the encoding.
    ASSERT_TRUE(TryEncodeDateTime({1899, 12, 30, 0, 0, 0, 0}, v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(TryEncodeDateTime({2014, 3, 1, 18, 30, 15, 0}, v));
    const TDateTimeParts p = DecodeDateTime(v);
    EXPECT_EQ(p.Year, 2014);
    EXPECT_EQ(p.Month, 3);
    EXPECT_EQ(p.Day, 1);
    EXPECT_EQ(p.Hour, 18);
    EXPECT_EQ(p.Minute, 30);
    EXPECT_EQ(p.Second, 15);
    // Each of these is out of range: the leap day in a non-leap year, month 0, April 31, hour 24
    // and minute 60.
    for (const TDateTimeParts bad :
         {TDateTimeParts{2014, 2, 29}, TDateTimeParts{2014, 0, 1}, TDateTimeParts{2014, 4, 31},
          TDateTimeParts{2014, 1, 1, 24}, TDateTimeParts{2014, 1, 1, 0, 60}})
        EXPECT_FALSE(TryEncodeDateTime(bad, v));
    // 2016 is a leap year, so its 29 February encodes.
    EXPECT_TRUE(TryEncodeDateTime({2016, 2, 29}, v));
}

} // namespace
} // namespace cx
