#include "editors/widgets/CameraEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QToolButton>

#include "EditorsTest.h"
#include "control/MainWindowCore.h"
#include "control/WindowPorts.h"
#include "scene/CameraState.h"
#include "scene/Helpers.h"
#include "tests/common/RoundTripValues.h"
#include "text/FormatText.h"

namespace cx {
namespace {

using test::EditorsTest;
using test_support::Bits;

class CameraTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        RunState.RenderActive = true;
        RunState.ContinueRendering = true;
        ApplyFieldOfView(doc.Camera);
    }
};

TEST_F(CameraTest, FocalLengthAndAngles)
{
    EXPECT_NEAR(FovOfFocalLength(18), 90, 1e-4);
    EXPECT_NEAR(FovOfFocalLength(57.09f), 35.0, 0.01);
    EXPECT_FLOAT_EQ(WrapAngle180(270), -90);
    EXPECT_FLOAT_EQ(WrapAngle180(-190), 170);
    EXPECT_FLOAT_EQ(WrapAngle180(180), 180);
    EXPECT_FLOAT_EQ(WrapAngle180(-180), -180);
    EXPECT_TRUE(std::isnan(WrapAngle180(NAN)));
}

TEST_F(CameraTest, PasteIsReadWholeBeforeAnythingChanges)
{
    struct Case
    {
        const char* text;
        bool ok;
        int recognised;
    } cases[] = {
        {"CamOrgX=1.5 CamOrgY=2 CamOrgZ=3 CamDirX=4 CamDirY=5 CamDirZ=6 CamFOV=45", true, 7},
        {"  camfov=45  ", true, 1},
        {"CAMFOV=45", true, 1},
        {"nothing to see", false, 0},                    // words that are no fields are told
        {"CamOrgX = 55 CamFOV =40 CamOrgY= 2", true, 3}, // blanks around "=" as a user writes them
        {"CamOrgW=5", false, 0},                         // a misspelt key
        {"CamOrgX=1,5", true, 1},                        // the other decimal convention
        {"CamOrgX=+1.5", true, 1},                       // a sign, as a settings file's number takes
        {"CamOrgX=1 CamOrgY=abc CamFOV=45", false, 2},
        {"CamFOV=", false, 0},
        {"CamFOV=40 CamFOV=50", false, 1}, // the first holds, the second is told
    };
    for (const Case& c : cases) {
        const TCameraPaste p = ParseCameraText(c.text, muInch);
        EXPECT_EQ(p.refused.empty(), c.ok) << c.text;
        EXPECT_EQ(p.recognised, c.recognised) << c.text;
    }
    EXPECT_EQ(ParseCameraText("CamOrgX=+1.5", muInch).origin[0], 1.5f);
    EXPECT_EQ(ParseCameraText("CamOrgX = 55", muInch).origin[0], 55.0f);
}

// A pasted camera is the copied one, whatever the view's field of view was:
// its eye where the copy had it, its angles and its field of view. Once the
// field of view moved the pasted eye by the change of focal distance (to
// 0.2518 / 2.3376 / 4.0137 from a view at 50), and a paste with blanks
// around "=" did nothing and said nothing.
TEST_F(CameraTest, APasteRestoresTheCopiedCameraWhateverTheFieldOfView)
{
    for (const float viewFov : {50.0f, 35.0f, 10.0f, 120.0f}) {
        SCOPED_TRACE(viewFov);
        doc.Camera.CameraOrigin = TVec3{7, 8, 9, 0};
        doc.Camera.CameraDirection = TVec3{0, 30, 0, 0};
        doc.Camera.FOV = viewFov;
        ApplyFieldOfView(doc.Camera);
        ASSERT_EQ(PasteCameraText(doc, "CamOrgX=1 CamOrgY=2 CamOrgZ=3 CamDirX=15 CamFOV=35"),
                  TPasteResult::Applied);
        EXPECT_EQ(Bits(doc.Camera.CameraOrigin), Bits(TVec3{1, 2, 3, 0}));
        EXPECT_EQ(doc.Camera.CameraDirection.x, 15);
        EXPECT_EQ(doc.Camera.FOV, 35);
        EXPECT_NEAR(doc.Camera.FocalDistance, 0.5 / std::tan(17.5 * 3.14159265358979 / 180), 1e-6);
        ASSERT_EQ(PasteCameraText(doc, "CamOrgX = 55  CamOrgY= -4 CamDirY =10"), TPasteResult::Applied);
        EXPECT_EQ(Bits(doc.Camera.CameraOrigin), Bits(TVec3{55, -4, 3, 0}));
        EXPECT_EQ(doc.Camera.CameraDirection.y, 10);
    }
    // copied from one view, pasted into another of another field of view:
    // the same camera
    doc.Camera.CameraOrigin = TVec3{-12.5f, 40.25f, 3.75f, 0};
    doc.Camera.CameraDirection = TVec3{-20, 45, 0, 0};
    doc.Camera.FOV = 60;
    ApplyFieldOfView(doc.Camera);
    const std::string text = CameraClipboardText(doc);
    doc.Camera.FOV = 20;
    ApplyFieldOfView(doc.Camera);
    doc.Camera.CameraOrigin = TVec3{100, 100, 100, 0};
    ASSERT_EQ(PasteCameraText(doc, text), TPasteResult::Applied);
    EXPECT_EQ(CameraClipboardText(doc), text);
    EXPECT_EQ(doc.Camera.FOV, 60);
}

