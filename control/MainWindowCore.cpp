/*
 * Defines the process-wide MainState and its reset, the main-form port with a headless fallback,
 * and the main window's status logic. That logic covers whether a render is going, the status
 * texts, the action-state refresh, and the face, instance and light counts. It also holds helpers
 * for the start-up task lists, file extensions and elapsed-time and progress texts.
 * UpdateActionStates computes states from the document, copies the navigation flag into MainState,
 * and pushes the states to the form and its listeners. RefreshBusyState does the same and then
 * switches the status timer.
 */
#include "control/MainWindowCore.h"

#include <atomic>
#include <cmath>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/Illumination.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/PortSlot.h"
#include "scene/ProcessState.h"
#include "scene/Triangle.h"

namespace cx {

// Constant-initialised where the compiler can (see scene/Global.cpp): clang
// before 15 cannot evaluate libstdc++'s std::string as a constant, and makes
// it before every other static object instead.
#if defined(__clang__) && __clang_major__ < 15
[[gnu::init_priority(101)]] TMainState MainState;
#else
constinit TMainState MainState;
#endif

void ResetMainState()
{
// Each field that CX_MAIN_STATE lists is set back to its declared initial value; both macro
// arguments expand the same way.
#define CX_RESET(type, name, value) MainState.name = value;
    CX_MAIN_STATE(CX_RESET, CX_RESET)
#undef CX_RESET
}
// Registers ResetMainState to run at the Control rank of a process reset.
const TStateReset resetMainStateAtProcessReset{TStateRank::Control, &ResetMainState};

// ---------------------------------------------------------------- form port

namespace {
auto& FormSlot()
{
    return PortSlot<IMainForm, THeadlessMainForm>();
}
} // namespace

THeadlessMainForm& HeadlessMainForm()
{
    return FormSlot().Headless();
}

void InstallMainForm(IMainForm* form)
{
    FormSlot().Install(form);
}

IMainForm& MainForm()
{
    return FormSlot().Get();
}

// ---------------------------------------------------------------- action states

bool RenderGoing()
{
    // (a pass that a camera move or a setting drew is no render going on)
    const bool passes = RunState.ContinueRendering &&
                        (MainWindow().IdleTimerEnabled() || RunState.DrawThreadsRunning.load() > 0);
    // A paused render counts as going only while a pause is held, so a user pause with depth 0
    // does not.
    return passes || (UserPaused && RunState.PauseDepth.load() > 0);
}

const char* RunningStatusText()
{
    // the passes drawn while the camera is recorded show its moves
    if (MainState.CameraPathRunning) return RecordingStatusText;
    if (MainState.VideoExportRunning && MainState.VideoExportHeld) return ExportHeldStatusText;
    return "Rendering...";
}

std::string SavedText(const std::string& what, const std::string& path)
{
    return what + " saved to \"" + path + "\".";
}

void SaySaved(const std::string& what, const std::string& path)
{
    MainForm().SetHintText(SavedText(what, path));
}

const char* SettledStatusText()
{
    // Checked before RenderGoing, which also holds while the user pauses, so a pause shows
    // "Pausing" and not the running text.
    if (UserPaused && RunState.PauseDepth.load() > 0) return "Pausing";
    if (RenderGoing()) return RunningStatusText();
    return "Ready";
}

void UpdateActionStates(const TDocument& doc)
{
    TActionStates s = ComputeActionStates(ReadActionInputs(doc));
    MainState.NavigationEnabled = s.NavigationEnabled;
    // The status label and the progress maximum are set only when a render is shown; otherwise the
    // form keeps its current text.
    if (s.showRendering) {
        MainForm().SetStatusLabel(RunningStatusText());
        MainForm().SetProgressMax(100);
    }
    MainForm().ApplyActionStates(s);
    NotifyActionStatesListeners(s);
}

void RefreshBusyState(const TDocument& doc)
{
    UpdateActionStates(doc);
    const int32_t task = CurrentTask.load();
    // The status timer runs during loading, grass building, the render task, active draw threads
    // or the idle timer.
    const bool on = task == wkLoadObj || task == wkBuildGrass || task == wkRender ||
                    RunState.DrawThreadsRunning.load() > 0 || MainWindow().IdleTimerEnabled();
    MainWindow().SetStatusTimerEnabled(on);
}

std::string FormatThousands(int64_t n)
{
    // Digits are taken from the right, with a comma before each new group of three: 1234567
    // becomes "1,234,567", and -1000 becomes "-1,000".
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    int count = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (count > 0 && count % 3 == 0) out.insert(out.begin(), ',');
        out.insert(out.begin(), *it);
        ++count;
    }
    if (n < 0) out.insert(out.begin(), '-');
    return out;
}

