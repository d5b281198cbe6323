/*
 * Decides which commands and window controls may be used while a render, a pause, a video export,
 * a camera path, a load, network work or an open question is going on, and why they may not. A
 * constexpr table gives each command one letter per run state (enabled, asks, refused), and
 * RunModesOf turns the read inputs into a bit set of the states that hold. CommandRuleIn merges
 * the rules of every state in the set into the strictest verdict, preferring a refusal whose named
 * way on the other states allow. ComputeActionStates combines that verdict with each control's own
 * needs and extends each disabled control's reason along its ways on until one can be taken now.
 * RunCommand applies the same rules when a command is invoked, and the computed states go to
 * registered listeners, which also keep the last set.
 */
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

// ReadRunModeInputs counts this pause only while RunState.PauseDepth is also above zero.
std::atomic<bool> UserPaused{false};
// Any value above zero puts QuestionOpen into the run modes and makes ShowRefusal write to the
// hint text instead of opening a dialog box.
std::atomic<int32_t> QuestionsOpen{0};

namespace {
// The lambda registered at the Control rank clears the pause flag and sets the question count back
// to zero.
const TStateReset resetPauseAndQuestionsAtProcessReset{TStateRank::Control, [] {
                                                           UserPaused = false;
                                                           QuestionsOpen = 0;
                                                       }};
} // namespace

// ---------------------------------------------------------------- the table

