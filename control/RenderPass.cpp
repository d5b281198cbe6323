#include "control/RenderPass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/PassValue.h"
#include "control/Pause.h"
#include "control/SceneSteps.h"
#include "control/WindowPorts.h"
#include "render/FilmLimits.h"
#include "render/LightPaths.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/PortSlot.h"

namespace cx {

namespace {

// The autosave between two passes (render data's).
constinit std::atomic<void (*)(TDocument&)> BetweenPassesSave{nullptr};

} // namespace

void InstallBetweenPassesSave(void (*save)(TDocument& doc))
{
    BetweenPassesSave = save;
}

namespace {

// Draw threads started and not yet joined (main thread only).
std::vector<std::unique_ptr<TDrawScene>> DrawThreads;

// Set while the passes are being stopped for good: no pass may start then,
// not even the restart an end handler would begin.
bool PassesClosed = false;

std::mt19937 PassRandom{uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())};

int32_t PixelTotal(const TDocument& doc)
{
    return doc.Camera.ViewWidth > 0 && doc.Camera.ViewHeight > 0
               ? doc.Camera.ViewWidth * doc.Camera.ViewHeight
               : 0;
}

void RenderPassDone(TDrawScene* ended);

// Work waiting for the end of the running pass (main thread only).
std::vector<std::function<void()>> BetweenPasses;

void RunWorkBetweenPasses()
{
    std::vector<std::function<void()>> work;
    work.swap(BetweenPasses);
    for (auto& fn : work)
        fn();
}

void StartDrawThreads(TDocument& doc, bool developOnly, const std::shared_ptr<const TPassInputs>& inputs)
{
    const int32_t n = std::max<int32_t>(1, RunState.MaxThreads.load());
    // Counted before any thread starts, so that no end handler can see 0
    // early; threads that fail to start are taken off again, so a failure
    // never leaves the count above 0 (a pause would wait for ever).
    // An open pause refuses the pass (the pausing side then sees no thread).
    if (!TryBeginRenderPass(n)) return;
    for (int32_t i = 0; i < n; ++i) {
        auto ds = std::make_unique<TDrawScene>(doc);
        ds->ThreadIndex = i;
        ds->DevelopOnly = developOnly;
        ds->Inputs = inputs;
        TDrawScene* raw = ds.get();
        try {
            DrawThreads.push_back(std::move(ds));
            raw->Thread = std::make_unique<TNativeThread>(
                [raw] {
                    try {
                        if (raw->Inputs) raw->Doc.Session().DrawThread(*raw->Inputs, raw->ThreadIndex);
                    } catch (...) {
                        // ends the thread quietly; the end handler still runs
                    }
                    MainThread().Post([raw] { RenderPassDone(raw); });
                },
                true);
        } catch (...) {
            DrawThreads.erase(std::remove_if(DrawThreads.begin(), DrawThreads.end(),
                                             [raw](const auto& p) { return p.get() == raw; }),
                              DrawThreads.end());
            const int32_t left =
                RunState.DrawThreadsRunning.fetch_sub(n - i, std::memory_order_acq_rel) - (n - i);
            if (left == 0) {
                // nothing runs: the pass ends here
                RunState.ContinueRendering = false;
                MainWindow().SetIdleTimerEnabled(false);
                MainForm().SetStatusLabel("Ready");
                MainForm().SetProgressPosition(0);
                UpdateActionStates(doc);
                MainWindow().ShowMessageDialog("Unable to start the render threads.", mtError, mbOK);
            }
            return;
        }
    }
}

void JoinAndForget(TDrawScene* ended)
{
    auto it = std::find_if(DrawThreads.begin(), DrawThreads.end(),
                           [ended](const auto& p) { return p.get() == ended; });
    if (it == DrawThreads.end()) return;
    std::unique_ptr<TDrawScene> owned = std::move(*it);
    DrawThreads.erase(it);
    if (owned->Thread) owned->Thread->Join();
}

void FitWatermarkIfShown(TDocument& doc)
{
    if (doc.Settings.ShowWatermark) link::FitWatermarkImage(doc, false);
}

// The pass start of the program, once its buffers are ready. The one value
// a pass reads of the settings, the camera and the sun is taken now, with
// the document's scene: an edit made while it runs reaches the next pass (a
// develop-only pass takes its own, the post-processing values it develops
// with). A tracing pass first gets the tangent frames of materials that an
// edit gave relief since the last build. Then the session's pass start (its
// integrator and light sub-paths, the countdown) and the draw threads.
void BeginProgramPass(TDocument& doc, bool developOnly)
{
    TRenderSession& session = doc.Session();
    const auto in = std::make_shared<TPassInputs>(TakePassInputs(doc));
    if (!developOnly) WithStableScene([&doc] { link::EnsureTangentFrames(doc); });
    session.BeginPass(*in, developOnly, developOnly ? 0 : session.NextLightPathSeed());
    doc.State.PassPixelsDone = 0;
    MainWindow().SetStatusTimerEnabled(true);
    StartDrawThreads(doc, developOnly, in);
    UpdateActionStates(doc);
}

// Runs a pass start and turns a failure (no memory for the buffers) into a
// stopped render with a message, never into a hanging count of threads.
template <class F> void GuardedPassStart(TDocument& doc, F&& start)
{
    try {
        start();
    } catch (const std::exception& e) {
        RunState.ContinueRendering = false;
        MainWindow().SetIdleTimerEnabled(false);
        MainForm().SetStatusLabel("Ready");
        MainForm().SetProgressPosition(0);
        UpdateActionStates(doc);
        MainWindow().ShowMessageDialog(std::string("Unable to start the render: ") + e.what(), mtError, mbOK);
    }
}

// A pass drawn while no render runs (the redraw after a camera move or a
// change of a setting, the draft playback of the camera path) previews the
// view. A render never goes on from a preview's samples: its first pass
// starts from empty buffers, so that the render, the pictures and render
// data saved of it and the video frames hold its own passes only.
struct TPreviewSamples
{
    bool held = false;           // the buffers hold a preview's samples and nothing else
    int32_t passes = 0;          // PassCount once the preview's last pass is counted
    const TVec4* sums = nullptr; // the buffers they are in
    size_t size = 0;
};
TPreviewSamples PreviewSamples; // main thread

void PrepareFilm(TDocument& doc);

// The one door through which the film is emptied or sized outside the draw
// threads. A pass that still draws into it ends first (interrupted: its
// samples go with the buffers), and no pass starts until the change is made,
// so no draw thread ever writes a buffer while it is filled or reallocated.
template <class F> void ChangeFilm(TDocument& doc, F&& change)
{
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0) {
        change();
        return;
    }
    PauseGuard pause(doc, true, MainThread().IsMainThread());
    change();
}

