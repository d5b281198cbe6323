#include "control/CameraAnimation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/VideoExport.h"
#include "control/WindowPorts.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Triangle.h"
#include "tests/common/AnimationFixtures.h"
#include "tests/common/FixedPassGate.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Animation : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        ResetAnimationState();
        // no scene: a redraw of the view starts no pass
        InstallPassGate(&test_support::ClosedPassGate());
        testing_anim::NewCameraPath(doc, 100, 0.06f, true); // 6 frames between two keys
    }
    void TearDown() override
    {
        StopAnimationAndWait();
        ResetAnimationState();
        InstallPassGate(nullptr);
        testing_anim::ClearCameraPath(doc);
    }
    void Keys(std::initializer_list<const char*> names)
    {
        doc.Scene.Scenes.clear();
        float x = 0;
        for (const char* n : names) {
            TSkpScene k;
            k.Name = n;
            k.CameraOrigin = Vec3(x, 0, 10);
            k.FOV = 35;
            x += 10;
            doc.Scene.Scenes.push_back(k);
        }
        BuildAnimationFrames(doc);
    }
    static bool WaitUntilDone()
    {
        return HeadlessMainLoop().RunUntil([] { return !AnimationClockRunning(); }, 60000ms);
    }
    // the status panel that counts the frames
    static std::string FramesPanel()
    {
        return dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot().statusPanels[3];
    }
    static std::vector<std::string> Hints() { return HeadlessAnimationForm().hints; }
};

TEST_F(Animation, PlayingShowsEveryFrameInTurnAndEndsAtTheLast)
{
    Keys({"Front", "Side"});
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 6);
    acPlayAnimExecute(doc);
    EXPECT_TRUE(doc.State.HoldPreviewRedraw.load());
    EXPECT_TRUE(AnimationStateActive(doc));
    EXPECT_EQ(HeadlessMainForm().LastStatus(), "Playing");
    EXPECT_TRUE(HeadlessMainForm().states.stopAnim);
    EXPECT_FALSE(HeadlessMainForm().states.playAnim);
    ASSERT_TRUE(WaitUntilDone());
    // every frame was shown: the camera stands on the last one
    EXPECT_NEAR(doc.Camera.CameraOrigin.x, 10, 1e-3);
    std::vector<std::string> shown;
    for (const std::string& h : Hints())
        if (!h.empty()) shown.push_back(h);
    EXPECT_EQ(shown, std::vector<std::string>(6, " Front --> Side"));
    EXPECT_EQ(Hints().back(), "");
    EXPECT_EQ(FramesPanel(), "6 frames");
    EXPECT_FALSE(doc.State.HoldPreviewRedraw.load());
    EXPECT_FALSE(doc.Session().Control.StopRequested.load());
    EXPECT_EQ(HeadlessMainForm().LastStatus(), "Ready");
    EXPECT_FALSE(HeadlessMainForm().states.playAnim); // no model: nothing to play on
    EXPECT_FALSE(HeadlessMainForm().states.stopAnim);
}

TEST_F(Animation, PlayingStartsAtTheChosenKeyOrEndsAtOnce)
{
    TScene& scene = doc.Scene;
    Keys({"A", "B", "C"});
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 6); // 3 + 3 frames
    scene.AnimationStartScene = 1;
    acPlayAnimExecute(doc);
    ASSERT_TRUE(WaitUntilDone());
    std::vector<std::string> shown;
    for (const std::string& h : Hints())
        if (!h.empty()) shown.push_back(h);
    EXPECT_EQ(shown, std::vector<std::string>(3, " B --> C"));
    EXPECT_EQ(scene.AnimationStartScene, 0); // the end handler clears it

    // a key that no frame carries, and an empty path: nothing is shown
    for (int start : {7, 0}) {
        HeadlessAnimationForm().hints.clear();
        if (start == 0) {
            scene.Scenes.clear();
            BuildAnimationFrames(doc);
        }
        scene.AnimationStartScene = start;
        acPlayAnimExecute(doc);
        ASSERT_TRUE(WaitUntilDone());
        EXPECT_EQ(Hints(), std::vector<std::string>{""});
        EXPECT_EQ(FramesPanel(), std::to_string(doc.State.AnimFrameCount.load()) + " frames");
        EXPECT_FALSE(doc.State.HoldPreviewRedraw.load());
    }
}