namespace {

// The ways on, by TRemedy: the words a reason names each by, and the
// control that stands for it.
struct TRemedyInfo
{
    const char* label;
    const char* control;
};
// Looked up by TRemedy's value, so the entries must follow the enum's order; the static_assert
// below checks only their count. An entry with an empty control ends a chain in FollowWaysOn,
// because no control stands for that way on.
constexpr TRemedyInfo Remedies[] = {
    {"", ""},
    {"Stop", "acStop"},
    {"Force Stop", "acForceStop"},
    {"Pause", "acPause"},
    {"Render", "acQuickRender"},
    {"File > Open CMZ or OBJ File...", "acOpenOBJ"},
    {"F6", "acStopAnim"},
    {"F7", "acRecordAnim"},
    {"drag in the view", "NavigationEnabled"},
    {"add-view button", "sbScenes1"},
    {"settings menu", "ScrollBox5"},
    {"Options > Use OpenGL", "acUseOpenGL"},
    {"Network > Network Settings...", "mnuNetworkSettings"},
    {"question", ""},
    {"ending", ""},
};
static_assert(std::size(Remedies) == size_t(TRemedy::Count), "one entry per remedy");

// A reason: its words and the way on they name.
struct TReason
{
    const char* text;
    TRemedy remedy;
};

// Why a command waits in each state, unless an entry of ReasonsOfCommands
// says otherwise.
constexpr TReason StateReasons[RunModeCount] = {
    {"A render is running: press Stop to end it first.", TRemedy::Stop},
    {"The render is paused: press Stop to end it first.", TRemedy::Stop},
    {"Wait until the video export has ended, or stop it (F6).", TRemedy::StopAnimation},
    {"Wait until the animation has ended, or stop it (F6).", TRemedy::StopAnimation},
    {"Wait until the camera recording has ended, or stop it (F6).", TRemedy::StopAnimation},
    {"Wait until the model has loaded and the current task has finished, or press Stop.", TRemedy::Stop},
    {"This computer renders for a network master: end that first (Network > Network Settings...).",
     TRemedy::NetworkSettings},
    {"Answer the open question first.", TRemedy::Answer},
};
// What goes on in each state, as its question names it.
constexpr const char* StateSubjects[RunModeCount] = {
    "Render", "Render", "Video export", "Animation", "Camera recording", "", "", "",
};
// Returned by RunModeName, in TRunMode's order.
constexpr const char* ModeNames[RunModeCount] = {
    "rendering", "paused",        "exporting a video", "playing the camera path", "recording the camera path",
    "loading",   "network slave", "a question open",
};

// A paused render keeps its picture and the camera it was drawn from: a
// move would go unseen until the render goes on, and then jump.
constexpr TReason PausedCamera{
    "The render is paused: press Pause to go on with it, or Stop to end it, before the camera moves.",
    TRemedy::Pause};

// Each row sits at the index of its command's value, which RowOf relies on. movesCamera is what
// MovesCamera reports, and it is set only on the history, zoom, drop-camera, saved-view and
// navigation rows.
struct TCommandRow
{
    TCommand command;
    const char* name;
    // One letter per state in TRunMode's order (rendering, paused, exporting,
    // playing, recording, loading, slave, question): E enabled, A asks, R
    // refused. Every command is enabled when no state holds.
    const char* cells;
    // This verb must be non-empty on any row that has an A cell, because CommandRule builds its
    // question from it.
    const char* verb = ""; // the question's verb ("<subject> is going, <verb> anyway?")
    bool movesCamera = false;
};

//                                             R P X Y C L S Q
constexpr TCommandRow CommandRows[] = {
    {TCommand::Open, "Open", "AAAAARRR", "open"},
    {TCommand::DropModel, "DropModel", "AAAAARRR", "open"},
    {TCommand::DropEnvironment, "DropEnvironment", "EERREERR"},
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
    // (paused, Render goes on with the render: "Start/Resume render")
    {TCommand::Render, "Render", "RERRERRR"},
    {TCommand::Stop, "Stop", "EEEEEEER"},
    // (a pause while the camera is recorded would record it standing still)
    {TCommand::Pause, "Pause", "EEREREER"},
    {TCommand::PlayAnimation, "PlayAnimation", "RRRRRRRR"},
    {TCommand::StopAnimation, "StopAnimation", "EEEEEEER"},
    {TCommand::RecordAnimation, "RecordAnimation", "ERRRRRRR"},
    {TCommand::SaveAnimation, "SaveAnimation", "RRRRRRRR"},
    {TCommand::RenderSize, "RenderSize", "EERRERRR"},
    {TCommand::Threads, "Threads", "RREEEEER"},
    {TCommand::CameraHistory, "CameraHistory", "ERRRERRR", "", true},
    {TCommand::ZoomExtents, "ZoomExtents", "ERRRERRR", "", true},
    {TCommand::DropCamera, "DropCamera", "ERRRERRR", "", true},
    {TCommand::SavedViews, "SavedViews", "ERRRERRR", "", true},
    {TCommand::AddView, "AddView", "RRRRERRR"},
    {TCommand::Navigate, "Navigate", "ERRRERRR", "", true},
    {TCommand::SettingsFrames, "SettingsFrames", "EERRERRR"},
    {TCommand::UseOpenGL, "UseOpenGL", "EERRERER"},
    {TCommand::ModelUnits, "ModelUnits", "EEEEERER"},
    {TCommand::Options, "Options", "EEEEEEER"},
    {TCommand::NetworkSettings, "NetworkSettings", "EEAEEEER", "apply the network settings"},
    {TCommand::UpdateView, "UpdateView", "EEEEEEER"},
    {TCommand::Help, "Help", "EEEEEEER"},
};
// This checks only the count; RowsInOrder checks that the order matches.
static_assert(std::size(CommandRows) == size_t(CommandCount), "one row per command");

// The reasons of commands whose words in a state are their own.
struct TCommandReason
{
    TCommand command;
    TRunMode mode;
    TReason reason;
};
// ReasonOf searches this list in order and the first entry matching both command and state wins.
// RowsInOrder requires every entry to sit on an R cell, so an entry only ever replaces the words
// of a refusal.
constexpr TCommandReason ReasonsOfCommands[] = {
    {TCommand::DropModel,
     TRunMode::Loading,
     {"Candelorix is busy and can not accept your request.\r\n"
      "Wait until the model has loaded and the current task has finished, or press Stop.",
      TRemedy::Stop}},
    {TCommand::DropEnvironment,
     TRunMode::ExportingVideo,
     {"Environment maps can not be loaded while the video export runs: wait until it has ended, or stop "
      "it (F6).",
      TRemedy::StopAnimation}},
    {TCommand::CameraHistory, TRunMode::Paused, PausedCamera},
    {TCommand::ZoomExtents, TRunMode::Paused, PausedCamera},
    {TCommand::DropCamera, TRunMode::Paused, PausedCamera},
    {TCommand::SavedViews, TRunMode::Paused, PausedCamera},
    {TCommand::Navigate, TRunMode::Paused, PausedCamera},
    {TCommand::RecordAnimation,
     TRunMode::Paused,
     {"The render is paused: press Pause to go on with it, or Stop to end it, before the camera is "
      "recorded.",
      TRemedy::Pause}},
    {TCommand::Pause,
     TRunMode::RecordingPath,
     {"The camera is being recorded: stop the recording first (F6).", TRemedy::StopAnimation}},
};

// Evaluated at compile time. For example, the Open row "AAAAARRR" passes because its verb "open"
// is set and the first five states have subjects; an A under loading would fail, since loading has
// no subject to build a question from.
constexpr bool RowsInOrder()
{
    for (size_t i = 0; i < std::size(CommandRows); ++i) {
        const TCommandRow& r = CommandRows[i];
        if (size_t(r.command) != i) return false;
        size_t n = 0;
        // Counting stops at the terminating zero, so a cell string shorter or longer than
        // RunModeCount fails the next test.
        for (; r.cells[n] != 0; ++n)
            if (r.cells[n] != 'E' && r.cells[n] != 'A' && r.cells[n] != 'R') return false;
        if (n != size_t(RunModeCount)) return false;
        for (n = 0; n < size_t(RunModeCount); ++n)
            if (r.cells[n] == 'A' && (r.verb[0] == 0 || StateSubjects[n][0] == 0)) return false;
    }
    // a reason of its own is the reason of a refusal
    for (const TCommandReason& c : ReasonsOfCommands)
        if (CommandRows[size_t(c.command)].cells[size_t(c.mode)] != 'R') return false;
    return true;
}
static_assert(RowsInOrder(), "rows in the order of TCommand, a cell per state, a question for every A, "
                             "a reason of a command's own only where it is refused");

// A plain index with no bound check, so the command must be below Count; MovesCamera, VerdictIn
// and RuleIn test for Count before they reach this.
const TCommandRow& RowOf(TCommand c)
{
    return CommandRows[size_t(c)];
}

// Falls back to the state's general reason when the command has no words of its own for that
// state.
TReason ReasonOf(TCommand command, TRunMode mode)
{
    for (const TCommandReason& c : ReasonsOfCommands)
        if (c.command == command && c.mode == mode) return c.reason;
    return StateReasons[size_t(mode)];
}

} // namespace