void ZeroBuffers(TDocument& doc, int32_t n)
{
    ChangeFilm(doc, [&doc, n] {
        doc.Session().Film.SampleCounts.assign(size_t(n), 0);
        doc.Session().Film.AccumBuffer.assign(size_t(n), TVec4{});
        PreviewSamples = {};
    });
}

void AssignRowBuffer(TDocument& doc)
{
    ChangeFilm(doc, [&doc] {
        doc.Session().Film.RowBuffer.assign(size_t(std::max(doc.Camera.ViewHeight, 0)),
                                            std::vector<TVec4>(size_t(std::max(doc.Camera.ViewWidth, 0))));
    });
}

bool PreviewSamplesHeld(TDocument& doc)
{
    TFilm& film = doc.Session().Film;
    const TPreviewSamples& p = PreviewSamples;
    return p.held && p.sums == film.AccumBuffer.data() && p.size == film.AccumBuffer.size() &&
           doc.State.PassCount.load() <= p.passes;
}

// Right before the draw threads of a tracing pass start: a render's pass
// drops what a preview left and begins afresh; a preview's pass on empty
// buffers (or on a preview's) is marked as such.
void BeginTracingPass(TDocument& doc, int32_t n)
{
    TFilm& film = doc.Session().Film;
    const bool preview = !RunState.ContinueRendering.load() && !MainState.VideoExportRunning.load();
    const bool held = PreviewSamplesHeld(doc);
    if (!preview && held) {
        doc.State.PassThreadsDone = 0;
        doc.State.PassCount = 0;
        for (auto& row : film.RowBuffer)
            std::fill(row.begin(), row.end(), TVec4{});
        ZeroBuffers(doc, n);
    }
    if (preview && (doc.State.PassCount.load() == 0 || held)) {
        const int32_t passes = doc.State.PassCount.load();
        PreviewSamples = {true, passes < MaxPixelSamples ? passes + 1 : passes, film.AccumBuffer.data(),
                          film.AccumBuffer.size()};
    } else {
        PreviewSamples = {};
    }
}

} // namespace

