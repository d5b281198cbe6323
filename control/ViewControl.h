// The camera as the main window's view moves it: the document's camera
// history (TDocument::CameraHistory), its back and forward actions, the camera drop, and the one
// way a navigation step sets the camera (between passes: the draw threads
// read it). Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "control/Navigation.h"

namespace cx {

struct TDocument;
enum class TCommand : int32_t;

// Appends the document's camera (CameraOrigin, CameraDirection) to its
// history.
void PushCameraHistory(TDocument& doc);
// Empties the document's history (start-up, a model load begins).
void ClearCameraHistory(TDocument& doc);
// The history of a model that was just opened: its first camera alone.
void RestartCameraHistory(TDocument& doc);
// The door of every camera move the user makes (the toolbar's and the
// keys' camera actions, a drag or the wheel in the view, a saved view, the
// camera frame): the command's cell in the table (control/ActionStates.h)
// for the states that hold now. A command that moves no camera of its own
// (a settings file loaded with its camera) has passed the table already and
// goes through. When it refuses, the camera stays where it is, and `why`
// (when given) says why, naming what the user can do instead. (What the
// command needs besides, a model, a history, is its control's to say.)
bool CameraMayMove(const TDocument& doc, TCommand command, std::string* why = nullptr);

// A jump of the camera (Zoom Extents, Drop Camera, a saved view, a camera
// pasted or typed into the camera frame) made by `command`: `move` sets the
// camera, and the camera it leaves and the one it reaches both go into the
// history at once, so that Last Cam and Next Cam step back and forth
// through every jump. False (nothing moved) when the door refuses it.
bool JumpCamera(TDocument& doc, TCommand command, const std::function<void()>& move);

// What the camera actions ask of the window: the 500 ms timer after which
// a camera moved by the mouse goes into the history (restarted by every
// such move), and the view's redraw. The headless window does nothing and
// never arms the sun placing mode.
class IViewControlWindow
{
  public:
    virtual ~IViewControlWindow() = default;
    virtual void RestartHistoryTimer() = 0;
    virtual void HistoryChanged() = 0; // the back and forward actions' states
    // The sun placing mode armed by the sun and sky frame: read and disarmed
    // by the next press in the view.
    virtual bool TakeSunPickMode() = 0;
    // After a sun placement: the open frame shows the new sun.
    virtual void SunPlaced() = 0;
};
void InstallViewControlWindow(IViewControlWindow* port); // nullptr: the headless one
IViewControlWindow& ViewControlWindow();

// Sets the camera between passes, so that no pass sees half of it, and
// asks for the next picture (the render restarts); a step of `command`, as
// the door allows it. False (nothing moved) when it refuses.
bool MoveCamera(TDocument& doc, TCommand command, const TCameraPose& camera);
// Whether the view shows the camera as it stands: a whole pass of it was
// drawn since it was set, or nothing draws (no pass runs or is to follow).
bool ViewShowsCamera(const TDocument& doc);
// The history timer fired: the camera goes into the history.
void HistoryTimerFired(TDocument& doc);

// Places the sun in the direction of view pixel (x, y): its angles are set
// directly, the sun light is switched on (and the sky light off when the
// environment map lights the scene), and the render restarts.
void PlaceSunAtPixel(TDocument& doc, float x, float y);

void acPrevCamExecute(TDocument& doc);    // "Last Cam"
void acNextCamExecute(TDocument& doc);    // "Next Cam"
void acDropCameraExecute(TDocument& doc); // "Drop Camera"

} // namespace cx
