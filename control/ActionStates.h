// The enabled states of the main window's actions and controls, computed from
// the run state by one table of rules (the window's UpdateActionStates).
//
// The rules are plain C++: the window applies the states of the controls it
// has, and every other window part (settings menu, saved views, animation
// frame, preview menu) takes its own states from the same computation through
// a listener, so each control follows the run state the moment it exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Document.h"

namespace cx {

// The user's "Pause": the render is held by a pause of the user's own until
// the action is pressed again.
extern std::atomic<bool> UserPaused;

// ---------------------------------------------------------------- commands

// The states a command meets. More than one may hold at once (a render
// while the camera is recorded); a command then gets the strictest of their
// verdicts.
enum class TRunMode : int32_t {
    Rendering,      // passes follow each other
    Paused,         // the user's Pause holds a render
    ExportingVideo, // the camera path is rendered into a video
    PlayingPath,    // the camera path plays in the view
    RecordingPath,  // the camera's moves are recorded
    Loading,        // the worker runs a task (a load, a build, grass, a save)
    NetworkSlave,   // this computer renders for a network master
    QuestionOpen,   // a question or message waits for its answer
    Count
};
inline constexpr int32_t RunModeCount = int32_t(TRunMode::Count);

// Every command of the window, however it comes: a menu, the toolbar, a key,
// a drop, the command line.
enum class TCommand : int32_t {
    Open,             // File > "Open CMZ or OBJ File..." (Ctrl+O)
    DropModel,        // a model or render data file dropped on the window
    DropEnvironment,  // a picture dropped on the environment frame
    CommandLine,      // the file named on the command line
    LoadSettingsFrom, // File > "Load settings from..."
    SaveSettings,     // File > "Save Model Settings"
    SaveRender,       // File > "Save render data as..."
    LoadRender,       // File > "Load render data..."
    SaveImage,        // "Save image as..." (Ctrl+S)
    OpenOriginal,     // File > "Open in Sketchup"
    UpdateSketchup,   // File > "Update Sketchup model"
    Exit,             // File > "Exit", the window's close button
    Render,           // "Render" (Ctrl+R)
    Stop,             // "Stop" (Esc), "Force Stop"
    Pause,            // "Pause"
    PlayAnimation,    // F5
    StopAnimation,    // F6
    RecordAnimation,  // F7
    SaveAnimation,    // F8
    RenderSize,       // the size button and its rules
    Threads,          // the thread menu
    CameraHistory,    // "Last Cam", "Next Cam"
    ZoomExtents,      // "Zoom Extents", "Bring to view"
    DropCamera,       // "Drop Camera"
    SavedViews,       // "Scenes": go to a saved view
    AddView,          // the add-view button
    Navigate,         // the mouse in the view
    SettingsFrames,   // the settings menu's headers, "Performance mode"
    UseOpenGL,        // Options > "Use OpenGL"
    ModelUnits,       // Options > "Model Units"
    Options,          // the other option toggles, the autosave menu, "OpenGL View..."
    NetworkSettings,  // Network > "Network Settings..." (its OK)
    UpdateView,       // Network > "Update View"
    Help,             // "Help", "Check Version", "About Candelorix..."
    Count
};
inline constexpr int32_t CommandCount = int32_t(TCommand::Count);

enum class TVerdict : int32_t { Enabled, Asks, Refused };

// The way on that a refusal names: what the user can press (or do) in the
// state that refuses. Every reason names one, and the words it is named by
// (RemedyLabel) stand in the reason's text.
enum class TRemedy : int32_t {
    None,            // an enabled control needs none
    Stop,            // "Stop"
    ForceStop,       // "Force Stop"
    Pause,           // "Pause", pressed again
    Render,          // "Render"
    Open,            // File > "Open CMZ or OBJ File..."
    StopAnimation,   // F6
    RecordAnimation, // F7
    MoveCamera,      // a drag in the view
    AddView,         // the add-view button
    SettingsMenu,    // the settings menu (the material editor)
    UseOpenGL,       // Options > "Use OpenGL"
    NetworkSettings, // Network > "Network Settings..."
    Answer,          // the open question's buttons
    Wait,            // the render ends by itself now (Force Stop was pressed)
    Count
};
// The words a reason names the remedy by.
std::string_view RemedyLabel(TRemedy remedy);
// The control (a row of ActionStateRows) that stands for the remedy; "" for
// one that is no control (an answer, a wait).
std::string_view RemedyControl(TRemedy remedy);

// One cell of the table: enabled; asks first (the question); or refused
// (why, in the words the user needs to go on, and the way on it names).
struct TCommandRule
{
    TVerdict Verdict = TVerdict::Enabled;
    std::string Text;
    TRemedy Remedy = TRemedy::None;
};

// The table: what a command does in one state.
TCommandRule CommandRule(TCommand command, TRunMode mode);
// What it does in the states that hold (a bit per TRunMode): the strictest
// of their verdicts. A refusal's text is that of the first state (in
// TRunMode's order) that refuses it and whose way on the states allow,
// so that no reason points at a command refused too. Enabled when none
// holds.
TCommandRule CommandRuleIn(TCommand command, uint32_t modes);
// The strictest verdict alone.
TVerdict VerdictIn(TCommand command, uint32_t modes);
// Whether the states allow the remedy (its command is not refused; an
// answer while a question is open).
bool RemedyAllowedIn(TRemedy remedy, uint32_t modes);
std::string_view CommandName(TCommand command);
std::string_view RunModeName(TRunMode mode);
// The commands that move the camera: in a state that refuses them the
// camera stays where it is, whatever asks it to move.
bool MovesCamera(TCommand command);

// Message boxes open now (the main window counts them).
extern std::atomic<int32_t> QuestionsOpen;

// The states that hold now (main thread).
uint32_t CurrentRunModes(const TDocument& doc);

// The one door of every command: runs `body` when the table enables the
// command now; asks its question first when it asks (Yes ends what asked:
// a video export stops and `body` runs once it has ended and given back the
// view; a playing or recording camera path stops); shows why when it is
// refused. True when `body` ran or will run. Main thread.
bool RunCommand(const TDocument& doc, TCommand command, const std::function<void()>& body);
// What a refusal shows (tests answer it): an information box, or the hint
// line while a question is open.
void ShowRefusal(const std::string& reason);

// One field per row of the rules, named after its control.
struct TActionStates
{
    bool showRendering = false;     // 1: status "Rendering...", progress maximum 100
    bool acQuickRender = false;     // 2
    bool mnuThreads = false;        // 3
    bool acStop = false;            // 4
    bool acForceStop = false;       // 5
    int32_t stopButton = 0;         // 6: the stop button's action: 2 Force Stop, 1 Stop, 0 unchanged
    bool acUpdtSkp = false;         // 7
    bool renderSizeButton = false;  // 8: the render-size button
    bool acOpenOBJ = false;         // 9
    bool acSaveImage = false;       // 10
    bool acPrevCam = false;         // 11
    bool acNextCam = false;         // 12
    bool acZoomExt = false;         // 13
    bool acDropCamera = false;      // 14
    bool acScenes = false;          // 15
    bool acSaveRender = false;      // 16
    bool acLoadRender = false;      // 17
    bool acOpenOriginal = false;    // 18
    bool acSaveSettings = false;    // 19
    bool NavigationEnabled = false; // 20
    bool settingsMenu = false;      // 21: the right-hand settings menu
    bool chlPerfMode = false;       // 22
    // 23: play the camera path. A path plays whether it runs through the
    // saved views or was recorded, so the rule asks for a path, not for two
    // saved views.
    bool playAnim = false;
    bool addViewButton = false; // 24: the add-view button
    bool mnuOpenGLView = false; // 25
    bool btnPrevAnim = false;   // 26: the animation frame's buttons (when that frame is open)
    bool btnSaveAnim = false;   // 26
    // the other animation actions: record, stop, save to video
    bool recordAnim = false;
    bool stopAnim = false;
    bool saveAnim = false;
    // "Pause": while something renders, or to lift the user's pause
    bool acPause = false;
    bool acPauseChecked = false;
    bool acLoadSettingsFrom = false;
    bool useOpenGLSwitch = false; // Options > "Use OpenGL"
    bool modelUnits = false;      // Options > "Model Units"
    bool networkSettings = false; // Network > "Network Settings..."

