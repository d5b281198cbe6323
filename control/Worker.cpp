#include "control/Worker.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <unistd.h>

#include "control/ActionStates.h"
#include "control/CameraPath.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/MainLifeCycle.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/ModelCommands.h"
#include "control/ModelLoad.h"
#include "control/ModelSettings.h"
#include "control/Pause.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/SavedViews.h"
#include "control/StoredSettings.h"
#include "control/SunSky.h"
#include "control/Threads.h"
#include "control/ViewControl.h"
#include "formats/ModelReader.h"
#include "formats/mxStorage.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "scene/PortSlot.h"
#include "scene/ProcessState.h"
#include "store/FileOps.h"
#include "store/NoFollowFolder.h"
#include "text/AsciiText.h"

namespace cx {

std::atomic<TWorkThread*> WorkThread{nullptr};

namespace {

// Guards the queue of the running worker, whether it still takes codes, and
// the codes posted while it was finishing.
std::mutex QueueLock;
std::deque<TWorker> TheQueue;
bool Accepting = false;
std::vector<TWorker> PostedWhileFinishing;

void StartWorker(TDocument& doc, const std::vector<TWorker>& codes); // under QueueLock

TWorkThread* Current()
{
    return WorkThread.load();
}

// Worker-side shorthands for the reports.
IWorkerReports& Reports()
{
    return WorkerReports();
}

void ClearModelLists(TDocument& doc)
{
    link::ClearScene(doc);
    RunState.RenderActive = false;
}

} // namespace

namespace {

// Before a scene step changes anything: no pass starts from here on (the flag
// is set on the main thread, where every pass starts), and a pass already
// drawing is cut short and waited for. Its samples show the scene the step
// replaces.
void BeginSceneStep(TDocument& doc)
{
    Synchronize([&] {
        SetSceneStepActive(true);
        if (RunState.DrawThreadsRunning.load() != 0) doc.Session().Control.InterruptPass = true;
    });
    while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0) {
        if (MainThread().ShuttingDown()) throw TShutdown{};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct TSceneStep
{
    TSceneStep(TDocument& doc, bool on) : on_(on)
    {
        if (!on_) return;
        try {
            BeginSceneStep(doc);
        } catch (...) {
            SetSceneStepActive(false);
            throw;
        }
        SetSceneChanging(true);
    }
    ~TSceneStep()
    {
        if (!on_) return;
        SetSceneChanging(false);
        SetSceneStepActive(false);
    }
    TSceneStep(const TSceneStep&) = delete;
    TSceneStep& operator=(const TSceneStep&) = delete;
    bool on_;
};

} // namespace

bool TWorkerSteps::RunGrassGenerator(TDocument& doc, bool silent)
{
    return link::RunGrassGenerator(doc, silent);
}

bool TWorkerSteps::LoadModelRenderData(TDocument& doc)
{
    return ::cx::LoadModelRenderData(doc);
}

void TWorkerSteps::RebuildSceneMenu(TDocument& doc)
{
    BuildSceneMenu(doc);
}

bool TWorkerSteps::AskObjModelUnit(TDocument& doc)
{
    return ::cx::AskObjModelUnit(doc);
}

void TWorkerSteps::ZoomExtents(TDocument& doc, bool refine)
{
    link::ZoomExtents(doc, refine);
}

namespace {
class THeadlessVersionResults : public IVersionResults
{
  public:
    void ShowNewVersion() override {}
    void ShowLatestVersion() override {}
    void ShowVersionError() override {}
};

class THeadlessNetworkSteps : public INetworkSteps
{
  public:
    std::string StartNetwork(TDocument&) override { return "this program renders without a network"; }
    // no slave to wait for
    void RequestSlaveUpdates() override { NetPendingUpdates = 0; }
    bool TakeJobSize(TDocument&, const std::string&) override { return true; }
};
} // namespace

void InstallWorkerSteps(IWorkerSteps* port)
{
    PortSlot<IWorkerSteps, TWorkerSteps>().Install(port);
}

IWorkerSteps& WorkerSteps()
{
    return PortSlot<IWorkerSteps, TWorkerSteps>().Get();
}

void InstallVersionResults(IVersionResults* port)
{
    PortSlot<IVersionResults, THeadlessVersionResults>().Install(port);
}

IVersionResults& VersionResults()
{
    return PortSlot<IVersionResults, THeadlessVersionResults>().Get();
}

void InstallNetworkSteps(INetworkSteps* port)
{
    PortSlot<INetworkSteps, THeadlessNetworkSteps>().Install(port);
}

INetworkSteps& NetworkSteps()
{
    return PortSlot<INetworkSteps, THeadlessNetworkSteps>().Get();
}

namespace {

// The windows that wait for an answer open now (the window counts them), and
// how many were open as the worker's step that runs now began (main thread;
// -1: no step of the worker's runs).
std::atomic<int32_t> AnswerWindows{0};
int32_t AnswerWindowsAtStep = -1;

} // namespace

void Synchronize(const std::function<void()>& fn)
{
    std::exception_ptr error;
    // the worker stands still while the main thread runs the step
    const bool changing = !MainThread().IsMainThread() && SceneChangingNow();
    if (changing) SetSceneChanging(false);
    const TWorkThread* worker = Current();
    const bool fromWorker = worker && worker->thread_ && worker->thread_->IsCurrent();
    bool ran = MainThread().RunSync([&] {
        // (a step of the worker's: the windows that wait for an answer open
        // as it begins are none of its own)
        const int32_t outer = AnswerWindowsAtStep;
        if (fromWorker) AnswerWindowsAtStep = AnswerWindows.load();
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        AnswerWindowsAtStep = outer;
    });
    if (changing) SetSceneChanging(true);
    if (!ran) throw TShutdown{};
    if (error) std::rethrow_exception(error);
}

void SetAnswerWindowsOpen(int32_t open)
{
    AnswerWindows = open;
}

bool WorkerAwaitsAnswer()
{
    return AnswerWindowsAtStep >= 0 && AnswerWindows.load() > AnswerWindowsAtStep;
}

// ---------------------------------------------------------------- reports

void TMainThreadWorkerReports::DoShowMessage(const std::string& text)
{
    Synchronize([&] { MainWindow().ShowMessageDialog(text, mtInformation, mbOK); });
}

bool TMainThreadWorkerReports::DoAskYesNo(const std::string& text)
{
    bool yes = false;
    Synchronize([&] { yes = MainWindow().ShowMessageDialog(text, mtConfirmation, mbYes | mbNo) == mrYes; });
    if (TWorkThread* w = Current()) w->Answer = yes;
    return yes;
}

void TMainThreadWorkerReports::DoSetProgress(int32_t position, int32_t maximum)
{
    if (TWorkThread* w = Current()) {
        w->ProgressPosition = position;
        w->ProgressMax = maximum;
    }
    Synchronize([&] {
        MainForm().SetProgressMax(maximum);
        MainForm().SetProgressPosition(position);
    });
}

void TMainThreadWorkerReports::DoSetStatus(const std::string& text)
{
    Synchronize([&] { MainForm().SetStatusLabel(text); });
}

void TMainThreadWorkerReports::DoUpdateModelStats()
{
    TDocument& doc = doc_;
    if (MainThread().IsMainThread()) {
        ShowModelStats(doc);
        return;
    }
    // counted here, where the scene is the worker's; shown on the main thread
    MainWindow().SetStatusPanels({CurrentModelStatsText(doc)}, 2);
}

void TMainThreadWorkerReports::DoSyncModelStats()
{
    TDocument& doc = doc_;
    if (MainThread().IsMainThread()) {
        ShowModelStats(doc);
        return;
    }
    const std::string text = CurrentModelStatsText(doc);
    Synchronize([&] { MainWindow().SetStatusPanels({text}, 2); });
}

void TMainThreadWorkerReports::DoApplyViewSize(int32_t viewSize)
{
    if (TWorkThread* w = Current()) w->ViewSize = viewSize;
    Synchronize([this, viewSize] { ::cx::ApplyViewSize(doc_, viewSize); });
}

// ---------------------------------------------------------------- main-thread steps

void SetWaiting()
{
    MainForm().SetProgressPosition(100);
    MainForm().SetStatusLabel("Please wait...");
    MainForm().RefreshAllFrames();
}

void SetReady(TDocument& doc)
{
    SetWaiting();
    // A model opened without a camera of its own is brought into view once;
    // the history starts from the camera it is shown with. A later ready
    // step (after "Load render data...", say) leaves the camera alone.
    if (doc.State.ZoomExtentsOnLoad) {
        WorkerSteps().ZoomExtents(doc, false);
        doc.State.ZoomExtentsOnLoad = false;
        RestartCameraHistory(doc);
    }
    doc.State.RestartPending = doc.State.RestartPending == -99 ? 1 : -1;
    if (MainState.RenderDataPending) {
        MainState.ContinueLoadedRender = true;
        RunState.RenderActive = true;
    }
    // Render data opened with its model (command line, Open, a drop) goes on
    // rendering as a model opened from the command line starts; "Load render
    // data..." waits for Render.
    const bool goOn = MainState.RenderDataPending && std::exchange(OpenedRenderDataRead, false) &&
                      MainState.AutoStartRender;
    if (goOn) acQuickRenderExecute(doc);
    RedrawPreview(doc);
    MainState.ContinueLoadedRender = false;
    MainState.RenderDataPending = false;
    MainForm().SetProgressPosition(0);
    MainForm().SetStatusLabel("Ready");
}

std::string NoFacesText(const std::string& path)
{
    if (LooksLikeModelFile(path)) return "The file holds no faces to render:\r\n" + path;
    if (HasExtension(path, ".obj"))
        return "This is not an OBJ model file: it holds no vertex or face lines.\r\n" + path;
    return "This is not a Candelorix model file: it does not begin with a model file's first line "
           "(\"[Candelorix v4.00+]\").\r\n" +
           path;
}

std::string NoFileText(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (std::filesystem::is_regular_file(st)) return std::string();
    // a folder named like a model (a model's folder of textures, say) is
    // there: "not found" would send the user looking for it
    if (std::filesystem::is_directory(st))
        return "This is a folder, not a model file: open a model file inside it or beside it.\r\n" + path;
    if (std::filesystem::exists(st)) return "This is no file that can hold a model.\r\n" + path;
    return "Unable to find file...\r\n" + path;
}

std::string ModelFileRefusal(const std::string& path)
{
    std::error_code ec;
    if (const std::string why = NoFileText(path); !why.empty()) return why;
    if (std::filesystem::file_size(path, ec) == 0 && !ec)
        return "The model file \"" + std::filesystem::path(path).filename().string() +
               "\" is empty: it holds no model.";
    std::string why;
    const TReadingAs reading("the model file");
    const int fd = OpenPlainFileForReading(path, why);
    if (fd < 0) return "Unable to read file...\r\n" + path;
    ::close(fd);
    if (!LooksLikeModelFile(path)) return NoFacesText(path);
    return std::string();
}

std::string OpenRefusal(const std::string& name)
{
    if (!HasExtension(name, ".cdz")) return ModelFileRefusal(name);
    const std::string model = RenderDataModelFile(name);
    return model.empty() ? RenderDataModelMissingText(name) : ModelFileRefusal(model);
}

namespace {

// Whether the OBJ model of the render data being opened was rendered with its
// y and z swapped; none when its settings do not say (main thread sets it
// before the load, the worker reads it after).
std::optional<bool> RenderDataSwapYZ;

// Chooses the file, resets the window for it. Answer: whether a file was chosen.
void BeginModelLoad(TDocument& doc, TWorkThread& w)
{
    w.Answer = false;
    // A render going on, or held by the user's Pause: the open and the drop
    // looked before they held the render.
    const bool renderGoing = MainState.LoadReplacesRender.exchange(false);
    PauseRender(doc, false, true);
    // The render as it was: going on, or held by the user's Pause.
    auto resumeRender = [&doc, renderGoing] {
        UserPaused = renderGoing && UserPaused;
        RunState.PauseDepth = UserPaused ? 2 : 1;
        ResumeRender(doc);
        UpdateActionStates(doc);
    };
    std::string name;
    if (MainState.ModelFileGiven) {
        name = MainState.ModelFileName;
    } else {
        std::optional<std::string> chosen = MainForm().ChooseModelFile(MainState.OpenDialogFileName);
        if (!chosen) {
            resumeRender();
            return;
        }
        name = *chosen;
        MainState.OpenDialogFileName = name;
    }
    // Nothing of the open model changes until the load is sure to go on: a
    // load that stops here keeps it, and the names it goes by.
    auto keepOpenModel = [&resumeRender] {
        MainState.ModelFileName = MainState.LoadedModelPath;
        MainState.ModelFileGiven = false;
        MainState.RenderDataPending = false;
        resumeRender();
    };
    // A file that is no model (or render data without one) costs nothing:
    // it is refused before anything is asked, let go or unloaded.
    if (const std::string refusal = OpenRefusal(name); !refusal.empty()) {
        MainWindow().ShowMessageDialog(refusal, mtInformation, mbOK);
        keepOpenModel();
        return;
    }
    // A render data file opens the model it was made from; the samples follow.
    std::string renderData;
    if (HasExtension(name, ".cdz")) {
        renderData = name;
        name = RenderDataModelFile(name);
    }
    // (the command that began the load asked before it threw a render going
    // on away: control/ActionStates.h)
    // the open model's changed settings are saved or let go first
    if (!SaveChangedSettingsPrompt(doc)) {
        keepOpenModel();
        return;
    }
    // The open model's settings were saved above in the unit its lengths are
    // held in; the new model's is the OBJ question's answer, or inches until
    // the model file names one.
    doc.ModelUnit = muInch;
    RenderDataSwapYZ.reset();
    if (HasExtension(name, ".obj")) {
        // Render data goes on in the unit and with the axes it was rendered
        // with: its own settings (or, for an older render, the model's) name
        // them.
        std::optional<TModelUnit> unit;
        if (!renderData.empty()) {
            const TUnitAndAxes rendered = RenderDataUnitAndAxes(renderData, ChangeFileExt(name, ".cfg"));
            unit = rendered.Unit;
            RenderDataSwapYZ = rendered.SwapYZ;
        }
        if (unit) {
            doc.ModelUnit = *unit;
        } else if (!WorkerSteps().AskObjModelUnit(doc)) {
            keepOpenModel();
            return;
        }
    }
    doc.State.SettingsChanged = false;
    RunState.PauseDepth = 1;
    MainWindow().SetStatusPanels({"", "", "", ""}, 0);
    MainForm().SetFrameProgress("");
    MainState.RenderDataPending = !renderData.empty();
    RenderDataToOpen = renderData;
    RenderSettingsInEffect.clear();
    OpenedRenderDataRead = false;
    doc.Settings.SwapYZ = false;
    w.Text = name;
    MainForm().SetStatusLabel("Loading");
    doc.Settings.RenderSelection = false;
    MainState.RegionCrosshairShown = false;
    MainState.IlluminateMode = false;
    MainState.ModelFileName = name;
    MainState.SettingsFileName = ChangeFileExt(name, ".cfg");
    const std::string title = SettingsTitle(MainState.SettingsFileName);
    MainForm().SetTitles(title, title + " - Candelorix");
    ClearModelLists(doc);
    MainState.LoadedModelPath = name;
    RunState.PauseDepth = 0; // the pause is dropped without a resume: the load resets the render
    UserPaused = false;
    // The render that went on ends here: a model opened later waits for
    // Render (or starts as the command line's does, with its own task).
    RunState.ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    w.Answer = true;
}

void ResetScene(TDocument& doc)
{
    // the open model goes: the next one's unit is not known yet
    doc.State.ModelUnitFixed = false;
    doc.Session().Film.PixelOrder.clear();
    SetRenderSize(doc, 1, 1);
    ResetPostProcessDefaults(doc);
    MainState.IlluminateMode = false;
    doc.State.RowBufferReady = false;
    doc.Settings.DirectSunAngles = false;
    doc.State.KeepRenderBuffer = false;
    doc.State.GrassRegenerated = true;
    ClearModelLists(doc);
    link::FreeRayScene(doc);
    doc.Settings.RenderSelection = false;
    MainState.RegionCrosshairShown = false;
    doc.State.PassThreadsDone = 0;
    doc.State.PassCount = 0;
    doc.State.ZoomExtentsOnLoad = true;
    ClearCameraHistory(doc);
    SaveRenderDialogTag = 0;
    ForgetRenderDataFiles();
}

// (the values a load works out it worked out itself, control/ModelLoad.h)
void PostBuildRefresh(TDocument& doc)
{
    UpdateActionStates(doc);
    link::ShowLightCount(doc);
}

void SetupScene(TDocument& doc)
{
    MainForm().SetStatusLabel("Initializing");
    MainForm().SetProgressMax(100);
    MainForm().SetProgressPosition(99);
    SceneDepthRange(doc);
}

void ShowInitStats(TDocument& doc)
{
    MainWindow().SetStatusTimerEnabled(false);
    ShowModelStats(doc);
    MainForm().SetStatusLabel("Initializing...");
}

void WarnSectionCuts(TDocument& doc)
{
    // Said in the hint line under the view: a box would hold the load, and
    // the render after it, until it is closed.
    if (link::SectionCutsOn(doc) && ReadStoredTruth("WarnSecCuts")) {
        MainForm().SetHintText("Section cuts are enabled allowing the camera to view through them. "
                               "You may turn them on/off in the \"Rendering\" options.");
        WriteStored("WarnSecCuts", false);
    }
}

void AskSwapYZ(TDocument& doc)
{
    if (!HasExtension(MainState.ModelFileName, ".obj")) return;
    bool yes = MainWindow().ShowMessageDialog("Swap YZ?", mtConfirmation, mbYes | mbNo) == mrYes;
    doc.Settings.SwapYZ = yes;
    if (yes) {
        // The redraw before the question may have started a pass: nothing may
        // trace while the geometry and the ray-kernel scene change.
        PauseRender(doc, true, true);
        try {
            SwapModelYZ(doc);
            // the model's light and sun as its turned geometry gives them
            DeriveLoadedValues(doc);
        } catch (...) {
            ResumeRender(doc);
            throw;
        }
        // The samples so far show the model the other way up: the render
        // starts afresh, whether it goes on now or after Stop and Render.
        doc.State.KeepRenderBuffer = false;
        doc.State.RestartPending = 1;
        ResumeRender(doc);
    }
}

} // namespace

void DiscardModel(TDocument& doc)
{
    if (TWorkThread* w = Current()) w->ClearQueue();
    doc.State.ModelUnitFixed = false;
    // Nothing is left to render: the render of an earlier model ends here
    // rather than waiting for a pass that cannot start.
    RunState.ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    ClearModelLists(doc);
    link::FreeRayScene(doc);
    doc.Settings.RenderSelection = false;
    MainState.RegionCrosshairShown = false;
    MainState.IlluminateMode = false;
    doc.State.RowBufferReady = false;
    doc.State.PassThreadsDone = 0;
    doc.State.PassCount = 0;
    if (MainThread().IsMainThread())
        RefreshBusyState(doc);
    else
        Synchronize([&] { RefreshBusyState(doc); });
}

void ShowNoModel(TDocument& doc)
{
    // no name of a file that is not loaded: saves, titles and the next
    // load's question go by the model that is open, and none is
    MainState.ModelFileName.clear();
    MainState.LoadedModelPath.clear();
    MainState.SettingsFileName.clear();
    MainState.RenderDataPending = false;
    RenderDataToOpen.clear();
    doc.State.SettingsChanged = false;
    doc.State.ModelUnitFixed = false;
    MainForm().SetTitles("Candelorix", ResourceLine(5));
    MainWindow().SetStatusPanels({"", "", "", ""}, 0);
    MainForm().SetFrameProgress("");
    MainForm().SetStatusLabel("");
    MainForm().SetProgressPosition(0);
    // no picture of the model before, and the view as at the start
    if (RunState.DrawThreadsRunning.load() == 0) doc.Session().Film.DisplayImage = TXKTSingleImage();
    MainWindow().ReleaseGLModelData();
    int32_t cw = 0, ch = 0;
    MainForm().ViewAreaClientSize(cw, ch);
    if (cw > 1 && ch > 1) {
        MainState.ModelViewWidth = cw;
        MainState.ModelViewHeight = ch;
        ::cx::SetRenderSize(doc, cw, ch);
    }
    MainForm().ShowRenderImage(false);
    MainWindow().InvalidatePreview();
    UpdateActionStates(doc);
}

void SwapModelYZ(TDocument& doc)
{
    link::SwapSceneYZ(doc);
    link::BuildRayScene(doc);
}

// ---------------------------------------------------------------- worker steps

namespace {

void StepLoadObj(TDocument& doc, TWorkThread& w)
{
    TPassControl& control = doc.Session().Control;
    // a cancelled load changes nothing, the open model's unit included
    const TModelUnit unitBefore = doc.ModelUnit.load();
    Synchronize([&] { BeginModelLoad(doc, w); });
    if (!w.Answer) {
        doc.ModelUnit = unitBefore;
        w.ClearQueue();
        return;
    }
    Synchronize([&] {
        ResetScene(doc);
        RefreshBusyState(doc);
    });
    TModelLoadRequest r;
    r.Model = w.Text;
    // Render data opened with its model goes on with the settings it was
    // rendered with, kept beside it, whatever the model's settings file
    // holds now: all of them, and no question about their age.
    RenderSettingsInEffect = OpenedRenderSettings();
    r.Settings = RenderSettingsInEffect.empty() ? MainState.SettingsFileName : RenderSettingsInEffect;
    r.AskWhenOlder = RenderSettingsInEffect.empty();
    r.RenderOwn = !RenderSettingsInEffect.empty();
    // and an OBJ model of it with the axes it was rendered with
    if (MainState.RenderDataPending && RenderDataSwapYZ) r.Turn = *RenderDataSwapYZ;
    // the files the load misses are told once, together, after it
    TModelLoadResult result;
    try {
        Synchronize([&] { MainWindow().SetStatusTimerEnabled(false); });
        result = LoadModelSequence(doc, r);
        if (!result.Problems.empty()) Reports().ShowMessage(result.Problems);
        if (!result.Error.empty()) throw std::runtime_error(result.Error);
        // an export of it stopped part way left the model and its textures
        // new and earlier mixed: said, the next export clears it
        if (const std::string stopped = StoppedSaveText(w.Text); !stopped.empty())
            Reports().ShowMessage(stopped);
    } catch (const TShutdown&) {
        throw;
    } catch (const std::exception& e) {
        control.StopRequested = true;
        w.ClearQueue();
        Reports().ShowMessage(e.what());
    }
    if (control.StopRequested) {
        DiscardModel(doc);
        Synchronize([&] { ShowNoModel(doc); });
        return;
    }
    try {
        Synchronize([&] { PushCameraHistory(doc); });
        ResetRenderBuffers(doc);
        Synchronize([&] { WorkerSteps().RebuildSceneMenu(doc); });
        Synchronize([&] { WarnSectionCuts(doc); });
    } catch (const TShutdown&) {
        throw;
    } catch (const std::exception& e) {
        w.ClearQueue();
        Reports().ShowMessage(e.what());
        DiscardModel(doc);
        Synchronize([&] { ShowNoModel(doc); });
    }
}

// A network job's settings file: the model's path with ".ini".
std::string JobSettingsFile()
{
    return ChangeFileExt(MainState.LoadedModelPath, ".ini");
}

// A job's model is read as the master read it, so that the slave's samples
// land where the master's do: an OBJ file in the unit the master chose (the
// job's settings name it), any other model in inches until its file names a
// unit; the job's settings say whether it was turned, and their unit is
// taken (a slave fixes no unit of its own), with every picture they name
// inside the job's folder. The job's render size first: a slave renders the
// master's or nothing.
TModelLoadRequest JobRequest(TDocument& doc, bool newModel)
{
    TModelLoadRequest r;
    r.Settings = JobSettingsFile();
    r.Job = true;
    r.SilentGrass = true;
    if (!NetworkSteps().TakeJobSize(doc, r.Settings)) doc.Session().Control.StopRequested = true;
    if (!newModel) return r;
    r.Model = MainState.LoadedModelPath;
    const TUnitAndAxes job = SettingsFileUnitAndAxes(r.Settings);
    const bool obj = HasExtension(MainState.LoadedModelPath, ".obj");
    // a slave asks nothing: a job that names no unit is read in inches
    doc.ModelUnit = obj && job.Unit ? *job.Unit : muInch;
    r.Turn = obj && job.SwapYZ.value_or(false);
    return r;
}

void StepLoadNetObj(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    TModelLoadRequest r;
    Synchronize([&] {
        ResetScene(doc);
        doc.State.ZoomExtentsOnLoad = false;
        r = JobRequest(doc, true);
    });
    try {
        if (!control.StopRequested)
            if (const std::string why = LoadModelSequence(doc, r).Error; !why.empty())
                throw std::runtime_error(why);
    } catch (const TShutdown&) {
        throw;
    } catch (const std::exception& e) {
        // a slave shows nothing: the job just ends, and its master is told
        NetworkSteps().JobFailed(doc, e.what());
        control.StopRequested = true;
    }
    if (control.StopRequested) {
        DiscardModel(doc);
        return;
    }
    try {
        ResetRenderBuffers(doc);
    } catch (const TShutdown&) {
        throw;
    } catch (const std::exception&) {
        DiscardModel(doc);
    }
}

void StepLoadNetSettings(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    TModelLoadRequest r;
    Synchronize([&] { r = JobRequest(doc, false); });
    try {
        if (!control.StopRequested) LoadModelSequence(doc, r);
        if (control.StopRequested) {
            DiscardModel(doc);
            return;
        }
        Synchronize([&] { PostBuildRefresh(doc); });
    } catch (const TShutdown&) {
        throw;
    } catch (const std::exception&) {
        DiscardModel(doc);
    }
}

// The render data beside the model; declined, the steps after it are dropped.
void LoadRenderDataStep(TDocument& doc, TWorkThread& w)
{
    bool loaded = true;
    Synchronize([&] { loaded = WorkerSteps().LoadModelRenderData(doc); });
    if (!loaded) w.ClearQueue();
}

// "Load render data...": cancelled or declined, the steps after it are dropped.
void StepLoadRender(TDocument& doc, TWorkThread& w)
{
    bool loaded = false;
    Synchronize([&] { loaded = ReadRenderData(doc, false); });
    if (!loaded) w.ClearQueue();
}

void AutoSaveStep(TDocument& doc)
{
    // a network master asks its slaves for their samples first: the save then
    // waits for the last of them (the network saves when it is in)
    NetworkSteps().RequestSlaveUpdates();
    AutoSaveRenderData(doc);
}

void StepBuildKDTree(TDocument& doc, TWorkThread& w)
{
    doc.State.KeepRenderBuffer = false;
    doc.State.RestartPending = -99;
    Reports().SetStatus("Processing");
    Reports().SetProgress(99, 100);
    // (a model load builds the scene it read itself, to work out its light)
    if (!doc.State.RaySceneOfLoad.exchange(false)) link::BuildRayScene(doc);
    Reports().SyncModelStats();
    if (doc.Session().Control.StopRequested) {
        w.ClearQueue();
        // The ray-kernel scene refers to the triangles: it goes with them.
        link::FreeRayScene(doc);
        ClearModelLists(doc);
        Synchronize([&] { ShowNoModel(doc); });
    } else {
        Synchronize([&] { PostBuildRefresh(doc); });
        if (MainState.RenderDataPending) LoadRenderDataStep(doc, w);
    }
}

void StepBuildGrass(TDocument& doc, TWorkThread& w, bool silent)
{
    doc.State.KeepRenderBuffer = false;
    doc.State.RaySceneOfLoad = false;
    // a network master's slaves must grow theirs again too
    doc.State.GrassRegenerated = true;
    Reports().SetStatus("Gen. Grass/Fur");
    Reports().SetProgress(99, 100);
    if (WorkerSteps().RunGrassGenerator(doc, silent)) {
        doc.State.GLUpdateMask.fetch_or(glGeometry);
        Synchronize([&] { ShowModelStats(doc); });
        link::ComputeSceneBounds(doc);
        Reports().SetStatus("Processing");
        Reports().SetProgress(99, 100);
        link::BuildRayScene(doc);
    }
    if (doc.Session().Control.StopRequested) w.ClearQueue();
}

void StepDrawModel(TDocument& doc)
{
    // a render that goes on from its render data keeps the model's axes
    if (!HasExtension(MainState.ModelFileName, ".obj") || MainState.RenderDataPending) return;
    // (the ready step after it starts the camera history, once the axes are
    // as the question leaves them)
    if (doc.State.ZoomExtentsOnLoad) Synchronize([&] { WorkerSteps().ZoomExtents(doc, false); });
    doc.State.RestartPending = 1;
    // the model is shown before the question: no pass starts after its
    // preview until the question is asked
    Synchronize([&] {
        RedrawPreview(doc);
        SetPreviewAwaited(true);
    });
    struct TRelease
    {
        ~TRelease() { SetPreviewAwaited(false); }
    } release;
    while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0) {
        if (MainThread().ShuttingDown()) throw TShutdown{};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Synchronize([&] {
        SetPreviewAwaited(false);
        AskSwapYZ(doc);
    });
}

} // namespace

std::string NetworkStartFailure(const std::string& why)
{
    return "Unable to start network!\r\n" + why;
}

namespace {

void StepStartNetwork(TDocument& doc)
{
    Reports().SetStatus("Initializing");
    Reports().SetProgress(99, 100);
    if (const std::string why = NetworkSteps().StartNetwork(doc); !why.empty())
        throw std::runtime_error(NetworkStartFailure(why));
}

void StepViewSize(TWorkThread& w, TDocument& doc, int32_t size)
{
    w.ViewSize = size;
    Synchronize([&doc, size] { ApplyViewSize(doc, size); });
}

} // namespace

void TWorkThread::RunStep(TWorker code)
{
    TDocument& doc = doc_;
    switch (code) {
    case wkReady:
        Synchronize([&] { SetReady(doc); });
        break;
    case wkLoadObj:
        StepLoadObj(doc, *this);
        break;
    case wkLoadNetObj:
        StepLoadNetObj(doc);
        break;
    case wkLoadNetSettings:
        StepLoadNetSettings(doc);
        break;
    case wkBuildKDTree:
        StepBuildKDTree(doc, *this);
        break;
    case wkBuildGrass:
        StepBuildGrass(doc, *this, false);
        break;
    case wkBuildGrassSilent:
        StepBuildGrass(doc, *this, true);
        break;
    case wkSetupScene:
        Synchronize([&] { SetupScene(doc); });
        break;
    case wkShowIllum:
        Synchronize([] { WorkerSteps().ShowIllumination(); });
        break;
    case wkIlluminate:
        break;
    case wkRender:
        Synchronize([&] { acQuickRenderExecute(doc); });
        break;
    case wkSaveRender:
        Synchronize([&] { SaveRenderDataAs(doc); });
        break;
    case wkLoadRender:
        StepLoadRender(doc, *this);
        break;
    case wkLoadRenderSilent:
        LoadRenderDataStep(doc, *this);
        break;
    case wkAutoSave:
        Synchronize([&] { AutoSaveStep(doc); });
        break;
    case wkDisplayScene:
        Synchronize([] { MainForm().ShowRenderImage(false); });
        break;
    case wkFitView:
        StepViewSize(*this, doc_, 0);
        break;
    case wkAutoSize:
        StepViewSize(*this, doc_, 1);
        break;
    case wkSet200:
        StepViewSize(*this, doc_, 200);
        break;
    case wkSet150:
        StepViewSize(*this, doc_, 150);
        break;
    case wkSet125:
        StepViewSize(*this, doc_, 125);
        break;
    case wkSet100:
        StepViewSize(*this, doc_, 100);
        break;
    case wkSet75:
        StepViewSize(*this, doc_, 75);
        break;
    case wkSet50:
        StepViewSize(*this, doc_, 50);
        break;
    case wkSet25:
        StepViewSize(*this, doc_, 25);
        break;
    case wkDrawMesh:
        Synchronize([&] { ShowInitStats(doc); });
        break;
    case wkDrawModel:
        StepDrawModel(doc);
        break;
    case wkWait:
        Synchronize([] { SetWaiting(); });
        break;
    case wkNewVersion:
        Synchronize([] { VersionResults().ShowNewVersion(); });
        break;
    case wkNoNewVerDlg:
        Synchronize([] { VersionResults().ShowLatestVersion(); });
        break;
    case wkGetVerErrDlg:
        Synchronize([] { VersionResults().ShowVersionError(); });
        break;
    case wkStartNetwork:
        StepStartNetwork(doc);
        break;
    case wkNetSceneToImage:
        NetworkSteps().RequestSlaveUpdates();
        break;
    default:
        // the other codes do nothing here
        break;
    }
}

// ---------------------------------------------------------------- queue and thread

TWorkThread::TWorkThread(TDocument& doc) : doc_(doc) {}
TWorkThread::~TWorkThread() = default;

void TWorkThread::ClearQueue()
{
    std::lock_guard<std::mutex> g(QueueLock);
    TheQueue.clear();
}

void TWorkThread::AppendTasks(const std::vector<TWorker>& codes)
{
    std::lock_guard<std::mutex> g(QueueLock);
    TheQueue.insert(TheQueue.end(), codes.begin(), codes.end());
}

std::vector<TWorker> TWorkThread::Queue() const
{
    std::lock_guard<std::mutex> g(QueueLock);
    return std::vector<TWorker>(TheQueue.begin(), TheQueue.end());
}

void TWorkThread::Execute()
{
    TDocument& doc = doc_;
    for (;;) {
        TWorker code;
        {
            std::lock_guard<std::mutex> g(QueueLock);
            if (doc.Session().Control.StopRequested || TheQueue.empty()) {
                // From here on a posted code waits for the next worker.
                Accepting = false;
                break;
            }
            code = TheQueue.front();
            TheQueue.pop_front();
            ErrorText.clear();
            CurrentTask = code;
        }
        try {
            if (RunState.DrawThreadsRunning.load() == 0) Synchronize([&] { RefreshBusyState(doc); });
            WorkerSteps().BeforeStep(code);
            const TSceneStep scene(doc, IsSceneStep(code));
            RunStep(code);
        } catch (const TShutdown&) {
            std::lock_guard<std::mutex> g(QueueLock);
            TheQueue.clear();
            Accepting = false;
            break;
        } catch (const std::exception& e) {
            ClearQueue();
            ErrorText = e.what();
            doc.State.KeepRenderBuffer = false;
            try {
                Reports().SetStatus("Ready");
                Reports().SetProgress(0, 100);
            } catch (const TShutdown&) {
            }
        }
    }
    TWorkThread* self = this;
    MainThread().Post([self] { WorkerTerminate(self); });
}

namespace {

void StartWorker(TDocument& doc, const std::vector<TWorker>& codes)
{
    TWorkThread::Start(doc, codes);
}

} // namespace

void TWorkThread::Start(TDocument& doc, const std::vector<TWorker>& codes)
{
    auto* w = new TWorkThread(doc);
    TheQueue.assign(codes.begin(), codes.end());
    Accepting = true;
    WorkThread.store(w);
    try {
        w->thread_ = std::make_unique<TNativeThread>([w] { w->Execute(); }, false);
    } catch (...) {
        WorkThread.store(nullptr);
        Accepting = false;
        TheQueue.clear();
        delete w;
        throw;
    }
}

void PostTask(TDocument& doc, const std::vector<TWorker>& codes)
{
    CurrentTask = wkWait;
    // the right-hand menu is disabled while a task waits
    if (MainThread().IsMainThread())
        UpdateActionStates(doc);
    else
        PostFor(doc, [&doc] { UpdateActionStates(doc); });
    std::lock_guard<std::mutex> g(QueueLock);
    if (WorkThread.load()) {
        if (Accepting)
            TheQueue.insert(TheQueue.end(), codes.begin(), codes.end());
        else
            PostedWhileFinishing.insert(PostedWhileFinishing.end(), codes.begin(), codes.end());
        return;
    }
    StartWorker(doc, codes);
}

void WorkerTerminate(TWorkThread* worker)
{
    TDocument& doc = worker->doc_;
    TPassControl& control = doc.Session().Control;
    std::unique_ptr<TWorkThread> owned(worker);
    if (owned->thread_) owned->thread_->Join();
    {
        std::lock_guard<std::mutex> g(QueueLock);
        if (WorkThread.load() == worker) WorkThread.store(nullptr);
    }
    if (MainThread().ShuttingDown()) return;
    if (!owned->ErrorText.empty()) MainWindow().ShowMessageDialog(owned->ErrorText, mtError, mbOK);
    if (control.StopRequested || control.AbortRequested) SetReady(doc);
    CurrentTask = wkNone;
    control.StopRequested = false;
    control.AbortRequested = false;
    RefreshBusyState(doc);
    // a window resized during the task gives the render its size now
    LayoutViewsIfDue(doc);
    // Codes posted while this worker was finishing run now.
    std::vector<TWorker> later;
    {
        std::lock_guard<std::mutex> g(QueueLock);
        later.swap(PostedWhileFinishing);
    }
    if (!later.empty()) PostTask(doc, later);
}

void StopWorkerAndWait(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    control.StopRequested = true;
    control.AbortRequested = true;
    MainThread().BeginShutdown();
    while (WorkThread.load()) {
        MainThread().ProcessMessages();
        if (WorkThread.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> g(QueueLock);
    PostedWhileFinishing.clear();
}

} // namespace cx
