// The preview in the main window: switched on with "Performance mode",
// drawing the sample, repainting after a material and a sun change, and
// painting single frames for the video export.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/ui/MainWindow.h"
#include "app/ui/OpenGLView.h"
#include "app/ui/PreviewActions.h"
#include "codecs/VecImage.h"
#include "control/CameraAnimation.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/GLModel.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/SunSky.h"
#include "control/VideoExport.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/Triangle.h"
#include "store/Registry.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/AviChecks.h"
#include "tests/common/ModalAnswerer.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TestDocument.h"
#include "tests/gl/GLTestSupport.h"

namespace cx {
namespace {

using testing_qt::RunEventsUntil;

// Tests the preview inside a full main window on the fixture's document; every test is skipped
// when no display is there.
class PreviewWindowTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the rest of SetUp and the test body do not run.
        CX_REQUIRE_GL();
        gltest::StartWindowTest(doc);
        // the preview alone: no path tracing beside it
        RegWriteBool("AutoStartRender", false);
    }
    void TearDown() override
    {
        // Takes back the fixed memory provider ResetWorld installed and drops the temporary config
        // folder; both are harmless when SetUp was skipped.
        SetMemoryLoadProvider(nullptr);
        gltest::RemoveConfigDir();
    }

    // The sample loaded in the window, shown in the preview (lit by the sun
    // with its shadows when `sun`).
    TOpenGLControl* ShowSampleInPreview(TfrmMain& window, bool sun)
    {
        window.resize(900, 640);
        window.SetCommandLineFile(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
        window.show();
        // Waits up to 60 seconds for the load to end: triangles present, no task and no worker
        // thread; a timeout gives nullptr, which the callers' ASSERT_NE turns into a failure.
        if (!RunEventsUntil(
                [&] {
                    return doc.Scene.Triangles.Count() > 0 && CurrentTask.load() == wkNone &&
                           WorkThread.load() == nullptr;
                },
                60000))
            return nullptr;
        // ORed in so the other illumination flags are kept.
        if (sun) doc.Settings.IlluminationFlags = doc.Settings.IlluminationFlags | 2;
        TPreviewActions* view = window.PreviewView();
        // Ticking the performance mode box is what brings the preview up.
        view->chlPerfMode->setChecked(true);
        TOpenGLControl* control = view->PreviewControl();
        // Waits up to 60 seconds for a frame the control reports as drawn.
        if (!control ||
            !RunEventsUntil([&] { return control->LastResult() == TGLPaintResult::Drawn; }, 60000))
            return nullptr;
        return control;
    }

    static double Difference(const TXKTSingleImage& a, const TXKTSingleImage& b)
    {
        double sum = 0;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width() * 4; ++x)
                sum += std::abs(int(a.ScanLine(y)[x]) - int(b.ScanLine(y)[x]));
        return sum / (a.Width() * a.Height());
    }
};