// The remedy must be below TRemedy::Count, because it indexes Remedies directly.
std::string_view RemedyLabel(TRemedy remedy)
{
    return Remedies[size_t(remedy)].label;
}

std::string_view RemedyControl(TRemedy remedy)
{
    return Remedies[size_t(remedy)].control;
}

std::string_view CommandName(TCommand command)
{
    return RowOf(command).name;
}

std::string_view RunModeName(TRunMode mode)
{
    return ModeNames[size_t(mode)];
}

// Count is tested first because RowOf has no bound check.
bool MovesCamera(TCommand command)
{
    return command != TCommand::Count && RowOf(command).movesCamera;
}

// Rules for a single state. For example, Exit while rendering has cell A and gives the question
// "Render is going, exit anyway?", while Open while loading has cell R and gives the loading
// reason with the Stop remedy.
TCommandRule CommandRule(TCommand command, TRunMode mode)
{
    const TCommandRow& row = RowOf(command);
    const size_t m = size_t(mode);
    switch (row.cells[m]) {
    case 'A':
        return {TVerdict::Asks, std::string(StateSubjects[m]) + " is going, " + row.verb + " anyway?",
                TRemedy::None};
    case 'R': {
        const TReason r = ReasonOf(command, mode);
        return {TVerdict::Refused, r.text, r.remedy};
    }
    default:
        return {TVerdict::Enabled, std::string(), TRemedy::None};
    }
}

// Compares verdicts by their integer values, the larger counting as stricter. For example, Pause
// under Rendering plus RecordingPath finds E in the first cell and R in the fifth, so the result
// is Refused. An empty set, or Count, gives Enabled.
TVerdict VerdictIn(TCommand command, uint32_t modes)
{
    TVerdict strictest = TVerdict::Enabled;
    if (command == TCommand::Count) return strictest;
    const TCommandRow& row = RowOf(command);
    for (int32_t m = 0; m < RunModeCount; ++m) {
        if (!(modes & (1u << m))) continue;
        const TVerdict v = row.cells[m] == 'R'   ? TVerdict::Refused
                           : row.cells[m] == 'A' ? TVerdict::Asks
                                                 : TVerdict::Enabled;
        if (int32_t(v) > int32_t(strictest)) strictest = v;
    }
    return strictest;
}

