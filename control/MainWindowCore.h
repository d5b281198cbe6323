// The main window's core: its state, the rules behind its action states and
// status texts, and the seam to its widgets. Everything here runs on the main
// thread unless a comment says otherwise; the widgets live in app/ui.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/ActionStates.h"
#include "control/HeadlessRecord.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Lights.h"

namespace cx {

struct TDocument;

// ---------------------------------------------------------------- state

// The status label while the camera is recorded (F7), passes drawn or not.
inline constexpr const char* RecordingStatusText = "Recording the camera (F6 stops)";
// The status label while a window that waits for an answer holds a video
// export (the export renders in the event loop beneath that window's).
inline constexpr const char* ExportHeldStatusText = "Video export waits for your answer";
// The status label while a question holds a render that goes on once it is
// answered (the passes stand still meanwhile).
inline constexpr const char* RenderHeldStatusText = "Render waits for your answer";
// The status label while passes run: the recording's, a held export's, or
// "Rendering...".
const char* RunningStatusText();
// The status label once something that showed its own has ended (a camera
// path, a question): "Pausing" while the user's Pause holds the render, the
// running text while a render goes on, else "Ready".
const char* SettledStatusText();

// X(type, name, start value) for a plain value, A(...) for an atomic one: the
// one list of the main window's state. It makes the members of TMainState,
// their start values and the reset.
#define CX_MAIN_STATE(X, A)                                                                                  \
    /* --- the model's files */                                                                              \
    X(std::string, ModelFileName, {})      /* full path of the open model file */                            \
    X(std::string, SettingsFileName, {})   /* model settings file in use */                                  \
    X(std::string, LoadedModelPath, {})    /* the file the last load opened */                               \
    X(std::string, OpenDialogFileName, {}) /* file name proposed by the open dialog */                       \
    A(bool, ModelFileGiven, false)         /* the file to load is chosen: no open dialog */                  \
    /* The open or the drop found a render going on: the load asks before it */                              \
    /* replaces it. */                                                                                       \
    A(bool, LoadReplacesRender, false)                                                                       \
    A(bool, RenderDataPending, false)                                                                        \
    /* --- rendering and the views */                                                                        \
    A(bool, ContinueLoadedRender, false)                                                                     \
    A(bool, AutoStartRender, true)                                                                           \
    A(bool, VideoExportRunning, false)                                                                       \
    /* a window waits for an answer over the running video export, which it holds */                         \
    A(bool, VideoExportHeld, false)                                                                          \
    A(bool, CameraPathRunning, false)                                                                        \
    A(bool, IlluminateMode, false)                                                                           \
    /* The render-region tool's state that the preview draws (navigation sets */                             \
    /* it): the Alt hover cross is shown, an Alt+left drag is drawing the */                                 \
    /* rectangle, the finished rectangle stays drawn, the preview's XOR figure */                            \
    /* is on screen. */                                                                                      \
    A(bool, RegionCrosshairShown, false)                                                                     \
    A(bool, RegionDragging, false)                                                                           \
    A(bool, RegionFrameShown, false)                                                                         \
    A(bool, RegionXorDrawn, false)                                                                           \
    A(bool, NavigationEnabled, false)                                                                        \
    A(bool, CameraLocked, false)                                                                             \
    A(bool, UseOpenGL, true)                                                                                 \
    /* --- autosave, view size */                                                                            \
    A(bool, AutoSaveEnabled, false)                                                                          \
    A(int32_t, AutoSaveInterval, 0)  /* seconds */                                                           \
    A(int32_t, AutoSaveCountdown, 0) /* seconds to the next autosave */                                      \
    A(int32_t, ModelViewWidth, 0)    /* the host view's size: the 100 % render size */                       \
    A(int32_t, ModelViewHeight, 0)

struct TMainState
{
#define CX_FIELD(type, name, value) type name = value;
#define CX_ATOMIC_FIELD(type, name, value) std::atomic<type> name{value};
    CX_MAIN_STATE(CX_FIELD, CX_ATOMIC_FIELD)
#undef CX_FIELD
#undef CX_ATOMIC_FIELD
};
extern TMainState MainState;

// Back to the start values.
void ResetMainState();

// ---------------------------------------------------------------- widgets

// What the core asks of the main window's widgets. The Qt window implements
// it; the headless one records (tests, command-line use).
class IMainForm
{
  public:
    virtual ~IMainForm() = default;
    virtual void SetStatusLabel(const std::string& text) = 0; // lblStatus
    virtual void SetProgressMax(int32_t maximum) = 0;         // pbProgress
    virtual void SetProgressPosition(int32_t position) = 0;
    virtual void SetFrameProgress(const std::string& text) = 0; // lblFrameProgress
    // The hint line under the view (StatusBar1): a note that needs no answer.
    virtual void SetHintText(const std::string& text) = 0;
    virtual void ApplyActionStates(const TActionStates& states) = 0;
    // Copies DisplayImage into the software view (re-entrancy guarded there).
    virtual void ShowRenderImage(bool finalPicture) = 0;
    // The open dialog: the chosen file, or nothing when cancelled.
    virtual std::optional<std::string> ChooseModelFile(const std::string& proposed) = 0;
    // The application title and the window caption.
    virtual void SetTitles(const std::string& appTitle, const std::string& caption) = 0;
    // Reload the open settings frame from the settings.
    virtual void RefreshAllFrames() = 0;
    // The client size of the view area (the scroll box around the views).
    virtual void ViewAreaClientSize(int32_t& width, int32_t& height) = 0;
    // Whether the window is being resized (it has not come to rest since).
    virtual bool WindowResizing() = 0;
    // Bounds of both views inside the view area.
    virtual void PlaceViews(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
    // Caption of the render-size button; the ticked size action.
    virtual void SetSizeCaption(const std::string& text) = 0;
    virtual void SetSizeRuleChecked(int32_t rule) = 0;
};

void InstallMainForm(IMainForm* form); // nullptr: the headless one
IMainForm& MainForm();

class THeadlessMainForm : public IMainForm
{
  public:
    std::vector<std::string> statusLabels;
    std::string frameProgress;
    std::string hintText;
    int32_t progressMax = 100, progressPosition = 0;
    TActionStates states;
    int actionUpdates = 0;
    int imageShows = 0;
    int finalImageShows = 0;
    std::optional<std::string> chosenFile; // what the open dialog answers
    std::string appTitle, caption;
    int32_t areaWidth = 800, areaHeight = 600;
    int32_t viewLeft = 0, viewTop = 0, viewWidth = 0, viewHeight = 0;
    std::string sizeCaption;
    int32_t sizeRule = -1;

