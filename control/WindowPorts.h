// The seams between the program's control and its windows.
//
// Control never touches a widget. What it needs of the main window, the
// worker's reports and the settings editors goes through the small abstract
// classes below. The program installs Qt adapters that hand each call to the
// GUI thread (blocking, so "performed on the main thread while the worker
// waits"); tests and the command-line tools get the headless implementations,
// which are installed by default and record what they were asked. The scene
// and the engine show nothing themselves: a reader hands back what a user is
// to be told (scene/ReadNotes.h), and control tells it.
//
// Installing is not synchronised with calls in flight: install before the
// worker or draw threads start, and restore after they ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "scene/ReadNotes.h"

namespace cx {

struct TDocument;
struct TPassControl;

// --- message dialog kinds, buttons and results ----------------------------------
enum TMsgDlgType : int32_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : uint32_t {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};
using TMsgDlgButtons = uint32_t;

enum TModalResult : int32_t {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11,
};

// --- the worker's reports ---------------------------------------------------------
// Called by the worker's steps (a model load, the grass, the ray-kernel scene)
// while they run. The public calls apply the rules every implementation
// shares (a network-render slave shows nothing); adapters implement the Do*
// steps.
class IWorkerReports
{
  public:
    virtual ~IWorkerReports() = default;

    // Modal information box with OK; returns when it was closed. Nothing on a slave.
    void ShowMessage(const std::string& text);
    // What a reader had to tell: its messages one by one, then the files it
    // could not read in one message.
    void ShowNotes(const TReadNotes& notes);
    // Yes/No question; true for Yes. A slave shows nothing and answers No.
    bool AskYesNo(const std::string& text);
    // Progress bar: position of maximum.
    void SetProgress(int32_t position, int32_t maximum) { DoSetProgress(position, maximum); }
    // Status text of the main window.
    void SetStatus(const std::string& text) { DoSetStatus(text); }
    // Face count in the status bar, run directly (the grass generator after removal).
    void UpdateModelStats() { DoUpdateModelStats(); }
    // The same run on the main thread; returns when done.
    void SyncModelStats() { DoSyncModelStats(); }
    // Render-size step: 0 fit to view, 1 automatic, 25..200 percent of the base
    // size, -1 largest fit of the base size; RenderActive is false afterwards.
    void ApplyViewSize(int32_t viewSize);

  protected:
    virtual void DoShowMessage(const std::string& text) = 0;
    virtual bool DoAskYesNo(const std::string& text) = 0;
    virtual void DoSetProgress(int32_t position, int32_t maximum) = 0;
    virtual void DoSetStatus(const std::string& text) = 0;
    virtual void DoUpdateModelStats() = 0;
    virtual void DoSyncModelStats() = 0;
    virtual void DoApplyViewSize(int32_t viewSize) = 0;
};

// --- the main window as control sees it --------------------------------------------
class IMainWindow
{
  public:
    virtual ~IMainWindow() = default;

    // Ask for a repaint: RestartPending += 1; in the software view with no draw
    // thread running a pass starts; in the preview the control is invalidated.
    virtual void RedrawPreview() = 0;
    virtual void InvalidatePreview() = 0;
    virtual bool PreviewVisible() = 0;
    virtual bool SoftwareViewVisible() = 0;
    // Width and height of the software view (model file view-size comments).
    virtual void SetSoftwareViewSize(int32_t width, int32_t height) = 0;
    // Render size ViewWidth x ViewHeight with its side effects (see the adapter).
    virtual void SetRenderSize(int32_t width, int32_t height) = 0;

    // Drop the preview's copy of the model: GLUpdateMask := 28, index lists emptied.
    virtual void ReleaseGLModelData() = 0;
    virtual void DeleteModelDisplayList() = 0;
    // The model-unit menu item (enabled at the start of every load).
    virtual void EnableUnitsMenu() = 0;

    // Status-bar panels from `first` on (panel 0 gets a leading blank).
    virtual void SetStatusPanels(const std::vector<std::string>& texts, int32_t first) = 0;

