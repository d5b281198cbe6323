#include "editors/widgets/CameraEdit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QToolButton>

#include "EditorsTest.h"
#include "control/WindowPorts.h"
#include "scene/CameraState.h"
#include "scene/Helpers.h"
#include "text/FormatText.h"

namespace cx {
namespace {

using test::EditorsTest;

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
        {"nothing to see", true, 0},
        {"CamOrgX=1,5", true, 1}, // the other decimal convention
        {"CamOrgX=1 CamOrgY=abc CamFOV=45", false, 0},
        {"CamFOV=", false, 0},
    };
    for (const Case& c : cases) {
        auto p = ParseCameraText(c.text);
        EXPECT_EQ(p.has_value(), c.ok) << c.text;
        if (p) {
            EXPECT_EQ(p->recognised, c.recognised) << c.text;
        }
    }
    doc.Camera.CameraOrigin = TVec3{1, 2, 3, 0};
    EXPECT_EQ(PasteCameraText(doc, "CamOrgX=9 CamOrgY=abc"), TPasteResult::Refused);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.x, 1); // not half-changed
    EXPECT_FALSE(RunState.SettingsChanged.load());
    EXPECT_EQ(RunState.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    EXPECT_TRUE(HeadlessWorkerReports().Snapshot().messages.empty()); // said nothing, as before

    // a field of view its setting's row does not take (one with no image
    // plane) refuses the paste, and says why, as a settings file's line is
    doc.Camera.FOV = 35;
    for (const char* text : {"CamOrgX=9 CamFOV=0", "CamOrgX=9 CamFOV=180", "CamOrgX=9 CamFOV=-5"}) {
        SCOPED_TRACE(text);
        const size_t before = HeadlessWorkerReports().Snapshot().messages.size();
        EXPECT_EQ(PasteCameraText(doc, text), TPasteResult::Refused);
        EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.x, 1);
        EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, 3);
        EXPECT_EQ(doc.Camera.FOV, 35);
        EXPECT_FALSE(RunState.SettingsChanged.load());
        const auto messages = HeadlessWorkerReports().Snapshot().messages;
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().rfind("The pasted camera settings' field of view (", 0), 0u)
            << messages.back();
    }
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
    EXPECT_TRUE(RunState.SettingsChanged.load());
    EXPECT_EQ(RunState.RestartPending.load(), 1);
    EXPECT_TRUE(RunState.GLUpdateMask.load() & glShadowMap);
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
    RunState.SettingsChanged = false;
    RunState.RestartPending = 0;
    frame.Slider(csX)->SetCaption("untouched");
    QGuiApplication::clipboard()->setText("hello");
    frame.PasteButton->click();
    EXPECT_TRUE(RunState.SettingsChanged.load()); // flagged and restarted
    EXPECT_EQ(RunState.RestartPending.load(), 1);
    EXPECT_EQ(frame.Slider(csX)->Caption(), "untouched"); // but not reloaded
    // a clipboard without text does nothing at all
    RunState.SettingsChanged = false;
    QGuiApplication::clipboard()->clear();
    frame.PasteButton->click();
    EXPECT_FALSE(RunState.SettingsChanged.load());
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
    EXPECT_TRUE(RunState.GLUpdateMask.load() & glShadowMap);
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

TEST_F(CameraTest, TypedOrPastedEyeBeyondTheRangeIsHeldWithAMessage)
{
    doc.ModelUnit = muCentimeter;
    doc.Camera.CameraOrigin = TVec3{0, 0, 100, 0};
    TfrmCam frame(doc);
    frame.show();
    TypeAndPress(frame.OpenNumberEdit(frame.Slider(csX)), "1e21", Qt::Key_Return);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, MaxCameraCoordinate);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, 100);
    EXPECT_FLOAT_EQ(frame.Slider(csX)->UserValue, MaxCameraCoordinate * 2.54f); // the bar shows the held eye
    auto messages = HeadlessWorkerReports().Snapshot().messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("camera position"), std::string::npos);

    QGuiApplication::clipboard()->setText("CamOrgY=-1e30 CamOrgZ=5");
    frame.PasteButton->click();
    EXPECT_EQ(doc.Camera.CameraOrigin.y, -MaxCameraCoordinate);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, 5 / 2.54f);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().messages.size(), 2u);
    // beyond what a single holds: a position is held the same way, and said so
    QGuiApplication::clipboard()->setText("CamOrgX=1e39 CamOrgZ=7");
    frame.PasteButton->click();
    EXPECT_EQ(doc.Camera.CameraOrigin.x, MaxCameraCoordinate);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, 7 / 2.54f);
    messages = HeadlessWorkerReports().Snapshot().messages;
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[2].find("camera position"), std::string::npos);
    // an angle or a field of view is refused whole, and said so
    for (auto [text, token] : {std::pair{"CamOrgZ=9 CamDirX=1e39", "camdirx=1e39"},
                               std::pair{"CamFOV=-1e40 CamOrgZ=9", "camfov=-1e40"}}) {
        QGuiApplication::clipboard()->setText(text);
        frame.PasteButton->click();
        EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, 7 / 2.54f) << text;
        messages = HeadlessWorkerReports().Snapshot().messages;
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.back().find("too large"), std::string::npos) << messages.back();
        EXPECT_NE(messages.back().find(token), std::string::npos) << messages.back();
    }
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().messages.size(), 5u);
    // inside the range: nothing to say
    TypeAndPress(frame.OpenNumberEdit(frame.Slider(csY)), "-300", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.y, -300 / 2.54f);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().messages.size(), 5u);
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
    EXPECT_FALSE(RunState.SettingsChanged.load());
    EXPECT_EQ(RunState.RestartPending.load(), 0);
}

} // namespace
} // namespace cx