// A pasted camera takes each number by its setting's rule: one it cannot
// take (no number, a field of view with no image plane, an eye beyond the
// traceable range in the model's unit) refuses the paste whole, and the
// user is told which numbers and why; nothing moves, nothing is held.
TEST_F(CameraTest, APasteThatCannotBeTakenIsToldAndChangesNothing)
{
    struct Case
    {
        const char* text;
        TModelUnit unit;
        const char* told; // the refused field as the message names it
    };
    const Case cases[] = {
        {"CamOrgX=9 CamOrgY=abc", muInch, "camorgy=abc (not a number)"},
        {"CamOrgX=9 CamFOV=0", muInch, "camfov=0 (outside 0.01 to 179)"},
        {"CamOrgX=9 CamFOV=180", muInch, "camfov=180 (outside 0.01 to 179)"},
        {"CamOrgX=9 CamFOV=-5", muInch, "camfov=-5 (outside 0.01 to 179)"},
        {"CamOrgX=2e9 CamFOV=40", muInch, "camorgx=2e9 (outside -1000000000 to 1000000000 in)"},
        {"CamOrgZ=30000000", muMeter, "camorgz=30000000 (outside -25400000 to 25400000 m)"},
        {"CamDirY=1e39", muInch, "camdiry=1e39 (beyond any number it can hold)"},
        {"CamFOV=40 CamFOV=50", muInch, "camfov=50 (given already)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        doc.ModelUnit = c.unit;
        doc.Camera.CameraOrigin = TVec3{1, 2, 3, 0};
        doc.Camera.CameraDirection = TVec3{4, 5, 6, 0};
        doc.Camera.FOV = 35;
        doc.State.SettingsChanged = false;
        const size_t before = HeadlessWorkerReports().Snapshot().messages.size();
        EXPECT_EQ(PasteCameraText(doc, c.text), TPasteResult::Refused);
        EXPECT_EQ(Bits(doc.Camera.CameraOrigin), Bits(TVec3{1, 2, 3, 0}));
        EXPECT_EQ(Bits(doc.Camera.CameraDirection), Bits(TVec3{4, 5, 6, 0}));
        EXPECT_EQ(doc.Camera.FOV, 35);
        EXPECT_FALSE(doc.State.SettingsChanged.load());
        EXPECT_EQ(doc.State.RestartPending.load(), 0);
        EXPECT_EQ(RunState.PauseDepth.load(), 0);
        const auto messages = HeadlessWorkerReports().Snapshot().messages;
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(),
                  std::string("These camera settings could not be pasted; nothing was pasted:\r\n") + c.told);
    }
    doc.ModelUnit = muInch;
}

