/*
 * Keeps the camera history and moves the camera as the view's actions ask. A move first passes
 * CameraMayMove. JumpCamera adds the pose left and the pose reached to the history, and MoveCamera
 * sets the camera under a pause and then asks for a redraw. The window is reached through a port
 * slot whose fallback does nothing, so the same code runs with no window.
 */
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

namespace {
// The fallback window: its hooks do nothing, and it never reports the sun placing mode as armed,
// so a press never places the sun.
class THeadlessViewControlWindow : public IViewControlWindow
{
  public:
    void RestartHistoryTimer() override {}
    void HistoryChanged() override {}
    bool TakeSunPickMode() override { return false; }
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

void PushCameraHistory(TDocument& doc)
{
    // HistoryChanged is called only when Push reports that it took the pose.
    if (doc.CameraHistory.Push(TCameraPose{doc.Camera.CameraOrigin, doc.Camera.CameraDirection}))
        ViewControlWindow().HistoryChanged();
}

void ClearCameraHistory(TDocument& doc)
{
    doc.CameraHistory.Clear();
    ViewControlWindow().HistoryChanged();
}

void RestartCameraHistory(TDocument& doc)
{
    doc.CameraHistory.Clear();
    PushCameraHistory(doc);
}

// Any verdict other than Enabled refuses. `why` is written only then, and only when a pointer is
// given.
bool CameraMayMove(const TDocument& doc, TCommand command, std::string* why)
{
    if (!MovesCamera(command)) return true;
    const TCommandRule rule = CommandRuleIn(command, CurrentRunModes(doc));
    if (rule.Verdict == TVerdict::Enabled) return true;
    if (why) *why = rule.Text;
    return false;
}

bool JumpCamera(TDocument& doc, TCommand command, const std::function<void()>& move)
{
    // When refused, it returns before any history entry, so the history stays as it was.
    if (!CameraMayMove(doc, command)) return false;
    PushCameraHistory(doc);
    move();
    PushCameraHistory(doc);
    return true;
}

bool MoveCamera(TDocument& doc, TCommand command, const TCameraPose& camera)
{
    if (!CameraMayMove(doc, command)) return false;
    {
        // The pause ends with this block, before the redraw below is asked for.
        PauseGuard pause(doc, true, true);
        SetCamera(doc, camera.Origin, camera.Angles);
    }
    RedrawPreview(doc);
    return true;
}

bool ViewShowsCamera(const TDocument& doc)
{
    // With nothing drawing and the idle timer off, the camera set is the one shown. For example,
    // right after a move RestartPending is 1 and PassCount is 0, so the answer is false; once the
    // restart is taken (0) and a pass ends (1), it is true.
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0 && !MainWindow().IdleTimerEnabled())
        return true;
    // a camera change restarts the render: the count of passes starts again
    // with the first pass of the new camera, and grows when it ends whole
    return doc.State.RestartPending.load() <= 0 && doc.State.PassCount.load() >= 1;
}

void HistoryTimerFired(TDocument& doc)
{
    PushCameraHistory(doc);
}

namespace {

// A step through the history; the actions' enabled states bound the index,
// and the step checks it again (the timer may have pushed meanwhile).
void StepHistory(TDocument& doc, bool back)
{
    // The lock and the door are checked before the push below, so a refused step adds nothing to
    // the history.
    if (MainState.CameraLocked || !CameraMayMove(doc, TCommand::CameraHistory)) return;
    // a camera the mouse left less than half a second ago is kept first:
    // "Next Cam" comes back to it
    PushCameraHistory(doc);
    TCameraPose camera;
    // At either end of the history nothing moves, but the push above stays.
    if (!(back ? doc.CameraHistory.Back(camera) : doc.CameraHistory.Forward(camera))) return;
    doc.State.KeepRenderBuffer = false;
    // MoveCamera asks the door again and pauses the draw threads while it sets the pose.
    MoveCamera(doc, TCommand::CameraHistory, camera);
    ViewControlWindow().HistoryChanged();
    UpdateActionStates(doc);
}

} // namespace

void PlaceSunAtPixel(TDocument& doc, float x, float y)
{
    const TSunPickView view{doc.Camera.ViewWidth,     doc.Camera.ViewHeight, doc.Camera.ViewAspect,
                            doc.Camera.FocalDistance, doc.Camera.FOV,        doc.Camera.TwoPointPerspective};
    const TSunPlacement sun = SunFromPixel(x, y, doc.Camera.CameraDirection, view);
    {
        PauseGuard pause(doc, true, true);
        doc.Sun.SolarElevation = sun.Elevation;
        doc.Sun.SolarAzimuth = sun.Azimuth;
        doc.Settings.DirectSunAngles = true;
        // env is read before the flags below change.
        const bool env = (doc.Settings.IlluminationFlags & 8) != 0;
        if (!env) {
            // a hand-picked colour is dropped: it follows the sun again
            doc.CustomSunColor = false;
            UpdateSunSkyColors(doc);
        }
        doc.Settings.IlluminationFlags |= 2;
        doc.Settings.DirectIllumination = true;
        if (env) doc.Settings.IlluminationFlags &= ~4;
        doc.State.SkyDirty = true;
    }
    // Called after the pause is released, so the frame reads the finished sun.
    ViewControlWindow().SunPlaced();
    RedrawPreview(doc);
}

void acPrevCamExecute(TDocument& doc)
{
    StepHistory(doc, true);
}

void acNextCamExecute(TDocument& doc)
{
    StepHistory(doc, false);
}

void acDropCameraExecute(TDocument& doc)
{
    if (MainState.CameraLocked || !CameraMayMove(doc, TCommand::DropCamera)) return;
    float y = EyeHeight;
    // Starts from EyeHeight. When DropCameraHeight fails, nothing moves and no history entry is
    // made. Only the height changes; the direction is kept.
    if (!DropCameraHeight(doc, doc.Camera.CameraOrigin, y)) return;
    TCameraPose camera{doc.Camera.CameraOrigin, doc.Camera.CameraDirection};
    camera.Origin.y = y;
    JumpCamera(doc, TCommand::DropCamera, [&doc, &camera] { MoveCamera(doc, TCommand::DropCamera, camera); });
}

} // namespace cx
