#include "control/ActionStates.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

#include "control/DropCommands.h"
#include "control/EngineLink.h"
#include "control/HandBack.h"
#include "control/MainWindowCore.h"
#include "control/ProgramScene.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/PassControl.h"
#include "scene/ModelReader.h"
#include "scene/Triangle.h"

namespace cx {

std::atomic<bool> UserPaused{false};

TActionInputs ReadActionInputs()
{
    TPassControl& control = ProgramControl();
    TActionInputs in;
    in.idleTimer = MainWindow().IdleTimerEnabled();
    in.drawThreadsRunning = DrawThreadsRunning.load();
    in.stopRequested = control.StopRequested.load();
    in.abortRequested = control.AbortRequested.load();
    in.currentTask = CurrentTask.load();
    in.videoExportRunning = VideoExportRunning.load();
    in.holdPreviewRedraw = HoldPreviewRedraw.load();
    in.cameraPathRunning = CameraPathRunning.load();
    in.passCount = PassCount.load();
    in.cameraHistoryIndex = CameraHistory().Index();
    in.cameraHistoryTop = CameraHistory().Top();
    in.modelFileName = !ModelFileName.empty();
    in.settingsFileName = !SettingsFileName.empty();
    in.useOpenGL = UseOpenGL.load();
    in.animFrameCount = AnimFrameCount.load();
    // a pause the load or the Render action dropped is no pause of the user's
    in.userPaused = UserPaused.load() && PauseDepth.load() > 0;
    // while the worker changes the scene these keep their last values: the
    // rules that need them also need an idle worker
    static bool hasModel = false, originExists = false;
    static int32_t sceneCount = 0;
    WithStableScene([&] {
        hasModel = link::SceneHasTriangles();
        sceneCount = int32_t(ProgramScene().Scenes.size());
        // the same test as the action that opens the host model
        originExists = !HostModelToOpen(ProgramScene().FileOrigin).empty();
    });
    in.hasModel = hasModel;
    in.sceneCount = sceneCount;
    in.fileOriginExists = originExists;
    // nothing to hand back while the worker replaces the materials
    in.materialChanged = AnyMaterialChanged();
    return in;
}

TActionStates ComputeActionStates(const TActionInputs& in)
{
    // The user's pause holds a render that goes on: it counts as busy.
    const bool busy = in.idleTimer || in.drawThreadsRunning != 0 || in.userPaused;
    const bool idle = in.currentTask == wkNone;
    const bool free = !in.videoExportRunning && !in.holdPreviewRedraw;
    const bool model = in.hasModel;
    TActionStates s;
    s.showRendering = busy && !in.userPaused && !in.stopRequested && !in.abortRequested;
    s.acQuickRender = model && !busy && free && idle;
    s.mnuThreads = !busy;
    s.acStop = !in.stopRequested &&
               (busy || in.currentTask == wkLoadObj || in.currentTask == wkBuildKDTree ||
                in.currentTask == wkBuildGrass || in.holdPreviewRedraw || in.videoExportRunning);
    s.acForceStop = in.stopRequested && !in.abortRequested;
    s.stopButton = s.acForceStop ? 2 : (s.acStop ? 1 : 0);
    s.acUpdtSkp = in.materialChanged;
    s.renderSizeButton = model && idle && free;
    s.acOpenOBJ = idle;
    s.acSaveImage = in.passCount > 0 && free;
    s.acPrevCam = in.cameraHistoryIndex > 0 && idle && free;
    s.acNextCam = in.cameraHistoryIndex < in.cameraHistoryTop && idle && free;
    s.acZoomExt = model && idle && free;
    s.acDropCamera = s.acZoomExt;
    s.acScenes = in.sceneCount > 0 && model && idle && free;
    // (a video export renders its frames into the buffers)
    s.acSaveRender = in.passCount > 0 && !busy && free;
    s.acLoadRender = in.modelFileName && !busy && free;
    s.acOpenOriginal = in.fileOriginExists;
    s.acSaveSettings = in.settingsFileName && idle;
    s.NavigationEnabled = (in.cameraPathRunning || s.acQuickRender || busy) && free && idle;
    s.settingsMenu = free && idle;
    s.chlPerfMode = s.settingsMenu;
    // nothing of the animation starts while another animation state is set
    const bool animIdle = free && idle && !in.cameraPathRunning && model;
    s.playAnim = animIdle && !busy && in.animFrameCount > 0;
    s.addViewButton = model && !busy && free && idle;
    s.mnuOpenGLView = in.useOpenGL;
    s.btnPrevAnim = s.playAnim;
    s.btnSaveAnim = s.btnPrevAnim;
    s.saveAnim = s.playAnim;
    s.recordAnim = animIdle;
    s.stopAnim = in.holdPreviewRedraw || in.cameraPathRunning || in.videoExportRunning;
    // Pause holds a running render; pressed again it lets it go on.
    s.acPauseChecked = in.userPaused;
    s.acPause = in.userPaused || ((in.idleTimer || in.drawThreadsRunning != 0) && !in.stopRequested &&
                                  !in.abortRequested && !in.videoExportRunning);
    for (const TActionStateRow& r : ActionStateRows())
        if (!(s.*(r.state)) && r.control != "lblStatus")
            s.disabledReasons.emplace_back(r.control, DisabledReason(in, r.control));
    return s;
}

std::string TActionStates::WhyDisabled(std::string_view control) const
{
    for (const auto& [name, reason] : disabledReasons)
        if (name == control) return reason;
    return std::string();
}

std::string DisabledReason(const TActionInputs& in, std::string_view c)
{
    const bool rendering = in.idleTimer || in.drawThreadsRunning != 0;
    const bool busy = rendering || in.userPaused;
    const bool idle = in.currentTask == wkNone;
    const bool free = !in.videoExportRunning && !in.holdPreviewRedraw;
    auto is = [c](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), c) != names.end();
    };
    const char* openModel = "Open a model first (File > Open CMZ or OBJ File...).";
    const char* stopRender = in.userPaused ? "The render is paused: press Stop to end it first."
                                           : "A render is running: press Stop to end it first.";
    const char* waitTask = "Wait until the model has loaded and the current task has finished.";
    const char* waitAnimation = "Wait until the animation or the video export has ended, or stop it (F6).";

    if (is({"acSaveRender", "acSaveImage"}) && in.passCount <= 0)
        return "Nothing is rendered yet: press Render first.";
    if (c == "acLoadRender" && !in.modelFileName) return openModel;
    if (c == "acSaveSettings" && !in.settingsFileName) return openModel;
    if (is({"acPrevCam", "acNextCam"}) && idle && free)
        return c == "acPrevCam" ? "No earlier camera position to go back to."
                                : "No later camera position to go to.";
    if (c == "acScenes" && in.sceneCount <= 0 && in.hasModel) return "The model has no saved views.";
    if (c == "acUpdtSkp") return "No material was changed.";
    if (c == "acOpenOriginal") return "The model's host file was not found.";
    if (c == "mnuOpenGLView") return "The OpenGL preview is off (Options > Use OpenGL).";
    if (is({"acStop", "acForceStop", "acStopAnim", "acPause"})) return "Nothing is running.";
    if (!free || (is({"acPlayAnim", "acSaveAnim", "btnPrevAnim", "btnSaveAnim", "acRecordAnim"}) &&
                  in.cameraPathRunning))
        return waitAnimation;
    if (!idle && !is({"acSaveRender", "acLoadRender", "mnuThreads", "acSaveImage"})) return waitTask;
    if (!in.hasModel &&
        is({"acQuickRender", "BitBtn1", "acZoomExt", "acDropCamera", "acScenes", "acPlayAnim", "acSaveAnim",
            "btnPrevAnim", "btnSaveAnim", "acRecordAnim", "NavigationEnabled", "sbScenes1"}))
        return openModel;
    if (busy) return stopRender;
    if (is({"acPlayAnim", "acSaveAnim", "btnPrevAnim", "btnSaveAnim"}) && in.animFrameCount <= 0)
        return "There is no camera path: save two views or record one (F7) first.";
    return std::string();
}

