/*
 * Fills in the window port of a widget-less main window with the core's own routines on its
 * document, and installs such a window for a headless process. A call made off the main thread is
 * passed to it with RunSync; a call made on it runs directly. InstallHeadlessApp first resets the
 * process-wide ports, the run state and the document's state, then installs the core window, its
 * worker reports and the headless form, loop and file dialogs.
 */
#include "control/HeadlessWindow.h"

#include "control/Document.h"
#include "control/FileUi.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "runstate/PassControl.h"
#include "scene/Ports.h"

namespace cx {

void TCoreMainWindow::RedrawPreview()
{
    // Calling RunSync from the main thread itself would wait on the thread doing the waiting, so
    // that case runs directly.
    if (MainThread().IsMainThread())
        ::cx::RedrawPreview(doc_);
    else
        MainThread().RunSync([this] { ::cx::RedrawPreview(doc_); });
}

void TCoreMainWindow::SetRenderSize(int32_t width, int32_t height)
{
    if (MainThread().IsMainThread())
        ::cx::SetRenderSize(doc_, width, height);
    else
        MainThread().RunSync([=, this] { ::cx::SetRenderSize(doc_, width, height); });
}

void TCoreMainWindow::SetSoftwareViewSize(int32_t width, int32_t height)
{
    THeadlessMainWindow::SetSoftwareViewSize(width, height);
    // the model's view size is the 100 % render size, as in the window
    MainState.ModelViewWidth = width;
    MainState.ModelViewHeight = height;
}

void TCoreMainWindow::ProcessMessages()
{
    // Only the main thread pumps messages; from other threads this does nothing.
    if (MainThread().IsMainThread()) MainThread().ProcessMessages();
}

void InstallHeadlessApp(TDocument& doc)
{
    TCoreMainWindow& window = CoreMainWindowOf(doc);
    ResetPorts();
    ResetWindowPorts();
    ResetRunState();
    doc.State.Reset();
    CurrentTask = wkNone;
    doc.Session().Control.Reset();
    ResetMainState();
    HeadlessMainLoop().Adopt();
    HeadlessMainLoop().RunPending();
    InstallMainThread(nullptr);
    InstallSaveNotes();
    HeadlessMainForm() = THeadlessMainForm();
    InstallMainForm(nullptr);
    // Drops what the window recorded before and stops its timers, so no idle or status tick runs
    // in the headless process.
    window.Clear();
    window.SetIdleTimerEnabled(false);
    window.SetStatusTimerEnabled(false);
    InstallMainWindow(&window);
    InstallWorkerReports(&MainThreadWorkerReports(doc));
    InstallFileUi(nullptr);
    ResetHeadlessFileUi();
    ResetRenderDataState();
    ResetRenderSizeState();
}

} // namespace cx
