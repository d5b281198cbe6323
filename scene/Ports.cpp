#include "scene/Ports.h"
#include "scene/PortSlot.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "runstate/PassControl.h"
#include "runstate/RunState.h"

namespace cx {

// --- IWorkerReports ------------------------------------------------------------------

void IWorkerReports::ShowMessage(const std::string& text)
{
    if (IsNetworkSlave()) return;
    DoShowMessage(text);
}

void IWorkerReports::ShowNotes(const TReadNotes& notes)
{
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
    RenderActive = false;
}

// --- headless worker reports -------------------------------------------------------------

THeadlessWorkerReports::Record THeadlessWorkerReports::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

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
    record_.messages.push_back(text);
    if (echo_) std::fprintf(stderr, "%s\n", text.c_str());
}

bool THeadlessWorkerReports::DoAskYesNo(const std::string& text)
{
    std::lock_guard lock(mutex_);
    record_.questions.push_back(text);
    if (echo_) std::fprintf(stderr, "%s -> %s\n", text.c_str(), answer_ ? "Yes" : "No");
    return answer_;
}

void THeadlessWorkerReports::DoSetProgress(int32_t position, int32_t maximum)
{
    std::lock_guard lock(mutex_);
    record_.progress.emplace_back(position, maximum);
}

void THeadlessWorkerReports::DoSetStatus(const std::string& text)
{
    std::lock_guard lock(mutex_);
    record_.statuses.push_back(text);
    if (echo_) std::fprintf(stderr, "%s\n", text.c_str());
}

void THeadlessWorkerReports::DoUpdateModelStats()
{
    std::lock_guard lock(mutex_);
    ++record_.modelStatsUpdates;
}

void THeadlessWorkerReports::DoSyncModelStats()
{
    DoUpdateModelStats();
}

void THeadlessWorkerReports::DoApplyViewSize(int32_t viewSize)
{
    std::lock_guard lock(mutex_);
    record_.viewSizes.push_back(viewSize);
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
    RestartPending.fetch_add(1);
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
        if (width == record_.renderWidth && height == record_.renderHeight) return;
        record_.renderWidth = width;
        record_.renderHeight = height;
    }
    KeepRenderBuffer = false;
    PassCount = 0;
    RestartPending = 1;
}

void THeadlessMainWindow::ReleaseGLModelData()
{
    // (a load has emptied its scene's index lists already)
    GLUpdateMask = glTextures | glGeometry | glShadowMap; // 28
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
    if (first < 0) return;
    auto& panels = record_.statusPanels;
    for (size_t i = 0; i < texts.size(); ++i) {
        size_t panel = static_cast<size_t>(first) + i;
        if (panel >= panels.size()) break;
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

TModalResult THeadlessMainWindow::ShowMessageDialog(const std::string& text, TMsgDlgType /*kind*/,
                                                    TMsgDlgButtons buttons)
{
    std::lock_guard lock(mutex_);
    record_.dialogs.push_back(text);
    if (echo_) std::fprintf(stderr, "%s\n", text.c_str());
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

void THeadlessEditorHooks::PostProcessingApplyFrameSettings()
{
    ProgramControl().RedevelopRequests.fetch_add(1);
    std::lock_guard lock(mutex_);
    ++record_.postProcessingApplies;
}

// --- headless resource store ----------------------------------------------------------------------

void THeadlessResourceStore::SetResourceText(std::string text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == text.size()) break;
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
}

void THeadlessResourceStore::AddItem(const std::string& name, std::vector<uint8_t> data)
{
    std::lock_guard lock(mutex_);
    items_.emplace_back(name, std::move(data));
}

void THeadlessResourceStore::Clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
    items_.clear();
}

std::string THeadlessResourceStore::ResourceLine(int32_t n)
{
    std::lock_guard lock(mutex_);
    if (n < 0 || static_cast<size_t>(n) >= lines_.size()) return {};
    return lines_[static_cast<size_t>(n)];
}

static bool SameNameAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> THeadlessResourceStore::FindItem(const std::string& name)
{
    std::lock_guard lock(mutex_);
    for (auto& [itemName, data] : items_)
        if (SameNameAscii(itemName, name)) return data;
    return std::nullopt;
}

// --- installing ------------------------------------------------------------------------------------

THeadlessWorkerReports& HeadlessWorkerReports()
{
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

THeadlessResourceStore& HeadlessResourceStore()
{
    static THeadlessResourceStore instance;
    return instance;
}

namespace {
std::atomic<IWorkerReports*> gWorkerReports{nullptr};
std::atomic<IMainWindow*> gMainWindow{nullptr};
std::atomic<IEditorHooks*> gEditorHooks{nullptr};
std::atomic<IResourceStore*> gResourceStore{nullptr};

// Before the engine built a scene there is none to free.
class TNoRaySceneOwner : public IRaySceneOwner
{
  public:
    void FreeRayScene() override {}
};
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
void InstallResourceStore(IResourceStore* port)
{
    gResourceStore = port;
}
void InstallRaySceneOwner(IRaySceneOwner* port)
{
    PortSlot<IRaySceneOwner, TNoRaySceneOwner>().Install(port);
}

IWorkerReports& WorkerReports()
{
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

IResourceStore& ResourceStore()
{
    IResourceStore* p = gResourceStore.load(std::memory_order_acquire);
    return p ? *p : HeadlessResourceStore();
}

IRaySceneOwner& RaySceneOwner()
{
    return PortSlot<IRaySceneOwner, TNoRaySceneOwner>().Get();
}

void ResetPorts()
{
    InstallWorkerReports(nullptr);
    InstallMainWindow(nullptr);
    InstallEditorHooks(nullptr);
    InstallResourceStore(nullptr);
    HeadlessWorkerReports().Clear();
    HeadlessMainWindow().Clear();
    HeadlessEditorHooks().Clear();
    HeadlessResourceStore().Clear();
}

} // namespace cx
