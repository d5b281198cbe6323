/*
 * Gives the rest of the program its main window, worker reports and editor hooks through atomic
 * pointers. While a pointer is unset, each falls back to a headless singleton that records every
 * call under its own mutex and can echo texts to standard error. The base classes do the shared
 * work first: the same dialog text is not shown twice, the status says a held render waits, and a
 * network slave gets no messages. They then call the Do* methods. The process reset uninstalls the
 * ports and clears the records and the memory gauge.
 */
#include "control/WindowPorts.h"

#include "control/HeadlessRecord.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "control/ActionStates.h"
#include "control/Document.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"

#include "scene/Helpers.h"
#include "scene/ProcessState.h"

namespace cx {

// --- IMainWindow ----------------------------------------------------------------------

namespace {

// The texts of the dialogs open now (of every window port: one screen).
std::mutex OpenDialogsLock;
// Holds one entry per open dialog text. The count check in ShowMessageDialog keeps duplicates out,
// and erase(find) removes just that one entry.
std::multiset<std::string> OpenDialogs;

// A question asked over a render that its asker holds with a pause (the
// exit's, an open's, a save's): until it is answered the status says that
// the render waits, not that it renders; then that it goes on.
class THeldRenderStatus
{
  public:
    // Shows the held status only on the main thread, while rendering continues, a pause is held
    // and the user has not paused, and no video export runs. Otherwise it does nothing, and
    // neither does the destructor.
    THeldRenderStatus()
    {
        if (!MainThread().IsMainThread() || !RunState.ContinueRendering.load() ||
            RunState.PauseDepth.load() <= 0 || UserPaused.load() || MainState.VideoExportRunning.load())
            return;
        shown_ = true;
        MainForm().SetStatusLabel(RenderHeldStatusText);
    }
    ~THeldRenderStatus()
    {
        // The running status comes back only if this object put up the held one and rendering
        // still continues.
        if (shown_ && RunState.ContinueRendering.load()) MainForm().SetStatusLabel(RunningStatusText());
    }
    // Not copyable, so the status is restored once, by one destructor.
    THeldRenderStatus(const THeldRenderStatus&) = delete;
    THeldRenderStatus& operator=(const THeldRenderStatus&) = delete;

