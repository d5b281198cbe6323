#include "control/ActionStates.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <vector>

#include "control/CameraAnimation.h"
#include "control/Document.h"
#include "control/DropCommands.h"
#include "control/EngineLink.h"
#include "control/HandBack.h"
#include "control/MainWindowCore.h"
#include "control/VideoExport.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "scene/ProcessState.h"
#include "scene/Triangle.h"

namespace cx {

std::atomic<bool> UserPaused{false};
std::atomic<int32_t> QuestionsOpen{0};

namespace {
const TStateReset resetPauseAndQuestionsAtProcessReset{TStateRank::Control, [] {
                                                           UserPaused = false;
                                                           QuestionsOpen = 0;
                                                       }};
} // namespace

// ---------------------------------------------------------------- the table

namespace {

// Why a command waits in each state, unless its cell says otherwise.
constexpr const char* StateReasons[RunModeCount] = {
    "A render is running: press Stop to end it first.",
    "The render is paused: press Stop to end it first.",
    "Wait until the video export has ended, or stop it (F6).",
    "Wait until the animation has ended, or stop it (F6).",
    "Wait until the camera recording has ended, or stop it (F6).",
    "Wait until the model has loaded and the current task has finished.",
    "This computer renders for a network master: end that first (Network > Network Settings...).",
    "Answer the open question first.",
};
// What goes on in each state, as its question names it.
constexpr const char* StateSubjects[RunModeCount] = {
    "Render", "Render", "Video export", "Animation", "Camera recording", "", "", "",
};
constexpr const char* ModeNames[RunModeCount] = {
    "rendering", "paused",        "exporting a video", "playing the camera path", "recording the camera path",
    "loading",   "network slave", "a question open",
};

struct TCommandRow
{
    TCommand command;
    const char* name;
    // One letter per state in TRunMode's order (rendering, paused, exporting,
    // playing, recording, loading, slave, question): E enabled, A asks, R
    // refused. Every command is enabled when no state holds.
    const char* cells;
    const char* verb = "";              // the question's verb ("<subject> is going, <verb> anyway?")
    TRunMode special = TRunMode::Count; // a state whose text is the command's own
    const char* specialText = "";
};

//                                             R P X Y C L S Q
constexpr TCommandRow CommandRows[] = {
    {TCommand::Open, "Open", "AAAAARRR", "open"},
    {TCommand::DropModel, "DropModel", "AAAAARRR", "open", TRunMode::Loading,
     "Candelorix is busy and can not accept your request."},
    {TCommand::DropEnvironment, "DropEnvironment", "EERREERR", "", TRunMode::ExportingVideo,
     "Environment maps can not be loaded while the video export runs."},
    {TCommand::CommandLine, "CommandLine", "AAAAARRR", "open"},
    {TCommand::LoadSettingsFrom, "LoadSettingsFrom", "EEAAARRR", "load settings"},
    // (a save while a frame of the path is shown would keep that frame's camera)
    {TCommand::SaveSettings, "SaveSettings", "EERRERER"},
    {TCommand::SaveRender, "SaveRender", "RRRREEER"},
    {TCommand::LoadRender, "LoadRender", "RRRRRERR"},
    {TCommand::SaveImage, "SaveImage", "EERREEER"},
    {TCommand::OpenOriginal, "OpenOriginal", "EEEEEEER"},
    {TCommand::UpdateSketchup, "UpdateSketchup", "EEEEEEER"},
    {TCommand::Exit, "Exit", "AAAEEEER", "exit"},
    {TCommand::Render, "Render", "RRRRERRR"},
    {TCommand::Stop, "Stop", "EEEEEEER"},
    {TCommand::Pause, "Pause", "EEREEEER"},
    {TCommand::PlayAnimation, "PlayAnimation", "RRRRRRRR"},
    {TCommand::StopAnimation, "StopAnimation", "EEEEEEER"},
    {TCommand::RecordAnimation, "RecordAnimation", "EERRRRRR"},
    {TCommand::SaveAnimation, "SaveAnimation", "RRRRRRRR"},
    {TCommand::RenderSize, "RenderSize", "EERRERRR"},
    {TCommand::Threads, "Threads", "RREEEEER"},
    {TCommand::CameraHistory, "CameraHistory", "EERRERRR"},
    {TCommand::ZoomExtents, "ZoomExtents", "EERRERRR"},
    {TCommand::DropCamera, "DropCamera", "EERRERRR"},
    {TCommand::SavedViews, "SavedViews", "EERRERRR"},
    {TCommand::AddView, "AddView", "RRRRERRR"},
    {TCommand::Navigate, "Navigate", "EERRERRR"},
    {TCommand::SettingsFrames, "SettingsFrames", "EERRERRR"},
    {TCommand::UseOpenGL, "UseOpenGL", "EERRERER"},
    {TCommand::ModelUnits, "ModelUnits", "EEEEERER"},
    {TCommand::Options, "Options", "EEEEEEER"},
    {TCommand::NetworkSettings, "NetworkSettings", "EEAEEEER", "apply the network settings"},
    {TCommand::UpdateView, "UpdateView", "EEEEEEER"},
    {TCommand::Help, "Help", "EEEEEEER"},
};
static_assert(std::size(CommandRows) == size_t(CommandCount), "one row per command");

constexpr bool RowsInOrder()
{
    for (size_t i = 0; i < std::size(CommandRows); ++i) {
        const TCommandRow& r = CommandRows[i];
        if (size_t(r.command) != i) return false;
        size_t n = 0;
        for (; r.cells[n] != 0; ++n)
            if (r.cells[n] != 'E' && r.cells[n] != 'A' && r.cells[n] != 'R') return false;
        if (n != size_t(RunModeCount)) return false;
        for (n = 0; n < size_t(RunModeCount); ++n)
            if (r.cells[n] == 'A' && (r.verb[0] == 0 || StateSubjects[n][0] == 0)) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "rows in the order of TCommand, a cell per state, a question for every A");

const TCommandRow& RowOf(TCommand c)
{
    return CommandRows[size_t(c)];
}

} // namespace

std::string_view CommandName(TCommand command)
{
    return RowOf(command).name;
}

std::string_view RunModeName(TRunMode mode)
{
    return ModeNames[size_t(mode)];
}

TCommandRule CommandRule(TCommand command, TRunMode mode)
{
    const TCommandRow& row = RowOf(command);
    const size_t m = size_t(mode);
    switch (row.cells[m]) {
    case 'A':
        return {TVerdict::Asks, std::string(StateSubjects[m]) + " is going, " + row.verb + " anyway?"};
    case 'R':
        return {TVerdict::Refused, mode == row.special ? row.specialText : StateReasons[m]};
    default:
        return {TVerdict::Enabled, std::string()};
    }
}

TCommandRule CommandRuleIn(TCommand command, uint32_t modes)
{
    TCommandRule strictest;
    if (command == TCommand::Count) return strictest;
    for (int32_t m = 0; m < RunModeCount; ++m) {
        if (!(modes & (1u << m))) continue;
        TCommandRule r = CommandRule(command, TRunMode(m));
        if (int32_t(r.Verdict) > int32_t(strictest.Verdict)) strictest = std::move(r);
    }
    return strictest;
}

uint32_t RunModesOf(const TActionInputs& in)
{
    uint32_t modes = 0;
    auto set = [&modes](TRunMode m) { modes |= 1u << uint32_t(m); };
    if (in.userPaused)
        set(TRunMode::Paused);
    else if (in.idleTimer || (in.continueRendering && in.drawThreadsRunning != 0))
        set(TRunMode::Rendering);
    if (in.videoExportRunning) set(TRunMode::ExportingVideo);
    if (in.holdPreviewRedraw) set(TRunMode::PlayingPath);
    if (in.cameraPathRunning && !in.holdPreviewRedraw) set(TRunMode::RecordingPath);
    if (in.currentTask != wkNone) set(TRunMode::Loading);
    if (in.networkSlave) set(TRunMode::NetworkSlave);
    if (in.questionOpen) set(TRunMode::QuestionOpen);
    return modes;
}

TActionInputs ReadActionInputs(const TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    TActionInputs in;
    in.idleTimer = MainWindow().IdleTimerEnabled();
    in.continueRendering = RunState.ContinueRendering.load();
    in.drawThreadsRunning = RunState.DrawThreadsRunning.load();
    in.stopRequested = control.StopRequested.load();
    in.abortRequested = control.AbortRequested.load();
    in.currentTask = CurrentTask.load();
    in.videoExportRunning = MainState.VideoExportRunning.load();
    in.holdPreviewRedraw = doc.State.HoldPreviewRedraw.load();
    in.cameraPathRunning = MainState.CameraPathRunning.load();
    in.networkSlave = IsNetworkSlave();
    in.questionOpen = QuestionsOpen.load() > 0;
    in.passCount = doc.State.PassCount.load();
    in.cameraHistoryIndex = doc.CameraHistory.Index();
    in.cameraHistoryTop = doc.CameraHistory.Top();
    in.modelFileName = !MainState.ModelFileName.empty();
    in.settingsFileName = !MainState.SettingsFileName.empty();
    in.useOpenGL = MainState.UseOpenGL.load();
    in.animFrameCount = doc.State.AnimFrameCount.load();
    // a pause the load or the Render action dropped is no pause of the user's
    in.userPaused = UserPaused.load() && RunState.PauseDepth.load() > 0;
    // while the worker changes the scene these keep their last values: the
    // rules that need them also need an idle worker
    static bool hasModel = false, originExists = false;
    static int32_t sceneCount = 0;
    WithStableScene([&] {
        hasModel = link::SceneHasTriangles(doc);
        sceneCount = int32_t(doc.Scene.Scenes.size());
        // the same test as the action that opens the host model
        originExists = !HostModelToOpen(doc.Scene.FileOrigin).empty();
    });
    in.hasModel = hasModel;
    in.sceneCount = sceneCount;
    in.fileOriginExists = originExists;
    // nothing to hand back while the worker replaces the materials
    in.materialChanged = AnyMaterialChanged(doc);
    return in;
}

uint32_t CurrentRunModes(const TDocument& doc)
{
    return RunModesOf(ReadActionInputs(doc));
}

namespace {

// Each control's command, and what it needs beyond the states (a model, a
// picture, a path, something to stop) with the reason it gives without it.
struct TNeed
{
    bool met;
    const char* reason;
};

const char* const OpenModelFirst = "Open a model first (File > Open CMZ or OBJ File...).";
const char* const PassDrawing = "A pass is drawing: wait until it has ended.";

} // namespace

TCommand CommandOfControl(std::string_view control)
{
    for (const TActionStateRow& r : ActionStateRows())
        if (r.control == control) return r.command;
    return TCommand::Count;
}

TActionStates ComputeActionStates(const TActionInputs& in)
{
    const uint32_t modes = RunModesOf(in);
    const bool drawing = in.drawThreadsRunning != 0;
    const bool model = in.hasModel;
    TActionStates s;
    // Sets a control from its command's verdict and its own need.
    auto rule = [&](bool TActionStates::*field, std::string_view control, TNeed need) {
        const TCommandRule r = CommandRuleIn(CommandOfControl(control), modes);
        const bool enabled = r.Verdict != TVerdict::Refused && need.met;
        s.*field = enabled;
        if (!enabled)
            s.disabledReasons.emplace_back(control, r.Verdict == TVerdict::Refused ? r.Text : need.reason);
    };
    const bool busy = in.idleTimer || drawing || in.userPaused;
    // A pass that only shows a change (a load, a camera move, a size that
    // followed the window) is no render: the status, Stop and Pause are a
    // render's, or a video export's.
    const bool rendering = in.idleTimer || (drawing && (in.continueRendering || in.videoExportRunning));
    s.showRendering = rendering && !in.userPaused && !in.stopRequested && !in.abortRequested;
    const TNeed always{true, ""};
    rule(&TActionStates::acQuickRender, "acQuickRender",
         {model && !busy, model ? PassDrawing : OpenModelFirst});
    rule(&TActionStates::mnuThreads, "mnuThreads", {!busy, PassDrawing});
    const bool somethingRuns = rendering || in.userPaused || in.currentTask == wkLoadObj ||
                               in.currentTask == wkBuildKDTree || in.currentTask == wkBuildGrass ||
                               in.holdPreviewRedraw || in.videoExportRunning;
    rule(&TActionStates::acStop, "acStop", {!in.stopRequested && somethingRuns, "Nothing is running."});
    rule(&TActionStates::acForceStop, "acForceStop",
         {in.stopRequested && !in.abortRequested, "Nothing is running."});
    s.stopButton = s.acForceStop ? 2 : (s.acStop ? 1 : 0);
    rule(&TActionStates::acUpdtSkp, "acUpdtSkp", {in.materialChanged, "No material was changed."});
    rule(&TActionStates::renderSizeButton, "BitBtn1", {model, OpenModelFirst});
    rule(&TActionStates::acOpenOBJ, "acOpenOBJ", always);
    rule(&TActionStates::acLoadSettingsFrom, "acLoadSettingsFrom", always);
    rule(&TActionStates::acSaveImage, "acSaveImage",
         {in.passCount > 0, "Nothing is rendered yet: press Render first."});
    rule(&TActionStates::acPrevCam, "acPrevCam",
         {in.cameraHistoryIndex > 0, "No earlier camera position to go back to."});
    rule(&TActionStates::acNextCam, "acNextCam",
         {in.cameraHistoryIndex < in.cameraHistoryTop, "No later camera position to go to."});
    rule(&TActionStates::acZoomExt, "acZoomExt", {model, OpenModelFirst});
    rule(&TActionStates::acDropCamera, "acDropCamera", {model, OpenModelFirst});
    rule(&TActionStates::acScenes, "acScenes",
         {in.sceneCount > 0 && model, model ? "The model has no saved views." : OpenModelFirst});
    rule(&TActionStates::acSaveRender, "acSaveRender",
         {in.passCount > 0 && !busy,
          in.passCount > 0 ? PassDrawing : "Nothing is rendered yet: press Render first."});
    rule(&TActionStates::acLoadRender, "acLoadRender",
         {in.modelFileName && !busy, in.modelFileName ? PassDrawing : OpenModelFirst});
    rule(&TActionStates::acOpenOriginal, "acOpenOriginal",
         {in.fileOriginExists, "The model's host file was not found."});
    rule(&TActionStates::acSaveSettings, "acSaveSettings", {in.settingsFileName, OpenModelFirst});
    rule(&TActionStates::NavigationEnabled, "NavigationEnabled",
         {model || in.cameraPathRunning, OpenModelFirst});
    rule(&TActionStates::settingsMenu, "ScrollBox5", always);
    rule(&TActionStates::chlPerfMode, "chlPerfMode", always);
    const bool path = in.animFrameCount > 0;
    const char* noPath = "There is no camera path: save two views or record one (F7) first.";
    rule(&TActionStates::playAnim, "acPlayAnim",
         {model && path && !busy, !model  ? OpenModelFirst
                                  : !path ? noPath
                                          : PassDrawing});
    rule(&TActionStates::addViewButton, "sbScenes1", {model && !busy, OpenModelFirst});
    rule(&TActionStates::mnuOpenGLView, "mnuOpenGLView",
         {in.useOpenGL, "The OpenGL preview is off (Options > Use OpenGL)."});
    s.btnPrevAnim = s.playAnim;
    s.btnSaveAnim = s.btnPrevAnim;
    rule(&TActionStates::saveAnim, "acSaveAnim",
         {model && path && !busy, !model  ? OpenModelFirst
                                  : !path ? noPath
                                          : PassDrawing});
    rule(&TActionStates::recordAnim, "acRecordAnim", {model, OpenModelFirst});
    rule(&TActionStates::stopAnim, "acStopAnim",
         {in.holdPreviewRedraw || in.cameraPathRunning || in.videoExportRunning, "Nothing is running."});
    // Pause holds a running render; pressed again it lets it go on.
    s.acPauseChecked = in.userPaused;
    rule(&TActionStates::acPause, "acPause",
         {in.userPaused || (rendering && !in.stopRequested && !in.abortRequested), "Nothing is running."});
    rule(&TActionStates::useOpenGLSwitch, "acUseOpenGL", always);
    rule(&TActionStates::modelUnits, "mnuUnits", always);
    // the animation frame's buttons follow the actions they stand for
    for (const char* b : {"btnPrevAnim", "btnSaveAnim"})
        if (!s.playAnim) s.disabledReasons.emplace_back(b, s.WhyDisabled("acPlayAnim"));
    return s;
}

void ShowRefusal(const std::string& reason)
{
    // a second box over an open question would hide it
    if (QuestionsOpen.load() > 0)
        MainForm().SetHintText(reason);
    else
        MainWindow().ShowMessageDialog(reason, mtInformation, mbOK);
}

bool RunCommand(const TDocument& doc, TCommand command, const std::function<void()>& body)
{
    const uint32_t modes = CurrentRunModes(doc);
    const TCommandRule rule = CommandRuleIn(command, modes);
    if (rule.Verdict == TVerdict::Refused) {
        ShowRefusal(rule.Text);
        return false;
    }
    if (rule.Verdict == TVerdict::Asks) {
        if (MainWindow().ShowMessageDialog(rule.Text, mtConfirmation, mbYes | mbNo) != mrYes) return false;
        // what asked ends: a camera path that plays or records stops here,
        // a video export after the frame it renders
        auto asked = [&](TRunMode m) {
            return (modes & (1u << uint32_t(m))) && CommandRule(command, m).Verdict == TVerdict::Asks;
        };
        if (asked(TRunMode::PlayingPath) || asked(TRunMode::RecordingPath)) StopAnimationAndWait();
        if (asked(TRunMode::ExportingVideo) && MainState.VideoExportRunning) {
            AnimStopRequested = true;
            // the export gives the view back first; then the command runs
            RunAfterVideoExport(body);
            return true;
        }
    }
    if (body) body();
    return true;
}

std::string TActionStates::WhyDisabled(std::string_view control) const
{
    for (const auto& [name, reason] : disabledReasons)
        if (name == control) return reason;
    return std::string();
}

std::string DisabledReason(const TActionInputs& in, std::string_view control)
{
    return ComputeActionStates(in).WhyDisabled(control);
}

std::span<const TActionStateRow> ActionStateRows()
{
    using S = TActionStates;
    using C = TCommand;
    static const TActionStateRow rows[] = {
        {1, "lblStatus", &S::showRendering, C::Count, false},
        {2, "acQuickRender", &S::acQuickRender, C::Render},
        {3, "mnuThreads", &S::mnuThreads, C::Threads},
        {4, "acStop", &S::acStop, C::Stop},
        {5, "acForceStop", &S::acForceStop, C::Stop},
        {7, "acUpdtSkp", &S::acUpdtSkp, C::UpdateSketchup},
        {8, "BitBtn1", &S::renderSizeButton, C::RenderSize},
        {9, "acOpenOBJ", &S::acOpenOBJ, C::Open},
        {10, "acSaveImage", &S::acSaveImage, C::SaveImage},
        {11, "acPrevCam", &S::acPrevCam, C::CameraHistory},
        {12, "acNextCam", &S::acNextCam, C::CameraHistory},
        {13, "acZoomExt", &S::acZoomExt, C::ZoomExtents},
        {14, "acDropCamera", &S::acDropCamera, C::DropCamera},
        {15, "acScenes", &S::acScenes, C::SavedViews},
        {16, "acSaveRender", &S::acSaveRender, C::SaveRender},
        {17, "acLoadRender", &S::acLoadRender, C::LoadRender},
        {18, "acOpenOriginal", &S::acOpenOriginal, C::OpenOriginal},
        {19, "acSaveSettings", &S::acSaveSettings, C::SaveSettings},
        {20, "NavigationEnabled", &S::NavigationEnabled, C::Navigate, false},
        {21, "ScrollBox5", &S::settingsMenu, C::SettingsFrames},
        {22, "chlPerfMode", &S::chlPerfMode, C::SettingsFrames},
        {23, "acPlayAnim", &S::playAnim, C::PlayAnimation},
        {24, "sbScenes1", &S::addViewButton, C::AddView},
        {25, "mnuOpenGLView", &S::mnuOpenGLView, C::Options},
        {26, "btnPrevAnim", &S::btnPrevAnim, C::PlayAnimation, false},
        {26, "btnSaveAnim", &S::btnSaveAnim, C::SaveAnimation, false},
        {0, "acPause", &S::acPause, C::Pause},
        {0, "acRecordAnim", &S::recordAnim, C::RecordAnimation},
        {0, "acStopAnim", &S::stopAnim, C::StopAnimation},
        {0, "acSaveAnim", &S::saveAnim, C::SaveAnimation},
        {0, "acLoadSettingsFrom", &S::acLoadSettingsFrom, C::LoadSettingsFrom},
        {0, "acUseOpenGL", &S::useOpenGLSwitch, C::UseOpenGL},
        {0, "mnuUnits", &S::modelUnits, C::ModelUnits},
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
