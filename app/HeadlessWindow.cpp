/*
 * Runs the program without a visible window: TCoreMainWindow sends redraws and render-size changes
 * to the main thread, calling them directly there or through RunSync from any other thread, and
 * InstallHeadlessApp resets the shared program state and installs one static window with its
 * timers off.
 */
#include "app/HeadlessWindow.h"

#include "app/FileUi.h"
#include "app/Main.h"
#include "app/MainThread.h"
#include "app/RenderData.h"
#include "app/RenderPass.h"
#include "app/RenderSize.h"
#include "app/Worker.h"

namespace cx {

void TCoreMainWindow::OpenGLControl1Redraw()
{
    if (MainThread().IsMainThread())
        ::cx::OpenGLControl1Redraw();
    else
        MainThread().RunSync([] { ::cx::OpenGLControl1Redraw(); });
}

void TCoreMainWindow::SetRenderSize(int32_t width, int32_t height)
{
    if (MainThread().IsMainThread())
        ::cx::SetRenderSize(width, height);
    else
        MainThread().RunSync([=] { ::cx::SetRenderSize(width, height); });
}

void TCoreMainWindow::SetSoftwareViewSize(int32_t width, int32_t height)
{
    THeadlessMainWindow::SetSoftwareViewSize(width, height);
    // the model's view size is the 100 % render size, as in the window
    ModelViewWidth = width;
    ModelViewHeight = height;
}

void TCoreMainWindow::ProcessMessages()
{
    if (MainThread().IsMainThread())
        MainThread().ProcessMessages();
}

// Run, port and main state are reset before the window is installed, and main-loop work still
// pending after adopting the loop is run, so each call starts from the same state.
void InstallHeadlessApp()
{
    static TCoreMainWindow window;
    ResetPorts();
    ResetRunState();
    ResetMainState();
    HeadlessMainLoop().Adopt();
    HeadlessMainLoop().RunPending();
    InstallMainThread(nullptr);
    HeadlessMainForm() = THeadlessMainForm();
    InstallMainForm(nullptr);
    window.Clear();
    window.SetIdleTimerEnabled(false);
    window.SetTimer1Enabled(false);
    InstallMainWindow(&window);
    InstallWorkerReports(&MainThreadWorkerReports());
    InstallFileUi(nullptr);
    ResetHeadlessFileUi();
    ResetRenderDataState();
}

}  // namespace cx