namespace {

// The command a remedy is pressed as (Count: none).
TCommand CommandOfRemedy(TRemedy remedy)
{
    // Stop and Force Stop both map to the Stop command. None, Answer and Wait reach the default
    // and give Count, for which VerdictIn returns Enabled.
    switch (remedy) {
    case TRemedy::Stop:
    case TRemedy::ForceStop:
        return TCommand::Stop;
    case TRemedy::Pause:
        return TCommand::Pause;
    case TRemedy::Render:
        return TCommand::Render;
    case TRemedy::Open:
        return TCommand::Open;
    case TRemedy::StopAnimation:
        return TCommand::StopAnimation;
    case TRemedy::RecordAnimation:
        return TCommand::RecordAnimation;
    case TRemedy::MoveCamera:
        return TCommand::Navigate;
    case TRemedy::AddView:
        return TCommand::AddView;
    case TRemedy::SettingsMenu:
        return TCommand::SettingsFrames;
    case TRemedy::UseOpenGL:
        return TCommand::UseOpenGL;
    case TRemedy::NetworkSettings:
        return TCommand::NetworkSettings;
    default:
        return TCommand::Count;
    }
}

} // namespace

// Tells whether the way on a refusal names can be taken in the given set of states.
bool RemedyAllowedIn(TRemedy remedy, uint32_t modes)
{
    // Answer has no command, so it can be taken exactly when a question is open.
    if (remedy == TRemedy::Answer) return (modes & (1u << uint32_t(TRunMode::QuestionOpen))) != 0;
    if (remedy == TRemedy::None || remedy == TRemedy::Wait) return true;
    return VerdictIn(CommandOfRemedy(remedy), modes) != TVerdict::Refused;
}

namespace {

TCommandRule RuleIn(TCommand command, uint32_t modes, int32_t depth);

} // namespace

// Starts the chain of refusals at depth 0.
TCommandRule CommandRuleIn(TCommand command, uint32_t modes)
{
    return RuleIn(command, modes, 0);
}

namespace {

// Merges the rules of every state in the set, as VerdictIn does, but keeps the whole rule (words
// and remedy) and not just the verdict.
TCommandRule RuleIn(TCommand command, uint32_t modes, int32_t depth)
{
    TCommandRule strictest;
    if (command == TCommand::Count) return strictest;
    bool wayOn = false; // the refusal chosen names a way the states allow
    for (int32_t m = 0; m < RunModeCount; ++m) {
        if (!(modes & (1u << m))) continue;
        TCommandRule r = CommandRule(command, TRunMode(m));
        // Only a strictly stricter verdict replaces the current one, so among several states that
        // ask, the first state's question is kept.
        if (int32_t(r.Verdict) > int32_t(strictest.Verdict)) {
            wayOn = r.Verdict == TVerdict::Refused && RemedyAllowedIn(r.Remedy, modes);
            strictest = std::move(r);
        } else if (r.Verdict == TVerdict::Refused && !wayOn && RemedyAllowedIn(r.Remedy, modes)) {
            wayOn = true;
            strictest = std::move(r);
        }
    }
    // No state names a way the others allow: why that way is refused too
    // follows, up to one that is allowed.
    if (strictest.Verdict == TVerdict::Refused && !wayOn && depth < RunModeCount) {
        const TCommandRule next = RuleIn(CommandOfRemedy(strictest.Remedy), modes, depth + 1);
        if (next.Verdict == TVerdict::Refused) {
            // The words of the refusal that follows are appended, and its remedy becomes the one
            // named.
            strictest.Text += " " + next.Text;
            strictest.Remedy = next.Remedy;
        }
    }
    return strictest;
}

} // namespace

// Builds one bit per state that holds, at the bit position of the TRunMode value.
uint32_t RunModesOf(const TActionInputs& in)
{
    uint32_t modes = 0;
    auto set = [&modes](TRunMode m) { modes |= 1u << uint32_t(m); };
    // Paused and Rendering never hold together: a user pause wins even while draw threads are
    // still running.
    if (in.userPaused)
        set(TRunMode::Paused);
    else if (in.idleTimer || (in.continueRendering && in.drawThreadsRunning != 0))
        set(TRunMode::Rendering);
    if (in.videoExportRunning) set(TRunMode::ExportingVideo);
    if (in.holdPreviewRedraw) set(TRunMode::PlayingPath);
    // Only one of PlayingPath and RecordingPath can be set, because recording is counted only when
    // no preview is held.
    if (in.cameraPathRunning && !in.holdPreviewRedraw) set(TRunMode::RecordingPath);
    if (in.currentTask != wkNone) set(TRunMode::Loading);
    if (in.networkSlave) set(TRunMode::NetworkSlave);
    if (in.questionOpen) set(TRunMode::QuestionOpen);
    return modes;
}

