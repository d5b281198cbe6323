#include "control/Picking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdlib.h>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/Worker.h"
#include "scene/ModelUnit.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/ScriptedWorkerSteps.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/render/TinyScene.h"

namespace cx {
namespace {

// A floor square under a camera that looks straight down on it.
class Picking : public testing::TinyScene
{
  protected:
    // picking reaches the document's scene
    Picking() : TinyScene(TInTheDocument{}) {}

    void SetUp() override
    {
        TinyScene::SetUp();
        floor_ = AddMaterial("floor");
        under_ = AddMaterial("under");
        Square(0, 10, floor_, false, 0, 0, 0, under_);
        Square(40, 5, floor_, false, 200, 0); // a raised block beside it
        Build();
        UpdateViewGeometry(doc.Camera, 640, 480);
        doc.Camera.FOV = 35;
        ApplyFieldOfView(doc.Camera);
        doc.ModelUnit = TModelUnit(0);
        SetCamera(doc, Vec3(0, 100, 0), Vec3(90, 0, 0));
    }
    void TearDown() override
    {
        // SetCamera's redraw drew a preview pass: it ends before the scene
        // it traces is freed
        StopRenderingAndWait(doc);
        doc.ModelUnit = TModelUnit(0);
        TinyScene::TearDown();
    }
    TMaterial* floor_ = nullptr;
    TMaterial* under_ = nullptr;
};

TEST_F(Picking, HitUnderTheCursorWithItsSideMaterialAndDistance)
{
    TPick p;
    ASSERT_TRUE(PickPoint(doc, 320, 240, p));
    EXPECT_NE(p.Triangle, nullptr);
    EXPECT_NEAR(p.Distance, 100.0, 0.01);
    EXPECT_NEAR(p.Point.y, 0.0f, 1e-3f);
    EXPECT_NEAR(p.RayDirection.y, -1.0f, 1e-3f);
    EXPECT_FALSE(p.BackFace);
    EXPECT_EQ(p.Material, floor_);
    EXPECT_EQ(PickedMaterial(doc, p, false), floor_);
    EXPECT_EQ(PickedMaterial(doc, p, true), under_);
    const std::string hover = HoverText(p, doc.ModelUnit.load(), 320, 240);
    EXPECT_EQ(
        hover.rfind("Camera Distance to Point = 100.00 in  |  floor (front)  |  Hit Angle=90.0\xC2\xB0 | "
                    "Hit Point=",
                    0),
        0u)
        << hover;
    EXPECT_EQ(hover.substr(hover.size() - 16), "  |  X=320 Y=240") << hover;

    // in centimetres the distance is converted
    doc.ModelUnit = TModelUnit(3);
    EXPECT_EQ(HoverText(p, doc.ModelUnit.load(), 320, 240).rfind("Camera Distance to Point = 254.00 cm", 0),
              0u);

    // from below the back is hit
    SetCamera(doc, Vec3(0, -100, 0), Vec3(-90, 0, 0));
    ASSERT_TRUE(PickPoint(doc, 320, 240, p));
    EXPECT_TRUE(p.BackFace);
    EXPECT_EQ(p.Material, under_);
    EXPECT_NE(HoverText(p, doc.ModelUnit.load(), 1, 2).find("under (back)"), std::string::npos);
}

TEST_F(Picking, MissLeavesNothingPickedAndPositionsAreHeldToTheView)
{
    TPick p;
    // the corner of the view looks past the small square
    EXPECT_FALSE(PickPoint(doc, 0, 0, p));
    EXPECT_EQ(p.Triangle, nullptr);
    EXPECT_EQ(p.Point.x, 0.0f);
    EXPECT_EQ(p.Point.y, 0.0f);
    EXPECT_EQ(p.Point.z, 0.0f);
    EXPECT_EQ(HoverText(p, doc.ModelUnit.load(), 0, 0), "");
    // a captured mouse far outside the view picks at the view's edge, never
    // outside the pixels
    EXPECT_FALSE(PickPoint(doc, -5000, 90000, p));
    EXPECT_TRUE(PickPoint(doc, 320, 240, p));
    // no kernel scene: a miss
    doc.Session().Rays.Free();
    EXPECT_FALSE(PickPoint(doc, 320, 240, p));
}

TEST_F(Picking, AliasMaterialSelectsTheMaterialItIsDeclaredAs)
{
    floor_->AliasOf = under_->ListIndex - 2;
    TPick p;
    ASSERT_TRUE(PickPoint(doc, 320, 240, p));
    EXPECT_EQ(PickedMaterial(doc, p, false), under_);
    floor_->AliasOf = -1;
}

TEST_F(Picking, CameraDropsToEyeHeightAboveTheSurfaceBelow)
{
    struct Case
    {
        TVec3 eye;
        float y;
    } cases[] = {
        {Vec3(0, 300, 0), 66},     // above the floor at 0
        {Vec3(200, 300, 0), 106},  // above the block at 40
        {Vec3(200, 40, 0), 106},   // standing on the block: found just above the eye
        {Vec3(900, 300, 900), 66}, // nothing below: 66
        {Vec3(0, -50, 0), 66},     // under the floor
    };
    for (const Case& c : cases) {
        float y = -1;
        ASSERT_TRUE(DropCameraHeight(doc, c.eye, y));
        EXPECT_NEAR(y, c.y, 1e-3f) << c.eye.x << "," << c.eye.y;
    }
}

// Picks from the main thread while the worker loads a model again: the
// scene store and the kernel scene are freed and rebuilt meanwhile.
TEST(PickingDuringLoad, PicksNeverReadTheSceneWhileTheWorkerChangesIt)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    const test_support::TTestFolder config("cx-pick-test");
    InstallHeadlessApp(doc);
    test_support::ResetWorkerSteps();
    const std::string sample = std::string(CX_SOURCE_DIR) + "/samples/sample.cmz";
    auto load = [&] {
        MainState.ModelFileName = sample;
        MainState.ModelFileGiven = true;
        PostTask(doc, {wkLoadObj, wkBuildKDTree, wkReady});
    };
    auto idle = [] { return WorkThread.load() == nullptr; };
    // no pass starts: the picks race the worker alone
    StopRenderingAndWait(doc);
    RunState.DrawThreadsRunning = 0; // a count left over by another test's hand-made pass ends
    InstallPassGate(&test_support::ClosedPassGate());
    load();
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(idle));
    ASSERT_TRUE(doc.Session().Rays.Built());
    TPick p;
    int hitsBefore = 0;
    for (int y = 0; y < doc.Camera.ViewHeight; y += 16)
        for (int x = 0; x < doc.Camera.ViewWidth; x += 16)
            hitsBefore += PickPoint(doc, x, y, p) ? 1 : 0;
    ASSERT_GT(hitsBefore, 0);

