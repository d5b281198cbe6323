#include "app/ui/ViewNavigation.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QWindow>
#include <qpa/qplatformdrag.h>
#include <qpa/qwindowsysteminterface.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "WindowTest.h"
#include "app/ui/MainWindow.h"
#include "app/ui/WindowCommands.h"
#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/DropCommands.h"
#include "control/EditorModes.h"
#include "control/MainWindowCore.h"
#include "control/PassValue.h"
#include "control/Picking.h"
#include "control/RenderPass.h"
#include "control/SavedViews.h"
#include "control/ViewControl.h"
#include "control/Worker.h"
#include "editors/widgets/CameraEdit.h"
#include "editors/widgets/EnvMapBgnd.h"
#include "editors/widgets/LoadSettingOptions.h"
#include "editors/widgets/MaterialEditor.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/StaticBgnd.h"
#include "editors/widgets/SunSky.h"
#include "editors/widgets/XKT_Ctrl.h"
#include "render/Integrator.h"
#include "render/LightPaths.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "tests/common/ModalAnswerer.h"

namespace cx {
namespace {

using test::RunEventsUntil;

class ViewNavigationTest : public test::WindowTest
{
  protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window_ = std::make_unique<TfrmMain>(doc);
        window_->resize(480, 360);
        window_->SetCommandLineFile(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz");
        window_->show();
        ASSERT_TRUE(RunEventsUntil(
            [&] { return doc.State.PassCount.load() >= 1 && MainState.NavigationEnabled.load(); }, 120000));
        view_ = window_->SoftwareView();
        nav_ = window_->ViewNavigation();
        centre_ = QPoint(doc.Camera.ViewWidth / 2, doc.Camera.ViewHeight / 2);
    }
    void TearDown() override
    {
        window_.reset();
        WindowTest::TearDown();
    }

