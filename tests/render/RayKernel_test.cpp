#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/PassValue.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "render/RayKernel.h"
#include "render/ThreadContext.h"
#include "render/TraceCall.h"
#include "runstate/PassControl.h"
#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/Material.h"
#include "scene/Ports.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

using namespace cx;

namespace {

constexpr float Inf = std::numeric_limits<float>::infinity();

void ExpectVec(const TVec3& v, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// A triangle of the scene with its own three corners.
TTriangle* AddTriangle(TScene& scene, TVec3 a, TVec3 b, TVec3 c, int32_t kind = 0, int32_t key = 0,
                       int32_t section = -1)
{
    const int32_t first = int32_t(scene.Vertices.size());
    scene.Vertices.push_back(a);
    scene.Vertices.push_back(b);
    scene.Vertices.push_back(c);
    TTriangle t(scene, first, first + 1, first + 2, nullptr);
    t.InstanceKind = kind;
    t.InstanceKey = key;
    t.SectionIndex = section;
    const int32_t index = scene.Triangles.Add(t);
    scene.Triangles[index].Index = index;
    return &scene.Triangles[index];
}

// A square of two triangles in the plane z = z0, facing +z.
void AddSquare(TScene& scene, float z0, float half = 1, int32_t section = -1)
{
    AddTriangle(scene, {-half, -half, z0}, {half, -half, z0}, {half, half, z0}, 0, 0, section);
    AddTriangle(scene, {-half, -half, z0}, {half, half, z0}, {-half, half, z0}, 0, 0, section);
}

// The file-frame (z-up) matrix whose placement acts on scene vectors as the
// row-major scene matrix `l`: M = P l^T P^T with P the scene-to-file swap.
TMatrix3x3 FileMatrixFor(const TMatrix3x3& l)
{
    const TMatrix3x3 p{{1, 0, 0, 0, 0, -1, 0, 1, 0}};
    const TMatrix3x3 pt{{1, 0, 0, 0, 0, 1, 0, -1, 0}};
    const TMatrix3x3 lt{{l[0], l[3], l[6], l[1], l[4], l[7], l[2], l[5], l[8]}};
    TMatrix3x3 a, m;
    Multiply3x3(a, p, lt);
    Multiply3x3(m, a, pt);
    return m;
}

TInstanceObject PlaceObject(int32_t templateIndex, const TMatrix3x3& sceneLinear, TVec3 centre)
{
    TInstanceObject o;
    o.TemplateIndex = templateIndex;
    o.CombinedMatrix = FileMatrixFor(sceneLinear);
    Inverse3x3(o.InverseCombinedMatrix, o.CombinedMatrix);
    o.Bounds.Min = centre;
    o.Bounds.Max = centre;
    UpdateBoxMetrics(o.Bounds);
    return o;
}

TInstanceTemplate MakeTemplate(int32_t key, TVec3 centre, float minY)
{
    TInstanceTemplate t;
    t.Key = key;
    t.Bounds.Min = TVec3{centre.x - 1, minY, centre.z - 1};
    t.Bounds.Max = TVec3{centre.x + 1, 2 * centre.y - minY, centre.z + 1};
    UpdateBoxMetrics(t.Bounds);
    t.CenterOffset = t.Bounds.Center;
    return t;
}

class RayKernelTest : public test_support::TDocumentTest
{

  protected:
    void SetUp() override
    {
        random_ = std::make_unique<TThreadRandom>(17);
        ctx_.Random = random_.get();
    }

    bool Trace(TVec3 origin, TVec3 dir, TTriangle* from = nullptr, int32_t fromInstance = NoRayInstance)
    {
        ctx_.RayOrigin = origin;
        ctx_.RayDir = Normalize(dir);
        ctx_.HitTriangle = from;
        ctx_.HitInstance = fromInstance;
        return TraceRay(TakePassInputs(doc, scene, session), ctx_, false);
    }

    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    TRenderSession session;
    std::unique_ptr<TThreadRandom> random_;
    TThreadContext ctx_{};
};

} // namespace

// The scene library frees the shown document's built kernel scene (the readers and
// the grass generator do before they change the store) through the owner
// that building it installs.
TEST_F(RayKernelTest, TheSceneLibraryFreesABuiltScene)
{
    TRayScene& rays = doc.Session().Rays;
    AddSquare(scene, 0);
    BuildSessionRayScene(doc, scene);
    ASSERT_TRUE(rays.Built());
    RaySceneOwner().FreeRayScene();
    EXPECT_FALSE(rays.Built());
    EXPECT_EQ(rays.TriangleCount(), 0);
    EXPECT_TRUE(rays.MeshTriangles().empty());

    BuildSessionRayScene(doc, scene);
    ASSERT_TRUE(rays.Built());
    LoadModel(doc, scene, doc.Session().Control,
              "cx-no-such-model.cmz"); // fails, and frees the scene first
    EXPECT_FALSE(rays.Built());
    doc.Session().Control.StopRequested = false;
    doc.Session().Control.AbortRequested = false;
}

TEST_F(RayKernelTest, SingleTriangleHit)
{
    TTriangle* t = AddTriangle(scene, {0, 0, 0}, {4, 0, 0}, {0, 4, 0});
    session.BuildRayScene(scene);
    ASSERT_TRUE(session.Rays.Built());
    EXPECT_EQ(session.Rays.TriangleCount(), 1);
    EXPECT_EQ(session.Rays.MeshTriangles().size(), 1u);
    EXPECT_TRUE(session.Rays.InstanceMap().empty());

    ASSERT_TRUE(Trace({1, 2, 5}, {0, 0, -1}));
    EXPECT_EQ(ctx_.HitTriangle, t);
    EXPECT_EQ(ctx_.HitKind, hkSurface);
    EXPECT_FLOAT_EQ(ctx_.HitDistance, 5);
    // corner 0 weighs 1 - u - v, corner 1 u, corner 2 v
    EXPECT_NEAR(ctx_.HitU, 0.25f, 1e-6f);
    EXPECT_NEAR(ctx_.HitV, 0.5f, 1e-6f);
    ExpectVec(ctx_.HitPoint, 1, 2, 0);
    EXPECT_FALSE(ctx_.BackFace);
    ExpectVec(ctx_.ShadeNormal, 0, 0, 1);
    EXPECT_FLOAT_EQ(ctx_.HitCos, 1);

    // from below: the back side, normals facing the ray
    ASSERT_TRUE(Trace({1, 1, -3}, {0, 0, 1}));
    EXPECT_TRUE(ctx_.BackFace);
    ExpectVec(ctx_.ShadeNormal, 0, 0, -1);
    ExpectVec(ctx_.GeomNormal, 0, 0, -1);

    EXPECT_FALSE(Trace({10, 10, 5}, {0, 0, -1}));
    EXPECT_EQ(ctx_.HitKind, hkEscaped);
    EXPECT_EQ(ctx_.HitTriangle, nullptr);
    EXPECT_EQ(ctx_.HitDistance, Inf);
    // a zero or non-finite ray is a miss, not a question for the kernel
    EXPECT_FALSE(Trace({1, 1, 5}, {0, 0, 0}));
    EXPECT_FALSE(Trace({NAN, 1, 5}, {0, 0, -1}));
    // nor is a ray the kernel would refuse for its size (it stops the
    // process): an origin or a direction beyond its range
    EXPECT_FALSE(Trace({1e21f, 1, 5}, {-1, 0, 0}));
    ctx_.RayOrigin = TVec3{1, 1, 5, 0};
    ctx_.RayDir = TVec3{0, 0, -3e18f, 0};
    EXPECT_FALSE(TraceRay(TakePassInputs(doc, scene, session), ctx_, false));
    ctx_.HitPoint = TVec3{1, 1, -2e18f, 0};
    bool seeThrough = true;
    EXPECT_FALSE(
        ShadowRayBlocked(TakePassInputs(doc, scene, session), ctx_, TVec3{0, 0, 1, 0}, Inf, seeThrough));
    EXPECT_FALSE(seeThrough);
}

TEST_F(RayKernelTest, RayNeverHitsTheTriangleItStartsOn)
{
    AddSquare(scene, 0);
    AddSquare(scene, -2);
    session.BuildRayScene(scene);
    // a ray that starts on the first square without an origin hits it at 0
    ASSERT_TRUE(Trace({0.3f, 0.2f, 0}, {0, 0, -1}));
    EXPECT_EQ(ctx_.HitDistance, 0);
    EXPECT_LT(ctx_.HitTriangle->Index, 2);
    // the trace after it starts on that hit and finds the square behind
    ctx_.RayOrigin = ctx_.HitPoint;
    ASSERT_TRUE(TraceRay(TakePassInputs(doc, scene, session), ctx_, false));
    EXPECT_GE(ctx_.HitTriangle->Index, 2);
    EXPECT_FLOAT_EQ(ctx_.HitDistance, 2);
}

// A trace that misses leaves the context standing on the surface its ray
// left (the sky's ground at a later bounce is lit there and bounces on from
// there): a ray or a shadow query from that point keeps off that surface, as
// one from a hit keeps off the hit's, however many misses follow. Once the
// hit is put on the ground plane it lies on no triangle, and a ray from there
// keeps off none.
TEST_F(RayKernelTest, AMissLeavesTheContextOnTheSurfaceItsRayLeft)
{
    AddSquare(scene, 0);
    AddSquare(scene, -2);
    TMaterial opaque("opaque");
    for (int i = 0; i < 4; ++i)
        scene.Triangles[i].FrontMaterial = scene.Triangles[i].BackMaterial = &opaque;
    session.BuildRayScene(scene);
    const TPassInputs in = TakePassInputs(doc, scene, session);
    ASSERT_TRUE(Trace({0.3f, 0.2f, 5}, {0, 0, -1}));
    TTriangle* wall = ctx_.HitTriangle;
    ASSERT_EQ(wall->Index, 0);
    for (int miss = 1; miss <= 2; ++miss) {
        SCOPED_TRACE(miss);
        ctx_.RayOrigin = ctx_.HitPoint;
        ctx_.RayDir = TVec3{0, 0, 1, 0};
        ASSERT_FALSE(TraceRay(in, ctx_, false));
    }
    const TThreadContext missed = ctx_;
    bool seeThrough = true;
    EXPECT_FALSE(ShadowRayBlocked(in, missed, TVec3{0, 0, -1, 0}, 1, seeThrough));
    ctx_.RayOrigin = ctx_.HitPoint;
    ctx_.RayDir = TVec3{0, 0, -1, 0};
    ASSERT_TRUE(TraceRay(in, ctx_, false));
    EXPECT_GE(ctx_.HitTriangle->Index, 2);
    EXPECT_FLOAT_EQ(ctx_.HitDistance, 2);

    // down to the ground plane, and back up to the same point of the wall
    ctx_ = missed;
    ctx_.RayDir = Normalize(TVec3{0, -1, 1, 0});
    trace::HitGroundPlane(ctx_, -3);
    const TVec3 ground = ctx_.HitPoint;
    ctx_.RayOrigin = ground;
    ctx_.RayDir = Normalize(missed.HitPoint - ground);
    ASSERT_TRUE(TraceRay(in, ctx_, false));
    EXPECT_EQ(ctx_.HitTriangle, wall);
    ctx_ = missed;
    ctx_.RayDir = Normalize(TVec3{0, -1, 1, 0});
    trace::HitGroundPlane(ctx_, -3);
    EXPECT_TRUE(ShadowRayBlocked(in, ctx_, Normalize(missed.HitPoint - ground), Inf, seeThrough));
}

TEST_F(RayKernelTest, EmptySceneMissesEverything)
{
    session.BuildRayScene(scene);
    EXPECT_TRUE(session.Rays.Built());
    EXPECT_EQ(session.Rays.TriangleCount(), 0);
    EXPECT_FALSE(Trace({0, 0, 0}, {0, 1, 0}));
    session.Rays.Free();
    EXPECT_FALSE(session.Rays.Built());
    EXPECT_FALSE(Trace({0, 0, 0}, {0, 1, 0}));
}

// A session whose kernel cannot start stops its passes; the program's tells
// the user why.
TEST_F(RayKernelTest, KernelStartFailureReachesTheUser)
{
    TPassControl& control = doc.Session().Control;
    AddSquare(scene, 0);
    const std::pair<int, const char*> cases[] = {
        {3, "Error: 3"}, {4, "Error: Out of memory."}, {5, "Error: Unsupported CPU."}};
    for (auto [code, text] : cases) {
        test_support::TProcessStateScope eachCase{doc};
        session.Control.Reset();
        session.Rays.SimulateStartError(code);
        EXPECT_FALSE(session.BuildRayScene(scene));
        EXPECT_EQ(session.Rays.StartError(), code);
        EXPECT_TRUE(session.Control.StopRequested);
        EXPECT_TRUE(session.Control.AbortRequested);
        EXPECT_FALSE(session.Rays.Built());
        EXPECT_EQ(session.Rays.TriangleCount(), 0);
        EXPECT_FALSE(Trace({0, 0, 5}, {0, 0, -1}));
        EXPECT_TRUE(HeadlessWorkerReports().Snapshot().messages.empty())
            << "a session of its own tells nobody";

        TRenderSession& program = doc.Session();
        program.Rays.SimulateStartError(code);
        BuildSessionRayScene(doc, scene);
        const auto rec = HeadlessWorkerReports().Snapshot();
        ASSERT_EQ(rec.messages.size(), 1u);
        EXPECT_EQ(rec.messages[0], text);
        EXPECT_TRUE(control.StopRequested);
        EXPECT_TRUE(control.AbortRequested);
        EXPECT_FALSE(program.Rays.Built());
    }
}

// A kernel error can come from any thread and once per ray: the session's
// owner hears of it once per scene (the program's user as an error box).
TEST_F(RayKernelTest, KernelErrorsReachTheUserOnce)
{
    AddSquare(scene, 0);
    BuildSessionRayScene(doc, scene);
    TRayScene& rays = doc.Session().Rays;
    HeadlessMainWindow().Clear();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&rays] { TRayScene::KernelError(&rays, RTC_ERROR_INVALID_ARGUMENT, "invalid argument"); });
    for (auto& t : threads)
        t.join();
    auto rec = HeadlessMainWindow().Snapshot();
    ASSERT_EQ(rec.dialogs.size(), 1u);
    EXPECT_EQ(rec.dialogs[0], "invalid argument");
    // a new scene reports again
    BuildSessionRayScene(doc, scene);
    TRayScene::KernelError(&rays, RTC_ERROR_INVALID_OPERATION, "again");
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs.size(), 2u);
    // a session's own errors go where its owner sends them
    std::vector<std::string> heard;
    session.Rays.SetErrorReport([&heard](const std::string& text) { heard.push_back(text); });
    session.BuildRayScene(scene);
    TRayScene::KernelError(&session.Rays, RTC_ERROR_INVALID_ARGUMENT, "mine");
    TRayScene::KernelError(&session.Rays, RTC_ERROR_INVALID_ARGUMENT, "mine again");
    EXPECT_EQ(heard, std::vector<std::string>{"mine"});
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs.size(), 2u);
}

