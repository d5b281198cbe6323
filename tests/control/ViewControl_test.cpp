#include "control/ViewControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdlib.h>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "scene/CameraState.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

class ViewControl : public ::testing::Test, public IViewControlWindow
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(ProgramDocument);
        ClearCameraHistory(ProgramDocument);
        MainState.NavigationEnabled = true;
        MainState.CameraLocked = false;
        InstallViewControlWindow(this);
    }
    void TearDown() override
    {
        InstallViewControlWindow(nullptr);
        ClearCameraHistory(ProgramDocument);
        MainState.NavigationEnabled = false;
        MainState.CameraLocked = false;
        StopRenderingAndWait(ProgramDocument);
    }
    static void At(float x)
    {
        SetCamera(ProgramDocument, Vec3(x, 0, 0), Vec3(0, x, 0));
        PushCameraHistory(ProgramDocument);
    }
    // The action-state update after each step recomputes NavigationEnabled,
    // which needs a model: allowed again before each step.
    static void Run(void (*action)(TDocument&))
    {
        MainState.NavigationEnabled = true;
        action(ProgramDocument);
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
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 2);
    EXPECT_EQ(ProgramDocument.Camera.CameraDirection.y, 2);
    Run(&acPrevCamExecute);
    Run(&acPrevCamExecute); // at the first entry: no further
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 1);
    Run(&acNextCamExecute);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 2);
    EXPECT_FALSE(ProgramDocument.State.KeepRenderBuffer.load());

    // a locked camera and a barred navigation move nothing
    MainState.CameraLocked = true;
    Run(&acNextCamExecute);
    Run(&acDropCameraExecute);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 2);
    MainState.CameraLocked = false;
    MainState.NavigationEnabled = false;
    acPrevCamExecute(ProgramDocument);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 2);
    EXPECT_EQ(ProgramDocument.CameraHistory.Index(), 1);
}

// Placing the sun in the view drops a hand-picked sun colour of the document
// placed (the colour follows the sun again), unless the environment lights
// the scene; the program's document is not touched.
TEST_F(ViewControl, PlacingTheSunDropsTheHandPickedColourOfItsDocument)
{
    struct Case
    {
        bool environment;
        bool keptColour;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.environment);
        const std::unique_ptr<TDocument> doc = MakeDocument();
        UpdateViewGeometry(doc->Camera, 320, 200);
        doc->Settings.IlluminationFlags = c.environment ? 8 : 0;
        doc->CustomSunColor = true;
        ProgramDocument.CustomSunColor = true;
        PlaceSunAtPixel(*doc, 160, 20);
        EXPECT_EQ(doc->CustomSunColor, c.keptColour);
        EXPECT_TRUE(ProgramDocument.CustomSunColor);
        EXPECT_TRUE(doc->Settings.DirectSunAngles);
    }
    ProgramDocument.CustomSunColor = false;
}

TEST_F(ViewControl, DroppedCameraStandsAtEyeHeightWithoutAScene)
{
    SetCamera(ProgramDocument, Vec3(10, 500, 20), Vec3(15, 30, 0));
    acDropCameraExecute(ProgramDocument);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.y, 66);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 10);
    EXPECT_EQ(ProgramDocument.Camera.CameraDirection.x, 15);
    // a jump: the camera it left and the one it reached are kept at once
    ASSERT_EQ(ProgramDocument.CameraHistory.Top(), 1);
    EXPECT_EQ(ProgramDocument.CameraHistory.Entry(0).Origin.y, 500);
    EXPECT_EQ(ProgramDocument.CameraHistory.Entry(1).Origin.y, 66);
}

} // namespace
} // namespace cx
