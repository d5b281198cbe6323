/*
 * Tests the fog and depth-of-field frames against a scene set a fixed distance from the camera, so
 * every automatic distance can be checked as a number. Each test builds a TfrmFog or TfrmEffects
 * on the fixture's doc and drives it with clicks, typed number edits, double clicks or the shared
 * colour picker. It then reads back doc.Settings, doc.Camera and the slider captions. Most tests
 * end by checking that RunState.PauseDepth is back at 0, which shows that each write made under a
 * render pause released it.
 */
#include "editors/widgets/Fog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "EditorsTest.h"
#include "editors/core/ColorLogic.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/dlgColor.h"
#include "scene/CameraState.h"

namespace cx {
namespace {

using test::EditorsTest;

class FogTest : public EditorsTest
{
  protected:
    // The automatic values the tests expect come from this scene: the camera is 100 inches from
    // the centre and the diagonal is 30, so the fog runs from 100 - 30 = 70 to 100 + 30 = 130, and
    // the automatic focus distance is the 100.
    void SetUp() override
    {
        EditorsTest::SetUp();
        // a model whose centre lies 100 inches in front of the camera, 30 inches across
        doc.Settings.SceneBounds.Center = TVec3{0, 0, 0, 0};
        doc.Settings.SceneBounds.Diagonal = 30;
        doc.Camera.CameraOrigin = TVec3{0, 0, 100, 0};
        // A render marked active and continuing sends the frames' writes through the
        // pause-and-restart path, which the RestartPending and PauseDepth checks below observe.
        RunState.RenderActive = true;
        RunState.ContinueRendering = true;
    }
    void TearDown() override
    {
        // The colour picker is one object per process, reached through frmColor(). Deleting it
        // here keeps a picker opened by one test, with its callback into a frame, from reaching
        // the next test.
        if (ColorDialogExists()) delete &frmColor();
        EditorsTest::TearDown();
    }
};

// With fog never set, building the frame fills the distances from the camera but flags no change,
// asks no restart and leaves no pause. Only the user's enable click flags the settings as changed
// and asks for exactly one restart.
TEST_F(FogTest, NeverSetFogIsFilledFromTheCameraWithoutFlagging)
{
    TfrmFog frame(doc);
    EXPECT_FLOAT_EQ(doc.Settings.FogStartDist, 70);
    EXPECT_FLOAT_EQ(doc.Settings.FogEndDist, 130);
    EXPECT_EQ(frame.shFogColor->Color(), TColorRef(12895428));
    // With inches as the model unit the caption shows two decimals and the "in" suffix.
    EXPECT_EQ(frame.FogStartSlider->Caption(), "Start = 70.00 in");
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // fog is off: its controls are greyed
    EXPECT_FALSE(frame.FogStartSlider->isEnabled());
    EXPECT_FALSE(frame.AutoSetButton->isEnabled());
    frame.FogEnabledCheck->click();
    EXPECT_TRUE(doc.Settings.FogEnabled);
    EXPECT_TRUE(frame.FogStartSlider->isEnabled());
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// Start 10 and end 50 bound each other. Typing 80 into the start is held to the end's 50. Typing
// 20 into the end is then held to the start, which is now 50.
TEST_F(FogTest, StartStaysBelowEndAndTypedLengthsConvert)
{
    doc.Settings.FogStartDist = 10;
    doc.Settings.FogEndDist = 50;
    doc.Settings.FogEnabled = true;
    TfrmFog frame(doc);
    auto* edit = frame.OpenNumberEdit(frame.FogStartSlider);
    TypeAndPress(edit, "80", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Settings.FogStartDist, 50); // stopped at the end distance
    edit = frame.OpenNumberEdit(frame.FogEndSlider);
    TypeAndPress(edit, "20", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Settings.FogEndDist, 50); // the end cannot go below the start
    edit = frame.OpenNumberEdit(frame.FogEndSlider);
    // A typed unit converts into stored inches: 3 m is 3000 mm, and 3000 / 25.4 gives 118.11.
    TypeAndPress(edit, "3m", Qt::Key_Return);
    EXPECT_NEAR(doc.Settings.FogEndDist, 118.11, 0.01);
    EXPECT_EQ(frame.FogEndSlider->Caption(), "End = 118.11 in");
    // a double click sets the automatic distance again
    DoubleClick(frame.FogStartSlider);
    EXPECT_FLOAT_EQ(doc.Settings.FogStartDist, 70);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // Runs the deferred deletions still queued, before the frame on the stack goes away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With millimetres as the model unit, the frame shows inches times 25.4: the stored 10 becomes
// 254.0 mm with one decimal, and the drag step is 10.
TEST_F(FogTest, LengthsInTheModelUnit)
{
    doc.ModelUnit = muMillimeter;
    doc.Settings.FogStartDist = 10;
    doc.Settings.FogEndDist = 100;
    TfrmFog frame(doc);
    EXPECT_EQ(frame.FogStartSlider->UserTextFormat, "Start = %.1f %s");
    EXPECT_EQ(frame.FogStartSlider->Caption(), "Start = 254.0 mm");
    EXPECT_FLOAT_EQ(frame.FogStartSlider->DragPrecision, 10);
    doc.Settings.FogEnabled = true;
    // LoadFrameSettings reads the now-enabled fog back into the frame before the end slider is
    // edited.
    frame.LoadFrameSettings();
    auto* edit = frame.OpenNumberEdit(frame.FogEndSlider);
    TypeAndPress(edit, "1000", Qt::Key_Return);
    // 1000 mm / 25.4 is about 39.37 inches.
    EXPECT_NEAR(doc.Settings.FogEndDist, 1000 / 25.4, 1e-3); // stored in inches
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The stored colour 1.2, 0.6, 0.3 is shown scaled by its largest channel: 1.2/1.2, 0.6/1.2 and
// 0.3/1.2 give 255, 128 and 64.
TEST_F(FogTest, ColoursFromThePickerAndHdrColoursThatSurvive)
{
    doc.Settings.FogStartDist = 10;
    doc.Settings.FogEndDist = 50;
    doc.Settings.FogEnabled = true;
    doc.Settings.FogColor = TVec3{1.2f, 0.6f, 0.3f, 0}; // brighter than a swatch can show
    TfrmFog frame(doc);
    EXPECT_EQ(frame.shFogColor->Color(), RGBToColor(255, 128, 64));
    // an unrelated change keeps the stored colour as it is
    DoubleClick(frame.FogEndSlider);
    // The double click writes settings but leaves the over-bright colour exact, x at 1.2 and z at
    // 0.3, because the swatch was not touched.
    EXPECT_FLOAT_EQ(doc.Settings.FogColor.x, 1.2f);
    EXPECT_FLOAT_EQ(doc.Settings.FogColor.z, 0.3f);
    // the picker opens on the swatch; its reports apply at once
    emit frame.shFogColor->Clicked();
    TfrmColor& picker = frmColor();
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(picker.CurrentColor(), RGBToColor(255, 128, 64));
    // Zeroed so that the next check counts only the picker's change.
    doc.State.RestartPending = 0;
    // Green set to 0 reports 255, 0, 64 through the frame's callback. The stored colour then
    // becomes the swatch's values, with red 255 giving 1.0, so the earlier value above 1 is
    // replaced.
    picker.seGreen->setValue(0);
    EXPECT_EQ(frame.shFogColor->Color(), RGBToColor(255, 0, 64));
    EXPECT_FLOAT_EQ(doc.Settings.FogColor.x, 1.0f);
    EXPECT_FLOAT_EQ(doc.Settings.FogColor.y, 0.0f);
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    // the same colour again does nothing
    doc.State.RestartPending = 0;
    // A report of the colour already shown is dropped, so no restart is asked.
    frame.FogColorChanged(RGBToColor(255, 0, 64));
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// A user types colours into the picker while a render runs: the second one
// arrives while the first one's apply waits for the draw threads to stop.
TEST_F(FogTest, AColourTypedWhileTheApplyWaitsForThePauseIsKept)
{
    doc.Settings.FogStartDist = 10;
    doc.Settings.FogEndDist = 50;
    doc.Settings.FogEnabled = true;
    // Starting from white, the result 255, 128, 64 appears only if both typed channels, green and
    // then blue, arrive.
    doc.Settings.FogColor = TVec3{1, 1, 1, 0};
    TfrmFog frame(doc);
    frame.show();
    QTest::mouseClick(frame.shFogColor, Qt::LeftButton);
    TfrmColor& picker = frmColor();
    ASSERT_TRUE(picker.isVisible());
    // The busy render window runs whileWaiting while an apply waits for the draw threads. Here
    // that callback types blue 64 during the wait caused by the green entry, and it is cleared
    // once it has run.
    test::TBusyRenderWindow render;
    render.whileWaiting = [&] {
        picker.seBlue->selectAll();
        QTest::keyClicks(picker.seBlue, "64");
        QTest::keyClick(picker.seBlue, Qt::Key_Return);
    };
    picker.seGreen->selectAll();
    QTest::keyClicks(picker.seGreen, "128");
    QTest::keyClick(picker.seGreen, Qt::Key_Return);
    EXPECT_GE(render.waits, 1);
    EXPECT_FALSE(render.whileWaiting); // the second colour did arrive in the wait
    const TColorRef typed = RGBToColor(255, 128, 64);
    // The picker, the swatch and the stored colour must all agree on both channels. A lost blue
    // entry would leave 255, 128, 255.
    EXPECT_EQ(picker.CurrentColor(), typed);
    EXPECT_EQ(frame.shFogColor->Color(), typed);
    EXPECT_EQ(SwatchOfColor(doc.Settings.FogColor), typed);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(FogTest, AFrameGoingAwayDetachesThePicker)
{
    auto* frame = new TfrmFog(doc);
    emit frame->shFogColor->Clicked();
    EXPECT_TRUE(frmColor().HasOnColorChange());
    // Deleting the frame must remove its callback from the picker; a callback left in place would
    // point at a deleted frame.
    delete frame;
    EXPECT_FALSE(frmColor().HasOnColorChange());
    // a frame made while the picker is shown takes it over
    TfrmFog second(doc);
    EXPECT_TRUE(frmColor().HasOnColorChange());
    frmColor().seRed->setValue(10);
    EXPECT_EQ(ColorRed(second.shFogColor->Color()), 10);
}

TEST_F(FogTest, AutoSetWritesUnderAPause)
{
    // Start 1 and end 2 are far from the automatic range, so getting 70 and 130 shows that the
    // button recomputes them from the camera and the scene.
    doc.Settings.FogStartDist = 1;
    doc.Settings.FogEndDist = 2;
    doc.Settings.FogEnabled = true;
    TfrmFog frame(doc);
    frame.AutoSetButton->click();
    EXPECT_FLOAT_EQ(doc.Settings.FogStartDist, 70);
    EXPECT_FLOAT_EQ(doc.Settings.FogEndDist, 130);
    EXPECT_EQ(frame.FogEndSlider->Caption(), "End = 130.00 in");
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(FogTest, DepthOfField)
{
    doc.ModelUnit = muMillimeter;
    // In millimetres, the never-set focus is the camera's 100 inches, captioned as 2540.0 mm. Like
    // the fog distances, filling it flags nothing.
    TfrmEffects frame(doc);
    // never set: the focus is the camera's distance to the model
    EXPECT_FLOAT_EQ(doc.Camera.FocusDistance, 100);
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(frame.FocusDistanceSlider->Caption(), "Focuse Dist = 2540.0 mm");
    EXPECT_FALSE(frame.FocusDistanceSlider->isEnabled());
    EXPECT_FALSE(frame.FocusHintLabel->isEnabled());
    frame.DepthOfFieldCheck->click();
    EXPECT_TRUE(doc.Camera.EnableDOF);
    EXPECT_TRUE(frame.ApertureSlider->isEnabled());
    auto* edit = frame.OpenNumberEdit(frame.FocusDistanceSlider);
    // The "in" suffix overrides the millimetre model unit and stores 10 inches.
    TypeAndPress(edit, "10in", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Camera.FocusDistance, 10);
    DoubleClick(frame.FocusDistanceSlider);
    EXPECT_FLOAT_EQ(doc.Camera.FocusDistance, 100);
    EXPECT_EQ(frame.FocusDistanceSlider->Caption(), "Focuse Dist = 2540.0 mm");
    DoubleClick(frame.ApertureSlider);
    // The aperture's double-click default is 5.6.
    EXPECT_FLOAT_EQ(doc.Camera.ApertureSize, 5.6f);
    // SetFocusDistance takes model-unit millimetres, so 500 / 25.4, about 19.69 inches, is stored.
    frame.SetFocusDistance(500);
    EXPECT_NEAR(doc.Camera.FocusDistance, 500 / 25.4, 1e-4);
    // Zeroed so that the disable click below must ask for exactly one restart on its own.
    doc.State.RestartPending = 0;
    frame.DepthOfFieldCheck->click();
    EXPECT_FALSE(doc.Camera.EnableDOF);
    EXPECT_FALSE(frame.FocusDistanceSlider->isEnabled());
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace cx