    void SetStatusLabel(const std::string& text) override { AddToRecord(statusLabels, text); }
    void SetProgressMax(int32_t maximum) override { progressMax = maximum; }
    void SetProgressPosition(int32_t position) override { progressPosition = position; }
    void SetFrameProgress(const std::string& text) override { frameProgress = text; }
    void SetHintText(const std::string& text) override { hintText = text; }
    void ApplyActionStates(const TActionStates& s) override
    {
        states = s;
        ++actionUpdates;
    }
    void ShowRenderImage(bool finalPicture) override
    {
        ++imageShows;
        if (finalPicture) ++finalImageShows;
    }
    std::optional<std::string> ChooseModelFile(const std::string&) override { return chosenFile; }
    void SetTitles(const std::string& a, const std::string& c) override
    {
        appTitle = a;
        caption = c;
    }
    void RefreshAllFrames() override {}
    void ViewAreaClientSize(int32_t& w, int32_t& h) override
    {
        w = areaWidth;
        h = areaHeight;
    }
    bool windowResizing = false;
    bool WindowResizing() override { return windowResizing; }
    void PlaceViews(int32_t l, int32_t t, int32_t w, int32_t h) override
    {
        viewLeft = l;
        viewTop = t;
        viewWidth = w;
        viewHeight = h;
    }
    void SetSizeCaption(const std::string& text) override { sizeCaption = text; }
    void SetSizeRuleChecked(int32_t rule) override { sizeRule = rule; }
    std::string LastStatus() const { return statusLabels.empty() ? std::string() : statusLabels.back(); }
};

THeadlessMainForm& HeadlessMainForm();

// ---------------------------------------------------------------- routines

// Whether a render goes on (passes follow each other) or the user's Pause
// holds one.
bool RenderGoing();

// Recomputes the action states from the run state and hands them over.
void UpdateActionStates(const TDocument& doc);
// UpdateActionStates, and the one-second timer runs exactly while a model
// task or a pass needs it.
void RefreshBusyState(const TDocument& doc);
// What a save wrote and where, said on the hint line under the view
// ("Image saved to "/renders/hall.png"."): a save that ends without a box
// would otherwise say nothing at all.
std::string SavedText(const std::string& what, const std::string& path);
void SaySaved(const std::string& what, const std::string& path);
// Panel 2: "%.0n faces / %.0n instances" with a ray-kernel scene, else "%.0n faces".
void ShowModelStats(const TDocument& doc);
// The panel's text for the scene as it is (on the thread that owns the scene).
std::string CurrentModelStatsText(const TDocument& doc);
std::string ModelStatsText(int64_t faces, int64_t instances, bool withInstances);
// Panel 4: the light count (LightCountText, scene/Lights.h).
void ShowLightCount(const TLights& lights);

// "%.0n": a whole number with thousands separators ('.'-free, ',' groups
// unless the system says otherwise).
std::string FormatThousands(int64_t n);

// The task sequence for the file named on the command line.
std::vector<TWorker> CommandLineTasks(const std::string& path, bool autoStart);
// The task sequence of a model opened in the window (Open, a drop): it waits
// for Render, and an OBJ model is shown before "Swap YZ?" is asked.
std::vector<TWorker> WindowOpenTasks();
// Whether a path ends in the given extension (".obj"), ASCII case ignored.
bool HasExtension(const std::string& path, const std::string& ext);
// The path with its extension replaced (ext with its dot).
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// The environment map the program starts with (the stored default map,
// behind the camera, gamma-corrected); without it the sky model lights the
// scene.
void LoadDefaultEnvironmentMap(TDocument& doc);

// Elapsed render time for status panel 0; nothing from one day on.
std::optional<std::string> FormatElapsed(uint32_t seconds);
// "This frame: N%" from the countdown of a pass of `pixels` pixels.
std::string FrameProgressText(int32_t countdown, int32_t pixels);

} // namespace cx