TEST_F(CameraTest, CopyAndPasteRoundTripInMillimetres)
{
    doc.ModelUnit = muMillimeter;
    doc.Camera.CameraOrigin = TVec3{0, 0, 100, 0};
    doc.Camera.CameraDirection = TVec3{10, 270, 0, 0};
    TfrmCam frame(doc);
    // angles come into -180..180 and are written back
    EXPECT_FLOAT_EQ(doc.Camera.CameraDirection.y, -90);
    EXPECT_EQ(frame.Slider(csZ)->Caption(), "Z = 2540.000000 mm");
    EXPECT_EQ(frame.Slider(csFocal)->Caption().toStdString(),
              FormatValue("Focal Length = %.6f mm", doc.Camera.FocalDistance * 36).value());
    frame.CopyButton->click();
    const QString text = QGuiApplication::clipboard()->text();
    EXPECT_EQ(text.toStdString(), "CamOrgX=0.000000 CamOrgY=0.000000 CamOrgZ=2540.000000 CamDirX=10.000000 "
                                  "CamDirY=-90.000000 CamDirZ=0.000000 CamFOV=35.000000");
    doc.Camera.CameraOrigin = TVec3{5, 5, 5, 0};
    doc.Camera.CameraDirection = TVec3{};
    frame.PasteButton->click();
    EXPECT_NEAR(doc.Camera.CameraOrigin.z, 100, 1e-3);
    EXPECT_NEAR(doc.Camera.CameraOrigin.x, 0, 1e-5);
    EXPECT_FLOAT_EQ(doc.Camera.CameraDirection.y, -90);
    EXPECT_EQ(frame.Slider(csY)->Caption(), "Y = 0.000000 mm"); // the frame was reloaded
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_TRUE(doc.State.GLUpdateMask.load() & glShadowMap);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(CameraTest, PasteOfTheFieldOfViewAloneAndOfNothing)
{
    TfrmCam frame(doc);
    QGuiApplication::clipboard()->setText("CAMFOV=45");
    frame.PasteButton->click();
    EXPECT_FLOAT_EQ(doc.Camera.FOV, 45);
    EXPECT_NEAR(doc.Camera.FocalDistance, 0.5 / std::tan(22.5 * 3.14159265358979 / 180), 1e-5);
    EXPECT_EQ(frame.Slider(csFOV)->Caption(), "FOV = 45.000000\xC2\xB0");
    doc.State.SettingsChanged = false;
    doc.State.RestartPending = 0;
    frame.Slider(csX)->SetCaption("untouched");
    // a text that holds no camera is told, and changes nothing (once it
    // was passed over and flagged a change unsaid)
    const size_t before = HeadlessWorkerReports().Snapshot().messages.size();
    QGuiApplication::clipboard()->setText("hello");
    frame.PasteButton->click();
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(frame.Slider(csX)->Caption(), "untouched");
    const auto messages = HeadlessWorkerReports().Snapshot().messages;
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_NE(messages.back().find("hello (no \"=\" after it)"), std::string::npos) << messages.back();
    // blanks alone: no field, flagged and restarted as before
    QGuiApplication::clipboard()->setText("   ");
    frame.PasteButton->click();
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 1);
    EXPECT_EQ(frame.Slider(csX)->Caption(), "untouched"); // but not reloaded
    // a clipboard without text does nothing at all
    doc.State.SettingsChanged = false;
    QGuiApplication::clipboard()->clear();
    frame.PasteButton->click();
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(CameraTest, SlidersWriteTheCamera)
{
    TfrmCam frame(doc);
    frame.show();
    // the focal length drives the field of view
    auto* edit = frame.OpenNumberEdit(frame.Slider(csFocal));
    EXPECT_EQ(edit->text().toStdString(), FormatValue("%.6f", doc.Camera.FocalDistance * 36).value());
    TypeAndPress(edit, "18", Qt::Key_Return);
    EXPECT_NEAR(doc.Camera.FOV, 90, 1e-3);
    EXPECT_NEAR(frame.Slider(csFocal)->UserValue, 18, 1e-3);
    EXPECT_TRUE(doc.State.GLUpdateMask.load() & glShadowMap);
    // lengths take a unit; angles do not
    edit = frame.OpenNumberEdit(frame.Slider(csZ));
    TypeAndPress(edit, "2ft", Qt::Key_Return);
    EXPECT_NEAR(frame.Slider(csZ)->UserValue, 24, 1e-4);
    const float z = doc.Camera.CameraOrigin.z;
    EXPECT_NE(z, 0);
    edit = frame.OpenNumberEdit(frame.Slider(csAxisX));
    TypeAndPress(edit, "90i", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Camera.CameraDirection.x, 0);
    // the eye distance's default is 2.36 inches in the model unit
    DoubleClick(frame.Slider(csEyeDist));
    EXPECT_FLOAT_EQ(doc.Camera.DistanceBetweenEyes, 2.36f);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CameraTest, ATypedEyeBeyondTheRangeIsHeldAndToldAPastedOneIsRefused)
{
    doc.ModelUnit = muCentimeter;
    doc.Camera.CameraOrigin = TVec3{0, 0, 100, 0};
    TfrmCam frame(doc);
    frame.show();
    // a typed eye beyond the range its bar shows (the traceable range, in
    // the model unit) is refused and told where it was typed
    HeadlessMainForm().hintText.clear();
    TypeAndPress(frame.OpenNumberEdit(frame.Slider(csX)), "1e21", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.x, 0);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, 100);
    EXPECT_NEAR(frame.Slider(csX)->MaxUserValue, MaxCameraCoordinate * 2.54f, MaxCameraCoordinate * 1e-5);
    EXPECT_EQ(HeadlessMainForm().hintText.rfind("\"1e21\" is outside -2540000000 to 2540000000 cm: ", 0), 0u)
        << HeadlessMainForm().hintText;
    auto messages = HeadlessWorkerReports().Snapshot().messages;
    EXPECT_TRUE(messages.empty());

    // a pasted one beyond the range is refused whole and said so, as its
    // setting's rule refuses it in a file; so is one beyond what a single
    // holds, an angle beyond it, and a field of view that is none
    for (auto [text, token] : {std::pair{"CamOrgY=-1e30 CamOrgZ=5", "camorgy=-1e30"},
                               std::pair{"CamOrgX=1e39 CamOrgZ=7", "camorgx=1e39"},
                               std::pair{"CamOrgZ=9 CamDirX=1e39", "camdirx=1e39"},
                               std::pair{"CamFOV=-1e40 CamOrgZ=9", "camfov=-1e40"}}) {
        const size_t before = HeadlessWorkerReports().Snapshot().messages.size();
        QGuiApplication::clipboard()->setText(text);
        frame.PasteButton->click();
        EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, 100) << text;
        messages = HeadlessWorkerReports().Snapshot().messages;
        ASSERT_EQ(messages.size(), before + 1) << text;
        EXPECT_NE(messages.back().find("nothing was pasted"), std::string::npos) << messages.back();
        EXPECT_NE(messages.back().find(token), std::string::npos) << messages.back();
    }
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().messages.size(), 4u);
    // inside the range: nothing to say
    HeadlessMainForm().hintText.clear();
    TypeAndPress(frame.OpenNumberEdit(frame.Slider(csY)), "-300", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.y, -300 / 2.54f);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().messages.size(), 4u);
    EXPECT_TRUE(HeadlessMainForm().hintText.empty());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CameraTest, LengthsShowTheirOwnDigitsInTheModelUnit)
{
    doc.ModelUnit = muCentimeter;
    doc.Camera.CameraOrigin = TVec3{0, 0, 420, 0}; // 1066.8 cm, which no float holds exactly
    TfrmCam frame(doc);
    frame.show();
    EXPECT_EQ(frame.Slider(csZ)->Caption(), "Z = 1066.800000 cm");
    auto* edit = frame.OpenNumberEdit(frame.Slider(csZ));
    EXPECT_EQ(edit->text(), "1066.800000");
    TypeAndPress(edit, "999.9", Qt::Key_Return);
    EXPECT_EQ(frame.Slider(csZ)->Caption(), "Z = 999.900000 cm");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CameraTest, AxisLocksAreNoRenderSetting)
{
    doc.Camera.CameraAxisLock = 2;
    TfrmCam frame(doc);
    EXPECT_EQ(TfrmCam::SpriteTag(frame.XAxisLockButton), 1);
    EXPECT_EQ(TfrmCam::SpriteTag(frame.YAxisLockButton), -2);
    frame.XAxisLockButton->click();
    EXPECT_EQ(doc.Camera.CameraAxisLock, 3u);
    EXPECT_EQ(TfrmCam::SpriteTag(frame.XAxisLockButton), -1);
    frame.XAxisLockButton->click();
    EXPECT_EQ(TfrmCam::SpriteTag(frame.XAxisLockButton), 1);
    EXPECT_EQ(doc.Camera.CameraAxisLock, 2u);
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
}

} // namespace
} // namespace cx