    // Timers the pause operation stops and restarts.
    virtual bool IdleTimerEnabled() = 0;
    virtual void SetIdleTimerEnabled(bool enabled) = 0;
    virtual bool StatusTimerEnabled() = 0;
    virtual void SetStatusTimerEnabled(bool enabled) = 0;
    // Let the GUI handle pending events (the pause's "message processing").
    virtual void ProcessMessages() = 0;

    // The toolkit's modal message dialog; safe to call from any thread.
    // A dialog waits in an event loop of its own, where timers, pass ends,
    // network events and worker reports go on: one of them that raises the
    // same text again while it is open gets no second dialog, but mrNone at
    // once (no answer yet; the caller asks again later).
    TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons);
    // 3 Shift+Ctrl, 1 Shift, 2 Ctrl, 0 none.
    virtual int32_t GetShiftState() = 0;

  protected:
    // Shows the dialog (every call of ShowMessageDialog that gets one).
    virtual TModalResult DoShowMessageDialog(const std::string& text, TMsgDlgType kind,
                                             TMsgDlgButtons buttons) = 0;
};

// --- what control calls of the settings editors -------------------------------------
class IEditorHooks
{
  public:
    virtual ~IEditorHooks() = default;
    // The main window's memory gauge: split position -100..100 and the free share
    // in per cent for its caption ("Free mem = %.0n%%").
    virtual int32_t MemoryGaugeShift() = 0;
    virtual void SetMemoryGauge(int32_t shift, double freePercent) = 0;
    // The camera frame is the one shown beside the viewport.
    virtual bool CameraFrameShown() = 0;
    // Reload the camera frame's controls (angles already wrapped by the caller).
    virtual void CameraFrameLoadSettings() = 0;
    // Write the post-processing frame into the settings and ask for a re-development.
    virtual void PostProcessingApplyFrameSettings(TDocument& doc) = 0;
};

// --- installing and reaching the ports -------------------------------------------------
// nullptr installs the headless implementation again.
void InstallWorkerReports(IWorkerReports* port);
void InstallMainWindow(IMainWindow* port);
void InstallEditorHooks(IEditorHooks* port);
// The headless implementation again if `port` is the one installed (the
// object a port points at goes, and leaves another in).
void RemoveWorkerReports(IWorkerReports* port);
void RemoveMainWindow(IMainWindow* port);

IWorkerReports& WorkerReports();
IMainWindow& MainWindow();
IEditorHooks& EditorHooks();

// --- headless implementations ------------------------------------------------------------
// Each records what it is asked, under a lock, so a test on another thread can
// read it. `EchoToStderr` lets a command-line tool show messages and status.

class THeadlessWorkerReports : public IWorkerReports
{
  public:
    struct Record
    {
        std::vector<std::string> messages;
        std::vector<std::string> questions;
        std::vector<std::string> statuses;
        std::vector<std::pair<int32_t, int32_t>> progress;
        std::vector<int32_t> viewSizes;
        int32_t modelStatsUpdates = 0;
    };
    Record Snapshot() const;
    void Clear();
    void SetAnswer(bool yes); // the answer AskYesNo gives (default No)
    void SetEchoToStderr(bool on);

  protected:
    void DoShowMessage(const std::string& text) override;
    bool DoAskYesNo(const std::string& text) override;
    void DoSetProgress(int32_t position, int32_t maximum) override;
    void DoSetStatus(const std::string& text) override;
    void DoUpdateModelStats() override;
    void DoSyncModelStats() override;
    void DoApplyViewSize(int32_t viewSize) override;

  private:
    mutable std::mutex mutex_;
    Record record_;
    bool answer_ = false;
    bool echo_ = false;
};