    // Why a disabled control is disabled, by the name of its row ("" for an
    // enabled one): shown in its tooltip and on the status line. The reason
    // names a way on that these states allow: when its own would be refused
    // too, the reason goes on with why that one is, and so on.
    std::string WhyDisabled(std::string_view control) const;
    // The way on the reason ends with (None for an enabled control).
    TRemedy RemedyOf(std::string_view control) const;
    struct TDisabled
    {
        std::string_view control;
        std::string reason;
        TRemedy remedy = TRemedy::None;
    };
    std::vector<TDisabled> disabledReasons;
};

// The inputs of the rules, read once per update.
struct TActionInputs
{
    bool networkSlave = false;
    bool questionOpen = false;
    bool idleTimer = false;
    bool continueRendering = false; // passes follow each other (a render, not a preview's pass)
    int32_t drawThreadsRunning = 0;
    bool stopRequested = false;
    bool abortRequested = false;
    int32_t currentTask = wkNone;
    bool videoExportRunning = false;
    bool holdPreviewRedraw = false;
    bool cameraPathRunning = false;
    bool hasModel = false; // the triangle list is not empty
    int32_t passCount = 0;
    bool materialChanged = false; // some material is marked changed
    int32_t cameraHistoryIndex = -1;
    int32_t cameraHistoryTop = -1;
    int32_t sceneCount = 0;        // saved views of the model
    bool modelFileName = false;    // ModelFileName is not empty
    bool fileOriginExists = false; // the host model the model file names exists
    bool settingsFileName = false; // SettingsFileName is not empty
    bool useOpenGL = false;
    bool userPaused = false;
    int32_t animFrameCount = 0; // frames of the camera path
};

TActionInputs ReadActionInputs(const TDocument& doc);
// The states the inputs say hold (a bit per TRunMode).
uint32_t RunModesOf(const TActionInputs& in);
TActionStates ComputeActionStates(const TActionInputs& in);
// The reason the named control is disabled under these inputs, in the words
// the user needs to go on ("" when no rule holds it).
std::string DisabledReason(const TActionInputs& in, std::string_view control);

// The rows by the name of their control (the Boolean ones), for window parts
// that find their state by name, and for tests.
struct TActionStateRow
{
    int32_t row;
    std::string_view control;
    bool TActionStates::*state;
    TCommand command; // whose verdict the control follows (Count: none)
    // The main window holds a control of this object name, which follows
    // the row (false: the status label, the navigation, a frame's button)
    bool windowControl = true;
};
std::span<const TActionStateRow> ActionStateRows();
// The command whose verdict the named control follows (Count: none).
TCommand CommandOfControl(std::string_view control);
// The state of the named control; false for a name the table does not hold.
bool ActionStateOf(const TActionStates& states, std::string_view control);

// Window parts that are not the main window's own controls follow the states
// through a listener, called on the main thread after every update (and at
// once with the last states when it is added). Returns a handle for removal.
using TActionStatesListener = std::function<void(const TActionStates&)>;
int32_t AddActionStatesListener(TActionStatesListener listener);
void RemoveActionStatesListener(int32_t handle);
// The states of the last update.
const TActionStates& LastActionStates();
// Hands new states to every listener (UpdateActionStates does).
void NotifyActionStatesListeners(const TActionStates& states);

} // namespace cx