namespace {
class TSceneReadyPassGate : public IPassGate
{
  public:
    bool PassMayStart(TDocument& doc) override
    {
        bool ready = false;
        WithStableScene([&] { ready = link::RaySceneExists(doc) && link::SceneHasTriangles(doc); });
        return ready;
    }
};
} // namespace

void InstallPassGate(IPassGate* gate)
{
    PortSlot<IPassGate, TSceneReadyPassGate>().Install(gate);
}

IPassGate& PassGate()
{
    return PortSlot<IPassGate, TSceneReadyPassGate>().Get();
}

void SeedPixelShuffle(uint32_t seed)
{
    PassRandom.seed(seed);
}

int LiveDrawThreads()
{
    return int(DrawThreads.size());
}

void ResetRenderBuffers(TDocument& doc)
{
    if (doc.State.KeepRenderBuffer) return;
    ChangeFilm(doc, [&doc] {
        FitWatermarkIfShown(doc);
        doc.State.PassThreadsDone = 0;
        doc.State.PassCount = 0;
        ZeroBuffers(doc, PixelTotal(doc));
        AssignRowBuffer(doc);
        doc.State.KeepRenderBuffer = false;
    });
}

void EnsureRowBuffer(TDocument& doc)
{
    if (doc.State.RowBufferReady) return;
    AssignRowBuffer(doc);
    doc.State.RowBufferReady = true;
}

void PrepareRenderPass(TDocument& doc)
{
    ChangeFilm(doc, [&doc] { PrepareFilm(doc); });
}

namespace {

void PrepareFilm(TDocument& doc)
{
    TFilm& film = doc.Session().Film;
    doc.State.RowBufferReady = false;
    EnsureRowBuffer(doc);
    const int32_t n = PixelTotal(doc);
    if (!(doc.State.KeepRenderBuffer && doc.State.PassCount != 0)) ZeroBuffers(doc, n);
    FitWatermarkIfShown(doc);
    doc.State.PassThreadsDone = 0;
    if (RunState.MaxThreads > 1 && n > 0) {
        // Random swaps spread the pixels of a pass over the picture, in runs
        // of neighbouring pixels that a draw thread samples one after the
        // other (single pixels would make every sample start cold in the
        // caches: the threads together were slower than their number times
        // one thread going row by row); with one thread the order stays row
        // by row.
        ShufflePixelRuns(film.PixelOrder, n, PassRandom);
    } else {
        film.PixelOrder.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            film.PixelOrder[size_t(i)] = i;
    }
}

} // namespace

