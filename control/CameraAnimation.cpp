#include "control/CameraAnimation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Threads.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/PortSlot.h"
#include "scene/ProcessState.h"
#include "scene/Triangle.h"

namespace cx {

std::atomic<int32_t> VideoFrameRate{0};
std::atomic<bool> AnimStopRequested{false};

namespace {

auto& AnimationFormSlot()
{
    return PortSlot<IAnimationForm, THeadlessAnimationForm>();
}
std::atomic<IPreviewCapture*> InstalledPreviewCapture{nullptr};

// The clock thread with the document whose camera it moves (main thread
// only), and its stop request.
struct TClockRun
{
    TDocument& Doc;
    std::unique_ptr<TNativeThread> Thread;
};
std::unique_ptr<TClockRun> ClockThread;
std::atomic<bool> ClockTerminated{false};
std::atomic<bool> ClockEnded{false};
// Counts the clocks started, so that the end handler of one that was
// already waited for does not end the next.
uint64_t ClockGeneration = 0;

using Clock = std::chrono::steady_clock;

// What ends the clock: its own stop, the close, and its document's stop and
// abort flags. A flag that was already up when the clock started was raised
// for work that has ended or is ending (low memory while nothing ran, a
// Stop for the pass that draws now): it does not end the clock until it has
// been lowered, so that it counts again when raised anew.
class TClockStops
{
  public:
    explicit TClockStops(TPassControl& control)
        : control_(control), staleStop_(control.StopRequested.load()),
          staleAbort_(control.AbortRequested.load())
    {
    }
    // Clock thread.
    bool Seen()
    {
        return AnimStopRequested.load() || ClockTerminated.load() ||
               Raised(control_.StopRequested, staleStop_) || Raised(control_.AbortRequested, staleAbort_);
    }

  private:
    static bool Raised(const std::atomic<bool>& flag, bool& stale)
    {
        const bool up = flag.load();
        if (!up) stale = false;
        return up && !stale;
    }
    TPassControl& control_;
    bool staleStop_, staleAbort_;
};

// Sleeps in short slices so that a stop is taken at once.
void SleepUnlessStopped(TClockStops& stops, Clock::duration d)
{
    const auto until = Clock::now() + d;
    while (!stops.Seen()) {
        const auto now = Clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
    }
}

// The end of playing or recording (main thread).
void FinishClockState(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    doc.Scene.AnimationStartScene = 0;
    MainState.CameraPathRunning = false;
    doc.State.HoldPreviewRedraw = false;
    MainWindow().SetStatusPanels({std::to_string(doc.State.AnimFrameCount.load()) + " frames"}, 3);
    AnimationForm().SetHintText("");
    MainForm().SetFrameProgress("");
    control.StopRequested = false;
    control.AbortRequested = false;
    AnimStopRequested = false;
    UpdateActionStates(doc);
    // a render the path ran beside goes on, or the user's Pause still holds it
    MainForm().SetStatusLabel(SettledStatusText());
    MainForm().SetProgressPosition(0);
}

// The clock thread's end handler.
void AnimDone(uint64_t generation)
{
    if (!ClockThread || generation != ClockGeneration) return;
    ClockThread->Thread->Join();
    TDocument& doc = ClockThread->Doc;
    ClockThread.reset();
    FinishClockState(doc);
}

// One frame of the player, on the main thread. `index` moves on; false at
// the end of the path.
bool PlayStep(TDocument& doc, int32_t& index, bool& pause)
{
    pause = false;
    if (AnimStopRequested) return false;
    if (!GoToAnimFrame(doc, index)) {
        acStopAnimExecute(doc);
        return false;
    }
    const TSkpScene& frame = doc.AnimFrames[size_t(index)];
    pause = frame.HoldFrame;
    const int32_t key = frame.SceneNumber;
    ++index;
    MainForm().SetProgressPosition(index);
    MainWindow().SetStatusPanels(
        {"Frame: " + std::to_string(index) + "/" + std::to_string(doc.State.AnimFrameCount.load())}, 3);
    AnimationForm().SetHintText(PlayHintText(doc, key));
    MainWindow().RedrawPreview();
    return true;
}

// One frame of the recorder, on the main thread; false when the path is full.
bool RecordStep(TDocument& doc)
{
    if (doc.State.AnimFrameCount >= MaxAnimFrames) return false;
    AddAnimFrame(doc);
    MainWindow().SetStatusPanels({"REC: " + std::to_string(doc.State.AnimFrameCount.load()) + " frames"}, 3);
    return true;
}

// The clock: ticks at the frame rate and hands each step to the main
// thread. Steps that come late follow each other at once until the
// schedule has caught up.
void ClockBody(TDocument& doc, TClockStops stops, bool playing, int32_t startIndex, int32_t fps,
               float delaySeconds, uint64_t generation)
{
    int32_t index = startIndex;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    auto next = Clock::now() + interval;
    while (!stops.Seen() && (doc.State.HoldPreviewRedraw || MainState.CameraPathRunning)) {
        const auto now = Clock::now();
        if (now < next) {
            std::this_thread::sleep_for(std::min<Clock::duration>(next - now, std::chrono::milliseconds(20)));
            continue;
        }
        next += interval;
        if (playing) {
            bool more = false, pause = false;
            if (!MainThread().RunSync([&] { more = PlayStep(doc, index, pause); }) || !more) break;
            // the frame's pass ends before the next frame is shown
            while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0 && !stops.Seen())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (pause && delaySeconds > 0) {
                SleepUnlessStopped(stops, std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(double(delaySeconds))));
                // the pause is not made up for by rushing the frames after it
                next = Clock::now() + interval;
            }
        } else {
            bool more = false;
            if (!MainThread().RunSync([&] { more = RecordStep(doc); }) || !more) break;
        }
    }
    ClockEnded = true;
    MainThread().Post([generation] { AnimDone(generation); });
}