// A flat template (key 7) and a tilted one (key 8), each placed by objects;
// every template also stands at its own box centre.
TEST_F(RayKernelTest, InstancesAreHitWhereTheyArePlaced)
{
    // template 0: a square in z = 0 (centred); template 1: a triangle in x + z = 0
    AddTriangle(scene, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, 1, 7);
    AddTriangle(scene, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, 1, 7);
    TTriangle* tilted = AddTriangle(scene, {-1, -1, 1}, {1, -1, -1}, {0, 1, 0}, 1, 8);
    // the copies of the placements are not traced
    AddTriangle(scene, {50, 50, 50}, {51, 50, 50}, {50, 51, 50}, 2, 7);
    scene.Instances.Templates = {MakeTemplate(7, {0, 5, -40}, 4), MakeTemplate(8, {0, 5, -80}, 4)};
    const TMatrix3x3 identity = TMatrix3x3::Identity();
    const TMatrix3x3 turn{{0, 0, 1, 0, 1, 0, -1, 0, 0}};   // 90 degrees about y
    const TMatrix3x3 stretch{{2, 0, 0, 0, 1, 0, 0, 0, 1}}; // twice as wide in x
    scene.Instances.Objects = {PlaceObject(0, identity, {0, 5, 0}), PlaceObject(0, turn, {20, 5, 0}),
                               PlaceObject(1, stretch, {-20, 5, 0})};
    // the test's matrices act on scene vectors as intended
    TVec3 probe;
    TransformVectorSwapYZ(probe, TVec3{0, 0, 1}, scene.Instances.Objects[1].CombinedMatrix);
    ExpectVec(probe, 1, 0, 0);

    session.BuildRayScene(scene);
    EXPECT_EQ(session.Rays.TriangleCount(), 3);
    // two own placements and three objects; instances of one template share its sub-scene
    EXPECT_EQ(session.Rays.InstanceMap().size(), 5u);
    EXPECT_EQ(session.Rays.TemplateCount(), 2u);

    // the template at its own box centre
    ASSERT_TRUE(Trace({0.5f, 5.2f, -30}, {0, 0, -1}));
    EXPECT_FLOAT_EQ(ctx_.HitDistance, 10);
    EXPECT_EQ(session.Rays.InstanceMap()[size_t(ctx_.HitInstance)].InstanceIndex, -1);
    ExpectVec(ctx_.ShadeNormal, 0, 0, 1);

    // the turned copy stands in the plane x = 20 and faces +x
    ASSERT_TRUE(Trace({30, 5.3f, 0.2f}, {-1, 0, 0}));
    EXPECT_FLOAT_EQ(ctx_.HitDistance, 10);
    ExpectVec(ctx_.HitPoint, 20, 5.3f, 0.2f);
    EXPECT_EQ(session.Rays.InstanceMap()[size_t(ctx_.HitInstance)].InstanceIndex, 1);
    EXPECT_FALSE(ctx_.BackFace);
    ExpectVec(ctx_.ShadeNormal, 1, 0, 0);
    ExpectVec(ctx_.GeomNormal, 1, 0, 0);

    // the stretched copy: its plane x/2 + z = 0 has the normal (1, 0, 2) / sqrt 5
    // (the inverse transpose), not the stretched (2, 0, 1) / sqrt 5
    ASSERT_TRUE(Trace({-20, 5.4f, 10}, {0, 0, -1}));
    EXPECT_EQ(ctx_.HitTriangle, tilted);
    EXPECT_NEAR(ctx_.HitDistance, 10, 1e-4f);
    const float r5 = 1 / std::sqrt(5.0f);
    ExpectVec(ctx_.ShadeNormal, r5, 0, 2 * r5);
    EXPECT_NEAR(ctx_.HitCos, 2 * r5, 1e-5f);
    // a ray along the surface's true normal meets it head-on
    const TVec3 n{r5, 0, 2 * r5};
    ASSERT_TRUE(Trace(TVec3{-20.1f, 5.4f, 0.05f} + n * 3.0f, -n));
    EXPECT_NEAR(ctx_.HitDistance, 3, 1e-3f);
    EXPECT_NEAR(ctx_.HitCos, 1, 1e-5f);
}