  private:
    bool shown_ = false;
};

} // namespace

namespace {

// A message on standard error, all of it: a NUL in it (a line of a file
// quoted) is shown as its code rather than ending it there.
void EchoWhole(const std::string& text, const char* after = "")
{
    std::string out;
    // Each NUL grows the text by three characters; the reserve covers the common case with none.
    out.reserve(text.size() + 8);
    for (const char c : text)
        if (c == '\0')
            out += "\\x00";
        else
            out += c;
    out += after;
    out += '\n';
    // Written with its length in one call, so the escaped text and its end reach stderr together.
    std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace

// A text that is already open returns mrNone without being shown. For example, when a second
// caller asks the same question while the first dialog is up, it gets mrNone at once.
TModalResult IMainWindow::ShowMessageDialog(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    {
        std::lock_guard<std::mutex> g(OpenDialogsLock);
        if (OpenDialogs.count(text) != 0) return mrNone;
        OpenDialogs.insert(text);
    }
    // Removes the text on every way out of this call, an exception included.
    struct TClosed
    {
        const std::string& text;
        ~TClosed()
        {
            std::lock_guard<std::mutex> g(OpenDialogsLock);
            OpenDialogs.erase(OpenDialogs.find(text));
        }
    } closed{text};
    // Declared after `closed`, so it is destroyed first: the status is restored before the text
    // leaves the set.
    const THeldRenderStatus held;
    return DoShowMessageDialog(text, kind, buttons);
}

// --- IWorkerReports ------------------------------------------------------------------

void IWorkerReports::ShowMessage(const std::string& text)
{
    // A network slave shows no messages.
    if (IsNetworkSlave()) return;
    DoShowMessage(text);
}

void IWorkerReports::ShowNotes(const TReadNotes& notes)
{
    // Each message is shown first; the problems text follows only when it is not empty.
    for (const std::string& text : notes.Messages)
        ShowMessage(text);
    const std::string problems = notes.ProblemsText();
    if (!problems.empty()) ShowMessage(problems);
}

bool IWorkerReports::AskYesNo(const std::string& text)
{
    // Nobody sits at a render slave: no question, and a defined answer.
    if (IsNetworkSlave()) return false;
    return DoAskYesNo(text);
}

void IWorkerReports::ApplyViewSize(int32_t viewSize)
{
    DoApplyViewSize(viewSize);
    // Cleared after the size is applied, whichever port did it.
    RunState.RenderActive = false;
}

// --- headless worker reports -------------------------------------------------------------

THeadlessWorkerReports::Record THeadlessWorkerReports::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

// Resets the record, the answer to No, and the echo to off.
void THeadlessWorkerReports::Clear()
{
    std::lock_guard lock(mutex_);
    record_ = Record{};
    answer_ = false;
    echo_ = false;
}

void THeadlessWorkerReports::SetAnswer(bool yes)
{
    std::lock_guard lock(mutex_);
    answer_ = yes;
}

void THeadlessWorkerReports::SetEchoToStderr(bool on)
{
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void THeadlessWorkerReports::DoShowMessage(const std::string& text)
{
    std::lock_guard lock(mutex_);
    AddToRecord(record_.messages, text);
    if (echo_) EchoWhole(text);
}

bool THeadlessWorkerReports::DoAskYesNo(const std::string& text)
{
    std::lock_guard lock(mutex_);
    AddToRecord(record_.questions, text);
    if (echo_) EchoWhole(text, answer_ ? " -> Yes" : " -> No");
    // Gives the answer set by SetAnswer, which starts as No.
    return answer_;
}

void THeadlessWorkerReports::DoSetProgress(int32_t position, int32_t maximum)
{
    std::lock_guard lock(mutex_);
    AddToRecord(record_.progress, std::make_pair(position, maximum));
}

void THeadlessWorkerReports::DoSetStatus(const std::string& text)
{
    std::lock_guard lock(mutex_);
    AddToRecord(record_.statuses, text);
    if (echo_) EchoWhole(text);
}

void THeadlessWorkerReports::DoUpdateModelStats()
{
    std::lock_guard lock(mutex_);
    ++record_.modelStatsUpdates;
}

void THeadlessWorkerReports::DoSyncModelStats()
{
    // A sync is counted as an update.
    DoUpdateModelStats();
}

void THeadlessWorkerReports::DoApplyViewSize(int32_t viewSize)
{
    std::lock_guard lock(mutex_);
    AddToRecord(record_.viewSizes, viewSize);
}

// --- headless main window ------------------------------------------------------------------

THeadlessMainWindow::Record THeadlessMainWindow::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

void THeadlessMainWindow::Clear()
{
    std::lock_guard lock(mutex_);
    record_ = Record{};
    dialogResult_ = mrNone;
    shiftState_ = 0;
    previewVisible_ = false;
    idleTimer_ = false;
    statusTimerOn_ = false;
    echo_ = false;
}

void THeadlessMainWindow::SetDialogResult(TModalResult result)
{
    std::lock_guard lock(mutex_);
    dialogResult_ = result;
}

void THeadlessMainWindow::SetShiftState(int32_t state)
{
    std::lock_guard lock(mutex_);
    shiftState_ = state;
}

void THeadlessMainWindow::SetPreviewVisible(bool visible)
{
    std::lock_guard lock(mutex_);
    previewVisible_ = visible;
}

void THeadlessMainWindow::SetEchoToStderr(bool on)
{
    std::lock_guard lock(mutex_);
    echo_ = on;
}

void THeadlessMainWindow::RedrawPreview()
{
    // No view to paint: only the bookkeeping of a redraw request.
    if (TDocument* doc = shown_.load()) doc->State.RestartPending.fetch_add(1);
    std::lock_guard lock(mutex_);
    ++record_.redraws;
}

void THeadlessMainWindow::InvalidatePreview()
{
    std::lock_guard lock(mutex_);
    ++record_.previewInvalidations;
}

bool THeadlessMainWindow::PreviewVisible()
{
    std::lock_guard lock(mutex_);
    return previewVisible_;
}

bool THeadlessMainWindow::SoftwareViewVisible()
{
    std::lock_guard lock(mutex_);
    // The software view counts as visible exactly when the preview does not.
    return !previewVisible_;
}

void THeadlessMainWindow::SetSoftwareViewSize(int32_t width, int32_t height)
{
    std::lock_guard lock(mutex_);
    record_.softwareViewWidth = width;
    record_.softwareViewHeight = height;
}

void THeadlessMainWindow::SetRenderSize(int32_t width, int32_t height)
{
    {
        std::lock_guard lock(mutex_);
        // The same size twice does nothing. For example, 800 by 600 given again neither records
        // anything nor restarts the render.
        if (width == record_.renderWidth && height == record_.renderHeight) return;
        record_.renderWidth = width;
        record_.renderHeight = height;
    }
    if (TDocument* doc = shown_.load()) {
        doc->State.KeepRenderBuffer = false;
        doc->State.PassCount = 0;
        // Set to 1 rather than added to, so earlier requests fold into this restart.
        doc->State.RestartPending = 1;
    }
}

void THeadlessMainWindow::ReleaseGLModelData()
{
    // (a load has emptied its scene's index lists already)
    if (TDocument* doc = shown_.load()) doc->State.GLUpdateMask = glTextures | glGeometry | glShadowMap; // 28
    std::lock_guard lock(mutex_);
    ++record_.releaseGLModelData;
}

void THeadlessMainWindow::DeleteModelDisplayList()
{
    std::lock_guard lock(mutex_);
    ++record_.deleteDisplayList;
}

void THeadlessMainWindow::EnableUnitsMenu()
{
    std::lock_guard lock(mutex_);
    ++record_.unitsMenuEnabled;
}

void THeadlessMainWindow::SetStatusPanels(const std::vector<std::string>& texts, int32_t first)
{
    std::lock_guard lock(mutex_);
    // A negative first panel is ignored. Texts past the last panel are dropped. For example, with
    // three panels, first 2 and texts {a, b}: panel 2 gets a, and b is dropped.
    if (first < 0) return;
    auto& panels = record_.statusPanels;
    for (size_t i = 0; i < texts.size(); ++i) {
        size_t panel = static_cast<size_t>(first) + i;
        if (panel >= panels.size()) break;
        // Panel 0 is kept with a leading space.
        panels[panel] = panel == 0 ? " " + texts[i] : texts[i];
    }
}

bool THeadlessMainWindow::IdleTimerEnabled()
{
    std::lock_guard lock(mutex_);
    return idleTimer_;
}

void THeadlessMainWindow::SetIdleTimerEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    idleTimer_ = enabled;
}

bool THeadlessMainWindow::StatusTimerEnabled()
{
    std::lock_guard lock(mutex_);
    return statusTimerOn_;
}

void THeadlessMainWindow::SetStatusTimerEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    statusTimerOn_ = enabled;
}

TModalResult THeadlessMainWindow::DoShowMessageDialog(const std::string& text, TMsgDlgType /*kind*/,
                                                      TMsgDlgButtons buttons)
{
    std::lock_guard lock(mutex_);
    AddToRecord(record_.dialogs, text);
    if (echo_) EchoWhole(text);
    // A result set by SetDialogResult wins. Otherwise the first button present in the order OK,
    // Yes, Close, Cancel, No is taken; for example, mbYes|mbNo gives mrYes.
    if (dialogResult_ != mrNone) return dialogResult_;
    if (buttons & mbOK) return mrOk;
    if (buttons & mbYes) return mrYes;
    if (buttons & mbClose) return mrClose;
    if (buttons & mbCancel) return mrCancel;
    if (buttons & mbNo) return mrNo;
    return mrNone;
}

int32_t THeadlessMainWindow::GetShiftState()
{
    std::lock_guard lock(mutex_);
    return shiftState_;
}

// --- headless editor hooks ---------------------------------------------------------------------

THeadlessEditorHooks::Record THeadlessEditorHooks::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

void THeadlessEditorHooks::Clear()
{
    std::lock_guard lock(mutex_);
    record_ = Record{};
    cameraFrameShown_ = false;
}

void THeadlessEditorHooks::SetCameraFrameShown(bool shown)
{
    std::lock_guard lock(mutex_);
    cameraFrameShown_ = shown;
}

int32_t THeadlessEditorHooks::MemoryGaugeShift()
{
    std::lock_guard lock(mutex_);
    return record_.gaugeShift;
}

void THeadlessEditorHooks::SetMemoryGauge(int32_t shift, double freePercent)
{
    // The gauge's caption format is "Free mem = %.0n%%"; the share never
    // reaches 1000, so no thousands separator can appear.
    char buf[32];
    // A share that is not finite shows as 0. Otherwise it is rounded to a whole number, so 37.6
    // gives "Free mem = 38%".
    double shown = std::isfinite(freePercent) ? std::nearbyint(freePercent) : 0.0;
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(shown));
    std::lock_guard lock(mutex_);
    record_.gaugeShift = shift;
    record_.gaugeCaption = "Free mem = " + std::string(buf, res.ptr) + "%";
    ++record_.gaugeUpdates;
}

bool THeadlessEditorHooks::CameraFrameShown()
{
    std::lock_guard lock(mutex_);
    return cameraFrameShown_;
}

void THeadlessEditorHooks::CameraFrameLoadSettings()
{
    std::lock_guard lock(mutex_);
    ++record_.cameraFrameLoads;
}

void THeadlessEditorHooks::PostProcessingApplyFrameSettings(TDocument& doc)
{
    // Counted on the document even with no window, outside the lock.
    doc.Session().Control.RedevelopRequests.fetch_add(1);
    std::lock_guard lock(mutex_);
    ++record_.postProcessingApplies;
}

// --- installing ------------------------------------------------------------------------------------

THeadlessWorkerReports& HeadlessWorkerReports()
{
    // A function-local static: made at first use, and its initialisation is thread-safe by the
    // language.
    static THeadlessWorkerReports instance;
    return instance;
}

THeadlessMainWindow& HeadlessMainWindow()
{
    static THeadlessMainWindow instance;
    return instance;
}

THeadlessEditorHooks& HeadlessEditorHooks()
{
    static THeadlessEditorHooks instance;
    return instance;
}

namespace {
// Null means the headless singleton of that kind.
std::atomic<IWorkerReports*> gWorkerReports{nullptr};
std::atomic<IMainWindow*> gMainWindow{nullptr};
std::atomic<IEditorHooks*> gEditorHooks{nullptr};
} // namespace

void InstallWorkerReports(IWorkerReports* port)
{
    gWorkerReports = port;
}
void InstallMainWindow(IMainWindow* port)
{
    gMainWindow = port;
}
void InstallEditorHooks(IEditorHooks* port)
{
    gEditorHooks = port;
}

void RemoveWorkerReports(IWorkerReports* port)
{
    // Clears the slot only while it still holds `port`; a port installed since is kept.
    gWorkerReports.compare_exchange_strong(port, nullptr);
}
void RemoveMainWindow(IMainWindow* port)
{
    gMainWindow.compare_exchange_strong(port, nullptr);
}

IWorkerReports& WorkerReports()
{
    // An acquire load pairs with the install, so the port is seen whole.
    IWorkerReports* p = gWorkerReports.load(std::memory_order_acquire);
    return p ? *p : HeadlessWorkerReports();
}

IMainWindow& MainWindow()
{
    IMainWindow* p = gMainWindow.load(std::memory_order_acquire);
    return p ? *p : HeadlessMainWindow();
}

IEditorHooks& EditorHooks()
{
    IEditorHooks* p = gEditorHooks.load(std::memory_order_acquire);
    return p ? *p : HeadlessEditorHooks();
}

namespace {

// The gauge's value as last shown: it is touched only when that changes.
std::atomic<int32_t> ShownGauge{INT32_MIN};

// Hands ResetWindowPorts to TStateReset at the Control rank.
const TStateReset resetWindowPortsAtProcessReset{TStateRank::Control, &ResetWindowPorts};

} // namespace

void ResetWindowPorts()
{
    // Ports are uninstalled first, so callers fall back to the headless singletons before they are
    // cleared.
    InstallWorkerReports(nullptr);
    InstallMainWindow(nullptr);
    InstallEditorHooks(nullptr);
    HeadlessWorkerReports().Clear();
    HeadlessMainWindow().Clear();
    HeadlessEditorHooks().Clear();
    ShownGauge = INT32_MIN;
}

int32_t GetShiftState()
{
    return MainWindow().GetShiftState();
}

TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    return MainWindow().ShowMessageDialog(text, kind, buttons);
}

void ShowMemoryGauge()
{
    const int32_t load = LastMemoryLoad();
    // Example: a load of 30 gives a gauge of 40 and a caption of 70%.
    const int32_t gauge = 100 - load * 2;
    // The relaxed read skips the exchange when nothing changed. The exchange lets only the caller
    // that changed the value update the gauge when two race.
    if (ShownGauge.load(std::memory_order_relaxed) != gauge && ShownGauge.exchange(gauge) != gauge)
        EditorHooks().SetMemoryGauge(gauge, 100.0 - load);
}

bool CheckMemory(TPassControl& control)
{
    // The gauge is refreshed on every check, whether memory is low or not.
    const bool low = MemoryIsLow(control);
    ShowMemoryGauge();
    return low;
}

} // namespace cx