TEST_F(Animation, StopEndsPlayingAndAPauseMarkHoldsThePlayer)
{
    TScene& scene = doc.Scene;
    scene.SceneTransitionTime = 100;
    Keys({"A", "B"}); // 10,000 frames: 100 s of playing
    acPlayAnimExecute(doc);
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return Hints().size() >= 3; }, 60000ms));
    ASSERT_TRUE(AnimationClockRunning());
    acStopAnimExecute(doc);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_LT(Hints().size(), 100u);
    EXPECT_FALSE(doc.Session().Control.StopRequested.load());
    EXPECT_FALSE(AnimStopRequested.load());

    // three keys with a delay: the player waits after the first segment
    scene.SceneTransitionTime = 0.06f;
    scene.SceneDelayTime = 0.4f;
    Keys({"A", "B", "C"});
    const auto start = Clock::now();
    acPlayAnimExecute(doc);
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_GE(Clock::now() - start, 400ms);
}

// A stop raised for work that had already ended once stayed up and ended the
// next play or recording at once: Stop pressed after the path had played out,
// or the memory monitor's stop while nothing ran. A stop raised while the
// clock runs still ends it.
TEST_F(Animation, AStopLeftFromEarlierWorkEndsNoPlayOrRecording)
{
    struct LowMemory
    {
        LowMemory()
        {
            SetMemoryLoadProvider([] { return 95; });
        }
        ~LowMemory() { SetMemoryLoadProvider(nullptr); }
    };
    const std::pair<const char*, std::function<void()>> leftovers[] = {
        {"Stop after the end",
         [&] {
             acPlayAnimExecute(doc);
             ASSERT_TRUE(WaitUntilDone());
             acStopAnimExecute(doc);
             EXPECT_FALSE(doc.Session().Control.StopRequested.load());
             EXPECT_FALSE(AnimStopRequested.load());
         }},
        {"low memory while nothing ran",
         [&] {
             LowMemory low;
             EXPECT_TRUE(CheckMemory(doc.Session().Control));
             ASSERT_TRUE(doc.Session().Control.StopRequested.load() &&
                         doc.Session().Control.AbortRequested.load());
         }},
    };
    for (const auto& [name, leave] : leftovers) {
        SCOPED_TRACE(name);
        Keys({"A", "B"}); // 6 frames
        leave();
        HeadlessAnimationForm().hints.clear();
        acPlayAnimExecute(doc);
        ASSERT_TRUE(WaitUntilDone());
        EXPECT_EQ(Hints().size(), 7u); // every frame, then the end's empty text

        leave();
        acRecordAnimExecute(doc);
        HeadlessMainLoop().RunUntil(
            [&] { return doc.State.AnimFrameCount.load() >= 3 || !AnimationClockRunning(); }, 60000ms);
        EXPECT_GE(doc.State.AnimFrameCount.load(), 3);
        acStopAnimExecute(doc);
        ASSERT_TRUE(WaitUntilDone());
        EXPECT_FALSE(doc.Session().Control.StopRequested.load() ||
                     doc.Session().Control.AbortRequested.load());
    }

    // Memory stays low: the stop up at the start is passed over until a pass
    // start lowers it; raised again, it ends the play.
    LowMemory low;
    CheckMemory(doc.Session().Control);
    doc.Scene.SceneTransitionTime = 100;
    Keys({"A", "B"}); // 10,000 frames
    HeadlessAnimationForm().hints.clear();
    acPlayAnimExecute(doc);
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return Hints().size() >= 3; }, 60000ms));
    ASSERT_TRUE(AnimationClockRunning());
    doc.Session().Control.ClearStops();
    // two more frames: the clock has looked at the flags since they fell
    const size_t shown = Hints().size();
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([shown] { return Hints().size() >= shown + 2; }, 60000ms));
    ASSERT_TRUE(AnimationClockRunning());
    EXPECT_TRUE(CheckMemory(doc.Session().Control));
    ASSERT_TRUE(WaitUntilDone());
    EXPECT_LT(Hints().size(), 100u);
    EXPECT_FALSE(doc.Session().Control.StopRequested.load());
}