std::string ModelStatsText(int64_t faces, int64_t instances, bool withInstances)
{
    if (withInstances)
        return FormatThousands(faces) + " faces / " + FormatThousands(instances) + " instances";
    return FormatThousands(faces) + " faces";
}

std::string CurrentModelStatsText(const TDocument& doc)
{
    // During a grass build the triangle list's count is shown without instances, in place of the
    // ray kernel's counts.
    if (link::RaySceneExists(doc) && CurrentTask.load() != wkBuildGrass)
        return ModelStatsText(link::RayKernelTriangleCount(doc), link::InstanceCount(doc), true);
    return ModelStatsText(int64_t(doc.Scene.Triangles.Count()), 0, false);
}

void ShowModelStats(const TDocument& doc)
{
    std::string text;
    // while the worker changes the scene it reports the counts itself
    if (WithStableScene([&] { text = CurrentModelStatsText(doc); })) MainWindow().SetStatusPanels({text}, 2);
}

void ShowLightCount(const TLights& lights)
{
    // The light count goes to panel 4.
    MainWindow().SetStatusPanels({LightCountText(lights)}, 4);
}

// ---------------------------------------------------------------- start-up

bool HasExtension(const std::string& path, const std::string& ext)
{
    // The suffix is compared ASCII case-insensitively: "Model.OBJ" has ".obj", while a path
    // shorter than ext has no match.
    if (path.size() < ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        char a = path[path.size() - ext.size() + i], b = ext[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string ChangeFileExt(const std::string& path, const std::string& ext)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    // Both slash kinds are handled, and a dot inside a folder name is ignored: "dir.v1/model" with
    // ".cdz" gives "dir.v1/model.cdz", and "a/b.obj" gives "a/b.cdz". Here ext carries its own
    // dot.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

std::vector<TWorker> CommandLineTasks(const std::string& path, bool autoStart)
{
    // A .cdz file ends by displaying the scene and never renders, whatever autoStart is.
    if (HasExtension(path, ".cdz"))
        return {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkReady, wkDisplayScene};
    // An auto-started .obj draws the model before the render; other auto-started files go straight
    // to the render.
    if (autoStart && HasExtension(path, ".obj"))
        return {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkDrawModel, wkReady, wkRender};
    if (autoStart) return {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkReady, wkRender};
    // Without autoStart the model and its mesh are drawn, and nothing renders.
    return {wkLoadObj, wkBuildKDTree, wkSetupScene, wkShowIllum, wkDrawModel, wkDrawMesh, wkReady};
}

std::vector<TWorker> WindowOpenTasks()
{
    return {wkLoadObj, wkBuildKDTree, wkSetupScene, wkDrawModel, wkDrawMesh, wkReady};
}

// ---------------------------------------------------------------- texts

std::optional<std::string> FormatElapsed(uint32_t s)
{
    auto unit = [](uint32_t n, const char* name) {
        // The plural applies only above 1, so 0 gives "0 sec".
        return std::to_string(n) + " " + name + (n > 1 ? "s" : "");
    };
    if (s < 60) return unit(s, "sec");
    if (s < 3600) return unit(s / 60, "min") + "  " + unit(s % 60, "sec");
    // Example: 3725 gives "1 hr  2 mins  5 secs" (3725/3600 = 1, 125/60 = 2, 3725%60 = 5), with
    // two spaces between the parts.
    if (s < 86400)
        return unit(s / 3600, "hr") + "  " + unit(s % 3600 / 60, "min") + "  " + unit(s % 60, "sec");
    // A day or more has no text.
    return std::nullopt;
}

std::string FrameProgressText(int32_t countdown, int32_t pixels)
{
    // The countdown ends below 0 (each thread takes one position too many):
    // count it as 0 so that the text never passes 100 %.
    if (pixels <= 0) return "This frame: 100%";
    int32_t left = countdown < 0 ? 0 : (countdown > pixels ? pixels : countdown);
    double share = double(left) * 100.0 / double(pixels);
    // Example: a countdown of 250 with 1000 pixels leaves 25 %, so 75 % is done; a countdown of -3
    // counts as 0 and gives 100 %.
    int32_t done = 100 - int32_t(std::nearbyint(share));
    return "This frame: " + std::to_string(done) + "%";
}

void LoadDefaultEnvironmentMap(TDocument& doc)
{
    // without it the map stays empty and the sky model lights the scene
    TEnvironmentMapState& environment = doc.Scene.Environment;
    LoadBuiltInEnvironmentMap(environment);
    // These values are set after the map is loaded, so they override whatever the loader set.
    environment.FollowCamera = false;
    environment.Rotation = 180;
    environment.GammaCorrected = true;
    environment.Tilt = 0;
}

} // namespace cx