    // A mouse event with the given button, held buttons and keys.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QMouseEvent e(type, QPointF(at), QPointF(view_->mapToGlobal(at)), button, held, keys);
        QApplication::sendEvent(view_, &e);
    }
    void Wheel(QPoint at, int delta, Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        QWheelEvent e(QPointF(at), QPointF(view_->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      keys, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_, &e);
    }
    // The drag's latest camera is taken: a camera waits for the pass of the
    // one before it to be shown.
    bool Settled() const
    {
        return RunEventsUntil([this] { return !nav_->CameraPending(); }, 60000);
    }
    std::string HintText() const
    {
        auto* bar = window_->findChild<QStatusBar*>("StatusBar1");
        return bar ? bar->currentMessage().toStdString() : std::string();
    }
    static void ExpectNear(const TVec3& a, const TVec3& b, float tol, const char* what)
    {
        EXPECT_NEAR(a.x, b.x, tol) << what;
        EXPECT_NEAR(a.y, b.y, tol) << what;
        EXPECT_NEAR(a.z, b.z, tol) << what;
    }

    std::unique_ptr<TfrmMain> window_;
    QWidget* view_ = nullptr;
    TViewNavigation* nav_ = nullptr;
    QPoint centre_;
};

TEST_F(ViewNavigationTest, DragsLookOrbitAndPanAndAShiftChangeRestartsTheDrag)
{
    const TVec3 eye0 = doc.Camera.CameraOrigin, angles0 = doc.Camera.CameraDirection;
    const int historyBefore = doc.CameraHistory.Index();
    // left drag: look around by a tenth of a degree per pixel
    Mouse(QEvent::MouseButtonPress, centre_, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(HintText(), " Look around (use Shift or Ctrl to orbit)");
    Mouse(QEvent::MouseMove, centre_ + QPoint(2, 0), Qt::NoButton, Qt::LeftButton); // the drag starts here
    Mouse(QEvent::MouseMove, centre_ + QPoint(-48, 30), Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(Settled());
    ExpectNear(doc.Camera.CameraDirection, angles0 + Vec3(3, 5, 0), 1e-3f, "look");
    ExpectNear(doc.Camera.CameraOrigin, eye0, 1e-4f, "the eye stays");

    // Ctrl pressed during the drag: a new drag from here, no jump
    const TVec3 eye1 = doc.Camera.CameraOrigin, angles1 = doc.Camera.CameraDirection;
    Mouse(QEvent::MouseMove, centre_ + QPoint(-48, 30), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(Settled());
    ExpectNear(doc.Camera.CameraDirection, angles1, 1e-5f, "no jump");
    Mouse(QEvent::MouseMove, centre_ + QPoint(-68, 30), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(HintText(), " Orbit at center of model");
    ExpectNear(doc.Camera.CameraDirection, angles1 + Vec3(0, 2, 0), 1e-3f, "orbit turn");
    TVec3 c = doc.Settings.SceneBounds.Center;
    c.w = 0;
    EXPECT_NEAR(Length(doc.Camera.CameraOrigin - c), Length(eye1 - c), 0.05f);
    Mouse(QEvent::MouseButtonRelease, centre_ + QPoint(-68, 30), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(nav_->DragShift, 0u);

    // right drag: pan, the angles stay
    const TVec3 angles2 = doc.Camera.CameraDirection, eye2 = doc.Camera.CameraOrigin;
    Mouse(QEvent::MouseButtonPress, centre_, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(HintText(), " Pan (use mouse wheel to zoom)");
    Mouse(QEvent::MouseMove, centre_ + QPoint(1, 0), Qt::NoButton, Qt::RightButton);
    Mouse(QEvent::MouseMove, centre_ + QPoint(31, 10), Qt::NoButton, Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, centre_ + QPoint(31, 10), Qt::RightButton, Qt::NoButton);
    ASSERT_TRUE(Settled());
    ExpectNear(doc.Camera.CameraDirection, angles2, 1e-5f, "pan keeps the angles");
    EXPECT_GT(Length(doc.Camera.CameraOrigin - eye2), 0.01f);

    // half a second after the last move the camera goes into the history;
    // a slow pause mid-drag lets the timer store an earlier camera too, so
    // the wait lasts until the timer of the last move has fired
    ASSERT_TRUE(RunEventsUntil(
        [&] { return doc.CameraHistory.Index() > historyBefore && !nav_->historyTimer->isActive(); }, 60000));
    EXPECT_TRUE(nav_->acPrevCam->isEnabled());
    const TVec3 moved = doc.Camera.CameraOrigin;
    nav_->acPrevCam->trigger();
    EXPECT_GT(Length(doc.Camera.CameraOrigin - moved), 0.01f);
    EXPECT_TRUE(nav_->acNextCam->isEnabled());
    nav_->acNextCam->trigger();
    ExpectNear(doc.Camera.CameraOrigin, moved, 1e-3f, "forward again");

    // the lock keeps the camera still
    nav_->lockCameraCheck->setChecked(true);
    EXPECT_TRUE(MainState.CameraLocked.load());
    const TVec3 locked = doc.Camera.CameraDirection;
    Mouse(QEvent::MouseButtonPress, centre_, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, centre_ + QPoint(3, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, centre_ + QPoint(60, 40), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, centre_ + QPoint(60, 40), Qt::LeftButton, Qt::NoButton);
    Wheel(centre_, 120);
    ExpectNear(doc.Camera.CameraDirection, locked, 0, "locked");
    nav_->lockCameraCheck->setChecked(false);
}

// The open camera frame follows the camera through Zoom Extents and the
// history steps as it does through navigation.
TEST_F(ViewNavigationTest, TheCameraFrameFollowsZoomExtentsAndTheHistorySteps)
{
    window_->SettingsMenu()->ClickHeader(stCamera);
    auto* cam = qobject_cast<TfrmCam*>(window_->SettingsMenu()->OpenSettingsFrame());
    ASSERT_NE(cam, nullptr);
    auto expectShown = [&](const char* after) {
        SCOPED_TRACE(after);
        // the reload may come through the main window's queue
        QApplication::processEvents();
        const TCameraSlider eye[3] = {csX, csY, csZ}, angles[3] = {csAxisX, csAxisY, csAxisZ};
        for (int i = 0; i < 3; ++i) {
            const float want = ConvertLength(doc.Camera.CameraOrigin[i], muInch, doc.ModelUnit);
            EXPECT_NEAR(cam->Slider(eye[i])->UserValue, want, 1e-3f * std::max(1.0f, std::fabs(want))) << i;
            EXPECT_NEAR(cam->Slider(angles[i])->UserValue, doc.Camera.CameraDirection[i], 1e-3f) << i;
        }
    };
    QAction* zoomExt = nullptr;
    for (QAction* a : window_->findChildren<QAction*>())
        if (a->toolTip() == "Bring model into view") zoomExt = a;
    ASSERT_NE(zoomExt, nullptr);
    auto historySettled = [&] { return !nav_->historyTimer->isActive(); };

    // a look to one side, stored in the history once the mouse rests
    const TVec3 loaded = doc.Camera.CameraDirection;
    Mouse(QEvent::MouseButtonPress, centre_, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, centre_ + QPoint(2, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, centre_ + QPoint(-300, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, centre_ + QPoint(-300, 0), Qt::LeftButton, Qt::NoButton);
    expectShown("navigation");
    const TVec3 looked = doc.Camera.CameraOrigin, lookedAngles = doc.Camera.CameraDirection;
    ASSERT_TRUE(RunEventsUntil(historySettled, 60000));

    // into view: the eye moves
    ASSERT_TRUE(RunEventsUntil([&] { return zoomExt->isEnabled(); }, 60000));
    zoomExt->trigger();
    ASSERT_GT(Length(doc.Camera.CameraOrigin - looked), 1.0f) << "zoom extents did not move the eye";
    expectShown("Zoom Extents");
    ASSERT_TRUE(RunEventsUntil(historySettled, 60000));

    // back to the look (the eye), back to the model's view (the angles),
    // forward to the look again
    nav_->acPrevCam->trigger();
    ASSERT_LT(Length(doc.Camera.CameraOrigin - looked), 1e-3f);
    expectShown("Last Cam");
    ASSERT_TRUE(nav_->acPrevCam->isEnabled());
    nav_->acPrevCam->trigger();
    ASSERT_LT(Length(doc.Camera.CameraDirection - loaded), 1e-3f);
    expectShown("Last Cam twice");
    ASSERT_TRUE(nav_->acNextCam->isEnabled());
    nav_->acNextCam->trigger();
    ASSERT_LT(Length(doc.Camera.CameraDirection - lookedAngles), 1e-3f);
    expectShown("Next Cam");
}

// Every jump of the camera is kept at once: Last Cam goes back to the
// camera before it and Next Cam comes back to it, without a pause between.
TEST_F(ViewNavigationTest, LastAndNextCamGoBackAndForthThroughEveryJump)
{
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    UpdateActionStates(doc);
    // a saved view away from the camera, to jump to through the scenes menu
    TScene& scene = doc.Scene;
    TSkpScene away;
    away.Name = "Away";
    away.CameraOrigin = doc.Camera.CameraOrigin + Vec3(300, 50, -200);
    away.CameraDirection = doc.Camera.CameraDirection + Vec3(5, 20, 0);
    away.FOV = doc.Camera.FOV;
    scene.Scenes.push_back(away);
    BuildSceneMenu(doc);
    window_->SettingsMenu()->ClickHeader(stCamera);
    auto* cam = qobject_cast<TfrmCam*>(window_->SettingsMenu()->OpenSettingsFrame());
    ASSERT_NE(cam, nullptr);
    QAction* zoomExt = nullptr;
    for (QAction* a : window_->findChildren<QAction*>())
        if (a->toolTip() == "Bring model into view") zoomExt = a;
    ASSERT_NE(zoomExt, nullptr);

    struct Jump
    {
        const char* name;
        std::function<void()> run;
    };
    const Jump jumps[] = {
        {"settings loaded from a file",
         [&] {
             const std::string file = configDir_.Path() + "/view.cfg";
             std::ofstream(file) << "CameraOrigin = x:" << doc.Camera.CameraOrigin.x + 30
                                 << " y:" << doc.Camera.CameraOrigin.y + 20
                                 << " z:" << doc.Camera.CameraOrigin.z - 10
                                 << "\r\nCameraDirection = x:" << doc.Camera.CameraDirection.x + 3
                                 << " y:" << doc.Camera.CameraDirection.y - 15 << " z:0\r\n";
             test::TAnswerer answer;
             answer.File("dlgLoadSettings", file);
             answer.On([](QWidget* w) {
                 auto* d = qobject_cast<TfrmLoadSettingOptions*>(w);
                 if (!d) return false;
                 d->ContinueButton->click(); // everything the file holds
                 return true;
             });
             QAction* load = window_->findChild<QAction*>("acLoadSettingsFrom");
             ASSERT_NE(load, nullptr);
             load->trigger();
         }},
        {"Zoom Extents", [&] { zoomExt->trigger(); }},
        {"Drop Camera", [&] { nav_->acDropCamera->trigger(); }},
        {"a saved view", [&] { nav_->pmScenes->actions().back()->trigger(); }},
        {"a pasted camera",
         [&] {
             QGuiApplication::clipboard()->setText("CamOrgX=12 CamOrgY=34 CamOrgZ=56 CamDirX=-5 CamDirY=40");
             cam->PasteButton->click();
         }},
        {"a typed camera",
         [&] {
             TXKTPanel* x = cam->Slider(csX);
             QTest::mouseClick(x, Qt::RightButton, {}, QPoint(20, 8));
             auto* edit = x->findChild<TNumberEdit*>();
             ASSERT_NE(edit, nullptr);
             edit->setText(QString::number(double(x->UserValue) + 40.0));
             QTest::keyClick(edit, Qt::Key_Return);
         }},
    };
    for (const Jump& j : jumps) {
        SCOPED_TRACE(j.name);
        const TVec3 eye0 = doc.Camera.CameraOrigin, angles0 = doc.Camera.CameraDirection;
        j.run();
        const TVec3 eye1 = doc.Camera.CameraOrigin, angles1 = doc.Camera.CameraDirection;
        ASSERT_GT(Length(eye1 - eye0) + Length(angles1 - angles0), 0.01f) << "the jump moved nothing";
        ASSERT_TRUE(nav_->acPrevCam->isEnabled());
        nav_->acPrevCam->trigger();
        ExpectNear(doc.Camera.CameraOrigin, eye0, 1e-3f, "Last Cam: the eye before the jump");
        ExpectNear(doc.Camera.CameraDirection, angles0, 1e-3f, "Last Cam: the angles before the jump");
        ASSERT_TRUE(nav_->acNextCam->isEnabled());
        nav_->acNextCam->trigger();
        ExpectNear(doc.Camera.CameraOrigin, eye1, 1e-3f, "Next Cam: the eye of the jump");
        ExpectNear(doc.Camera.CameraDirection, angles1, 1e-3f, "Next Cam: the angles of the jump");
        EXPECT_FALSE(nav_->acNextCam->isEnabled());
    }
    scene.Scenes.pop_back();
    BuildSceneMenu(doc);
}

// Runs `fn` when the watched object gets an event of the type, before the
// object's other filters see it.
class TOnEvent : public QObject
{
  public:
    TOnEvent(QObject* watched, QEvent::Type type, std::function<void()> fn) : type_(type), fn_(std::move(fn))
    {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type_ && fn_) fn_();
        return false;
    }

  private:
    QEvent::Type type_;
    std::function<void()> fn_;
};

TEST_F(ViewNavigationTest, AnOrbitFollowsThePointerAndStopsWhereItWasReleased)
{
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    // the pointer as the window system reports it, queued for the window
    QWindow* handle = window_->windowHandle();
    ASSERT_NE(handle, nullptr);
    auto pointer = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held, Qt::MouseButton button) {
        const QPointF local(view_->mapTo(window_.get(), at));
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            handle, local, handle->mapToGlobal(local), held, button, type);
    };
    // middle drag: orbit about the clicked point (the scene centre without one)
    const QPoint start = centre_ + QPoint(1, 0);
    pointer(QEvent::MouseButtonPress, centre_, Qt::MiddleButton, Qt::MiddleButton);
    pointer(QEvent::MouseMove, start, Qt::MiddleButton, Qt::NoButton); // the drag starts here
    ASSERT_TRUE(RunEventsUntil([&] { return nav_->DragShift != 0; }, 10000));
    const TCameraPose before{doc.Camera.CameraOrigin, doc.Camera.CameraDirection};
    TVec3 pivot = doc.Settings.SceneBounds.Center;
    pivot.w = 0;
    if (nav_->PickedTriangle) pivot = nav_->PickedPoint;

    // The view is busy: a pass runs, and taking a new camera waits for its
    // end while the window's events go on. Each move of a burst arrives while
    // the one before it is being taken, the release where the last one went;
    // the pass ends with the release.
    const int step = std::max(1, doc.Camera.ViewWidth / 60);
    std::vector<QPoint> burst;
    for (int i = 1; i <= 12; ++i)
        burst.push_back(start + QPoint(2 * step * i, step * i));
    const QPoint release = burst.back();
    size_t next = 1;
    TOnEvent arrives(view_, QEvent::MouseMove, [&] {
        if (next < burst.size())
            pointer(QEvent::MouseMove, burst[next++], Qt::MiddleButton, Qt::NoButton);
        else if (next == burst.size() && ++next)
            pointer(QEvent::MouseButtonRelease, release, Qt::NoButton, Qt::MiddleButton);
    });
    TOnEvent passEnds(view_, QEvent::MouseButtonRelease, [] { RunState.DrawThreadsRunning = 0; });
    RunState.DrawThreadsRunning = 1;
    pointer(QEvent::MouseMove, burst[0], Qt::MiddleButton, Qt::NoButton);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            return RunState.DrawThreadsRunning.load() == 0 && nav_->DragShift == 0 && !nav_->CameraPending();
        },
        60000));
    ASSERT_EQ(next, burst.size() + 1);

    const TCameraPose expected = Orbit(before, pivot, float(start.x() - release.x()),
                                       float(release.y() - start.y()), doc.Camera.CameraAxisLock);
    ExpectNear(doc.Camera.CameraDirection, expected.Angles, 1e-3f, "angles at the release");
    ExpectNear(doc.Camera.CameraOrigin, expected.Origin, 1e-3f, "eye at the release");
    // and nothing moves it on afterwards
    const TVec3 eye = doc.Camera.CameraOrigin, angles = doc.Camera.CameraDirection;
    ASSERT_TRUE(RunEventsUntil(
        [this] { return RunState.DrawThreadsRunning.load() == 0 && !nav_->historyTimer->isActive(); },
        60000));
    ExpectNear(doc.Camera.CameraDirection, angles, 0, "still");
    ExpectNear(doc.Camera.CameraOrigin, eye, 0, "still");
}

// Passes that take longer than the pointer takes between two moves (one
// processor, a large view): each pass of the drag is drawn to its end and
// shown, then the view takes the pointer's latest position, and the ones
// between are dropped. Stopping every pass at the next move would show
// nothing until the pointer rests.
std::atomic<bool> HoldPasses{false};
std::atomic<int> HeldPasses{0};
std::vector<TVec3> PassAngles; // the camera angles of each pass, as it started

// A pass that starts notes its angles; they count once it draws (a pass
// refused at its start, with a pause open, never does).
std::atomic<bool> PassPending{false};
TVec3 PendingAngles;
// whether each pass that drew was the engine's quick preview
std::vector<bool> PassPreviews;
bool PendingPreview = false;
void NotePassStart(const TPassInputs& in, const TPassControl& control, uint32_t seed)
{
    PendingAngles = in.Camera.CameraDirection;
    PendingPreview = in.Settings.PerformanceMode;
    PassPending = true;
    ShootLightPathsSeeded(in, control, seed);
}

// The engine's sample, held while asked to; a pass that is asked to stop
// stops, as the engine's does.
TVec4 SlowSample(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
{
    if (PassPending.exchange(false)) {
        PassAngles.push_back(PendingAngles);
        PassPreviews.push_back(PendingPreview);
        ++HeldPasses;
    }
    while (HoldPasses && !ctx.Control->PauseRequested && !ctx.Control->AbortRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ChooseIntegrator(in.Settings).Sample(in, ctx, cameraSample);
}

TIntegrator SlowIntegrator(const TRenderSettingsValue&)
{
    return TIntegrator{&SlowSample, &NotePassStart};
}

// The passes drawn from here on are held (each keeps drawing until
// HoldPasses is cleared or it is asked to stop), and the engine's come back.
struct THeldPasses
{
    explicit THeldPasses(TDocument& held) : doc(held)
    {
        doc.Session().IntegratorFor = &SlowIntegrator;
        PassPending = false;
        PassAngles.clear();
        PassPreviews.clear();
        HeldPasses = 0;
        HoldPasses = true;
    }
    ~THeldPasses()
    {
        HoldPasses = false;
        doc.Session().IntegratorFor = &ChooseIntegrator;
    }
    TDocument& doc;
};

TEST_F(ViewNavigationTest, ADragShowsEachPassAndTakesTheLatestPositionAfterIt)
{
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    const THeldPasses held(doc);
    const TCameraPose before{doc.Camera.CameraOrigin, doc.Camera.CameraDirection};
    TVec3 pivot = doc.Settings.SceneBounds.Center;
    pivot.w = 0;
    const QPoint start = centre_ + QPoint(1, 0);
    auto orbitTo = [&](QPoint p) {
        return Orbit(before, pivot, float(start.x() - p.x()), float(p.y() - start.y()),
                     doc.Camera.CameraAxisLock);
    };
    // middle drag: orbit about the clicked point (the scene centre without one)
    Mouse(QEvent::MouseButtonPress, centre_, Qt::MiddleButton, Qt::MiddleButton);
    Mouse(QEvent::MouseMove, start, Qt::NoButton, Qt::MiddleButton); // the drag starts here
    if (nav_->PickedTriangle) pivot = nav_->PickedPoint;

    const QPoint a = start + QPoint(10, 3), b = start + QPoint(20, 6), c = start + QPoint(30, 9);
    Mouse(QEvent::MouseMove, a, Qt::NoButton, Qt::MiddleButton);
    ASSERT_TRUE(RunEventsUntil([] { return HeldPasses.load() == 1; }, 60000));
    ExpectNear(doc.Camera.CameraDirection, orbitTo(a).Angles, 1e-3f, "the first move");
    // the pass of a is still being drawn: b and c wait for it
    Mouse(QEvent::MouseMove, b, Qt::NoButton, Qt::MiddleButton);
    Mouse(QEvent::MouseMove, c, Qt::NoButton, Qt::MiddleButton);
    ExpectNear(doc.Camera.CameraDirection, orbitTo(a).Angles, 1e-3f, "a pass being drawn is not thrown away");
    EXPECT_GT(RunState.DrawThreadsRunning.load(), 0);

    // the pass of a ends and is shown; the view takes c, the latest position
    const int32_t shown = doc.State.PassCount.load();
    HoldPasses = false;
    Mouse(QEvent::MouseButtonRelease, c, Qt::MiddleButton, Qt::NoButton);
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            return HeldPasses.load() == 2 && RunState.DrawThreadsRunning.load() == 0 &&
                   !MainWindow().IdleTimerEnabled() && !nav_->CameraPending();
        },
        60000));
    EXPECT_GT(doc.State.PassCount.load(), shown);
    ExpectNear(doc.Camera.CameraDirection, orbitTo(c).Angles, 1e-3f, "where the pointer was released");
    ExpectNear(doc.Camera.CameraOrigin, orbitTo(c).Origin, 1e-3f, "where the pointer was released");
    ASSERT_EQ(PassAngles.size(), 2u) << "b is dropped";
    ExpectNear(PassAngles[0], orbitTo(a).Angles, 1e-3f, "the first pass");
    ExpectNear(PassAngles[1], orbitTo(c).Angles, 1e-3f, "the second pass");
    // while the pointer drags the passes are the quick preview, so that the
    // view follows it (a full pass of the sample took longer than a quick
    // drag); where it is released the render draws as it does
    EXPECT_EQ(PassPreviews, (std::vector<bool>{true, false}));
    EXPECT_FALSE(doc.Settings.PerformanceMode);
}

// Released, a look-around drag takes where the pointer was released at
// once: the pass still drawing an earlier position is cut short rather than
// waited for, so the view settles one pass after the release.
TEST_F(ViewNavigationTest, TheReleasedPositionIsTakenAtOnce)
{
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    const THeldPasses held(doc);
    const TCameraPose before{doc.Camera.CameraOrigin, doc.Camera.CameraDirection};
    const QPoint start = centre_ + QPoint(1, 0);
    auto lookTo = [&](QPoint p) {
        return LookAround(before, float(start.x() - p.x()), float(p.y() - start.y()),
                          doc.Camera.CameraAxisLock);
    };
    Mouse(QEvent::MouseButtonPress, centre_, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, start, Qt::NoButton, Qt::LeftButton); // the drag starts here
    const QPoint a = start + QPoint(-10, 3), b = start + QPoint(-20, 6), c = start + QPoint(-30, 9);
    Mouse(QEvent::MouseMove, a, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(RunEventsUntil([] { return HeldPasses.load() == 1; }, 60000));
    Mouse(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, c, Qt::NoButton, Qt::LeftButton);
    ASSERT_TRUE(nav_->CameraPending());
    ExpectNear(doc.Camera.CameraDirection, lookTo(a).Angles, 1e-3f, "the pass of a is being drawn");

    // the pass of a is still held: the release does not wait for it
    Mouse(QEvent::MouseButtonRelease, c, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(nav_->CameraPending());
    ExpectNear(doc.Camera.CameraDirection, lookTo(c).Angles, 1e-3f,
               "where the pointer was released, at once");
    HoldPasses = false;
    ASSERT_TRUE(RunEventsUntil(
        [] { return HeldPasses.load() == 2 && RunState.DrawThreadsRunning.load() == 0; }, 60000));
    ASSERT_EQ(PassAngles.size(), 2u);
    ExpectNear(PassAngles[1], lookTo(c).Angles, 1e-3f, "the pass after the release");
    EXPECT_EQ(PassPreviews, (std::vector<bool>{true, false}));

    // a drag whose last position was taken: the release draws it again as
    // the render draws; a preview the user chose stays theirs
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own);
        doc.Settings.PerformanceMode = own;
        PassPreviews.clear();
        const QPoint from = start + QPoint(-30, 9);
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, from + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, from + QPoint(-8, 2), Qt::NoButton, Qt::LeftButton);
        ASSERT_TRUE(RunEventsUntil(
            [&] { return !nav_->CameraPending() && RunState.DrawThreadsRunning.load() == 0; }, 60000));
        EXPECT_TRUE(doc.Settings.PerformanceMode);
        Mouse(QEvent::MouseButtonRelease, from + QPoint(-8, 2), Qt::LeftButton, Qt::NoButton);
        ASSERT_TRUE(
            RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0 && !PassPending; }, 60000));
        EXPECT_EQ(doc.Settings.PerformanceMode, own);
        ASSERT_EQ(PassPreviews.size(), 2u);
        EXPECT_EQ(PassPreviews.back(), own);
    }
    doc.Settings.PerformanceMode = false;
}

TEST_F(ViewNavigationTest, WheelZoomsAtThePointAndAltAlongTheView)
{
    TPick pick;
    const bool hit = PickPoint(doc, centre_.x(), centre_.y(), pick);
    const TVec3 eye0 = doc.Camera.CameraOrigin;
    Wheel(centre_, 120);
    EXPECT_EQ(HintText(), " Zoom at point: Ctrl+Shift=faster, Shift=fast, Ctrl=slow");
    const double expected = hit ? std::max(1.0, pick.Distance / 120.0) : 120.0;
    EXPECT_NEAR(Length(doc.Camera.CameraOrigin - eye0), expected, expected * 0.01 + 0.01);
    // with Alt the step is the delta along the view
    const TVec3 eye1 = doc.Camera.CameraOrigin;
    Wheel(centre_, 120, Qt::AltModifier);
    EXPECT_NEAR(Length(doc.Camera.CameraOrigin - eye1), 120.0f, 0.05f);
    // a sideways wheel moves nothing
    const TVec3 eye2 = doc.Camera.CameraOrigin;
    QWheelEvent sideways(QPointF(centre_), QPointF(view_->mapToGlobal(centre_)), QPoint(), QPoint(120, 0),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_, &sideways);
    ExpectNear(doc.Camera.CameraOrigin, eye2, 0, "sideways");
}

TEST_F(ViewNavigationTest, PressPlacesTheSunWhenArmedAndTheCameraDrops)
{
    SunPickMode = true;
    const TSunPlacement expected =
        SunFromPixel(float(centre_.x()), float(centre_.y() - 40), doc.Camera.CameraDirection,
                     TSunPickView{doc.Camera.ViewWidth, doc.Camera.ViewHeight, doc.Camera.ViewAspect,
                                  doc.Camera.FocalDistance, doc.Camera.FOV, doc.Camera.TwoPointPerspective});
    Mouse(QEvent::MouseButtonPress, centre_ - QPoint(0, 40), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, centre_ - QPoint(0, 40), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(SunPickMode);
    EXPECT_NEAR(doc.Sun.SolarElevation, expected.Elevation, 1e-4);
    EXPECT_NEAR(doc.Sun.SolarAzimuth, expected.Azimuth, 1e-4);
    EXPECT_TRUE(doc.Settings.DirectSunAngles);
    EXPECT_TRUE(doc.Settings.IlluminationFlags & 2);

    float y = 0;
    ASSERT_TRUE(DropCameraHeight(doc, doc.Camera.CameraOrigin, y));
    ASSERT_TRUE(nav_->acDropCamera->isEnabled());
    nav_->acDropCamera->trigger();
    EXPECT_NEAR(doc.Camera.CameraOrigin.y, y, 1e-3f);
}

TEST_F(ViewNavigationTest, TheOpenFrameTakesWhatTheViewPicks)
{
    TSettingsMenu* menu = window_->SettingsMenu();
    // the sun and sky frame arms the sun pick and shows the sun placed by the click
    menu->ClickHeader(stSunSky);
    auto* sun = qobject_cast<TfrmSunSky*>(menu->OpenSettingsFrame());
    ASSERT_NE(sun, nullptr);
    sun->SunFromMapButton->click();
    ASSERT_TRUE(SunPickMode);
    const float shownBefore = sun->ElevationSlider->UserValue;
    Mouse(QEvent::MouseButtonPress, centre_ - QPoint(0, 60), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, centre_ - QPoint(0, 60), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(SunPickMode);
    EXPECT_NE(sun->ElevationSlider->UserValue, shownBefore);
    EXPECT_NEAR(sun->ElevationSlider->UserValue, doc.Sun.SolarElevation, 1e-3);

    // the material editor takes the material under a right click; a click on
    // nothing empties its selection
    menu->ClickHeader(stMaterialEditor);
    auto* editor = qobject_cast<TfrmMaterialEditor*>(menu->OpenSettingsFrame());
    ASSERT_NE(editor, nullptr);
    TPick pick;
    ASSERT_TRUE(PickPoint(doc, centre_.x(), centre_.y(), pick));
    TMaterial* expected = PickedMaterial(doc, pick, false);
    ASSERT_NE(expected, nullptr);
    Mouse(QEvent::MouseButtonPress, centre_, Qt::RightButton, Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, centre_, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(editor->CurrentMaterial(), expected);
    // a left click navigates and leaves the selection
    Mouse(QEvent::MouseButtonPress, centre_, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, centre_, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(editor->CurrentMaterial(), expected);
    QPoint miss(-1, -1);
    for (int y = 0; y < doc.Camera.ViewHeight && miss.x() < 0; y += 8)
        for (int x = 0; x < doc.Camera.ViewWidth && miss.x() < 0; x += 8)
            if (TPick p; !PickPoint(doc, x, y, p)) miss = QPoint(x, y);
    if (miss.x() >= 0) {
        Mouse(QEvent::MouseButtonPress, miss, Qt::RightButton, Qt::RightButton);
        Mouse(QEvent::MouseButtonRelease, miss, Qt::RightButton, Qt::NoButton);
        EXPECT_EQ(editor->CurrentMaterial(), nullptr);
    }
}

TEST_F(ViewNavigationTest, AMapDroppedOnTheWindowGoesToTheOpenEnvironmentFrame)
{
    TScene& scene = doc.Scene;
    const bool loadedBefore = scene.Environment.Loaded;
    const std::string fileBefore = scene.Environment.FileName;
    const int32_t flagsBefore = doc.Settings.IlluminationFlags;
    const std::string map = configDir_ / "drop.hdr";
    TXKTSingleImage img(8, 4, TImageFormat::A32R32G32B32F);
    img.Fill(TColorFPRec{0.5f, 0.5f, 0.5f, 1});
    img.SaveToFile(map);
    auto* commands = window_->findChild<TWindowCommands*>();
    ASSERT_NE(commands, nullptr);
    window_->SettingsMenu()->ClickHeader(stEnvironment);
    ASSERT_NE(qobject_cast<TfrmEnvMap*>(window_->SettingsMenu()->OpenSettingsFrame()), nullptr);
    commands->FilesDropped({map});
    EXPECT_TRUE(scene.Environment.Loaded);
    EXPECT_EQ(scene.Environment.FileName, map);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    scene.Environment.Loaded = loadedBefore;
    scene.Environment.FileName = fileBefore;
    doc.Settings.IlluminationFlags = flagsBefore;
}

TEST_F(ViewNavigationTest, SavedViewsAreAddedListedAppliedAndDeleted)
{
    TScene& scene = doc.Scene;
    const size_t before = scene.Scenes.size();
    // views are added while nothing renders
    EXPECT_FALSE(nav_->addViewButton->isEnabled());
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    UpdateActionStates(doc);
    ASSERT_TRUE(nav_->addViewButton->isEnabled());
    nav_->Prompts.AskName = [](const std::string&) { return std::optional<std::string>("Terrace & pool"); };
    const TVec3 here = doc.Camera.CameraOrigin;
    nav_->addViewButton->click();
    ASSERT_EQ(scene.Scenes.size(), before + 1);
    ASSERT_EQ(nav_->pmScenes->actions().size(), qsizetype(before + 1));
    QAction* last = nav_->pmScenes->actions().back();
    EXPECT_EQ(last->text(), "Terrace && pool");
    EXPECT_EQ(nav_->pmDelScene->actions().back()->text(), "Delete Terrace && pool");
    EXPECT_TRUE(nav_->acScenes->isEnabled());

    // somewhere else, then back through the menu
    SetCamera(doc, here + Vec3(500, 0, 0), doc.Camera.CameraDirection);
    last->trigger();
    ExpectNear(doc.Camera.CameraOrigin, here, 1e-3f, "applied");
    nav_->pmDelScene->actions().back()->trigger();
    EXPECT_EQ(scene.Scenes.size(), before);
    EXPECT_EQ(nav_->pmScenes->actions().size(), qsizetype(before));
}

// A picture of four quarters: red, blue on top; green, white below.
uint32_t QuarterColour(bool right, bool bottom)
{
    return bottom ? (right ? 0xffffffffu : 0xff00ff00u) : (right ? 0xff0000ffu : 0xffff0000u);
}

TXKTSingleImage Quarters(int w, int h)
{
    TXKTSingleImage img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetPixel32(x, y, QuarterColour(x >= w / 2, y >= h / 2));
    return img;
}

TEST_F(ViewNavigationTest, DraggingTheBackgroundShowsItUnderThePictureWhileNothingRenders)
{
    struct Restore
    {
        TDocument& doc;
        ~Restore()
        {
            doc.Settings.ShowWatermark = false;
            doc.Settings.WatermarkProp = 0;
            doc.Settings.WatermarkOffsetX = doc.Settings.WatermarkOffsetY = 0;
            if (doc.WatermarkSource) *doc.WatermarkSource = TXKTSingleImage();
            BackgroundPositionMode = false;
        }
    } restore{doc};
    // a refusal of the positioning would wait for a click: it fails the test instead
    test::BoxAnswerer boxes(QMessageBox::Ok);
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
    ASSERT_FALSE(MainWindow().PreviewVisible());
    const int sw = 120, sh = 60;
    const std::string file = (std::filesystem::path(configDir_.Path()) / "quarters.png").string();
    Quarters(sw, sh).SaveToFile(file);
    TfrmStaticBgnd::SetFileChooser(
        [file](const std::string&, const std::string&) { return std::optional(file); });
    window_->SettingsMenu()->ClickHeader(stStaticBackground);
    auto* frame = qobject_cast<TfrmStaticBgnd*>(window_->SettingsMenu()->OpenSettingsFrame());
    ASSERT_NE(frame, nullptr);
    frame->LoadButton->click();
    TfrmStaticBgnd::SetFileChooser(nullptr);
    ASSERT_TRUE(doc.Settings.ShowWatermark);

    // the developed picture: opaque rows on top, half-transparent ones
    // under them, the rest transparent (its colour must not show there)
    const int W = doc.Camera.ViewWidth, H = doc.Camera.ViewHeight;
    auto setDisplayImage = [this, W, H] {
        doc.Session().Film.DisplayImage = TXKTSingleImage(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                doc.Session().Film.DisplayImage.SetPixel32(x, y,
                                                           y < 16   ? 0xff204060u
                                                           : y < 32 ? 0x80ffffffu
                                                                    : 0x00123456u);
    };
    auto expectedAt = [](int y, uint32_t under) -> uint32_t {
        if (y < 16) return 0x204060u;
        if (y >= 32) return under & 0xffffffu;
        uint32_t c = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            c |= ((255u * 128u + ((under >> shift) & 0xffu) * 127u + 127u) / 255u) << shift;
        return c;
    };

    struct Case
    {
        QRadioButton* radio;
        int prop;
        int scaledW, scaledH; // the picture's size in the view
    };
    const bool taller = double(H) / double(W) > 0.5;
    const Case cases[] = {
        {frame->rbStretch, 0, W, H},
        {frame->rbFit, 1, taller ? 2 * H : W, taller ? H : W / 2},
        {frame->rbManPos, 2, sw, sh},
    };
    const QPoint drag(30, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prop);
        c.radio->click();
        ASSERT_EQ(doc.Settings.WatermarkProp, c.prop);
        // the new placement shows in one pass; the positioning waits for its end
        ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 60000));
        setDisplayImage();
        const int offX = doc.Settings.WatermarkOffsetX - drag.x(),
                  offY = doc.Settings.WatermarkOffsetY - drag.y();
        frame->BeginPositioningButton->click();
        ASSERT_TRUE(BackgroundPositionMode) << (boxes.texts.empty() ? "" : boxes.texts.back());
        doc.State.RestartPending = 0;
        doc.State.SettingsChanged = false;
        Mouse(QEvent::MouseButtonPress, centre_, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, centre_ + drag, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(doc.Settings.WatermarkOffsetX, offX);
        EXPECT_EQ(doc.Settings.WatermarkOffsetY, offY);
        const QImage shown = view_->grab().toImage();
        Mouse(QEvent::MouseButtonRelease, centre_ + drag, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(BackgroundPositionMode);
        // the new place is saved with the model, and the render starts again with it
        EXPECT_TRUE(doc.State.SettingsChanged.load());
        EXPECT_EQ(doc.State.RestartPending.load(), 1);
        ASSERT_GE(shown.width(), W);
        ASSERT_GE(shown.height(), H);

        // the filter blends a few pixels at the quarters' borders: those are skipped
        const int marginX = c.scaledW / sw + 2, marginY = c.scaledH / sh + 2;
        int wrong = 0;
        std::string first;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int u = x + offX, v = y + offY;
                const bool inside = u >= 0 && v >= 0 && u < c.scaledW && v < c.scaledH;
                if (std::abs(u - c.scaledW / 2) < marginX || std::abs(v - c.scaledH / 2) < marginY ||
                    std::abs(u) < 2 || std::abs(v) < 2 || std::abs(u - c.scaledW) < 2 ||
                    std::abs(v - c.scaledH) < 2)
                    continue;
                const uint32_t under = inside ? QuarterColour(u >= c.scaledW / 2, v >= c.scaledH / 2) : 0;
                const uint32_t want = expectedAt(y, under), got = shown.pixel(x, y) & 0xffffffu;
                if (got != want && wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) +
                            " != " + std::to_string(want);
            }
        EXPECT_EQ(wrong, 0) << first;
    }

    // with the passes following each other the picture is neither rebuilt
    // nor drawn under the view
    frame->BeginPositioningButton->click();
    ASSERT_TRUE(BackgroundPositionMode);
    const TXKTSingleImage fitted = *doc.WatermarkImage;
    acQuickRenderExecute(doc);
    Mouse(QEvent::MouseButtonPress, centre_, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseMove, centre_ - QPoint(25, 5), Qt::NoButton, Qt::LeftButton);
    const QImage rendering = view_->grab().toImage();
    Mouse(QEvent::MouseButtonRelease, centre_ - QPoint(25, 5), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(rendering.pixel(W / 2, H - 4) & 0xffffffu, 0x123456u);
    ASSERT_EQ(doc.WatermarkImage->Size(), fitted.Size());
    EXPECT_EQ(std::memcmp(doc.WatermarkImage->Bits(), fitted.Bits(), fitted.Size()), 0);
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 60000));
}

TEST_F(ViewNavigationTest, FilesDroppedOnTheDesktopWindowReachTheDropRules)
{
    ASSERT_TRUE(window_->acceptDrops());
    QWindow* handle = window_->windowHandle();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(qobject_cast<TfrmEnvMap*>(window_->SettingsMenu()->OpenSettingsFrame()), nullptr);
    const QPoint at = view_->mapTo(window_.get(), centre_);
    auto boxes = std::make_unique<test::BoxAnswerer>(QMessageBox::Ok);
    // a drag over the window and, when the window takes it, the drop: as the
    // window system hands them over
    auto dragAndDrop = [&](const QList<QUrl>& urls) { return test::DragAndDrop(window_.get(), at, urls); };
    auto local = [&](const char* name) {
        return QUrl::fromLocalFile(
            QString::fromStdString((std::filesystem::path(configDir_.Path()) / name).string()));
    };

    // a link to a web page is no file to open
    EXPECT_FALSE(dragAndDrop({QUrl("https://example.com/model.cmz")}));
    EXPECT_TRUE(boxes->texts.empty());

    struct Case
    {
        QList<QUrl> urls;
        std::string message;
    };
    const Case refused[] = {
        {{local("a.cmz"), local("b.cmz")}, "You can only drop 1 file. Please try again."},
        {{local("photo.JPG")}, ClassifyDrop({"photo.JPG"}, false).Message},
        // the file is named, and the files taken
        {{local("notes.txt")}, DropNotTakenText("notes.txt")},
    };
    for (const Case& c : refused) {
        boxes->texts.clear();
        EXPECT_TRUE(dragAndDrop(c.urls)) << c.message;
        EXPECT_EQ(boxes->texts, std::vector<std::string>{c.message});
        EXPECT_EQ(RunState.PauseDepth.load(), 0) << c.message;
    }

    // a model file is opened
    const std::string dropped = (std::filesystem::path(configDir_.Path()) / "dropped.cmz").string();
    const std::filesystem::path samples = std::filesystem::path(CX_SOURCE_DIR) / "samples";
    std::filesystem::copy_file(samples / "sample.cmz", dropped);
    std::filesystem::copy(samples / "sample_textures",
                          std::filesystem::path(configDir_.Path()) / "sample_textures");
    // it replaces the render that goes on: Yes to the question
    boxes = std::make_unique<test::BoxAnswerer>(QMessageBox::Yes);
    EXPECT_TRUE(dragAndDrop({QUrl::fromLocalFile(QString::fromStdString(dropped))}));
    ASSERT_TRUE(RunEventsUntil(
        [&] {
            return MainState.LoadedModelPath == dropped && CurrentTask.load() == wkNone &&
                   MainState.NavigationEnabled.load();
        },
        120000));
    EXPECT_EQ(MainState.ModelFileName, dropped);
    EXPECT_EQ(boxes->texts, std::vector<std::string>{"Render is going, open anyway?"});
}

class WindowCommandsMenus : public test::WindowTest
{
};

TEST_F(WindowCommandsMenus, OpenInSketchupBeforeExitAndHelpFirstInOther)
{
    TfrmMain window(doc);
    auto menuItems = [&](const QString& title) {
        QStringList items;
        for (QAction* a : window.menuBar()->actions())
            if (a->menu() && a->text() == title)
                for (QAction* i : a->menu()->actions())
                    items << (i->isSeparator() ? QString("-") : i->text());
        return items;
    };
    const QStringList file = menuItems("File");
    const qsizetype open = file.indexOf("Open in Sketchup");
    ASSERT_GE(open, 0);
    ASSERT_EQ(file.indexOf("Exit"), open + 2);
    EXPECT_EQ(file[open + 1], "-");
    EXPECT_EQ(file[open - 1], "-");
    // one "Other" menu, which the About box joins
    EXPECT_EQ(menuItems("Other"), QStringList({"Help", "Check Version", "About Candelorix..."}));
    QStringList bar;
    for (QAction* a : window.menuBar()->actions())
        bar << a->text();
    EXPECT_EQ(bar.count("Other"), 1);
    EXPECT_TRUE(window.acceptDrops());
}

// Open, render, stop and save answer the desktop's usual keys, the others
// their own; a key that two actions share would do nothing at all.
TEST_F(WindowCommandsMenus, EveryShortcutBelongsToOneAction)
{
    TfrmMain window(doc);
    std::map<QString, QStringList> owners;
    for (QAction* a : window.findChildren<QAction*>())
        if (!a->shortcut().isEmpty()) owners[a->shortcut().toString()] << a->text();
    for (const auto& [key, actions] : owners)
        EXPECT_EQ(actions.size(), 1) << key.toStdString() << ": " << actions.join(", ").toStdString();
    const std::pair<const char*, const char*> expected[] = {{"Ctrl+O", "Open CMZ or OBJ File..."},
                                                            {"Ctrl+R", "&Render"},
                                                            {"Esc", "Stop"},
                                                            {"Ctrl+S", "Save image as..."},
                                                            {"F3", "Enable gravity"},
                                                            {"F5", ""},
                                                            {"F6", ""},
                                                            {"F7", ""},
                                                            {"F8", ""}};
    for (const auto& [key, text] : expected) {
        SCOPED_TRACE(key);
        ASSERT_EQ(owners.count(key), 1u);
        EXPECT_EQ(owners[key].value(0), text);
    }
}

} // namespace
} // namespace cx