std::span<const TActionStateRow> ActionStateRows()
{
    using S = TActionStates;
    static const TActionStateRow rows[] = {
        {1, "lblStatus", &S::showRendering},
        {2, "acQuickRender", &S::acQuickRender},
        {3, "mnuThreads", &S::mnuThreads},
        {4, "acStop", &S::acStop},
        {5, "acForceStop", &S::acForceStop},
        {7, "acUpdtSkp", &S::acUpdtSkp},
        {8, "BitBtn1", &S::renderSizeButton},
        {9, "acOpenOBJ", &S::acOpenOBJ},
        {10, "acSaveImage", &S::acSaveImage},
        {11, "acPrevCam", &S::acPrevCam},
        {12, "acNextCam", &S::acNextCam},
        {13, "acZoomExt", &S::acZoomExt},
        {14, "acDropCamera", &S::acDropCamera},
        {15, "acScenes", &S::acScenes},
        {16, "acSaveRender", &S::acSaveRender},
        {17, "acLoadRender", &S::acLoadRender},
        {18, "acOpenOriginal", &S::acOpenOriginal},
        {19, "acSaveSettings", &S::acSaveSettings},
        {20, "NavigationEnabled", &S::NavigationEnabled},
        {21, "ScrollBox5", &S::settingsMenu},
        {22, "chlPerfMode", &S::chlPerfMode},
        {23, "acPlayAnim", &S::playAnim},
        {24, "sbScenes1", &S::addViewButton},
        {25, "mnuOpenGLView", &S::mnuOpenGLView},
        {26, "btnPrevAnim", &S::btnPrevAnim},
        {26, "btnSaveAnim", &S::btnSaveAnim},
        {0, "acPause", &S::acPause},
        {0, "acRecordAnim", &S::recordAnim},
        {0, "acStopAnim", &S::stopAnim},
        {0, "acSaveAnim", &S::saveAnim},
    };
    return rows;
}

bool ActionStateOf(const TActionStates& states, std::string_view control)
{
    for (const TActionStateRow& r : ActionStateRows())
        if (r.control == control) return states.*(r.state);
    return false;
}

namespace {

struct TListeners
{
    int32_t next = 1;
    std::map<int32_t, TActionStatesListener> items;
    TActionStates last;
};

TListeners& Listeners()
{
    static TListeners l;
    return l;
}

} // namespace

int32_t AddActionStatesListener(TActionStatesListener listener)
{
    TListeners& l = Listeners();
    const int32_t handle = l.next++;
    if (listener) listener(l.last);
    l.items.emplace(handle, std::move(listener));
    return handle;
}

void RemoveActionStatesListener(int32_t handle)
{
    Listeners().items.erase(handle);
}

const TActionStates& LastActionStates()
{
    return Listeners().last;
}

void NotifyActionStatesListeners(const TActionStates& states)
{
    TListeners& l = Listeners();
    l.last = states;
    // a listener may add or remove listeners: call a copy of the list
    std::vector<TActionStatesListener> calls;
    calls.reserve(l.items.size());
    for (const auto& [handle, fn] : l.items)
        if (fn) calls.push_back(fn);
    for (const auto& fn : calls)
        fn(states);
}

} // namespace cx
