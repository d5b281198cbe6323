/*
 * Tests the camera fit that moves the eye until a model's corners all lie in view. Each test
 * builds a scene from quads or a box, sizes the view, runs ZoomExtents in its quick form (false)
 * or refined form (true), then projects every vertex with WorldToScreen and checks three things:
 * each corner is in front of the eye, the corners stay inside the frame, and they fill enough of
 * it. The fixture installs a fake tick clock before each test and takes it out after, so a
 * refinement's deadline depends only on FakeNow and FakeStep.
 */
#include "control/ZoomExtents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "control/CameraView.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

using namespace cx;

namespace {

// Shared clock state: each read advances FakeNow by FakeStep, so with FakeStep at zero time stands
// still and no deadline can pass through the clock.
uint32_t FakeNow = 0;
uint32_t FakeStep = 0;
// The sum is unsigned, so it wraps at 2^32; the deadline test depends on that wrap.
uint32_t FakeClock()
{
    FakeNow += FakeStep;
    return FakeNow;
}

class ZoomExtentsTest : public test_support::TDocumentTest
{
  protected:
    // (a table of cases starts each case here again, in a scope of its own)
    void SetUp() override
    {
        // Default materials are recreated because Quad gives every triangle
        // scene.DefaultFrontMaterial.
        scene.Reset();
        CreateDefaultMaterials(scene);
        FakeNow = 0;
        FakeStep = 0;
        SetZoomExtentsClock(&FakeClock);
    }
    // Passing nullptr hands the clock back, so the fake does not outlive the fixture.
    void TearDown() override { SetZoomExtentsClock(nullptr); }

    void View(int w, int h, float fov)
    {
        // The view geometry is computed both before and after ApplyFieldOfView, so the camera is
        // sized for w by h on both sides of the change of FOV.
        UpdateViewGeometry(doc.Camera, w, h);
        doc.Camera.FOV = fov;
        ApplyFieldOfView(doc.Camera);
        UpdateViewGeometry(doc.Camera, w, h);
    }

    void Quad(TVec3 a, TVec3 b, TVec3 c, TVec3 d)
    {
        // a-b-c-d is split into triangles abc and acd along the diagonal a-c; every triangle
        // pushes three vertices of its own, and Index is its position before Add.
        const TVec3 corners[2][3] = {{a, b, c}, {a, c, d}};
        for (const auto& t : corners) {
            const int32_t v = int32_t(scene.Vertices.size());
            for (const TVec3& p : t)
                scene.Vertices.push_back(p);
            TTriangle tri(scene, v, v + 1, v + 2, scene.DefaultFrontMaterial);
            tri.Index = scene.Triangles.Count();
            scene.Triangles.Add(tri);
        }
    }

    // A box from lo to hi (its six faces).
    void Box(TVec3 lo, TVec3 hi)
    {
        // Bits of i pick the corner: bit 0 chooses x, bit 1 y, bit 2 z; e.g. P(5) = (hi.x, lo.y,
        // hi.z). The six quads are the faces z=lo, z=hi, y=lo, y=hi, x=lo and x=hi.
        auto P = [&](int i) {
            return TVec3{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z, 0};
        };
        Quad(P(0), P(1), P(3), P(2));
        Quad(P(4), P(5), P(7), P(6));
        Quad(P(0), P(1), P(5), P(4));
        Quad(P(2), P(3), P(7), P(6));
        Quad(P(0), P(2), P(6), P(4));
        Quad(P(1), P(3), P(7), P(5));
        ComputeSceneBounds(doc.Settings, scene);
    }

    struct Frame
    {
        // The bounds start inverted so that the first corner sets all four.
        float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
        bool allInFront = true;
    };
    // Every corner through the camera: the rectangle, and whether all lie in
    // front of the eye.
    Frame Project()
    {
        Frame f;
        // c is the vector from the corner to the eye, turned by the negated camera angles. A
        // corner counts as in front only when its z is positive, so a NaN also fails.
        TVec3 negated{-doc.Camera.CameraDirection.x, -doc.Camera.CameraDirection.y,
                      -doc.Camera.CameraDirection.z, 0};
        for (const TVec3& p : scene.Vertices) {
            float x, y;
            WorldToScreen(doc, p, x, y);
            f.minX = std::min(f.minX, x);
            f.maxX = std::max(f.maxX, x);
            f.minY = std::min(f.minY, y);
            f.maxY = std::max(f.maxY, y);
            TVec3 c = doc.Camera.CameraOrigin - p;
            RotateEuler(c, negated, 5);
            if (!(c.z > 0)) f.allInFront = false;
        }
        return f;
    }

