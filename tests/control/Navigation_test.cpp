#include "control/Navigation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scene/CameraState.h"

namespace cx {
namespace {

void ExpectNearVec(const TVec3& a, const TVec3& b, float tol, const char* what = "")
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Where a world point appears in a view of the given size: pixel x and y
// (the image plane is one unit high at the focal distance; the view looks
// along camera -z).
void PixelOf(const TVec3& p, const TCameraPose& cam, int w, int h, float focal, float& x, float& y)
{
    TVec3 rel = p - cam.Origin;
    rel.w = 0;
    const TVec3 c = WorldToCamera(rel, cam.Angles);
    x = w * 0.5f + (c.x / -c.z) * focal * h;
    y = h * 0.5f - (c.y / -c.z) * focal * h;
}

TEST(DragModes, ExactShiftSetChoosesModeCursorAndHint)
{
    struct Case
    {
        uint32_t shift;
        TDragMode mode;
        TViewCursor cursor;
        const char* hint;
    } cases[] = {
        {ssLeft, TDragMode::Look, vcLook, " Look around (use Shift or Ctrl to orbit)"},
        {ssShift | ssLeft, TDragMode::OrbitOrigin, vcOrbit, " Orbit at origin (0,0,0)"},
        {ssCtrl | ssLeft, TDragMode::OrbitCentre, vcOrbit, " Orbit at center of model"},
        {ssShift | ssCtrl | ssLeft, TDragMode::OrbitPicked, vcOrbit, " Orbit at clicked point"},
        {ssMiddle, TDragMode::OrbitPicked, vcOrbit, " Orbit at clicked point"},
        {ssRight, TDragMode::Pan, vcPan, " Pan (use mouse wheel to zoom)"},
        {ssShift | ssMiddle, TDragMode::Pan, vcPan, " Pan (use mouse wheel to zoom)"},
        // anything else reads out what lies under the cursor
        {0, TDragMode::Hover, vcDefault, ""},
        {ssAlt | ssLeft, TDragMode::Hover, vcDefault, ""},
        {ssLeft | ssRight, TDragMode::Hover, vcDefault, ""},
        {ssCtrl | ssRight, TDragMode::Hover, vcDefault, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DragModeOf(c.shift), c.mode) << c.shift;
        EXPECT_EQ(DragCursor(c.mode), c.cursor) << c.shift;
        EXPECT_EQ(DragHint(c.mode), c.hint) << c.shift;
    }
    // the clicked-point orbit with nothing clicked turns about the model's centre
    EXPECT_EQ(EffectiveDragMode(TDragMode::OrbitPicked, false), TDragMode::OrbitCentre);
    EXPECT_EQ(DragHint(EffectiveDragMode(TDragMode::OrbitPicked, false)), " Orbit at center of model");
    EXPECT_EQ(EffectiveDragMode(TDragMode::OrbitPicked, true), TDragMode::OrbitPicked);
}

TEST(DragModes, PressCursorAndHintByShiftSetAndButton)
{
    struct Case
    {
        uint32_t shift, button;
        TViewCursor cursor;
        const char* hint;
    } cases[] = {
        {ssRight, ssRight, vcPan, " Pan (use mouse wheel to zoom)"},
        {ssMiddle, ssMiddle, vcOrbit, " Orbit at clicked point"},
        {ssLeft, ssLeft, vcLook, " Look around (use Shift or Ctrl to orbit)"},
        {ssShift | ssLeft, ssLeft, vcLook, " Look around (use Shift or Ctrl to orbit)"},
        {ssCtrl | ssLeft, ssLeft, vcLook, " Look around (use Shift or Ctrl to orbit)"},
        {ssShift | ssRight, ssRight, vcDefault, ""},
        {ssAlt | ssLeft, ssLeft, vcDefault, ""},
        {ssShift | ssCtrl | ssLeft, ssLeft, vcDefault, ""},
    };
    for (const Case& c : cases) {
        const TPressLook look = PressLook(c.shift, c.button);
        EXPECT_EQ(look.Cursor, c.cursor) << c.shift;
        EXPECT_EQ(look.Hint, c.hint) << c.shift;
    }
}

TEST(Navigation, LookAroundTurnsByATenthOfADegreePerPixelUnderTheAxisLock)
{
    const TCameraPose start{Vec3(10, 20, 30), Vec3(5, 40, 2)};
    // dx = start.x - x: the mouse moved 50 pixels to the left and 30 down
    struct Case
    {
        uint32_t lock;
        TVec3 angles;
    } cases[] = {
        {0, Vec3(8, 45, 2)},
        {1, Vec3(5, 45, 2)}, // pitch locked: vertical travel turns nothing
        {2, Vec3(8, 40, 2)}, // yaw locked
        {3, Vec3(5, 40, 2)},
    };
    for (const Case& c : cases) {
        const TCameraPose r = LookAround(start, 50, 30, c.lock);
        ExpectNearVec(r.Angles, c.angles, 1e-4f, "angles");
        ExpectNearVec(r.Origin, start.Origin, 0, "eye stays");
    }
}

TEST(Navigation, OrbitKeepsThePivotInPlaceAndItsDistance)
{
    const TVec3 pivot = Vec3(40, -10, 25);
    const TCameraPose start{Vec3(-300, 180, 420), Vec3(12, -35, 0)};
    const int w = 640, h = 480;
    const float focal = 1.2f;
    float x0, y0;
    PixelOf(pivot, start, w, h, focal, x0, y0);
    const float drags[][2] = {{-120, 40}, {300, -90}, {0, 75}, {1800, 0}};
    for (uint32_t lock : {0u, 1u, 2u}) {
        for (const auto& d : drags) {
            const TCameraPose r = Orbit(start, pivot, d[0], d[1], lock);
            ExpectNearVec(r.Angles, LookAround(start, d[0], d[1], lock).Angles, 1e-4f,
                          "angles as look-around");
            EXPECT_NEAR(Length(r.Origin - pivot), Length(start.Origin - pivot), 1e-2f);
            float x, y;
            PixelOf(pivot, r, w, h, focal, x, y);
            EXPECT_NEAR(x, x0, 0.05f) << d[0] << "," << d[1] << " lock " << lock;
            EXPECT_NEAR(y, y0, 0.05f) << d[0] << "," << d[1] << " lock " << lock;
        }
    }
    // no travel, no move
    const TCameraPose same = Orbit(start, pivot, 0, 0, 0);
    ExpectNearVec(same.Origin, start.Origin, 1e-3f, "no travel");
    // a half turn of yaw puts the eye on the other side of the pivot at the same height
    const TCameraPose level{Vec3(0, 50, 300), Vec3(0, 0, 0)};
    const TCameraPose half = Orbit(level, Vec3(0, 50, 0), 1800, 0, 0);
    ExpectNearVec(half.Origin, Vec3(0, 50, -300), 1e-2f, "half turn");
}

TEST(Navigation, PanMovesThePointUnderTheCursorWithTheCursor)
{
    const int w = 640, h = 480;
    const float focal = 0.5f / std::tan(35.0f * 3.14159265f / 360.0f);
    const TViewShape view{w, h, focal, float(h) / float(w)};
    const TCameraPose start{Vec3(100, 66, 500), Vec3(8, 30, 0)};
    // a point in front of the camera, picked straight down the view axis
    TVec3 ahead = CameraToWorld(Vec3(0, 0, -1), start.Angles);
    const TVec3 point = start.Origin + ahead * 400.0f;
    const TVec3 forward = ahead * -1.0f; // the view looks along -forward
    const double depth = PanDepth(forward, ahead, point, start.Origin);
    EXPECT_NEAR(depth, 400.0, 1e-2);
    float x0, y0;
    PixelOf(point, start, w, h, focal, x0, y0);
    // the mouse moved 64 pixels right and 20 down: dx = -64, dy = 20
    const TCameraPose r = Pan(start, depth, -64, 20, view);
    ExpectNearVec(r.Angles, start.Angles, 0, "angles stay");
    float x, y;
    PixelOf(point, r, w, h, focal, x, y);
    EXPECT_NEAR(x - x0, 64.0f, 0.05f);
    EXPECT_NEAR(y - y0, 20.0f, 0.05f);
    // nothing picked: the depth is the distance to the world origin, still finite
    const double missDepth = PanDepth(forward, forward, Vec3(0, 0, 0), start.Origin);
    EXPECT_TRUE(std::isfinite(missDepth));
    // a view of no size leaves the camera
    ExpectNearVec(Pan(start, depth, -64, 20, TViewShape{0, 0, focal, 1}).Origin, start.Origin, 0,
                  "empty view");
}

TEST(Navigation, WheelStepsTowardsThePointOrAlongTheView)
{
    const TVec3 eye = Vec3(10, 20, 30);
    const TVec3 ray = Normalize(Vec3(1, -2, 2));
    const TVec3 forward = Vec3(0, 0, 1);
    struct Case
    {
        uint32_t shift;
        bool hit;
        double t;
        int32_t w;
        float along; // signed distance along the ray (hit) or the view (miss)
    } cases[] = {
        {0, true, 1200, 120, 10},
        {ssShift, true, 1200, 120, 100},
        {ssShift | ssCtrl, true, 1200, 120, 200},
        {ssCtrl, true, 1200, 120, 1},
        {0, true, 50, 120, 1},       // a near surface: one unit per event
        {0, true, 1200, -120, -10},  // the other way: away from the point
        {ssAlt, false, 0, 120, 120}, // over the sky (or with Alt): the delta along the view
        {ssShift, false, 0, -120, -1200},
    };
    for (const Case& c : cases) {
        const float f = WheelFactor(c.shift);
        const TVec3 r = WheelEye(eye, forward, c.hit, ray, c.t, c.w, f);
        const TVec3 expected = c.hit ? eye + ray * c.along : eye + forward * -c.along;
        ExpectNearVec(r, expected, 1e-3f, "wheel");
    }
    // a delta of 0 (sideways scrolling) is no step, never a division by zero
    ExpectNearVec(WheelEye(eye, forward, true, ray, 1200, 0, 1), eye, 0, "zero delta");
    ExpectNearVec(WheelEye(eye, forward, false, ray, 0, 0, 1), eye, 0, "zero delta");
}

TEST(Navigation, SunThroughAPixelOfTheView)
{
    TSunPickView view{800, 600, 800.0f / 600.0f, 0.5f, 90, false}; // focal 0.5: 90 degrees high
    struct Case
    {
        float x, y;
        TVec3 angles;
        double elevation, azimuth;
    } cases[] = {
        {400, 300, Vec3(0, 0, 0), 0, 0},    // the centre with pitch and roll 0: on the horizon
        {400, 300, Vec3(0, 73, 0), 0, -73}, // any yaw
        {400, 0, Vec3(0, 0, 0), 45, 0},     // the top edge of a 90-degree view
        {400, 600, Vec3(0, 0, 0), -45, 0},  {400, 300, Vec3(-30, 0, 0), 30, 0}, // pitched up by 30 degrees
    };
    for (const Case& c : cases) {
        const TSunPlacement s = SunFromPixel(c.x, c.y, c.angles, view);
        EXPECT_NEAR(s.Elevation, c.elevation, 1e-3) << c.x << "," << c.y;
        EXPECT_NEAR(std::remainder(s.Azimuth - c.azimuth, 360.0), 0.0, 1e-3) << c.x << "," << c.y;
    }
    // two-point perspective takes the pitch out of the turn
    view.TwoPointPerspective = true;
    const TSunPlacement tp = SunFromPixel(400, 300, Vec3(-30, 0, 0), view);
    EXPECT_NEAR(tp.Elevation, std::atan(30.0 / 90.0 / 0.5) * 180 / 3.14159265358979, 1e-3);
    // a view with no size gives a number, never NaN
    const TSunPlacement none = SunFromPixel(0, 0, Vec3(0, 0, 0), TSunPickView{});
    EXPECT_TRUE(std::isfinite(none.Elevation));
}

TEST(Navigation, RegionIsClippedToTheViewAndKeptFromTenPixelsOn)
{
    struct Case
    {
        int sx, sy, x, y;
        TRegionRect r;
        const char* hint;
    } cases[] = {
        {10, 20, 18, 40, {10, 20, 18, 40, false}, "X=10  Y=20  Width=9  Height=21"}, // 9 wide: dropped
        {10, 20, 19, 29, {10, 20, 19, 29, true}, "X=10  Y=20  Width=10  Height=10"}, // 10 x 10 kept
        {19, 29, 10, 20, {10, 20, 19, 29, true}, "X=10  Y=20  Width=10  Height=10"}, // dragged backwards
        {-30, -5, 50, 700, {0, 0, 50, 479, true}, "X=0  Y=0  Width=51  Height=480"}, // held to the view
        {600, 100, 900, 104, {600, 100, 639, 104, false}, "X=600  Y=100  Width=40  Height=5"},
    };
    for (const Case& c : cases) {
        const TRegionRect r = RegionFromDrag(c.sx, c.sy, c.x, c.y, 640, 480);
        EXPECT_EQ(r.Left, c.r.Left);
        EXPECT_EQ(r.Top, c.r.Top);
        EXPECT_EQ(r.Right, c.r.Right);
        EXPECT_EQ(r.Bottom, c.r.Bottom);
        EXPECT_EQ(r.Kept, c.r.Kept) << c.hint;
        EXPECT_EQ(RegionDragHint(r), c.hint);
    }
    EXPECT_EQ(RegionHoverHint(12, 34), "X=12  Y=34  (click and drag to draw rectangle)");
    int x = -4, y = 900;
    ClampToView(x, y, 640, 480);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 479);
}

TCameraPose Cam(float i)
{
    return TCameraPose{Vec3(i, 2 * i, 3), Vec3(i, 0, 0)};
}

TEST(CameraHistory, StepsBackAndForwardAndDropsTheForwardEntries)
{
    TCameraHistory h;
    TCameraPose c;
    EXPECT_FALSE(h.Back(c));
    EXPECT_FALSE(h.Forward(c));
    EXPECT_EQ(h.Index(), -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(h.Push(Cam(float(i))));
    EXPECT_EQ(h.Index(), 3);
    EXPECT_TRUE(h.CanBack());
    EXPECT_FALSE(h.CanForward());
    ASSERT_TRUE(h.Back(c));
    ASSERT_TRUE(h.Back(c));
    ExpectNearVec(c.Origin, Cam(1).Origin, 0);
    EXPECT_TRUE(h.CanForward());
    ASSERT_TRUE(h.Forward(c));
    ExpectNearVec(c.Origin, Cam(2).Origin, 0);
    ASSERT_TRUE(h.Back(c));
    // navigating after two steps back: the next push drops the forward entries
    EXPECT_TRUE(h.Push(Cam(9)));
    EXPECT_EQ(h.Index(), 2);
    EXPECT_EQ(h.Top(), 2);
    EXPECT_FALSE(h.CanForward());
    EXPECT_FALSE(h.Forward(c));
    // back to the first entry, then no further
    ASSERT_TRUE(h.Back(c));
    ASSERT_TRUE(h.Back(c));
    ExpectNearVec(c.Origin, Cam(0).Origin, 0);
    EXPECT_FALSE(h.CanBack());
    EXPECT_FALSE(h.Back(c));
    h.Clear();
    EXPECT_EQ(h.Index(), -1);
    EXPECT_EQ(h.Top(), -1);
}

TEST(CameraHistory, SkipsTheCameraOfTheEntryShown)
{
    TCameraHistory h;
    ASSERT_TRUE(h.Push(Cam(0)));
    // equal to the entry shown within 1e-4 in each value: skipped
    TCameraPose near = Cam(0);
    near.Origin.x += 5e-5f;
    near.Angles.z -= 5e-5f;
    EXPECT_FALSE(h.Push(near));
    TCameraPose off = Cam(0);
    off.Angles.y += 1e-3f;
    EXPECT_TRUE(h.Push(off));
    EXPECT_EQ(h.Index(), 1);
    // a jump back to the first camera is a step of its own
    EXPECT_TRUE(h.Push(Cam(0)));
    EXPECT_EQ(h.Index(), 2);
    // stepped back, the camera shown is not pushed again over the forward entries
    TCameraPose c;
    ASSERT_TRUE(h.Back(c));
    EXPECT_FALSE(h.Push(c));
    EXPECT_EQ(h.Top(), 2);
}

TEST(CameraHistory, HoldsAtMost2049EntriesWithoutShifting)
{
    TCameraHistory h;
    for (int i = 0; i < 2049; ++i)
        ASSERT_TRUE(h.Push(Cam(float(i)))) << i;
    EXPECT_EQ(h.Index(), 2048);
    ExpectNearVec(h.Entry(2048).Origin, Cam(2048).Origin, 0);
    ExpectNearVec(h.Entry(0).Origin, Cam(0).Origin, 0);
    EXPECT_FALSE(h.Push(Cam(5000)));
    EXPECT_EQ(h.Index(), 2048);
    // after a step back there is room again
    TCameraPose c;
    ASSERT_TRUE(h.Back(c));
    EXPECT_TRUE(h.Push(Cam(6000)));
    EXPECT_EQ(h.Top(), 2048);
    ExpectNearVec(h.Entry(2048).Origin, Cam(6000).Origin, 0);
}

} // namespace
} // namespace cx