TEST_F(PreviewWindowTest, ShowsTheSampleAndFollowsMaterialAndSunChanges)
{
    TScene& scene = doc.Scene;
    TfrmMain window(doc);
    TOpenGLControl* control = ShowSampleInPreview(window, true);
    ASSERT_NE(control, nullptr);
    TPreviewActions* view = window.PreviewView();
    EXPECT_TRUE(MainWindow().PreviewVisible());
    EXPECT_FALSE(window.SoftwareView()->isVisible());
    // The preview widget takes exactly the camera's view size.
    EXPECT_EQ(control->size(), QSize(doc.Camera.ViewWidth, doc.Camera.ViewHeight));
    ASSERT_NE(control->Preview(), nullptr);
    EXPECT_TRUE(control->Preview()->ShadowsSupported());

    // a frame for the video: the render size, sky on top, not blank
    TXKTSingleImage first;
    ASSERT_NE(PreviewCapture(), nullptr);
    ASSERT_TRUE(PreviewCapture()->PaintAndCapture(doc.Camera.ViewWidth, doc.Camera.ViewHeight, first));
    ASSERT_EQ(first.Width(), doc.Camera.ViewWidth);
    ASSERT_EQ(first.Height(), doc.Camera.ViewHeight);
    // Row 2, middle column; four bytes per pixel.
    const uint8_t* top = first.ScanLine(2) + 4 * (doc.Camera.ViewWidth / 2);
    EXPECT_GT(top[0], top[2]) << "the sky (blue over red) is at the top"; // B, G, R, A
    EXPECT_EQ(top[3], 255);
    // Pictures are only saved when the variable names a file.
    if (const char* shot = std::getenv("CX_GL_SCREENSHOT")) {
        window.grab().save(QString::fromUtf8(shot));
        first.SaveToFile(std::string(shot) + ".frame.png");
    }

    // a material change of the editors: colours only, then a repaint
    // the untextured material of the most triangles
    std::map<TMaterial*, int> uses;
    // Counts front uses of materials that have no texture, over triangles whose colour w is not
    // negative.
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
        if (TMaterial* m = scene.Triangles[i].FrontMaterial;
            m && m->TextureIndex < 0 && scene.Triangles[i].Color.w >= 0)
            ++uses[m];
    TMaterial* used = nullptr;
    // The largest count wins; on a tie the material met first in the map's pointer order is kept.
    for (const auto& [m, n] : uses)
        if (!used || n > uses[used]) used = m;
    ASSERT_NE(used, nullptr);
    // Counters taken before the change, so growth after it shows the preview reacted.
    const int builds = control->Preview()->ModelBuilds();
    const int uploads = control->Preview()->TextureUploads();
    {
        PauseGuard pause(doc, false, true);
        used->Color = Vec3(1, 0, 1);
        // fetch_or adds the materials bit without clearing bits already pending.
        doc.State.GLUpdateMask.fetch_or(glMaterials);
    }
    ASSERT_TRUE(RunEventsUntil([&] { return control->Preview()->ModelBuilds() > builds; }, 60000));
    // A colour-only change rebuilds the model but uploads no texture again.
    EXPECT_EQ(control->Preview()->TextureUploads(), uploads);
    TXKTSingleImage recoloured;
    ASSERT_TRUE(PreviewCapture()->PaintAndCapture(doc.Camera.ViewWidth, doc.Camera.ViewHeight, recoloured));
    EXPECT_GT(Difference(first, recoloured), 0.5);

    // the sun frame's change: the shadows are drawn again
    const int renders = control->Preview()->ShadowMapRenders();
    {
        PauseGuard pause(doc, false, true);
        doc.Settings.DirectSunAngles = true;
        // Turns the sun 120 degrees about the vertical, far enough to move its shadows.
        doc.Sun.SolarAzimuth = doc.Sun.SolarAzimuth + 120;
        ComputeSunPosition(doc);
        doc.State.GLUpdateMask.fetch_or(glShadowMap);
    }
    ASSERT_TRUE(RunEventsUntil([&] { return control->Preview()->ShadowMapRenders() > renders; }, 60000));
    TXKTSingleImage sunMoved;
    ASSERT_TRUE(PreviewCapture()->PaintAndCapture(doc.Camera.ViewWidth, doc.Camera.ViewHeight, sunMoved));
    EXPECT_GT(Difference(recoloured, sunMoved), 0.5);

    // back to the render view
    view->chlPerfMode->setChecked(false);
    EXPECT_FALSE(MainWindow().PreviewVisible());
    EXPECT_TRUE(window.SoftwareView()->isVisible());
    window.close();
}