void StartRenderPass(TDocument& doc)
{
    // The buffers and the thread contexts belong to a pass that still draws;
    // a scene step frees or rebuilds what the threads would read.
    if (PassesClosed || RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0 ||
        SceneStepUnderWay())
        return;
    GuardedPassStart(doc, [&doc] {
        RunState.RenderActive = true;
        PrepareRenderPass(doc);
        BeginTracingPass(doc, PixelTotal(doc));
        const TPassControl& control = doc.Session().Control;
        // (a pass that only shows a change leaves the status as it is)
        const bool render =
            RunState.ContinueRendering || MainState.VideoExportRunning || MainState.CameraPathRunning;
        if (render && !control.StopRequested && !control.AbortRequested)
            MainForm().SetStatusLabel(RunningStatusText());
        MainForm().SetProgressMax(100);
        BeginProgramPass(doc, false);
    });
}

void StartPass(TDocument& doc)
{
    const int32_t develop = doc.Session().Control.RedevelopRequests.exchange(0);
    if (PassesClosed || SceneStepUnderWay() || !PassGate().PassMayStart(doc) ||
        RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0)
        return;
    GuardedPassStart(doc, [&doc, develop] {
        TFilm& film = doc.Session().Film;
        const int32_t w = doc.Camera.ViewWidth, h = doc.Camera.ViewHeight, n = PixelTotal(doc);
        if (film.DisplayImage.Empty() || film.DisplayImage.Width() != w || film.DisplayImage.Height() != h)
            film.DisplayImage = TXKTSingleImage::CreateFromParams(std::max(w, 1), std::max(h, 1), 88);
        if (doc.State.RestartPending > 0) {
            if (doc.State.RestartPending.fetch_sub(1) - 1 == 0) {
                if (!MainState.VideoExportRunning) {
                    RunState.PauseTick = 0;
                    RunState.RenderStartTick = GetTickCount32();
                }
                doc.State.PassThreadsDone = 0;
                doc.State.PassCount = 0;
                if (int32_t(film.PixelOrder.size()) != n) {
                    StartRenderPass(doc);
                    return;
                }
                for (auto& row : film.RowBuffer)
                    std::fill(row.begin(), row.end(), TVec4{});
                ZeroBuffers(doc, n);
            }
        }
        if (int32_t(film.PixelOrder.size()) != n) {
            StartRenderPass(doc);
            return;
        }
        FitWatermarkIfShown(doc);
        if (develop <= 0) BeginTracingPass(doc, n);
        BeginProgramPass(doc, develop > 0);
    });
}

void RedrawPreview(TDocument& doc)
{
    doc.State.RestartPending.fetch_add(1);
    // the video export starts every pass of its frames itself
    if (MainState.VideoExportRunning) return;
    if (!MainWindow().SoftwareViewVisible()) {
        MainWindow().InvalidatePreview();
        return;
    }
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0) {
        if (!MainState.ContinueLoadedRender) doc.State.RestartPending = 1;
        StartPass(doc);
    }
}