TEST_F(Animation, RecordingAddsTheCameraAtEveryTickUntilStopped)
{
    Keys({"A", "B"}); // replaced by the recording
    doc.Settings.FramesPerSec = 50;
    doc.Camera.CameraOrigin = Vec3(1, 2, 3);
    // the clock starts inside the action: time is measured from before it
    const auto start = Clock::now();
    acRecordAnimExecute(doc);
    EXPECT_TRUE(MainState.CameraPathRunning.load());
    EXPECT_EQ(VideoFrameRate.load(), 50);
    EXPECT_EQ(FramesPanel(), "RECORDING CAMERA");
    // nothing else starts meanwhile
    acPlayAnimExecute(doc);
    EXPECT_FALSE(doc.State.HoldPreviewRedraw.load());
    EXPECT_FALSE(ExportVideo(doc, "/tmp/cx-never-written.avi").created);

    ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] { return doc.State.AnimFrameCount.load() >= 12; }, 60000ms));
    // a frame a tick, never ahead of the schedule (late ticks catch up): 50
    // ticks a second since the start give the twelfth after 240 ms
    EXPECT_GE(Clock::now() - start, 240ms);
    EXPECT_EQ(FramesPanel().rfind("REC: ", 0), 0u);
    acStopAnimExecute(doc);
    ASSERT_TRUE(WaitUntilDone());
    const int recorded = doc.State.AnimFrameCount.load();
    EXPECT_GE(recorded, 12);
    EXPECT_LE(recorded, (Clock::now() - start) / 20ms);
    EXPECT_EQ(FramesPanel(), std::to_string(recorded) + " frames");
    EXPECT_FALSE(MainState.CameraPathRunning.load());
    for (int i = 0; i < recorded; ++i) {
        const TSkpScene& f = doc.AnimFrames[size_t(i)];
        EXPECT_EQ(f.CameraOrigin.x, 1);
        EXPECT_FALSE(f.HoldFrame);
        EXPECT_EQ(f.SceneNumber, 0);
        EXPECT_FALSE(f.SunOn);
    }
}

// When the recording (or the playing) ends the status says what goes on
// then: a render the path ran beside goes on, or a pause of the user's holds
// it ("Ready" said so while Pause stayed pressed and Stop enabled); only with
// nothing going on is it "Ready".
TEST_F(Animation, TheStatusAfterTheClockSaysWhatGoesOn)
{
    struct Case
    {
        const char* name;
        bool rendering, paused;
        const char* status;
    };
    for (const Case c :
         {Case{"a render going on", true, false, "Rendering..."},
          Case{"a render held by Pause", true, true, "Pausing"}, Case{"nothing", false, false, "Ready"}}) {
        SCOPED_TRACE(c.name);
        RunState.ContinueRendering = c.rendering;
        MainWindow().SetIdleTimerEnabled(c.rendering && !c.paused);
        UserPaused = c.paused;
        RunState.PauseDepth = c.paused ? 1 : 0;
        acRecordAnimExecute(doc);
        ASSERT_TRUE(
            HeadlessMainLoop().RunUntil([&] { return doc.State.AnimFrameCount.load() >= 2; }, 60000ms));
        acStopAnimExecute(doc);
        ASSERT_TRUE(WaitUntilDone());
        EXPECT_EQ(HeadlessMainForm().LastStatus(), c.status);
    }
    RunState.ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    UserPaused = false;
    RunState.PauseDepth = 0;
}

TEST(AnimationActions, StatesFollowTheAnimationStateAndThePath)
{
    TActionInputs idle;
    idle.hasModel = true;
    idle.animFrameCount = 10;
    const TActionStates s = ComputeActionStates(idle);
    EXPECT_TRUE(s.playAnim);
    EXPECT_TRUE(s.saveAnim);
    EXPECT_TRUE(s.recordAnim);
    EXPECT_FALSE(s.stopAnim);

    TActionInputs noPath = idle;
    noPath.animFrameCount = 0;
    EXPECT_FALSE(ComputeActionStates(noPath).playAnim);
    EXPECT_FALSE(ComputeActionStates(noPath).saveAnim);
    EXPECT_TRUE(ComputeActionStates(noPath).recordAnim);

    TActionInputs rendering = idle;
    rendering.drawThreadsRunning = 4;
    EXPECT_FALSE(ComputeActionStates(rendering).playAnim);
    EXPECT_TRUE(ComputeActionStates(rendering).recordAnim);

    for (int state = 0; state < 3; ++state) {
        TActionInputs busy = idle;
        (state == 0   ? busy.holdPreviewRedraw
         : state == 1 ? busy.cameraPathRunning
                      : busy.videoExportRunning) = true;
        const TActionStates b = ComputeActionStates(busy);
        EXPECT_FALSE(b.playAnim) << state;
        EXPECT_FALSE(b.recordAnim) << state;
        EXPECT_FALSE(b.saveAnim) << state;
        EXPECT_TRUE(b.stopAnim) << state;
    }
}

} // namespace
} // namespace cx