TEST_F(PreviewWindowTest, RegionToolDrawsKeepsAndDropsTheRegion)
{
    TfrmMain window(doc);
    TOpenGLControl* control = ShowSampleInPreview(window, false);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(MainState.UseOpenGL.load());
    // The region tool is driven only after navigation is enabled.
    ASSERT_TRUE(RunEventsUntil([] { return MainState.NavigationEnabled.load(); }, 60000));
    // Synthetic events go straight to the control with both local and global positions.
    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
                     Qt::KeyboardModifiers keys) {
        QMouseEvent e(type, QPointF(at), QPointF(control->mapToGlobal(at)), button, held, keys);
        QApplication::sendEvent(control, &e);
    };
    auto hint = [&] { return window.findChild<QStatusBar*>("StatusBar1")->currentMessage().toStdString(); };
    const TVec3 eye = doc.Camera.CameraOrigin, angles = doc.Camera.CameraDirection;

    // Alt alone: the cross at the cursor
    mouse(QEvent::MouseMove, QPoint(40, 30), Qt::NoButton, Qt::NoButton, Qt::AltModifier);
    mouse(QEvent::MouseMove, QPoint(50, 35), Qt::NoButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_TRUE(MainState.RegionCrosshairShown.load());
    EXPECT_EQ(hint(), "X=50  Y=35  (click and drag to draw rectangle)");

    // Alt+left drag: the region follows the cursor and is kept at the release
    mouse(QEvent::MouseButtonPress, QPoint(50, 35), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_FALSE(MainState.RegionCrosshairShown.load());
    mouse(QEvent::MouseMove, QPoint(60, 40), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    mouse(QEvent::MouseMove, QPoint(160, 120), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_TRUE(MainState.RegionDragging.load());
    EXPECT_TRUE(doc.Settings.RenderSelection);
    // The region runs from the first move, (60, 40), to (160, 120), with both ends counted: 160 -
    // 60 + 1 = 101 and 120 - 40 + 1 = 81.
    EXPECT_EQ(hint(), "X=60  Y=40  Width=101  Height=81");
    mouse(QEvent::MouseButtonRelease, QPoint(160, 120), Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_TRUE(MainState.RegionFrameShown.load());
    EXPECT_TRUE(doc.Settings.RenderSelection);
    EXPECT_EQ((std::array{doc.Settings.RecLeft, doc.Settings.RecTop, doc.Settings.RecRight,
                          doc.Settings.RecBottom}),
              (std::array{60, 40, 160, 120}));
    // the camera never moved
    EXPECT_EQ(Length(doc.Camera.CameraOrigin - eye), 0.0f);
    EXPECT_EQ(Length(doc.Camera.CameraDirection - angles), 0.0f);

    // a left press clears the drawn region
    mouse(QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    mouse(QEvent::MouseButtonRelease, QPoint(100, 100), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(doc.Settings.RenderSelection);
    EXPECT_FALSE(MainState.RegionFrameShown.load());

    // 9 pixels wide is too small to keep
    mouse(QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    mouse(QEvent::MouseMove, QPoint(21, 20), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    mouse(QEvent::MouseMove, QPoint(29, 60), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    mouse(QEvent::MouseButtonRelease, QPoint(29, 60), Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_FALSE(doc.Settings.RenderSelection);
    EXPECT_FALSE(MainState.RegionFrameShown.load());
    EXPECT_FALSE(MainState.RegionDragging.load());
    window.close();
}

TEST_F(PreviewWindowTest, VideoExportPaintsEachFrameWithThePreview)
{
    TfrmMain window(doc);
    TOpenGLControl* control = ShowSampleInPreview(window, false);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(MainWindow().PreviewVisible());

    // two keys half a second apart at 10 frames a second: five frames
    testing_anim::NewCameraPath(doc, 10, 0.5f, false);
    doc.Settings.VideoQuality = 80;
    doc.Settings.SamplesPerFrame = 3; // the preview paints once a frame whatever this says
    SetRenderSize(doc, 65, 49);       // the video rounds it down to 64 x 48
    testing_anim::TurnFromTheView(doc);
    // 0.5 seconds at 10 frames a second, counting both keys, gives 5 frames.
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 5);

    // The video goes into the test's config folder.
    const std::filesystem::path file =
        std::filesystem::path(std::getenv("CANDELORIX_CONFIG_DIR")) / "preview.avi";
    const TVideoExportResult r = ExportVideo(doc, file.string());
    EXPECT_TRUE(r.completed) << r.error;
    EXPECT_EQ(r.frames, 5);
    // PassCount stays 0, so every frame came from the preview.
    EXPECT_EQ(doc.State.PassCount.load(), 0) << "no frame was path traced";
    // the render size is given back once the video is made
    EXPECT_EQ(doc.Camera.ViewWidth, 65);
    EXPECT_EQ(doc.Camera.ViewHeight, 49);
    // Five frames of 64 x 48 at a rate of 10/1.
    testing_avi::ExpectPlayable(file.string(), 5, 64, 48, "10/1");
    // the camera moves: every frame is a picture of its own
    std::set<uint32_t> sizes;
    // Frame sizes in the file's index; more than one distinct size shows the frames are not all
    // the same picture.
    for (const auto& e : testing_avi::WalkAvi(file.string()).index)
        sizes.insert(e.size);
    EXPECT_GT(sizes.size(), 1u);
    testing_anim::ClearCameraPath(doc);
    window.close();
}

TEST_F(PreviewWindowTest, SaveImageWritesThePicturePreviewShows)
{
    // a rendered pass makes the picture one to save; then the preview is shown
    RegWriteBool("AutoStartRender", true);
    TfrmMain window(doc);
    window.resize(900, 640);
    window.SetCommandLineFile(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
    window.show();
    // A path-traced pass may take longer than loading, hence the 120-second limit.
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 1; }, 120000));
    TPreviewActions* view = window.PreviewView();
    view->chlPerfMode->setChecked(true);
    TOpenGLControl* control = view->PreviewControl();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(RunEventsUntil([&] { return control->LastResult() == TGLPaintResult::Drawn; }, 60000));
    ASSERT_TRUE(MainWindow().PreviewVisible());
    auto* save = window.findChild<QAction*>("acSaveImage");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(RunEventsUntil([&] { return save->isEnabled(); }, 60000));

    const std::string dir = std::getenv("CANDELORIX_CONFIG_DIR");
    {
        // The answerer fills in the save dialog's file name; its scope closes right after the
        // action is triggered.
        test::TAnswerer answer;
        answer.File("SavePictureDialog1", dir + "/preview.png");
        save->trigger();
    }
    ASSERT_TRUE(std::filesystem::exists(dir + "/preview.png"));
    const TXKTSingleImage saved =
        TXKTSingleImage::CreateFromFile(dir + "/preview.png", doc.Session().Control);
    TXKTSingleImage shown;
    ASSERT_TRUE(PreviewCapture()->PaintAndCapture(doc.Camera.ViewWidth, doc.Camera.ViewHeight, shown));
    ASSERT_EQ(saved.Width(), shown.Width());
    ASSERT_EQ(saved.Height(), shown.Height());
    // The saved file must match a fresh capture of the preview to within 0.5 mean difference.
    EXPECT_LT(Difference(saved, shown), 0.5);
    uint32_t brightest = 0;
    // Every fourth pixel in both directions, keeping the largest lowest byte of a sampled pixel.
    for (int y = 0; y < saved.Height(); y += 4)
        for (int x = 0; x < saved.Width(); x += 4)
            brightest = std::max(brightest, saved.GetPixel32(x, y) & 0xFFu);
    EXPECT_GT(brightest, 40u) << "an empty picture";

    // no picture from the preview: the user is told, and no file is written
    InstallPreviewCapture(nullptr);
    int errors = 0;
    {
        test::TAnswerer answer;
        answer.File("SavePictureDialog1", dir + "/none.png");
        answer.Box("Error saving image to file!", QMessageBox::Ok, &errors);
        save->trigger();
    }
    InstallPreviewCapture(control);
    // Exactly one error box was shown.
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(std::filesystem::exists(dir + "/none.png"));
}

} // namespace
} // namespace cx