namespace {

void RenderPassDone(TDrawScene* ended)
{
    TDocument& doc = ended->Doc;
    TPassControl& control = doc.Session().Control;
    const bool developOnly = ended->DevelopOnly;
    JoinAndForget(ended);
    if (RunState.DrawThreadsRunning.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return;
    if (control.PauseRequested) {
        RunWorkBetweenPasses();
        return;
    }
    if (control.RedevelopRequests > 0) {
        RunWorkBetweenPasses();
        doc.State.RestartPending = 0;
        StartPass(doc);
        return;
    }
    if (!developOnly) CountPass(doc.State.PassCount);
    RunWorkBetweenPasses();
    // between two passes: nothing adds to the buffers while they are saved
    if (!developOnly && MainState.AutoSaveEnabled && !control.InterruptPass &&
        MainState.AutoSaveCountdown <= 0)
        if (auto save = BetweenPassesSave.load()) save(doc);
    if (doc.State.RestartPending != 0 && !control.InterruptPass) {
        doc.State.RestartPending = 1;
        StartPass(doc);
        return;
    }
    if (MainState.VideoExportRunning) {
        MainForm().ShowRenderImage(false);
        return;
    }
    if (!RunState.ContinueRendering) {
        MainWindow().SetIdleTimerEnabled(false);
        MainForm().SetFrameProgress("");
        MainForm().SetStatusLabel(MainState.CameraPathRunning ? RecordingStatusText : "Ready");
        MainForm().SetProgressPosition(0);
    }
    const bool idleOn = MainWindow().IdleTimerEnabled();
    MainWindow().SetStatusTimerEnabled(idleOn);
    control.StopRequested = false;
    control.AbortRequested = false;
    if (!control.InterruptPass) MainForm().ShowRenderImage(!idleOn && !RunState.ContinueRendering);
    control.InterruptPass = false;
    UpdateActionStates(doc);
}

} // namespace

void PassTimerTick(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0) return;
    // With no scene to render (a load that failed or gave no faces) no pass
    // can start: the render ends instead of waiting for one.
    if (RunState.ContinueRendering && !(CurrentTask.load() == wkNone && !PassGate().PassMayStart(doc))) {
        StartPass(doc);
        return;
    }
    // Stopped between two passes: no pass end will switch the timer off, so
    // end the render here instead of showing "Rendering..." for ever.
    RunState.ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    MainWindow().SetStatusTimerEnabled(false);
    MainForm().SetFrameProgress("");
    MainForm().SetStatusLabel("Ready");
    MainForm().SetProgressPosition(0);
    control.StopRequested = false;
    control.AbortRequested = false;
    UpdateActionStates(doc);
}

void StatusTimerTick(TDocument& doc)
{
    link::CheckMemory(doc.Session().Control);
    if (MainState.AutoSaveCountdown > 0) MainState.AutoSaveCountdown.fetch_sub(1);
    const int32_t task = CurrentTask.load();
    if (task == wkLoadObj || task == wkBuildGrass) {
        ShowModelStats(doc);
        return;
    }
    const uint32_t now = GetTickCount32();
    RunState.PauseTick = now;
    const uint32_t seconds = (now - RunState.RenderStartTick.load()) / 1000;
    if (auto text = FormatElapsed(seconds)) MainWindow().SetStatusPanels({*text}, 0);
    if (MainWindow().IdleTimerEnabled() || RunState.DrawThreadsRunning.load() > 0 ||
        doc.State.HoldPreviewRedraw || MainState.VideoExportRunning) {
        MainWindow().SetStatusPanels({FormatThousands(doc.State.PassCount.load()) + " samples"}, 1);
        MainForm().SetFrameProgress(
            FrameProgressText(doc.Session().Film.PixelCountdown.load(), PixelTotal(doc)));
    } else {
        ShowModelStats(doc);
    }
}

uint32_t RenderElapsedMs(const TDocument& doc)
{
    if (doc.State.PassCount.load() <= 0) return 0;
    // (the clock's last reading while passes ran, or the pause's)
    const uint32_t at = RunState.PauseTick.load() != 0 ? RunState.PauseTick.load() : GetTickCount32();
    return at - RunState.RenderStartTick.load();
}

void ContinueRenderClock(uint32_t elapsedMs)
{
    uint32_t now = GetTickCount32();
    if (now == 0) now = 1; // 0 is "no pause measured"
    // as if paused now after that long: a start or a resume goes on from it
    RunState.RenderStartTick = now - elapsedMs;
    RunState.PauseTick = now;
    if (auto text = FormatElapsed(elapsedMs / 1000)) MainWindow().SetStatusPanels({*text}, 0);
}

void RunBetweenPasses(std::function<void()> fn)
{
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0) {
        fn();
        return;
    }
    BetweenPasses.push_back(std::move(fn));
}