TEST_F(RayKernelTest, TemplateReachingBelowGroundIsPlacedLower)
{
    AddTriangle(scene, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, 1, 7);
    AddTriangle(scene, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, 1, 7);
    scene.Instances.Templates = {MakeTemplate(7, {0, 1, -100}, -2)};
    scene.Instances.Objects = {PlaceObject(0, TMatrix3x3::Identity(), {0, 10, 0})};
    session.BuildRayScene(scene);
    // the object's square covers y 7..9 instead of 9..11
    EXPECT_TRUE(Trace({0, 7.5f, 5}, {0, 0, -1}));
    EXPECT_FALSE(Trace({0, 10.5f, 5}, {0, 0, -1}));
}

// Identical instanced panes share their triangles: a ray leaving one pane
// must still meet the next pane, and only its own pane is skipped.
TEST_F(RayKernelTest, OriginFilterMatchesInstanceAndTriangle)
{
    AddTriangle(scene, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, 1, 7);
    AddTriangle(scene, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, 1, 7);
    scene.Instances.Templates = {MakeTemplate(7, {0, 5, -100}, 4)};
    const TMatrix3x3 identity = TMatrix3x3::Identity();
    scene.Instances.Objects = {PlaceObject(0, identity, {0, 5, 0}), PlaceObject(0, identity, {0, 5, -3}),
                               PlaceObject(0, identity, {0, 5, -6})};
    session.BuildRayScene(scene);

    ASSERT_TRUE(Trace({0.2f, 5.1f, 10}, {0, 0, -1}));
    const int32_t first = ctx_.HitInstance;
    EXPECT_EQ(session.Rays.InstanceMap()[size_t(first)].InstanceIndex, 0);
    // continue from the first pane: the same triangle in the next pane is hit
    ctx_.RayOrigin = ctx_.HitPoint;
    ASSERT_TRUE(TraceRay(TakePassInputs(doc, scene, session), ctx_, false));
    EXPECT_EQ(session.Rays.InstanceMap()[size_t(ctx_.HitInstance)].InstanceIndex, 1);
    EXPECT_FLOAT_EQ(ctx_.HitDistance, 3);
    ctx_.RayOrigin = ctx_.HitPoint;
    ASSERT_TRUE(TraceRay(TakePassInputs(doc, scene, session), ctx_, false));
    EXPECT_EQ(session.Rays.InstanceMap()[size_t(ctx_.HitInstance)].InstanceIndex, 2);
    // and beyond the placed panes, the template at its own box centre
    ctx_.RayOrigin = ctx_.HitPoint;
    ASSERT_TRUE(TraceRay(TakePassInputs(doc, scene, session), ctx_, false));
    EXPECT_EQ(session.Rays.InstanceMap()[size_t(ctx_.HitInstance)].InstanceIndex, -1);
    EXPECT_FLOAT_EQ(ctx_.HitDistance, 94);
}