void StartClock(TDocument& doc, bool playing, int32_t startIndex)
{
    const TScene& scene = doc.Scene;
    ClockTerminated = false;
    ClockEnded = false;
    const uint64_t generation = ++ClockGeneration;
    const int32_t fps = ClampFramesPerSec(doc.Settings.FramesPerSec);
    const float delay =
        std::isfinite(scene.SceneDelayTime) ? std::clamp(scene.SceneDelayTime, 0.0f, 1.0e6f) : 0.0f;
    // which stops are up as the user starts it
    const TClockStops stops(doc.Session().Control);
    try {
        ClockThread = std::make_unique<TClockRun>(TClockRun{
            doc,
            std::make_unique<TNativeThread>(
                [=, &doc] { ClockBody(doc, stops, playing, startIndex, fps, delay, generation); }, false)});
    } catch (...) {
        ClockThread.reset();
        ClockEnded = true;
        FinishClockState(doc);
        MainWindow().ShowMessageDialog("Unable to start the animation clock.", mtError, mbOK);
    }
}

} // namespace

bool THeadlessAnimationForm::PlayActionEnabled(const TDocument& doc)
{
    return ComputeActionStates(ReadActionInputs(doc)).playAnim;
}

void THeadlessAnimationForm::PlayAnimation(TDocument& doc)
{
    acPlayAnimExecute(doc);
}

void InstallAnimationForm(IAnimationForm* form)
{
    AnimationFormSlot().Install(form);
}

THeadlessAnimationForm& HeadlessAnimationForm()
{
    return AnimationFormSlot().Headless();
}

IAnimationForm& AnimationForm()
{
    return AnimationFormSlot().Get();
}

void InstallPreviewCapture(IPreviewCapture* capture)
{
    InstalledPreviewCapture.store(capture);
}

IPreviewCapture* PreviewCapture()
{
    return InstalledPreviewCapture.load();
}

bool AnimationStateActive(const TDocument& doc)
{
    return doc.State.HoldPreviewRedraw || MainState.CameraPathRunning || MainState.VideoExportRunning ||
           ClockThread != nullptr;
}

bool AnimationClockRunning()
{
    return ClockThread != nullptr;
}

std::string PlayHintText(const TDocument& doc, int32_t keyIndex)
{
    const TScene& scene = doc.Scene;
    if (keyIndex < 0 || size_t(keyIndex) >= scene.Scenes.size()) return "";
    std::string text = " " + scene.Scenes[size_t(keyIndex)].Name;
    if (size_t(keyIndex) + 1 < scene.Scenes.size()) text += " --> " + scene.Scenes[size_t(keyIndex) + 1].Name;
    return text;
}

void acPlayAnimExecute(TDocument& doc)
{
    const TScene& scene = doc.Scene;
    if (AnimationStateActive(doc)) return;
    PushCameraHistory(doc);
    AnimStopRequested = false;
    MainState.CameraPathRunning = false;
    doc.State.HoldPreviewRedraw = true;
    doc.State.KeepRenderBuffer = false;
    // where the player starts: the first frame of the chosen key
    int32_t index = 0;
    const int32_t count = std::min<int32_t>(doc.State.AnimFrameCount, int32_t(doc.AnimFrames.size()));
    if (scene.AnimationStartScene > 0)
        while (index < count && doc.AnimFrames[size_t(index)].SceneNumber != scene.AnimationStartScene)
            ++index;
    MainForm().SetStatusLabel("Playing");
    MainForm().SetProgressMax(doc.State.AnimFrameCount);
    MainForm().SetProgressPosition(1);
    StartClock(doc, true, index);
    UpdateActionStates(doc);
}

void acRecordAnimExecute(TDocument& doc)
{
    if (AnimationStateActive(doc)) return;
    AnimStopRequested = false;
    MainWindow().SetStatusPanels({"RECORDING CAMERA"}, 3);
    // the recorded path replaces the frames, pause marks and keys included
    doc.State.AnimFrameCount = 0;
    doc.AnimFrames.clear();
    VideoFrameRate = ClampFramesPerSec(doc.Settings.FramesPerSec);
    MainState.CameraPathRunning = true;
    doc.State.HoldPreviewRedraw = false;
    // said where the render's state is said, as long as it records
    MainForm().SetStatusLabel(RecordingStatusText);
    StartClock(doc, false, 0);
    UpdateActionStates(doc);
}

void acStopAnimExecute(TDocument& doc)
{
    // With nothing of its own to stop it raises nothing: a stop left up
    // would end at once what starts next.
    if (!AnimationStateActive(doc)) return;
    TPassControl& control = doc.Session().Control;
    control.AbortRequested = control.StopRequested.load();
    control.StopRequested = true;
    AnimStopRequested = true;
    UpdateActionStates(doc);
}

void StopAnimationAndWait()
{
    if (!ClockThread) return;
    ClockTerminated = true;
    // The clock may wait for this thread: keep running its work until it
    // has ended, then its end handler.
    while (!ClockEnded.load()) {
        MainThread().ProcessMessages();
        if (!ClockEnded.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AnimDone(ClockGeneration);
}

void ResetAnimationState()
{
    StopAnimationAndWait();
    VideoFrameRate = 0;
    AnimStopRequested = false;
    ClockTerminated = false;
    ClockEnded = false;
    InstallAnimationForm(nullptr);
    InstallPreviewCapture(nullptr);
    HeadlessAnimationForm() = THeadlessAnimationForm();
}
const TStateReset resetAnimationStateAtProcessReset{TStateRank::Control, &ResetAnimationState};

} // namespace cx