class THeadlessMainWindow : public IMainWindow
{
  public:
    struct Record
    {
        int32_t redraws = 0;
        int32_t previewInvalidations = 0;
        int32_t releaseGLModelData = 0;
        int32_t deleteDisplayList = 0;
        int32_t unitsMenuEnabled = 0;
        int32_t renderWidth = 0, renderHeight = 0;
        int32_t softwareViewWidth = 0, softwareViewHeight = 0;
        std::vector<std::string> statusPanels = std::vector<std::string>(5);
        std::vector<std::string> dialogs;
    };
    Record Snapshot() const;
    void Clear();
    // The button ShowMessageDialog "presses"; mrNone picks the first of
    // OK, Yes, Close, Cancel, No that the set offers.
    void SetDialogResult(TModalResult result);
    void SetShiftState(int32_t state);
    void SetPreviewVisible(bool visible);
    void SetEchoToStderr(bool on);
    // The document it shows: a redraw, a new render size and a released
    // preview copy are that document's to note (none: nothing is noted).
    void ShowDocument(TDocument* doc) { shown_ = doc; }

    void RedrawPreview() override;
    void InvalidatePreview() override;
    bool PreviewVisible() override;
    bool SoftwareViewVisible() override;
    void SetSoftwareViewSize(int32_t width, int32_t height) override;
    // Records the size; a changed size clears KeepRenderBuffer, PassCount := 0,
    // RestartPending := 1.
    void SetRenderSize(int32_t width, int32_t height) override;
    void ReleaseGLModelData() override;
    void DeleteModelDisplayList() override;
    void EnableUnitsMenu() override;
    void SetStatusPanels(const std::vector<std::string>& texts, int32_t first) override;
    bool IdleTimerEnabled() override;
    void SetIdleTimerEnabled(bool enabled) override;
    bool StatusTimerEnabled() override;
    void SetStatusTimerEnabled(bool enabled) override;
    void ProcessMessages() override {}
    int32_t GetShiftState() override;

  protected:
    TModalResult DoShowMessageDialog(const std::string& text, TMsgDlgType kind,
                                     TMsgDlgButtons buttons) override;

  private:
    mutable std::mutex mutex_;
    Record record_;
    TModalResult dialogResult_ = mrNone;
    int32_t shiftState_ = 0;
    bool previewVisible_ = false;
    bool idleTimer_ = false;
    bool statusTimerOn_ = false;
    bool echo_ = false;
    std::atomic<TDocument*> shown_{nullptr};
};

class THeadlessEditorHooks : public IEditorHooks
{
  public:
    struct Record
    {
        int32_t gaugeShift = 0;
        std::string gaugeCaption;
        int32_t gaugeUpdates = 0;
        int32_t cameraFrameLoads = 0;
        int32_t postProcessingApplies = 0;
    };
    Record Snapshot() const;
    void Clear();
    void SetCameraFrameShown(bool shown);

    int32_t MemoryGaugeShift() override;
    void SetMemoryGauge(int32_t shift, double freePercent) override;
    bool CameraFrameShown() override;
    void CameraFrameLoadSettings() override;
    // Without a frame there is nothing to write; the re-development is still asked for.
    void PostProcessingApplyFrameSettings(TDocument& doc) override;

  private:
    mutable std::mutex mutex_;
    Record record_;
    bool cameraFrameShown_ = false;
};

// The process's headless instances (always alive).
THeadlessWorkerReports& HeadlessWorkerReports();
THeadlessMainWindow& HeadlessMainWindow();
THeadlessEditorHooks& HeadlessEditorHooks();

// The headless ports installed again, their records cleared, the memory
// gauge as if never shown (a process reset does this too).
void ResetWindowPorts();

// --- what control shows through them ----------------------------------------------------
// 3 Shift+Ctrl, 1 Shift, 2 Ctrl, 0 none (from the main window).
int32_t GetShiftState();

// The toolkit's modal message dialog (through the main window port).
TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons);

// The memory monitor (MemoryIsLow, scene/Helpers.h) with the main window's
// memory gauge: the free share is shown whenever its value changed. True at
// a load of 91 % or more; a low memory raises `control`'s stop and abort.
bool CheckMemory(TPassControl& control);
// The gauge shows the load the monitor read last (a long load's progress
// refreshes it).
void ShowMemoryGauge();

} // namespace cx