// ---------------------------------------------------------------------------
// Camera rays

namespace {

class CameraRayTest : public RayKernelTest
{
  protected:
    void SetUp() override
    {
        RayKernelTest::SetUp();
        UpdateViewGeometry(doc.Camera, 100, 80);
        SetCamera(doc, TVec3{}, TVec3{});
        doc.Camera.FOV = 35;
        ApplyFieldOfView(doc.Camera);
    }
    bool Pixel(int32_t x, int32_t y)
    {
        ctx_.PixelIndex = y * doc.Camera.ViewWidth + x;
        return TraceRay(TakePassInputs(doc, scene, session), ctx_, true);
    }
};

} // namespace

TEST_F(CameraRayTest, XRayPassesSurfaces)
{
    AddSquare(scene, -10, 50);
    AddSquare(scene, -20, 50);
    AddSquare(scene, -30, 50);
    session.BuildRayScene(scene);
    const float expect[] = {-10, -20, -30};
    for (int level = 0; level <= 3; ++level) {
        doc.Settings.AutoHideLevel = level;
        const bool hit = Pixel(50, 40);
        if (level < 3) {
            ASSERT_TRUE(hit) << level;
            EXPECT_NEAR(ctx_.HitPoint.z, expect[level], 1e-4f);
        } else {
            EXPECT_FALSE(hit);
            EXPECT_EQ(ctx_.HitKind, hkEscaped);
        }
    }
}