namespace {

// The inputs that say which states hold: cheap to read, so a camera move
// can ask the table at every step.
void ReadRunModeInputs(const TDocument& doc, TActionInputs& in)
{
    in.idleTimer = MainWindow().IdleTimerEnabled();
    in.continueRendering = RunState.ContinueRendering.load();
    in.drawThreadsRunning = RunState.DrawThreadsRunning.load();
    in.currentTask = CurrentTask.load();
    in.videoExportRunning = MainState.VideoExportRunning.load();
    in.holdPreviewRedraw = doc.State.HoldPreviewRedraw.load();
    in.cameraPathRunning = MainState.CameraPathRunning.load();
    in.networkSlave = IsNetworkSlave();
    in.questionOpen = QuestionsOpen.load() > 0;
    // a pause the load or the Render action dropped is no pause of the user's
    in.userPaused = UserPaused.load() && RunState.PauseDepth.load() > 0;
}

} // namespace

// Fills the run-mode inputs and everything else the control rules need.
TActionInputs ReadActionInputs(const TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    TActionInputs in;
    ReadRunModeInputs(doc, in);
    in.stopRequested = control.StopRequested.load();
    in.abortRequested = control.AbortRequested.load();
    in.passCount = doc.State.PassCount.load();
    in.cameraHistoryIndex = doc.CameraHistory.Index();
    in.cameraHistoryTop = doc.CameraHistory.Top();
    in.modelFileName = !MainState.ModelFileName.empty();
    in.settingsFileName = !MainState.SettingsFileName.empty();
    in.useOpenGL = MainState.UseOpenGL.load();
    in.animFrameCount = doc.State.AnimFrameCount.load();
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

// Reads only the cheap inputs that RunModesOf needs, not the scene-dependent ones.
uint32_t CurrentRunModes(const TDocument& doc)
{
    TActionInputs in;
    ReadRunModeInputs(doc, in);
    return RunModesOf(in);
}

namespace {

// What a control needs beyond the states (a model, a picture, a path,
// something to stop), with the reason it gives without it and the way on
// that reason names.
struct TNeed
{
    bool met;
    TReason reason;
};

constexpr TReason OpenModelFirst{"Open a model first (File > Open CMZ or OBJ File...).", TRemedy::Open};
constexpr TReason PassDrawing{"A pass is drawing: wait until it has ended, or press Stop.", TRemedy::Stop};
constexpr TReason NothingRendered{"Nothing is rendered yet: press Render first.", TRemedy::Render};
constexpr TReason NothingRuns{"Nothing is running: Render starts a render.", TRemedy::Render};
// Wait has no control in Remedies, so FollowWaysOn stops at this reason.
constexpr TReason Ending{"The render is ending now.", TRemedy::Wait};
// Force Stop is named here because acForceStop is enabled exactly when Stop was pressed and no
// abort was requested.
constexpr TReason StopPressed{
    "Stop was pressed: the render ends after this pass, or at once with Force Stop.", TRemedy::ForceStop};

// Each disabled control's reason goes on to the end of its ways on: while
// the way a reason names is disabled too, why that one is follows, so that
// the last way named is one the user can take now.
void FollowWaysOn(TActionStates& s)
{
    // A copy of each control's own reason, so that a chain appends only the next control's own
    // words and not text another chain has already appended.
    const std::vector<TActionStates::TDisabled> own = s.disabledReasons;
    auto ownOf = [&own](std::string_view control) -> const TActionStates::TDisabled* {
        for (const TActionStates::TDisabled& d : own)
            if (d.control == control) return &d;
        return nullptr;
    };
    // Example: with no model and no pass, acSaveImage starts with "Nothing is rendered yet: press
    // Render first."; acQuickRender is disabled with "Open a model first...", so that text is
    // appended and the remedy becomes Open. acOpenOBJ is enabled, so the chain stops there.
    for (TActionStates::TDisabled& d : s.disabledReasons) {
        std::vector<std::string_view> seen{d.control};
        for (;;) {
            const std::string_view control = RemedyControl(d.remedy);
            // The chain ends when the remedy names no control or when that control is enabled.
            if (control.empty() || ActionStateOf(s, control)) break;
            // Stops on a cycle of controls whose reasons name each other.
            if (std::find(seen.begin(), seen.end(), control) != seen.end()) break;
            const TActionStates::TDisabled* next = ownOf(control);
            // A control with no disabled entry of its own has nothing to add.
            if (!next) break;
            seen.push_back(control);
            d.reason += " " + next->reason;
            d.remedy = next->remedy;
        }
    }
}

} // namespace

// Linear search that returns the first match; lblStatus and unknown names give Count.
TCommand CommandOfControl(std::string_view control)
{
    for (const TActionStateRow& r : ActionStateRows())
        if (r.control == control) return r.command;
    return TCommand::Count;
}

// Every rule is evaluated against the same run-mode set, so all controls agree on which states
// hold.
TActionStates ComputeActionStates(const TActionInputs& in)
{
    const uint32_t modes = RunModesOf(in);
    const bool drawing = in.drawThreadsRunning != 0;
    const bool model = in.hasModel;
    TActionStates s;
    // Sets a control from its command's verdict and its own need.
    auto rule = [&](bool TActionStates::*field, std::string_view control, TNeed need) {
        // Asks counts as enabled here; the question itself is put when RunCommand runs the
        // command.
        const TCommandRule r = CommandRuleIn(CommandOfControl(control), modes);
        const bool enabled = r.Verdict != TVerdict::Refused && need.met;
        s.*field = enabled;
        if (enabled) return;
        // When both the table and the need say no, the table's refusal text and remedy win.
        if (r.Verdict == TVerdict::Refused)
            s.disabledReasons.push_back({control, r.Text, r.Remedy});
        else
            s.disabledReasons.push_back({control, need.reason.text, need.reason.remedy});
    };
    // A paused render counts as busy even after its draw threads have stopped.
    const bool busy = in.idleTimer || drawing || in.userPaused;
    // A pass that only shows a change (a load, a camera move, a size that
    // followed the window) is no render: the status, Stop and Pause are a
    // render's, or a video export's.
    const bool rendering = in.idleTimer || (drawing && (in.continueRendering || in.videoExportRunning));
    s.showRendering = rendering && !in.userPaused && !in.stopRequested && !in.abortRequested;
    const TNeed always{true, {"", TRemedy::None}};
    const TNeed needModel{model, OpenModelFirst};
    // Paused, Render goes on with the render where the pause held it.
    const bool renderMayStart = in.userPaused ? !drawing : !busy;
    rule(&TActionStates::acQuickRender, "acQuickRender",
         {model && renderMayStart, model ? PassDrawing : OpenModelFirst});
    rule(&TActionStates::mnuThreads, "mnuThreads", {!busy, PassDrawing});
    // (a pass drawing a change can be stopped too: the reasons that wait for
    // it name Stop)
    const bool somethingRuns = rendering || drawing || in.userPaused || in.currentTask != wkNone ||
                               in.holdPreviewRedraw || in.videoExportRunning;
    // Ending is preferred over StopPressed, because an abort already follows a Stop.
    const TReason stopWhy = !somethingRuns ? NothingRuns : in.abortRequested ? Ending : StopPressed;
    rule(&TActionStates::acStop, "acStop", {!in.stopRequested && somethingRuns, stopWhy});
    const TReason forceWhy = !somethingRuns ? NothingRuns
                             : in.abortRequested
                                 ? Ending
                                 : TReason{"Press Stop first: Force Stop then ends at once.", TRemedy::Stop};
    // Force Stop is enabled only between Stop being pressed and the abort, so acStop and
    // acForceStop are never enabled together.
    rule(&TActionStates::acForceStop, "acForceStop", {in.stopRequested && !in.abortRequested, forceWhy});
    // Gives 2 when Force Stop is enabled, otherwise 1 when Stop is enabled, otherwise 0.
    s.stopButton = s.acForceStop ? 2 : (s.acStop ? 1 : 0);
    rule(&TActionStates::acUpdtSkp, "acUpdtSkp",
         {in.materialChanged,
          {"No material was changed: change one in the material editor of the settings menu first.",
           TRemedy::SettingsMenu}});
    rule(&TActionStates::renderSizeButton, "BitBtn1", needModel);
    rule(&TActionStates::acOpenOBJ, "acOpenOBJ", always);
    rule(&TActionStates::acLoadSettingsFrom, "acLoadSettingsFrom", always);
    rule(&TActionStates::acSaveImage, "acSaveImage", {in.passCount > 0, NothingRendered});
    const TReason moveFirst{
        "No earlier camera position to go back to: move the camera first (drag in the view).",
        TRemedy::MoveCamera};
    // The history index must be above zero to step back, and below the top to step forward.
    rule(&TActionStates::acPrevCam, "acPrevCam", {in.cameraHistoryIndex > 0, moveFirst});
    rule(&TActionStates::acNextCam, "acNextCam",
         {in.cameraHistoryIndex < in.cameraHistoryTop,
          {"No later camera position to go to: step back first, or move the camera (drag in the view).",
           TRemedy::MoveCamera}});
    rule(&TActionStates::acZoomExt, "acZoomExt", needModel);
    rule(&TActionStates::acDropCamera, "acDropCamera", needModel);
    rule(&TActionStates::acScenes, "acScenes",
         {in.sceneCount > 0 && model,
          model ? TReason{"The model has no saved views: add one with the add-view button.", TRemedy::AddView}
                : OpenModelFirst});
    rule(&TActionStates::acSaveRender, "acSaveRender",
         {in.passCount > 0 && !busy, in.passCount > 0 ? PassDrawing : NothingRendered});
    rule(&TActionStates::acLoadRender, "acLoadRender",
         {in.modelFileName && !busy, in.modelFileName ? PassDrawing : OpenModelFirst});
    rule(&TActionStates::acOpenOriginal, "acOpenOriginal",
         {in.fileOriginExists,
          {"The model's host file was not found: open a model whose Sketchup model is on this computer (File "
           "> Open CMZ or OBJ File...).",
           TRemedy::Open}});
    rule(&TActionStates::acSaveSettings, "acSaveSettings", {in.settingsFileName, OpenModelFirst});
    rule(&TActionStates::NavigationEnabled, "NavigationEnabled",
         {model || in.cameraPathRunning, OpenModelFirst});
    rule(&TActionStates::settingsMenu, "ScrollBox5", always);
    rule(&TActionStates::chlPerfMode, "chlPerfMode", always);
    // A camera path exists once the document has at least one animation frame.
    const bool path = in.animFrameCount > 0;
    const TReason noPath{
        "There is no camera path: save two views with the add-view button, or record one (F7) "
        "first.",
        TRemedy::RecordAnimation};
    // The reasons are checked in order: no model, then no path, then a drawing pass.
    const TReason pathWhy = !model ? OpenModelFirst : !path ? noPath : PassDrawing;
    rule(&TActionStates::playAnim, "acPlayAnim", {model && path && !busy, pathWhy});
    rule(&TActionStates::addViewButton, "sbScenes1", {model && !busy, model ? PassDrawing : OpenModelFirst});
    rule(&TActionStates::mnuOpenGLView, "mnuOpenGLView",
         {in.useOpenGL, {"The OpenGL preview is off (Options > Use OpenGL).", TRemedy::UseOpenGL}});
    // Both animation buttons copy playAnim instead of being set through rule, and the loop after
    // the last rule gives them acPlayAnim's reason and remedy.
    s.btnPrevAnim = s.playAnim;
    s.btnSaveAnim = s.btnPrevAnim;
    rule(&TActionStates::saveAnim, "acSaveAnim", {model && path && !busy, pathWhy});
    rule(&TActionStates::recordAnim, "acRecordAnim", needModel);
    rule(&TActionStates::stopAnim, "acStopAnim",
         {in.holdPreviewRedraw || in.cameraPathRunning || in.videoExportRunning,
          {"No animation plays, is recorded or saved: F7 records one.", TRemedy::RecordAnimation}});
    // Pause holds a running render; pressed again it lets it go on.
    s.acPauseChecked = in.userPaused;
    // The Nothing-rendering text is used only when no stop or abort is pending.
    const TReason pauseWhy = in.abortRequested ? Ending
                             : in.stopRequested
                                 ? StopPressed
                                 : TReason{"Nothing is rendering: press Render first.", TRemedy::Render};
    // Pause stays enabled while the user's pause holds, so pressing it again can let the render go
    // on.
    rule(&TActionStates::acPause, "acPause",
         {in.userPaused || (rendering && !in.stopRequested && !in.abortRequested), pauseWhy});
    rule(&TActionStates::useOpenGLSwitch, "acUseOpenGL", always);
    rule(&TActionStates::modelUnits, "mnuUnits", always);
    rule(&TActionStates::networkSettings, "mnuNetworkSettings", always);
    // the animation frame's buttons follow the actions they stand for
    for (const char* b : {"btnPrevAnim", "btnSaveAnim"})
        if (!s.playAnim)
            s.disabledReasons.push_back({b, s.WhyDisabled("acPlayAnim"), s.RemedyOf("acPlayAnim")});
    // Runs after every rule, so that every reason a chain looks up, including those of the two
    // animation buttons, already exists.
    FollowWaysOn(s);
    return s;
}

// The refusal goes to the hint text while any question is open; otherwise it is shown in an
// information box.
void ShowRefusal(const std::string& reason)
{
    // a second box over an open question would hide it
    if (QuestionsOpen.load() > 0)
        MainForm().SetHintText(reason);
    else
        MainWindow().ShowMessageDialog(reason, mtInformation, mbOK);
}

// Returns false when the command is refused or the user answers no. It returns true when the body
// ran, or when it was scheduled to run after the video export ends.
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
            // Tests a single state, so only the states that themselves ask are ended, not states
            // where the command was merely enabled.
            return (modes & (1u << uint32_t(m))) && CommandRule(command, m).Verdict == TVerdict::Asks;
        };
        if (asked(TRunMode::PlayingPath) || asked(TRunMode::RecordingPath)) StopAnimationAndWait();
        // If the export has already ended by the time the user answers, the body runs at once
        // below.
        if (asked(TRunMode::ExportingVideo) && MainState.VideoExportRunning) {
            AnimStopRequested = true;
            // the export gives the view back first; then the command runs
            RunAfterVideoExport(body);
            // The body runs later, after the export has given the view back, but the command still
            // counts as accepted.
            return true;
        }
    }
    // An empty body is allowed: then only the check and any question are done.
    if (body) body();
    return true;
}

