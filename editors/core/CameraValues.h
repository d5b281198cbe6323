#pragma once
// The camera frame's values, without widgets: the table of its sliders, the
// link between focal length and field of view, the angles brought into
// -180..180, and the camera as one line of clipboard text.

#include <optional>
#include <string>
#include <vector>

#include "editors/core/SliderLogic.h"
#include "maths/XKTVectors.h"
#include "scene/CameraState.h"
#include "scene/ModelUnit.h"

namespace cx {

struct TDocument;

// X, Y, Z, X Axis, Y Axis, Z Axis, FOV, Stereo Eye Dist, Focal Length.
extern const TSliderRange CameraSliders[9];
enum TCameraSlider : int { csX, csY, csZ, csAxisX, csAxisY, csAxisZ, csFOV, csEyeDist, csFocal };

// Field of view in degrees of a focal length in millimetres (36 mm film).
float FovOfFocalLength(float focalLength);

// What the frame shows, in the model unit and degrees.
struct TCameraControls
{
    TVec3 origin{};
    TVec3 angles{};
    float fov = StartFOV;
    float eyeDistance = 2.36f;
    float focalLength = 57.09f;
};
// Brings the camera's angles into -180..180 (written back) and reads the camera.
TCameraControls LoadCamera(TDocument& doc);
// Writes the camera under a pause (the field of view moves the eye), flags
// the change with the preview's shadow map, and returns the focal length
// the new field of view gives.
float ApplyCamera(TDocument& doc, const TCameraControls& c);

// "CamOrgX=%.6f CamOrgY=%.6f CamOrgZ=%.6f CamDirX=%.6f CamDirY=%.6f
// CamDirZ=%.6f CamFOV=%.6f": the eye in the model unit, angles and field of
// view in degrees, in the system's number format.
std::string CameraClipboardText(const TDocument& doc);

// The fields a pasted text gives, each taken by the rule of its setting (the
// eye's coordinates by "CameraOrigin"'s in the model unit, held in inches;
// the angles by "CameraDirection"'s; the field of view by "FOV"'s), and the
// fields it could not take, each with why.
struct TCameraPaste
{
    std::optional<float> origin[3];
    std::optional<float> angles[3];
    std::optional<float> fov;
    int recognised = 0;
    std::vector<std::string> refused;
};
// Reads a pasted text whole: "key=value" fields with blanks between (and
// blanks around "=" taken). Numbers may use '.' or ',', so a camera copied
// on a machine of the other convention pastes as well; a field given twice
// holds its first value and the second is refused, and so is a word that
// is no field or names no camera setting.
TCameraPaste ParseCameraText(const std::string& text, TModelUnit unit);

enum class TPasteResult { Applied, NoFields, Refused };
// Applies a pasted text under a pause: all its fields or, when one cannot be
// taken, none, and says which and why. The camera is the copied one: its
// angles, its field of view, and its eye where the copy had it (the field
// of view moves the eye only when no eye is pasted). Applied and NoFields
// flag the change (a restart); Refused changes nothing. The caller reloads
// the frame after Applied.
TPasteResult PasteCameraText(TDocument& doc, const std::string& text);

} // namespace cx
