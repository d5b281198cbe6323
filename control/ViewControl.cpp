#include "control/ViewControl.h"

#include "control/ActionStates.h"
#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/Picking.h"
#include "control/RenderPass.h"
#include "control/SunSky.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/PortSlot.h"
#include "scene/SunState.h"

namespace cx {

TCameraHistory& CameraHistory()
{
    static TCameraHistory history;
    return history;
}

namespace {
class THeadlessViewControlWindow : public IViewControlWindow
{
  public:
    void RestartHistoryTimer() override {}
    void HistoryChanged() override {}
    bool TakeSunPickMode() override { return false; }
    void ClearCustomSunColor() override {}
    void SunPlaced() override {}
};
} // namespace

void InstallViewControlWindow(IViewControlWindow* port)
{
    PortSlot<IViewControlWindow, THeadlessViewControlWindow>().Install(port);
}

IViewControlWindow& ViewControlWindow()
{
    return PortSlot<IViewControlWindow, THeadlessViewControlWindow>().Get();
}

void PushCameraHistory()
{
    if (CameraHistory().Push(
            TCameraPose{ProgramDocument.Camera.CameraOrigin, ProgramDocument.Camera.CameraDirection}))
        ViewControlWindow().HistoryChanged();
}

void ClearCameraHistory()
{
    CameraHistory().Clear();
    ViewControlWindow().HistoryChanged();
}

void RestartCameraHistory()
{
    CameraHistory().Clear();
    PushCameraHistory();
}

void JumpCamera(const std::function<void()>& move)
{
    PushCameraHistory();
    move();
    PushCameraHistory();
}

bool CameraMayMove()
{
    return MainState.NavigationEnabled.load() && !MainState.CameraLocked.load();
}

void MoveCamera(const TCameraPose& camera)
{
    {
        PauseGuard pause(true, true);
        SetCamera(camera.Origin, camera.Angles);
    }
    RedrawPreview(ProgramDocument);
}

bool ViewShowsCamera()
{
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0 && !MainWindow().IdleTimerEnabled())
        return true;
    // a camera change restarts the render: the count of passes starts again
    // with the first pass of the new camera, and grows when it ends whole
    return RunState.RestartPending.load() <= 0 && RunState.PassCount.load() >= 1;
}

void HistoryTimerFired()
{
    PushCameraHistory();
}

namespace {

// A step through the history; the actions' enabled states bound the index,
// and the step checks it again (the timer may have pushed meanwhile).
void StepHistory(bool back)
{
    if (!CameraMayMove()) return;
    // a camera the mouse left less than half a second ago is kept first:
    // "Next Cam" comes back to it
    PushCameraHistory();
    TCameraPose camera;
    if (!(back ? CameraHistory().Back(camera) : CameraHistory().Forward(camera))) return;
    RunState.KeepRenderBuffer = false;
    MoveCamera(camera);
    ViewControlWindow().HistoryChanged();
    UpdateActionStates(ProgramDocument);
}

} // namespace

void PlaceSunAtPixel(float x, float y)
{
    const TSunPickView view{ProgramDocument.Camera.ViewWidth,  ProgramDocument.Camera.ViewHeight,
                            ProgramDocument.Camera.ViewAspect, ProgramDocument.Camera.FocalDistance,
                            ProgramDocument.Camera.FOV,        ProgramDocument.Camera.TwoPointPerspective};
    const TSunPlacement sun = SunFromPixel(x, y, ProgramDocument.Camera.CameraDirection, view);
    {
        PauseGuard pause(true, true);
        ProgramDocument.Sun.SolarElevation = sun.Elevation;
        ProgramDocument.Sun.SolarAzimuth = sun.Azimuth;
        ProgramDocument.Settings.DirectSunAngles = true;
        const bool env = (ProgramDocument.Settings.IlluminationFlags & 8) != 0;
        if (!env) {
            ViewControlWindow().ClearCustomSunColor();
            UpdateSunSkyColors(ProgramDocument);
        }
        ProgramDocument.Settings.IlluminationFlags |= 2;
        ProgramDocument.Settings.DirectIllumination = true;
        if (env) ProgramDocument.Settings.IlluminationFlags &= ~4;
        RunState.SkyDirty = true;
    }
    ViewControlWindow().SunPlaced();
    RedrawPreview(ProgramDocument);
}

void acPrevCamExecute()
{
    StepHistory(true);
}

void acNextCamExecute()
{
    StepHistory(false);
}

void acDropCameraExecute()
{
    if (!CameraMayMove()) return;
    float y = EyeHeight;
    if (!DropCameraHeight(ProgramDocument.Camera.CameraOrigin, y)) return;
    TCameraPose camera{ProgramDocument.Camera.CameraOrigin, ProgramDocument.Camera.CameraDirection};
    camera.Origin.y = y;
    JumpCamera([&camera] { MoveCamera(camera); });
}

} // namespace cx