TEST_F(CameraRayTest, SectionCuts)
{
    AddSquare(scene, -10, 50, 0);  // in the plane's group
    AddSquare(scene, -20, 50, -1); // outside every group
    session.BuildRayScene(scene);
    doc.Camera.SectionCuts = true;
    // parallel rays along -z, so hit points lie exactly on the squares
    doc.Camera.ParallelProjection = true;
    doc.Settings.SceneBounds.Min = TVec3{-1, -1, -21};
    doc.Settings.SceneBounds.Max = TVec3{1, 1, -19};
    UpdateBoxMetrics(doc.Settings.SceneBounds);
    struct Case
    {
        TVec3 plane; // (nx, ny, nz, w)
        bool root;
        float expectZ;
    };
    const Case cases[] = {
        {{0, 0, -1, -15}, false, -20},        // the cut-away side: passes to the next surface
        {{0, 0, -1, -9.984375f}, false, -20}, // exactly 1/64 still cuts
        {{0, 0, -1, -9.98f}, false, -10},     // just beyond 1/64 does not
        {{0, 0, 1, 9.99f}, false, -10},       // travelling against the normal: never cut
    };
    for (const Case& c : cases) {
        TSectionPlanes p;
        p.Plane = c.plane;
        p.IsRoot = c.root;
        scene.SectionPlanes = {p};
        ASSERT_TRUE(Pixel(50, 40));
        EXPECT_NEAR(ctx_.HitPoint.z, c.expectZ, 1e-4f) << c.plane.w;
    }
    // a root plane cuts the surfaces outside every group too: nothing is left
    TSectionPlanes p;
    p.Plane = TVec3{0, 0, -1, -25};
    p.IsRoot = true;
    scene.SectionPlanes = {p};
    EXPECT_FALSE(Pixel(50, 40));

    // group chains
    scene.SectionPlanes.assign(3, TSectionPlanes{});
    scene.SectionPlanes[0].ChildIndex = 1;
    scene.SectionPlanes[1].ChildIndex = 2;
    TTriangle t;
    t.SectionIndex = 2;
    EXPECT_TRUE(IsSectionAncestor(scene.SectionPlanes, &t, 0));
    EXPECT_TRUE(IsSectionAncestor(scene.SectionPlanes, &t, 2));
    scene.SectionPlanes[1].ChildIndex = -1;
    EXPECT_FALSE(IsSectionAncestor(scene.SectionPlanes, &t, 0));
    t.SectionIndex = -1;
    EXPECT_FALSE(IsSectionAncestor(scene.SectionPlanes, &t, 0));
    scene.SectionPlanes[0].IsRoot = true;
    EXPECT_TRUE(IsSectionAncestor(scene.SectionPlanes, &t, 0));
}

