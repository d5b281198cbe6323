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

namespace cx {

// The user's "Pause": the render is held by a pause of the user's own until
// the action is pressed again.
extern std::atomic<bool> UserPaused;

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

    // Why a disabled control is disabled, by the name of its row ("" for an
    // enabled one): shown in its tooltip and on the status line.
    std::string WhyDisabled(std::string_view control) const;
    std::vector<std::pair<std::string_view, std::string>> disabledReasons;
};

// The inputs of the rules, read once per update.
struct TActionInputs
{
    bool idleTimer = false;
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

TActionInputs ReadActionInputs();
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
};
std::span<const TActionStateRow> ActionStateRows();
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