    test_support::TProcessStateScope processState_{doc};
    TScene scene;
};

// Shared by two tests: the x angle at 89 and 90 and past 180 or negative in y test the fit at edge
// angles.
const TVec3 kDirections[] = {
    {0, 0, 0, 0}, {30, 45, 0, 0}, {-20, 200, 0, 0}, {89, 0, 0, 0}, {90, 0, 0, 0}, {10, -120, 0, 0},
};

TEST_F(ZoomExtentsTest, QuickFormFramesABoxFromEveryDirection)
{
    // The box is off centre and the eye starts far away. The quick form may move only the eye, so
    // direction and FOV must come back unchanged.
    Box(TVec3{-10, 0, -5, 0}, TVec3{30, 12, 25, 0});
    View(800, 600, 35);
    for (const TVec3& dir : kDirections) {
        SCOPED_TRACE(std::to_string(dir.x) + "," + std::to_string(dir.y));
        doc.Camera.CameraDirection = dir;
        doc.Camera.CameraOrigin = TVec3{1000, -50, 3, 0};
        const float fov = doc.Camera.FOV;
        ZoomExtents(doc, scene, false);
        EXPECT_EQ(doc.Camera.CameraDirection.x, dir.x);
        EXPECT_EQ(doc.Camera.CameraDirection.y, dir.y);
        EXPECT_EQ(doc.Camera.FOV, fov);
        const Frame f = Project();
        EXPECT_TRUE(f.allInFront);
        EXPECT_GE(f.minX, -0.5f);
        EXPECT_LE(f.maxX, 800.5f);
        EXPECT_GE(f.minY, -0.5f);
        EXPECT_LE(f.maxY, 600.5f);
        // and it fills a fair part of the view
        EXPECT_GT(std::max((f.maxX - f.minX) / 800, (f.maxY - f.minY) / 600), 0.4f);
    }
}

TEST_F(ZoomExtentsTest, FlatModelSeenFaceOnPutsTheEyeInFrontOfIt)
{
    // a floor plan from above and a facade from the front
    struct Case
    {
        TVec3 lo, hi, dir;
    };
    const Case cases[] = {
        {{-50, 0, -30, 0}, {50, 0, 30, 0}, {90, 0, 0, 0}},
        {{-50, 0, -30, 0}, {50, 0.01f, 30, 0}, {90, 0, 0, 0}},
        {{0, 0, 0, 0}, {200, 80, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        test_support::TProcessStateScope eachCase{doc};
        SetUp();
        // A zero height gives a horizontal quad at y=0, and a zero depth gives an upright quad at
        // z=0; the middle case is 0.01 high, so it is built as a box.
        if (c.lo.y == c.hi.y)
            Quad(c.lo, TVec3{c.hi.x, 0, c.lo.z, 0}, c.hi, TVec3{c.lo.x, 0, c.hi.z, 0});
        else if (c.lo.z == c.hi.z)
            Quad(c.lo, TVec3{c.hi.x, c.lo.y, 0, 0}, c.hi, TVec3{c.lo.x, c.hi.y, 0, 0});
        else
            Box(c.lo, c.hi);
        // Needed for the quads, since only Box computes the scene bounds itself.
        ComputeSceneBounds(doc.Settings, scene);
        View(800, 600, 35);
        doc.Camera.CameraDirection = c.dir;
        ZoomExtents(doc, scene, false);
        const Frame f = Project();
        EXPECT_TRUE(f.allInFront);
        EXPECT_GE(f.minX, -0.5f);
        EXPECT_LE(f.maxX, 800.5f);
        EXPECT_GE(f.minY, -0.5f);
        EXPECT_LE(f.maxY, 600.5f);
        EXPECT_GT(std::max((f.maxX - f.minX) / 800, (f.maxY - f.minY) / 600), 0.9f);
    }
}

TEST_F(ZoomExtentsTest, RefineFitsTheImageWithinFourPixelsAndCentres)
{
    struct Case
    {
        int w, h;
        float fov;
    };
    // Landscape, portrait, wide, very wide and square views, each tried from every direction.
    const Case views[] = {{800, 600, 35}, {600, 800, 35}, {640, 480, 90}, {640, 480, 120}, {300, 300, 10}};
    for (const Case& v : views) {
        for (const TVec3& dir : kDirections) {
            SCOPED_TRACE(std::to_string(v.w) + "x" + std::to_string(v.h) + " fov " + std::to_string(v.fov) +
                         " dir " + std::to_string(dir.x) + "," + std::to_string(dir.y));
            test_support::TProcessStateScope eachCase{doc};
            SetUp();
            Box(TVec3{-1, 0, -2, 0}, TVec3{3, 1.5f, 0.5f, 0});
            View(v.w, v.h, v.fov);
            doc.Camera.CameraDirection = dir;
            ZoomExtents(doc, scene, true);
            const Frame f = Project();
            ASSERT_TRUE(f.allInFront);
            const float width = f.maxX - f.minX, height = f.maxY - f.minY;
            EXPECT_LT(width, v.w + 4.0f);
            EXPECT_LT(height, v.h + 4.0f);
            if (v.fov <= 90) {
                // At least one side must come within 4 pixels of the frame.
                EXPECT_TRUE(width > v.w - 4.0f || height > v.h - 4.0f) << width << " x " << height;
            } else {
                // so wide a lens: the nearest corner comes to the eye's plane
                // before the picture fills up; close to it is enough
                EXPECT_TRUE(width > v.w * 0.9f || height > v.h * 0.9f) << width << " x " << height;
            }
            // The picture's centre must lie within about a pixel of the view's centre.
            EXPECT_NEAR((f.minX + f.maxX) / 2, v.w / 2.0f, 1.01f);
            EXPECT_NEAR((f.minY + f.maxY) / 2, v.h / 2.0f, 1.01f);
        }
    }
}

TEST_F(ZoomExtentsTest, LargeModelsAreMeasuredInSlicesWithTheSameResult)
{
    // a terrain of 80,000 triangles with one spike at a far corner
    const int n = 200;
    // 200 x 200 quads make 80,000 triangles, more than the 65,536 asserted below. Heights are (7x
    // + 13z) mod 11, e.g. x=1, z=1 gives 20 mod 11 = 9; only corner (200, 200) takes 500, reached
    // as the last quad's far corner.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            auto h = [&](int x, int z) { return (x == n && z == n) ? 500.0f : float((x * 7 + z * 13) % 11); };
            Quad(TVec3{float(i), h(i, j), float(j), 0}, TVec3{float(i + 1), h(i + 1, j), float(j), 0},
                 TVec3{float(i + 1), h(i + 1, j + 1), float(j + 1), 0},
                 TVec3{float(i), h(i, j + 1), float(j + 1), 0});
        }
    ComputeSceneBounds(doc.Settings, scene);
    ASSERT_GT(scene.Triangles.Count(), 65536);
    View(800, 600, 35);
    doc.Camera.CameraDirection = TVec3{30, 45, 0, 0};
    const TZoomExtentsState z = ZoomExtents(doc, scene, true);
    const Frame f = Project();
    EXPECT_TRUE(f.allInFront);
    // The extents the call returns must agree with an independent projection to within 0.05 pixel.
    EXPECT_NEAR(z.MaxY, f.maxY, 0.05f);
    EXPECT_NEAR(z.MinX, f.minX, 0.05f);
    EXPECT_LT(f.maxX - f.minX, 804.0f);
    EXPECT_LT(f.maxY - f.minY, 604.0f);
    EXPECT_TRUE(f.maxX - f.minX > 796 || f.maxY - f.minY > 596);
}

// The refinement's deadline is measured on a 32-bit tick count: compared
// plainly near its wrap, it never ends the refinement. It ends in time, with a
// finite camera.
TEST_F(ZoomExtentsTest, DeadlineEndsTheRefinementWithAFiniteCamera)
{
    Box(TVec3{0, 0, 0, 0}, TVec3{1, 1, 1, 0});
    View(800, 600, 35);
    doc.Camera.CameraDirection = TVec3{20, 30, 0, 0};
    // every tick read is a second later; near the 32-bit wrap
    FakeNow = 0xFFFFF000u;
    FakeStep = 1000;
    ZoomExtents(doc, scene, true);
    EXPECT_TRUE(std::isfinite(doc.Camera.CameraOrigin.x) && std::isfinite(doc.Camera.CameraOrigin.y) &&
                std::isfinite(doc.Camera.CameraOrigin.z));
    // The unsigned difference stays right across the wrap: at most 20000 means at most 20 clock
    // reads.
    EXPECT_LE(FakeNow - 0xFFFFF000u, 20000u); // a handful of reads, then it gave up
    EXPECT_TRUE(Project().allInFront);
}

// SetUp left the scene without triangles, so neither form may move the eye.
TEST_F(ZoomExtentsTest, EmptySceneLeavesTheCameraAlone)
{
    View(800, 600, 35);
    doc.Camera.CameraOrigin = TVec3{1, 2, 3, 0};
    ZoomExtents(doc, scene, false);
    ZoomExtents(doc, scene, true);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 1);
    EXPECT_EQ(doc.Camera.CameraOrigin.y, 2);
    EXPECT_EQ(doc.Camera.CameraOrigin.z, 3);
}

} // namespace