TEST_F(CameraRayTest, ParallelProjectionAndStereo)
{
    session.BuildRayScene(scene); // empty: the rays only need to be made
    doc.Settings.SceneBounds.Min = TVec3{-1, -1, -21};
    doc.Settings.SceneBounds.Max = TVec3{1, 1, -19};
    UpdateBoxMetrics(doc.Settings.SceneBounds);
    doc.Camera.ParallelProjection = true;
    const float s = 20 / doc.Camera.FocalDistance; // window height at the scene centre
    Pixel(0, 0);
    const TVec3 corner = ctx_.RayOrigin;
    ExpectVec(ctx_.RayDir, 0, 0, -1);
    Pixel(99, 79);
    ExpectVec(ctx_.RayDir, 0, 0, -1);
    EXPECT_NEAR(ctx_.RayOrigin.x - corner.x, 99.0f / 100 * doc.Camera.ViewAspect * s, 0.02f * s);
    EXPECT_NEAR(corner.y - ctx_.RayOrigin.y, 79.0f / 80 * s, 0.02f * s);
    EXPECT_NEAR(ctx_.RayOrigin.z, 0, 1e-5f);
    doc.Camera.ParallelProjection = false;

    doc.Settings.Stereo = true;
    doc.Camera.DistanceBetweenEyes = 2;
    doc.Camera.FarDepth = -Inf;
    Pixel(49, 40);
    ExpectVec(ctx_.RayOrigin, 1, 0, 0); // left half: eye 1
    Pixel(50, 40);
    ExpectVec(ctx_.RayOrigin, -1, 0, 0); // x = W / 2 belongs to the right half
    // each half shows the middle half of its eye's view: the half's centre
    // looks straight ahead
    Pixel(25, 40);
    EXPECT_NEAR(ctx_.RayDir.x, 0, 0.02f);
}

TEST_F(CameraRayTest, DepthOfFieldKeepsTheFocusPlaneSharp)
{
    AddSquare(scene, -10, 50);
    session.BuildRayScene(scene);
    doc.Camera.EnableDOF = true;
    doc.Camera.FocusDistance = 10;
    doc.Camera.ApertureSize = 1;
    float spreadOrigin = 0, spreadHit = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(Pixel(50, 40));
        spreadOrigin = std::max(spreadOrigin, Length(ctx_.RayOrigin));
        spreadHit = std::max(spreadHit, std::hypot(ctx_.HitPoint.x, ctx_.HitPoint.y));
    }
    // the lens moves the origins, the hits stay within the pixel's footprint
    EXPECT_GT(spreadOrigin, 0.05f);
    EXPECT_LT(spreadHit, 1.5f * 10 / (doc.Camera.FocalDistance * 80));
}

TEST_F(CameraRayTest, DepthRange)
{
    session.BuildRayScene(scene);
    ComputeDepthRange(doc, scene, session);
    EXPECT_EQ(doc.Camera.FarDepth, -Inf);
    session.Rays.Free();
    AddSquare(scene, -10, 1000);
    session.BuildRayScene(scene);
    ComputeDepthRange(doc, scene, session);
    // the farthest ray is a corner's
    TVec3 d;
    CameraRayDirection(doc, d, 0, 0, false);
    EXPECT_NEAR(doc.Camera.FarDepth, 10 / -d.z, 0.1f);
    EXPECT_GT(doc.Camera.FarDepth, 10.0f);
}

