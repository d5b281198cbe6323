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
    void SetUp() override
    {
        EditorsTest::SetUp();
        // a model whose centre lies 100 inches in front of the camera, 30 inches across
        ProgramDocument.Settings.SceneBounds.Center = TVec3{0, 0, 0, 0};
        ProgramDocument.Settings.SceneBounds.Diagonal = 30;
        ProgramDocument.Camera.CameraOrigin = TVec3{0, 0, 100, 0};
        RunState.RenderActive = true;
        RunState.ContinueRendering = true;
    }
    void TearDown() override
    {
        if (ColorDialogExists()) delete &frmColor();
        EditorsTest::TearDown();
    }
};

TEST_F(FogTest, NeverSetFogIsFilledFromTheCameraWithoutFlagging)
{
    TfrmFog frame(ProgramDocument);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogStartDist, 70);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogEndDist, 130);
    EXPECT_EQ(frame.shFogColor->Color(), TColorRef(12895428));
    EXPECT_EQ(frame.FogStartSlider->Caption(), "Start = 70.00 in");
    EXPECT_FALSE(ProgramDocument.State.SettingsChanged.load());
    EXPECT_EQ(ProgramDocument.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // fog is off: its controls are greyed
    EXPECT_FALSE(frame.FogStartSlider->isEnabled());
    EXPECT_FALSE(frame.AutoSetButton->isEnabled());
    frame.FogEnabledCheck->click();
    EXPECT_TRUE(ProgramDocument.Settings.FogEnabled);
    EXPECT_TRUE(frame.FogStartSlider->isEnabled());
    EXPECT_TRUE(ProgramDocument.State.SettingsChanged.load());
    EXPECT_EQ(ProgramDocument.State.RestartPending.load(), 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(FogTest, StartStaysBelowEndAndTypedLengthsConvert)
{
    ProgramDocument.Settings.FogStartDist = 10;
    ProgramDocument.Settings.FogEndDist = 50;
    ProgramDocument.Settings.FogEnabled = true;
    TfrmFog frame(ProgramDocument);
    auto* edit = frame.OpenNumberEdit(frame.FogStartSlider);
    TypeAndPress(edit, "80", Qt::Key_Return);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogStartDist, 50); // stopped at the end distance
    edit = frame.OpenNumberEdit(frame.FogEndSlider);
    TypeAndPress(edit, "20", Qt::Key_Return);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogEndDist, 50); // the end cannot go below the start
    edit = frame.OpenNumberEdit(frame.FogEndSlider);
    TypeAndPress(edit, "3m", Qt::Key_Return);
    EXPECT_NEAR(ProgramDocument.Settings.FogEndDist, 118.11, 0.01);
    EXPECT_EQ(frame.FogEndSlider->Caption(), "End = 118.11 in");
    // a double click sets the automatic distance again
    DoubleClick(frame.FogStartSlider);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogStartDist, 70);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FogTest, LengthsInTheModelUnit)
{
    ProgramDocument.ModelUnit = muMillimeter;
    ProgramDocument.Settings.FogStartDist = 10;
    ProgramDocument.Settings.FogEndDist = 100;
    TfrmFog frame(ProgramDocument);
    EXPECT_EQ(frame.FogStartSlider->UserTextFormat, "Start = %.1f %s");
    EXPECT_EQ(frame.FogStartSlider->Caption(), "Start = 254.0 mm");
    EXPECT_FLOAT_EQ(frame.FogStartSlider->DragPrecision, 10);
    ProgramDocument.Settings.FogEnabled = true;
    frame.LoadFrameSettings();
    auto* edit = frame.OpenNumberEdit(frame.FogEndSlider);
    TypeAndPress(edit, "1000", Qt::Key_Return);
    EXPECT_NEAR(ProgramDocument.Settings.FogEndDist, 1000 / 25.4, 1e-3); // stored in inches
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FogTest, ColoursFromThePickerAndHdrColoursThatSurvive)
{
    ProgramDocument.Settings.FogStartDist = 10;
    ProgramDocument.Settings.FogEndDist = 50;
    ProgramDocument.Settings.FogEnabled = true;
    ProgramDocument.Settings.FogColor = TVec3{1.2f, 0.6f, 0.3f, 0}; // brighter than a swatch can show
    TfrmFog frame(ProgramDocument);
    EXPECT_EQ(frame.shFogColor->Color(), RGBToColor(255, 128, 64));
    // an unrelated change keeps the stored colour as it is
    DoubleClick(frame.FogEndSlider);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogColor.x, 1.2f);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogColor.z, 0.3f);
    // the picker opens on the swatch; its reports apply at once
    emit frame.shFogColor->Clicked();
    TfrmColor& picker = frmColor();
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(picker.CurrentColor(), RGBToColor(255, 128, 64));
    ProgramDocument.State.RestartPending = 0;
    picker.seGreen->setValue(0);
    EXPECT_EQ(frame.shFogColor->Color(), RGBToColor(255, 0, 64));
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogColor.x, 1.0f);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogColor.y, 0.0f);
    EXPECT_EQ(ProgramDocument.State.RestartPending.load(), 1);
    // the same colour again does nothing
    ProgramDocument.State.RestartPending = 0;
    frame.FogColorChanged(RGBToColor(255, 0, 64));
    EXPECT_EQ(ProgramDocument.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

// A user types colours into the picker while a render runs: the second one
// arrives while the first one's apply waits for the draw threads to stop.
TEST_F(FogTest, AColourTypedWhileTheApplyWaitsForThePauseIsKept)
{
    ProgramDocument.Settings.FogStartDist = 10;
    ProgramDocument.Settings.FogEndDist = 50;
    ProgramDocument.Settings.FogEnabled = true;
    ProgramDocument.Settings.FogColor = TVec3{1, 1, 1, 0};
    TfrmFog frame(ProgramDocument);
    frame.show();
    QTest::mouseClick(frame.shFogColor, Qt::LeftButton);
    TfrmColor& picker = frmColor();
    ASSERT_TRUE(picker.isVisible());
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
    EXPECT_EQ(picker.CurrentColor(), typed);
    EXPECT_EQ(frame.shFogColor->Color(), typed);
    EXPECT_EQ(SwatchOfColor(ProgramDocument.Settings.FogColor), typed);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(FogTest, AFrameGoingAwayDetachesThePicker)
{
    auto* frame = new TfrmFog(ProgramDocument);
    emit frame->shFogColor->Clicked();
    EXPECT_TRUE(frmColor().HasOnColorChange());
    delete frame;
    EXPECT_FALSE(frmColor().HasOnColorChange());
    // a frame made while the picker is shown takes it over
    TfrmFog second(ProgramDocument);
    EXPECT_TRUE(frmColor().HasOnColorChange());
    frmColor().seRed->setValue(10);
    EXPECT_EQ(ColorRed(second.shFogColor->Color()), 10);
}

TEST_F(FogTest, AutoSetWritesUnderAPause)
{
    ProgramDocument.Settings.FogStartDist = 1;
    ProgramDocument.Settings.FogEndDist = 2;
    ProgramDocument.Settings.FogEnabled = true;
    TfrmFog frame(ProgramDocument);
    frame.AutoSetButton->click();
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogStartDist, 70);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.FogEndDist, 130);
    EXPECT_EQ(frame.FogEndSlider->Caption(), "End = 130.00 in");
    EXPECT_TRUE(ProgramDocument.State.SettingsChanged.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(FogTest, DepthOfField)
{
    ProgramDocument.ModelUnit = muMillimeter;
    TfrmEffects frame(ProgramDocument);
    // never set: the focus is the camera's distance to the model
    EXPECT_FLOAT_EQ(ProgramDocument.Camera.FocusDistance, 100);
    EXPECT_FALSE(ProgramDocument.State.SettingsChanged.load());
    EXPECT_EQ(frame.FocusDistanceSlider->Caption(), "Focuse Dist = 2540.0 mm");
    EXPECT_FALSE(frame.FocusDistanceSlider->isEnabled());
    EXPECT_FALSE(frame.FocusHintLabel->isEnabled());
    frame.DepthOfFieldCheck->click();
    EXPECT_TRUE(ProgramDocument.Camera.EnableDOF);
    EXPECT_TRUE(frame.ApertureSlider->isEnabled());
    auto* edit = frame.OpenNumberEdit(frame.FocusDistanceSlider);
    TypeAndPress(edit, "10in", Qt::Key_Return);
    EXPECT_FLOAT_EQ(ProgramDocument.Camera.FocusDistance, 10);
    DoubleClick(frame.FocusDistanceSlider);
    EXPECT_FLOAT_EQ(ProgramDocument.Camera.FocusDistance, 100);
    EXPECT_EQ(frame.FocusDistanceSlider->Caption(), "Focuse Dist = 2540.0 mm");
    DoubleClick(frame.ApertureSlider);
    EXPECT_FLOAT_EQ(ProgramDocument.Camera.ApertureSize, 5.6f);
    frame.SetFocusDistance(500);
    EXPECT_NEAR(ProgramDocument.Camera.FocusDistance, 500 / 25.4, 1e-4);
    ProgramDocument.State.RestartPending = 0;
    frame.DepthOfFieldCheck->click();
    EXPECT_FALSE(ProgramDocument.Camera.EnableDOF);
    EXPECT_FALSE(frame.FocusDistanceSlider->isEnabled());
    EXPECT_EQ(ProgramDocument.State.RestartPending.load(), 1);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace cx
