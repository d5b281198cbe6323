/*
 * Drives the background-picture frame through loading, fit and manual placement, unloading, failed
 * loads and the checks made before positioning mode starts. The fixture sets a 64x48 render view
 * and marks rendering active. It also swaps the static file chooser for a lambda that records the
 * folder and name it was asked with and returns answer, where an empty answer stands for a
 * cancelled choice. TearDown clears the chooser and the global camera, render and positioning
 * flags so that later tests start clear. Most checks end with PauseDepth at 0, showing that every
 * pause taken while applying a change is released again.
 */
#include "editors/widgets/StaticBgnd.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>

#include "EditorsTest.h"
#include "codecs/VecImage.h"
#include "control/EditorModes.h"
#include "control/MainWindowCore.h"
#include "editors/core/StaticBgndValues.h"
#include "scene/CameraState.h"

namespace cx {
namespace {

using test::EditorsTest;

class StaticBgndTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        // Render size 64x48: a loaded picture is fitted to this, so an 80-wide source becomes 64
        // wide.
        doc.Camera.ViewWidth = 64;
        doc.Camera.ViewHeight = 48;
        RunState.RenderActive = true;
        RunState.ContinueRendering = true;
        // The chooser is static and outlives the frame, hence the reset in TearDown.
        TfrmStaticBgnd::SetFileChooser([this](const std::string& folder, const std::string& name) {
            askedFolder = folder;
            askedName = name;
            return answer;
        });
    }
    void TearDown() override
    {
        TfrmStaticBgnd::SetFileChooser(nullptr);
        MainState.CameraLocked = false;
        RunState.ContinueRendering = false;
        BackgroundPositionMode = false;
        EditorsTest::TearDown();
    }
    std::string Picture(const std::string& name, int w, int h)
    {
        // Writes a w-by-h image under configDir and returns its path, giving the chooser a real
        // file to hand back.
        TXKTSingleImage img(w, h);
        const std::string path = configDir / name;
        img.SaveToFile(path);
        return path;
    }
    // Messages the headless main window would have shown, in order, so a refusal or error can be
    // read back.
    std::vector<std::string> Dialogs() { return HeadlessMainWindow().Snapshot().dialogs; }

    std::optional<std::string> answer;
    std::string askedFolder, askedName;
};

TEST_F(StaticBgndTest, PreviewHeightAndRefusals)
{
    // The preview keeps the source's aspect: 280 * 400 / 800 = 140. A zero source width gives 0.
    EXPECT_EQ(PreviewHeight(280, 800, 400), 140);
    EXPECT_EQ(PreviewHeight(280, 0, 400), 0);
    EXPECT_EQ(BeginPositioningRefusal(true, false, false), "You must stop the render first.");
    EXPECT_EQ(BeginPositioningRefusal(false, true, false), "You must unlock the camera first.");
    // With both the render running and the camera locked, the camera message wins; an empty string
    // means positioning may begin.
    EXPECT_EQ(BeginPositioningRefusal(true, true, false), "You must unlock the camera first.");
    EXPECT_EQ(BeginPositioningRefusal(false, false, true), "Please switch back to render mode first.");
    EXPECT_EQ(BeginPositioningRefusal(false, false, false), "");
}