    // while the scene step runs, a pick finds nothing even with triangles in the store
    std::atomic<int> insideStep{0};
    std::atomic<bool> picked{false};
    bool pickInsideStep = true;
    test_support::ScriptWorkerSteps().runGrassGenerator = [&](bool) {
        insideStep = doc.Scene.Triangles.Count();
        while (!picked.load())
            std::this_thread::yield();
        return false;
    };
    load();
    int picks = 0;
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] {
        if (insideStep.load() > 0 && !picked.load()) {
            pickInsideStep = PickPoint(doc, doc.Camera.ViewWidth / 2, doc.Camera.ViewHeight / 2, p);
            picked = true;
        }
        for (int i = 0; i < 20; ++i, ++picks)
            PickPoint(doc, (picks * 37) % std::max(doc.Camera.ViewWidth, 1),
                      (picks * 53) % std::max(doc.Camera.ViewHeight, 1), p);
        return idle();
    }));
    EXPECT_TRUE(picked.load());
    EXPECT_FALSE(pickInsideStep);
    EXPECT_GT(picks, 0);
    int hitsAfter = 0;
    for (int y = 0; y < doc.Camera.ViewHeight; y += 16)
        for (int x = 0; x < doc.Camera.ViewWidth; x += 16)
            hitsAfter += PickPoint(doc, x, y, p) ? 1 : 0;
    // the same model again: the same hits, up to pixels at an edge (the ray jitters inside its pixel)
    EXPECT_NEAR(hitsAfter, hitsBefore, hitsBefore / 50 + 2);
    InstallPassGate(nullptr);
    test_support::ResetWorkerSteps();
    doc.Session().Rays.Free();
    doc.Scene.Reset();
    ResetMaterials(doc);
    CreateDefaultMaterials(doc.Scene);
}

} // namespace
} // namespace cx