// Many draw threads cast rays into one scene at once; each gets what a lone
// thread gets. (Run under ThreadSanitizer.)
TEST_F(RayKernelTest, ConcurrentTracesAgree)
{
    for (int i = 0; i < 10; ++i)
        AddSquare(scene, -2.0f * float(i), 1 + 0.1f * float(i));
    AddTriangle(scene, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, 1, 7);
    scene.Instances.Templates = {MakeTemplate(7, {0, 5, -5}, 4)};
    scene.Instances.Objects = {PlaceObject(0, TMatrix3x3::Identity(), {0, 3, 2})};
    session.BuildRayScene(scene);
    TThreadRandom random(11);
    struct Ray
    {
        TVec3 o, d;
    };
    std::vector<Ray> rays(4000);
    for (Ray& r : rays) {
        r.o = TVec3{random.NextFloat() * 4 - 2, random.NextFloat() * 8 - 2, 5};
        r.d = Normalize(TVec3{random.NextFloat() - 0.5f, random.NextFloat() - 0.5f, -1});
    }
    auto run = [&](TThreadContext& ctx, std::vector<std::pair<const TTriangle*, float>>& out) {
        for (const Ray& r : rays) {
            ctx.RayOrigin = r.o;
            ctx.RayDir = r.d;
            ctx.HitTriangle = nullptr;
            const bool hit = TraceRay(TakePassInputs(doc, scene, session), ctx, false);
            out.emplace_back(ctx.HitTriangle, hit ? ctx.HitDistance : -1.0f);
        }
    };
    std::vector<std::pair<const TTriangle*, float>> expected;
    run(ctx_, expected);
    session.CreateThreads(4, 3);
    std::vector<std::vector<std::pair<const TTriangle*, float>>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { run(session.Threads[size_t(t)], got[size_t(t)]); });
    for (auto& th : threads)
        th.join();
    for (const auto& g : got)
        EXPECT_EQ(g, expected);
    session.FreeThreads();
}

TEST_F(RayKernelTest, ShadingNormalFollowsVertexNormalsAndMaterials)
{
    // vertex normals equal to the face normal, tilted vertex normals, and a
    // flat face of a glossy material
    TTriangle* same = AddTriangle(scene, {0, 0, 0}, {4, 0, 0}, {0, 4, 0});
    TTriangle* tilted = AddTriangle(scene, {10, 0, 0}, {14, 0, 0}, {10, 4, 0});
    TTriangle* glossy = AddTriangle(scene, {20, 0, 0}, {24, 0, 0}, {20, 4, 0});
    const TVec3 up{0, 0, 1, 0};
    const TVec3 lean = Normalize(TVec3{1, 0, 1, 0});
    const int32_t first = int32_t(scene.Normals.size());
    scene.Normals.push_back(up);
    scene.Normals.push_back(lean);
    for (int k = 0; k < 3; ++k) {
        same->NormalIndex[k] = first;
        tilted->NormalIndex[k] = k == 1 ? first + 1 : first;
    }
    TMaterial plain("plain"), gloss("gloss");
    gloss.Glossiness = 0.5f;
    for (TTriangle* t : {same, tilted})
        t->FrontMaterial = t->BackMaterial = &plain;
    glossy->FrontMaterial = glossy->BackMaterial = &gloss;
    session.BuildRayScene(scene);

    ASSERT_TRUE(Trace({1, 2, 5}, {0, 0, -1}));
    ExpectVec(ctx_.ShadeNormal, 0, 0, 1);
    ASSERT_TRUE(Trace({1, 2, -5}, {0, 0, 1}));
    ExpectVec(ctx_.ShadeNormal, 0, 0, -1);

    // u = 0.25 (corner 1), v = 0.5 (corner 2)
    const TVec3 expected = Normalize(up * 0.75f + lean * 0.25f);
    ASSERT_TRUE(Trace({11, 2, 5}, {0, 0, -1}));
    ExpectVec(ctx_.ShadeNormal, expected.x, expected.y, expected.z);
    ExpectVec(ctx_.GeomNormal, 0, 0, 1);
    EXPECT_NEAR(ctx_.HitCos, expected.z, 1e-6f);
    ASSERT_TRUE(Trace({11, 2, -5}, {0, 0, 1}));
    ExpectVec(ctx_.ShadeNormal, -expected.x, -expected.y, -expected.z);

    // a glossy face scatters its shading normal, always to the side of the hit
    int scattered = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Trace({21, 2, 5}, {0, 0, -1}));
        EXPECT_GT(Dot(ctx_.ShadeNormal, ctx_.GeomNormal), 0);
        scattered += std::fabs(ctx_.ShadeNormal.z - 1) > 1e-3f;
    }
    EXPECT_GT(scattered, 10);
}

