#include "control/Pause.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "control/WindowPorts.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"

namespace cx {

namespace {

// Serialises the state changes of pausing threads (the main thread and the
// background pausers); never held while waiting for the draw threads.
std::recursive_mutex PauseStateLock;

void PauseControl(TPassControl& control, bool interrupt, bool processMessages)
{
    IMainWindow& host = MainWindow();
    {
        std::lock_guard<std::recursive_mutex> lock(PauseStateLock);
        RunState.PauseDepth += 1;
        // Nothing renders and nothing is about to continue: only count.
        if (!host.IdleTimerEnabled() && RunState.DrawThreadsRunning.load() == 0) return;
        control.PauseRequested = true;
        control.InterruptPass = interrupt;
        host.SetIdleTimerEnabled(false);
        host.SetStatusTimerEnabled(false);
    }
    // The draw threads' end handlers count DrawThreadsRunning down; the acquire
    // load makes everything they wrote visible before the caller changes data.
    while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0) {
        if (processMessages)
            host.ProcessMessages();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint32_t tick = GetTickCount32();
    // 0 means "no pause measured"
    RunState.PauseTick = tick != 0 ? tick : 1;
}

void ResumeControl(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    IMainWindow& host = MainWindow();
    bool repaint = false;
    {
        std::lock_guard<std::recursive_mutex> lock(PauseStateLock);
        if (RunState.PauseDepth > 0) RunState.PauseDepth -= 1;
        // An outer pause is still open: its holder is changing data, so the
        // render must not go on yet.
        if (RunState.PauseDepth > 0) return;

        // Keep the render clock free of the paused time. A pause that did not
        // stop anything measured nothing and moves nothing.
        const uint32_t now = GetTickCount32();
        if (doc.State.PassCount <= 0)
            RunState.RenderStartTick = now;
        else if (RunState.PauseTick != 0)
            RunState.RenderStartTick = now - (RunState.PauseTick - RunState.RenderStartTick);
        RunState.PauseTick = 0;

        control.PauseRequested = false;
        control.InterruptPass = false;
        host.SetIdleTimerEnabled(RunState.ContinueRendering);
        host.SetStatusTimerEnabled(host.IdleTimerEnabled());
        repaint = (!RunState.ContinueRendering && RunState.PauseDepth == 0 && doc.State.RestartPending > 0) ||
                  host.PreviewVisible();
    }
    if (repaint) {
        if (host.SoftwareViewVisible())
            host.RedrawPreview();
        else
            host.InvalidatePreview();
    }
}

} // namespace

void PauseRender(TDocument& doc, bool interrupt, bool processMessages)
{
    PauseControl(doc.Session().Control, interrupt, processMessages);
}

void ResumeRender(TDocument& doc)
{
    ResumeControl(doc);
}

bool TryBeginRenderPass(int32_t threads)
{
    RunState.DrawThreadsRunning.store(threads);
    if (RunState.PauseDepth.load() > 0) {
        RunState.DrawThreadsRunning.store(0);
        return false;
    }
    return true;
}

PauseGuard::PauseGuard(TDocument& doc, bool interrupt, bool processMessages) : doc_(&doc)
{
    PauseControl(doc.Session().Control, interrupt, processMessages);
}

PauseGuard::~PauseGuard()
{
    Resume();
}

PauseGuard::PauseGuard(PauseGuard&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}

void PauseGuard::Resume()
{
    if (TDocument* doc = std::exchange(doc_, nullptr)) ResumeControl(*doc);
}

TPauseHandOver PauseGuard::HandOver()
{
    return TPauseHandOver(std::exchange(doc_, nullptr));
}

TPauseHandOver::~TPauseHandOver()
{
    Resume();
}

TPauseHandOver::TPauseHandOver(TPauseHandOver&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}

TPauseHandOver& TPauseHandOver::operator=(TPauseHandOver&& other) noexcept
{
    if (this != &other) {
        Resume();
        doc_ = std::exchange(other.doc_, nullptr);
    }
    return *this;
}

void TPauseHandOver::Resume()
{
    if (TDocument* doc = std::exchange(doc_, nullptr)) ResumeControl(*doc);
}

} // namespace cx