namespace {

// The user's pause is the one that holds PauseDepth above 0 since "Pause";
// the Render action and a model load drop every pause, and with it this one.
bool UserPauseHeld()
{
    if (UserPaused && RunState.PauseDepth.load() <= 0) UserPaused = false;
    return UserPaused;
}

void LiftUserPause(TDocument& doc)
{
    if (!UserPauseHeld()) return;
    UserPaused = false;
    ResumeRender(doc);
}

} // namespace

void acQuickRenderExecute(TDocument& doc)
{
    const uint32_t now = GetTickCount32();
    // (a preview's passes are not the render's: its clock starts now)
    if (doc.State.PassCount > 0 && RunState.PauseTick > 0 && !PreviewSamplesHeld(doc))
        RunState.RenderStartTick = now - (RunState.PauseTick.load() - RunState.RenderStartTick.load());
    else
        RunState.RenderStartTick = now;
    RunState.PauseDepth = 0;
    UserPaused = false;
    RunState.ContinueRendering = true;
    MainWindow().SetIdleTimerEnabled(true);
    MainWindow().SetStatusTimerEnabled(true);
    UpdateActionStates(doc);
}

void acStopExecute(TDocument& doc)
{
    LiftUserPause(doc);
    RunState.ContinueRendering = false;
    doc.Session().Control.StopRequested = true;
    UpdateActionStates(doc);
    MainForm().SetStatusLabel("Stopping...");
}

void acForceStopExecute(TDocument& doc)
{
    LiftUserPause(doc);
    RunState.ContinueRendering = false;
    doc.Session().Control.AbortRequested = true;
    UpdateActionStates(doc);
    MainForm().SetStatusLabel("Aborting...");
}

bool ResumeUserPause(TDocument& doc)
{
    if (!UserPauseHeld()) return false;
    acPauseExecute(doc);
    return true;
}

void acPauseExecute(TDocument& doc)
{
    if (UserPauseHeld()) {
        // the second press: the passes go on where they stopped
        LiftUserPause(doc);
        if (RunState.ContinueRendering || RunState.DrawThreadsRunning.load() > 0)
            MainForm().SetStatusLabel(RunningStatusText());
        UpdateActionStates(doc);
        return;
    }
    if (!MainWindow().IdleTimerEnabled() && RunState.DrawThreadsRunning.load() == 0) {
        UpdateActionStates(doc); // nothing renders: nothing to hold
        return;
    }
    UserPaused = true;
    // The running pass stops at once; its samples so far stay in the buffer.
    PauseRender(doc, true, true);
    MainForm().SetStatusLabel("Pausing");
    UpdateActionStates(doc);
}

void SceneDepthRange(TDocument& doc)
{
    try {
        link::ComputeDepthRange(doc);
    } catch (const std::exception& e) {
        MainWindow().ShowMessageDialog(e.what(), mtError, mbOK);
    }
}

void ResetPostProcessDefaults(TDocument& doc)
{
    // the start values of the settings' and the camera's lists
    ResetPostProcessSettings(doc.Settings);
    const TCameraState camera;
    doc.Camera.FOV = camera.FOV;
    ApplyFieldOfView(doc.Camera);
    doc.Camera.EnableDOF = camera.EnableDOF;
}

void ChangeDrawThreadCount(TDocument& doc, int32_t count)
{
    PauseGuard pause(doc, false, true);
    RunState.MaxThreads = std::max(count, 1);
    CreateThreadContexts(doc);
}

void StopRenderingAndWait(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    PassesClosed = true;
    RunState.ContinueRendering = false;
    control.AbortRequested = true;
    MainWindow().SetIdleTimerEnabled(false);
    MainWindow().SetStatusTimerEnabled(false);
    // The end handlers run on this thread: keep running posted work until the
    // last draw thread has ended and been joined.
    while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) > 0 || !DrawThreads.empty()) {
        MainThread().ProcessMessages();
        if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) > 0 || !DrawThreads.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    control.AbortRequested = false;
    PassesClosed = false;
}

} // namespace cx
