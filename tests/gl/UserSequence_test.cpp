// One user's short session in a real window on a display: open the sample,
// orbit about it, zoom in, place the sun with a click, and save the picture
// through "Save image as...".
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/ui/MainWindow.h"
#include "codecs/VecImage.h"
#include "control/EditorModes.h"
#include "control/MainWindowCore.h"
#include "control/RenderSize.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/SunState.h"
#include "tests/common/ModalAnswerer.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/gl/GLTestSupport.h"

namespace cx {
namespace {

using testing_qt::RunEventsUntil;

class UserSequenceTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        CX_REQUIRE_GL();
        gltest::StartWindowTest(doc);
    }
    void TearDown() override { gltest::RemoveConfigDir(); }

    void Mouse(QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QMouseEvent e(type, QPointF(at), QPointF(view->mapToGlobal(at)), button, held, keys);
        QApplication::sendEvent(view, &e);
    }
};

TEST_F(UserSequenceTest, OpenOrbitZoomPlaceTheSunAndSaveTheImage)
{
    // the model is a copy: nothing of the session lands beside the bundled one
    const test_support::TTempFolder folder("cx-sequence");
    const std::string dir = folder.Path();
    std::filesystem::copy_file(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", dir + "/sample.cmz");
    std::filesystem::copy(std::string(CX_SOURCE_DIR) + "/samples/sample_textures", dir + "/sample_textures");

    TfrmMain window(doc);
    window.resize(640, 480);
    window.SetCommandLineFile(dir + "/sample.cmz");
    window.show();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return doc.State.PassCount.load() >= 1 && MainState.NavigationEnabled.load(); }, 120000));
    QWidget* view = window.SoftwareView();
    const QPoint centre(doc.Camera.ViewWidth / 2, doc.Camera.ViewHeight / 2);

    // Ctrl+left drag: orbit about the model's centre, at the same distance
    TVec3 c = doc.Settings.SceneBounds.Center;
    c.w = 0;
    const TVec3 eye0 = doc.Camera.CameraOrigin;
    Mouse(view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    Mouse(view, QEvent::MouseMove, centre + QPoint(2, 0), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    Mouse(view, QEvent::MouseMove, centre + QPoint(-60, 0), Qt::NoButton, Qt::LeftButton,
          Qt::ControlModifier);
    Mouse(view, QEvent::MouseButtonRelease, centre + QPoint(-60, 0), Qt::LeftButton, Qt::NoButton,
          Qt::ControlModifier);
    EXPECT_GT(Length(doc.Camera.CameraOrigin - eye0), 0.1f);
    EXPECT_NEAR(Length(doc.Camera.CameraOrigin - c), Length(eye0 - c), 0.05f * Length(eye0 - c));

    // the wheel: a step towards the point under the cursor
    const float distance = Length(doc.Camera.CameraOrigin - c);
    QWheelEvent wheel(QPointF(centre), QPointF(view->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_LT(Length(doc.Camera.CameraOrigin - c), distance);

    // the sun frame's pick armed: a click above the centre places the sun
    const double elevation0 = doc.Sun.SolarElevation;
    SunPickMode = true;
    Mouse(view, QEvent::MouseButtonPress, centre - QPoint(0, 60), Qt::LeftButton, Qt::LeftButton);
    Mouse(view, QEvent::MouseButtonRelease, centre - QPoint(0, 60), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(SunPickMode);
    EXPECT_TRUE(doc.Settings.DirectSunAngles);
    EXPECT_NE(doc.Sun.SolarElevation, elevation0);

    // the render goes on from the new view; its picture is saved
    auto* save = window.findChild<QAction*>("acSaveImage");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 2 && save->isEnabled(); }, 120000));
    test::TAnswerer answer;
    answer.File("SavePictureDialog1", dir + "/session.png");
    answer.Box("Save with transparent background?", QMessageBox::No);
    save->trigger();
    ASSERT_TRUE(std::filesystem::exists(dir + "/session.png"));
    const TXKTSingleImage saved =
        TXKTSingleImage::CreateFromFile(dir + "/session.png", doc.Session().Control);
    EXPECT_EQ(saved.Width(), doc.Camera.ViewWidth);
    EXPECT_EQ(saved.Height(), doc.Camera.ViewHeight);
    // a lit room, not an empty picture
    uint32_t brightest = 0;
    for (int y = 0; y < saved.Height(); y += 4)
        for (int x = 0; x < saved.Width(); x += 4)
            brightest = std::max(brightest, saved.GetPixel32(x, y) & 0xFFu);
    EXPECT_GT(brightest, 40u);
}

} // namespace
} // namespace cx
