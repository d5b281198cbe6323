#include "control/ViewControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdlib.h>
#include <string>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/SavedViews.h"
#include "control/ViewActions.h"
#include "control/Worker.h"
#include "scene/CameraState.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

class ViewControl : public test_support::TDocumentTest, public IViewControlWindow
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        ClearCameraHistory(doc);
        MainState.NavigationEnabled = true;
        MainState.CameraLocked = false;
        InstallViewControlWindow(this);
    }
    void TearDown() override
    {
        InstallViewControlWindow(nullptr);
        ClearCameraHistory(doc);
        MainState.NavigationEnabled = false;
        MainState.CameraLocked = false;
        StopRenderingAndWait(doc);
    }
    void At(float x)
    {
        SetCamera(doc, Vec3(x, 0, 0), Vec3(0, x, 0));
        PushCameraHistory(doc);
    }
    // The action-state update after each step recomputes NavigationEnabled,
    // which needs a model: allowed again before each step.
    void Run(void (*action)(TDocument&))
    {
        MainState.NavigationEnabled = true;
        action(doc);
    }
    cx::test_support::TTestFolder dir_{"cx-viewcontrol-test"};
    // the window's side: counts what it is asked
    void RestartHistoryTimer() override {}
    void HistoryChanged() override { ++historyChanges_; }
    bool TakeSunPickMode() override { return false; }
    void SunPlaced() override {}
    int historyChanges_ = 0;
};

TEST_F(ViewControl, LastAndNextCamStepThroughTheHistoryUnlessNavigationIsBarred)
{
    At(1);
    At(2);
    At(3);
    EXPECT_EQ(historyChanges_, 3);
    Run(&acPrevCamExecute);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 2);
    EXPECT_EQ(doc.Camera.CameraDirection.y, 2);
    Run(&acPrevCamExecute);
    Run(&acPrevCamExecute); // at the first entry: no further
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 1);
    Run(&acNextCamExecute);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 2);
    EXPECT_FALSE(doc.State.KeepRenderBuffer.load());

    // a locked camera, and a state whose table refuses the camera, move nothing
    MainState.CameraLocked = true;
    Run(&acNextCamExecute);
    Run(&acDropCameraExecute);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 2);
    MainState.CameraLocked = false;
    CurrentTask = wkLoadObj;
    acPrevCamExecute(doc);
    CurrentTask = wkNone;
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 2);
    EXPECT_EQ(doc.CameraHistory.Index(), 1);
}

// A paused render keeps the camera its picture was drawn from: every way
// the camera moves (the history, Zoom Extents, Drop Camera, a saved view, a
// drag or the wheel) is refused while the user's Pause holds the render,
// and says why, naming Pause; none is kept to land when the render goes on.
// The same ways move the camera once Pause is pressed again.
TEST_F(ViewControl, EveryCameraMoveIsRefusedWhileThePauseHoldsTheRender)
{
    At(1);
    At(2);
    TSkpScene view;
    view.Name = "Far";
    view.CameraOrigin = Vec3(500, 40, 0);
    view.FOV = 35;
    doc.Scene.Scenes = {view};
    const TCameraPose moved{Vec3(7, 0, 0), Vec3(0, 7, 0)};
    const struct
    {
        const char* name;
        TCommand command;
        std::function<void()> move;
    } moves[] = {
        {"Last Cam", TCommand::CameraHistory, [&] { acPrevCamExecute(doc); }},
        {"Zoom Extents", TCommand::ZoomExtents, [&] { acZoomExtExecute(doc); }},
        {"Drop Camera", TCommand::DropCamera, [&] { acDropCameraExecute(doc); }},
        {"a saved view", TCommand::SavedViews, [&] { ApplySavedView(doc, 0); }},
        {"a drag or the wheel", TCommand::Navigate, [&] { MoveCamera(doc, TCommand::Navigate, moved); }},
        {"a jump", TCommand::Navigate, [&] { JumpCamera(doc, TCommand::Navigate, [&] { At(9); }); }},
    };
    UserPaused = true;
    RunState.PauseDepth = 1;
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(MovesCamera(m.command));
        std::string why;
        EXPECT_FALSE(CameraMayMove(doc, m.command, &why));
        EXPECT_NE(why.find("press Pause"), std::string::npos) << why;
        m.move();
        EXPECT_EQ(doc.Camera.CameraOrigin.x, 2);
        EXPECT_EQ(doc.CameraHistory.Top(), 1);
        EXPECT_EQ(doc.CameraHistory.Index(), 1);
    }
    UserPaused = false;
    RunState.PauseDepth = 0;
    // nothing was kept for later: the camera stands where it stood
    HeadlessMainLoop().RunPending();
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 2);
    // Pause pressed again: each moves it
    Run(&acPrevCamExecute);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 1);
    ApplySavedView(doc, 0);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 500);
    EXPECT_TRUE(MoveCamera(doc, TCommand::Navigate, moved));
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 7);
    doc.Scene.Scenes.clear();
}

// Placing the sun in the view drops a hand-picked sun colour of the document
// placed (the colour follows the sun again), unless the environment lights
// the scene; the test's own document is not touched.
TEST_F(ViewControl, PlacingTheSunDropsTheHandPickedColourOfItsDocument)
{
    struct Case
    {
        bool environment;
        bool keptColour;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.environment);
        const std::unique_ptr<TDocument> placed = MakeDocument();
        UpdateViewGeometry(placed->Camera, 320, 200);
        placed->Settings.IlluminationFlags = c.environment ? 8 : 0;
        placed->CustomSunColor = true;
        doc.CustomSunColor = true;
        PlaceSunAtPixel(*placed, 160, 20);
        EXPECT_EQ(placed->CustomSunColor, c.keptColour);
        EXPECT_TRUE(doc.CustomSunColor);
        EXPECT_TRUE(placed->Settings.DirectSunAngles);
    }
    doc.CustomSunColor = false;
}

TEST_F(ViewControl, DroppedCameraStandsAtEyeHeightWithoutAScene)
{
    SetCamera(doc, Vec3(10, 500, 20), Vec3(15, 30, 0));
    acDropCameraExecute(doc);
    EXPECT_EQ(doc.Camera.CameraOrigin.y, 66);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 10);
    EXPECT_EQ(doc.Camera.CameraDirection.x, 15);
    // a jump: the camera it left and the one it reached are kept at once
    ASSERT_EQ(doc.CameraHistory.Top(), 1);
    EXPECT_EQ(doc.CameraHistory.Entry(0).Origin.y, 500);
    EXPECT_EQ(doc.CameraHistory.Entry(1).Origin.y, 66);
}

} // namespace
} // namespace cx