TEST_F(StaticBgndTest, LoadPlaceAndUnload)
{
    TfrmStaticBgnd frame(doc);
    frame.resize(296, 400);
    frame.show();
    // Before any picture is loaded, the preview is hidden and the unload and positioning controls
    // are disabled.
    EXPECT_FALSE(frame.PreviewPanel->isVisible());
    EXPECT_FALSE(frame.UnloadButton->isEnabled());
    EXPECT_FALSE(frame.PositioningGroup->isEnabled());

    answer = Picture("wide.png", 80, 40);
    frame.LoadButton->click();
    EXPECT_TRUE(doc.Settings.ShowWatermark);
    EXPECT_EQ(doc.Settings.WatermarkFileName, *answer);
    ASSERT_TRUE(doc.WatermarkImage);
    EXPECT_EQ(doc.WatermarkImage->Width(), 64); // fitted to the render size
    EXPECT_EQ(doc.WatermarkSource->Width(), 80);
    EXPECT_TRUE(frame.PreviewPanel->isVisible());
    // The preview uses the source's 80x40 shape, not the fitted copy's.
    EXPECT_EQ(frame.PreviewPanel->height(), PreviewHeight(frame.PreviewPanel->width(), 80, 40));
    EXPECT_TRUE(frame.UnloadButton->isEnabled());
    EXPECT_TRUE(frame.PositioningGroup->isEnabled());
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // Cleared first so that the restart seen next comes from the fit button alone; WatermarkProp 1
    // is fit and 2 is manual placement.
    doc.State.RestartPending = 0;
    frame.rbFit->click();
    EXPECT_EQ(doc.Settings.WatermarkProp, 1);
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    frame.rbManPos->click();
    EXPECT_EQ(doc.Settings.WatermarkProp, 2);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    doc.State.SettingsChanged = false;
    frame.UnloadButton->click();
    EXPECT_FALSE(doc.Settings.ShowWatermark);
    EXPECT_FALSE(frame.PreviewPanel->isVisible());
    EXPECT_FALSE(frame.PositioningGroup->isEnabled());
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // the next load opens in the folder of the last picture
    answer.reset();
    frame.LoadButton->click();
    EXPECT_EQ(askedFolder, configDir.Path());
    EXPECT_EQ(askedName, "wide.png");
    EXPECT_FALSE(doc.Settings.ShowWatermark); // cancelled: nothing changed
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(StaticBgndTest, AReopenedFrameShowsThePictureInItsShape)
{
    // loaded in one showing of the frame, shown again in the next
    answer = Picture("wide.png", 800, 400);
    {
        // Loaded through one frame that is then destroyed; the second frame must build its preview
        // from the document's settings alone.
        TfrmStaticBgnd first(doc);
        first.LoadButton->click();
        ASSERT_TRUE(doc.Settings.ShowWatermark);
    }
    TfrmStaticBgnd frame(doc);
    frame.resize(296, 400);
    // 800x400 is two to one, and the preview must keep that shape at each showing.
    ExpectTwoToOneAtEachShowing(&frame, frame.PreviewPanel);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(StaticBgndTest, APictureThatFailsKeepsTheOldOneAndThePauseBalanced)
{
    TfrmStaticBgnd frame(doc);
    answer = Picture("good.png", 20, 10);
    frame.LoadButton->click();
    ASSERT_TRUE(doc.Settings.ShowWatermark);
    const std::string good = doc.Settings.WatermarkFileName;

    const std::string broken = configDir / "broken.png";
    std::ofstream(broken) << "not a picture at all";
    doc.State.SettingsChanged = false;
    doc.State.RestartPending = 0;
    // Three failure paths: a file that is not an image, a missing file and a directory. Each shows
    // an error, keeps the old picture and name, and marks nothing changed.
    for (const std::string& bad : {broken, configDir / "missing.jpg", configDir.Path()}) {
        answer = bad;
        frame.LoadButton->click();
        EXPECT_EQ(RunState.PauseDepth.load(), 0) << bad;
        EXPECT_TRUE(doc.Settings.ShowWatermark) << bad;
        EXPECT_EQ(doc.Settings.WatermarkFileName, good) << bad;
        EXPECT_EQ(doc.WatermarkSource->Width(), 20) << bad;
        ASSERT_FALSE(Dialogs().empty());
        EXPECT_NE(Dialogs().back().find("Unable to load the background picture"), std::string::npos);
    }
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
}

TEST_F(StaticBgndTest, BeginPositioningOnlyWhenNothingRendersAndTheCameraIsFree)
{
    TfrmStaticBgnd frame(doc);
    answer = Picture("p.png", 20, 10);
    frame.LoadButton->click();
    frame.BeginPositioningButton->click();
    EXPECT_EQ(Dialogs().back(), "You must stop the render first.");
    EXPECT_FALSE(BackgroundPositionMode);
    // With rendering stopped, the camera lock is the next check to refuse.
    RunState.ContinueRendering = false;
    MainState.CameraLocked = true;
    frame.BeginPositioningButton->click();
    EXPECT_EQ(Dialogs().back(), "You must unlock the camera first.");
    EXPECT_FALSE(BackgroundPositionMode);
    MainState.CameraLocked = false;
    bool moved = false;
    // Hook returning the render view's centre; positioning mode moves the pointer there, as
    // pointer.position shows.
    TfrmStaticBgnd::SetRenderViewCentre([&moved]() -> std::optional<QPoint> {
        moved = true;
        return QPoint(300, 200);
    });
    frame.BeginPositioningButton->click();
    EXPECT_TRUE(BackgroundPositionMode);
    EXPECT_TRUE(moved);
    EXPECT_EQ(pointer.position, QPoint(300, 200));
    // The hook is static, so it is cleared before the next test.
    TfrmStaticBgnd::SetRenderViewCentre(nullptr);
}

TEST_F(StaticBgndTest, PlacementDuringLoadingDoesNothing)
{
    // Set before construction: the frame checks the fit button while loading the settings, and
    // that must not count as a change, so there is no restart and no pause.
    doc.Settings.WatermarkProp = 1;
    TfrmStaticBgnd frame(doc);
    EXPECT_TRUE(frame.rbFit->isChecked());
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

} // namespace
} // namespace cx