// Returns the first matching entry; an enabled or unknown control gives an empty string.
std::string TActionStates::WhyDisabled(std::string_view control) const
{
    for (const TDisabled& d : disabledReasons)
        if (d.control == control) return d.reason;
    return std::string();
}

TRemedy TActionStates::RemedyOf(std::string_view control) const
{
    for (const TDisabled& d : disabledReasons)
        if (d.control == control) return d.remedy;
    return TRemedy::None;
}

// Recomputes every control's state just to read one reason.
std::string DisabledReason(const TActionInputs& in, std::string_view control)
{
    return ComputeActionStates(in).WhyDisabled(control);
}

std::span<const TActionStateRow> ActionStateRows()
{
    using S = TActionStates;
    using C = TCommand;
    // Maps each control name to its member of TActionStates and to the command whose table row
    // rules it. Several controls share a command: acStop and acForceStop both use Stop, and
    // acPrevCam and acNextCam both use CameraHistory.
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
        {0, "mnuNetworkSettings", &S::networkSettings, C::NetworkSettings, false},
    };
    return rows;
}

// An unknown control reads as disabled.
bool ActionStateOf(const TActionStates& states, std::string_view control)
{
    for (const TActionStateRow& r : ActionStateRows())
        if (r.control == control) return states.*(r.state);
    return false;
}

namespace {

// Handles start at 1 and only increase, so 0 is never handed out. last holds the states sent by
// the latest notification.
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
    // The new listener is called with the last states before it is stored, so it starts in step
    // with the others.
    if (listener) listener(l.last);
    l.items.emplace(handle, std::move(listener));
    return handle;
}

// Erasing a handle that is unknown or already removed does nothing.
void RemoveActionStatesListener(int32_t handle)
{
    Listeners().items.erase(handle);
}

const TActionStates& LastActionStates()
{
    return Listeners().last;
}

// last is stored before any listener is called, so a listener that reads LastActionStates sees the
// new states.
void NotifyActionStatesListeners(const TActionStates& states)
{
    TListeners& l = Listeners();
    l.last = states;
    // a listener may add or remove listeners: call a copy of the list
    std::vector<TActionStatesListener> calls;
    calls.reserve(l.items.size());
    // A listener added during these calls is not called in this round; one removed during them is
    // still called if it was already copied.
    for (const auto& [handle, fn] : l.items)
        if (fn) calls.push_back(fn);
    for (const auto& fn : calls)
        fn(states);
}

} // namespace cx