TEST_F(RayKernelTest, ShadowQueriesPassSeeThroughSurfaces)
{
    TMaterial wall("wall"), glass("glass"), backdrop("backdrop"), leaves("leaves"), solid("solid");
    glass.Transparency = 0.6f;
    backdrop.IsBgnd = true;
    // a texture with one see-through texel, and an opaque one
    TXKTSingleImage cutout(2, 2), opaque(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            cutout.SetPixel32(x, y, x + y == 0 ? 0x80FFFFFFu : 0xFFFFFFFFu);
            opaque.SetPixel32(x, y, 0xFF808080u);
        }
    for (auto [m, img] : {std::pair{&leaves, &cutout}, std::pair{&solid, &opaque}}) {
        m->HasTexture = true;
        m->TextureImage = img;
        m->TextureWidth = m->TextureHeight = 2;
    }
    struct Case
    {
        const char* what;
        TMaterial* first;  // the surface at z = 0
        TMaterial* second; // a surface at z = -2, or none
        bool blocked;
        bool seeThrough;
    };
    const Case cases[] = {
        {"wall", &wall, nullptr, true, false},
        {"glass", &glass, nullptr, false, true},
        {"background", &backdrop, nullptr, false, true},
        {"cut-out texture", &leaves, nullptr, false, true},
        {"opaque texture", &solid, nullptr, true, false},
        {"glass before a wall", &glass, &wall, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.Rays.Free();
        scene.Clear();
        AddSquare(scene, 0);
        TTriangle* floor = AddTriangle(scene, {-5, -5, -5}, {5, -5, -5}, {0, 5, -5});
        floor->FrontMaterial = floor->BackMaterial = &wall;
        for (int i = 0; i < 2; ++i)
            scene.Triangles[i].FrontMaterial = scene.Triangles[i].BackMaterial = c.first;
        if (c.second) {
            AddSquare(scene, -2);
            for (int i = 3; i < 5; ++i)
                scene.Triangles[i].FrontMaterial = scene.Triangles[i].BackMaterial = c.second;
        }
        session.BuildRayScene(scene);
        // from the floor straight up
        ctx_.HitTriangle = floor;
        ctx_.HitInstance = NoRayInstance;
        ctx_.HitPoint = TVec3{0.2f, 0.3f, -5, 0};
        bool seeThrough = true;
        EXPECT_EQ(
            ShadowRayBlocked(TakePassInputs(doc, scene, session), ctx_, TVec3{0, 0, 1, 0}, Inf, seeThrough),
            c.blocked);
        if (!c.blocked) {
            EXPECT_EQ(seeThrough, c.seeThrough);
        }
        // a way that ends before the surfaces is free
        EXPECT_FALSE(
            ShadowRayBlocked(TakePassInputs(doc, scene, session), ctx_, TVec3{0, 0, 1, 0}, 1, seeThrough));
        EXPECT_FALSE(seeThrough);
        // the surface a query starts on never blocks it
        ctx_.HitTriangle = &scene.Triangles[0];
        ctx_.HitPoint = TVec3{0.5f, -0.5f, 0, 0};
        EXPECT_FALSE(
            ShadowRayBlocked(TakePassInputs(doc, scene, session), ctx_, TVec3{0, 0, -1, 0}, 1, seeThrough));
    }
}

TEST_F(RayKernelTest, HitsNameTheRightTriangleWhenSomeAreLeftOut)
{
    // the middle triangle has a corner outside the vertex list: the kernel
    // leaves it out, so primitive numbers no longer match the scene store
    TTriangle* a = AddTriangle(scene, {0, 0, 0}, {4, 0, 0}, {0, 4, 0});
    TTriangle* broken = AddTriangle(scene, {10, 0, 0}, {14, 0, 0}, {10, 4, 0});
    TTriangle* c = AddTriangle(scene, {20, 0, 0}, {24, 0, 0}, {20, 4, 0});
    broken->VertexIndex[2] = int32_t(scene.Vertices.size()) + 5;
    TMaterial wall("wall");
    c->FrontMaterial = c->BackMaterial = &wall;
    session.BuildRayScene(scene);
    EXPECT_EQ(session.Rays.TriangleCount(), 2);
    ASSERT_TRUE(Trace({21, 1, 5}, {0, 0, -1}));
    EXPECT_EQ(ctx_.HitTriangle, c);
    EXPECT_FALSE(Trace({11, 1, 5}, {0, 0, -1}));
    ASSERT_TRUE(Trace({1, 1, 5}, {0, 0, -1}));
    EXPECT_EQ(ctx_.HitTriangle, a);
    // a ray leaving c never hits c again, and the shadow query skips it too
    ASSERT_TRUE(Trace({21, 1, 5}, {0, 0, -1}));
    ctx_.RayOrigin = ctx_.HitPoint;
    EXPECT_FALSE(TraceRay(TakePassInputs(doc, scene, session), ctx_, false));
    ctx_.HitTriangle = c;
    ctx_.HitPoint = TVec3{21, 1, 0, 0};
    bool seeThrough = true;
    EXPECT_FALSE(
        ShadowRayBlocked(TakePassInputs(doc, scene, session), ctx_, TVec3{0, 0, -1, 0}, Inf, seeThrough));
}
