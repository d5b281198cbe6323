/*
 * Moves camera values between the document, the camera panel and clipboard text. LoadCamera reads
 * the camera into panel controls in the model's unit, and ApplyCamera writes them back in inches,
 * both taking a pause around their writes. CameraClipboardText writes key=value fields that
 * ParseCameraText reads back. PasteCameraText applies a parse only when no field was refused, as
 * one camera jump. The slider table gives each panel control its range, and the focal-length
 * slider is derived from the FOV slider.
 */
#include "editors/core/CameraValues.h"

#include <algorithm>
#include <cmath>

#include "control/ActionStates.h"
#include "control/CameraView.h"
#include "control/Pause.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "editors/core/FogEffectsValues.h"
#include "editors/core/FrameLogic.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/SettingsTable.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"
#include "text/FormatText.h"

namespace cx {

namespace {

constexpr double Pi = 3.14159265358979323846;

// The focal length of a field of view on a 36 mm film: the inverse of
// FovOfFocalLength.
float FocalLengthOfFov(double fov)
{
    // For example, a 90° field gives 18 / tan 45° = 18 mm, and FovOfFocalLength(18) gives
    // 2·atan(1) = 90° back.
    return float(18.0 / std::tan(fov / 2.0 * Pi / 180.0));
}

// The focal length slider shows the field of view's slider as lengths.
TSliderRange FocalLengthSlider()
{
    const TSliderRange fov = SettingSlider("XKTPanel7", "FOV", "FOV = %.6f\xC2\xB0", 1);
    // The ends swap: the widest field of view gives the shortest focal length, so the length's
    // minimum comes from the FOV's maximum.
    return {"XKTPanel8",
            "Focal Length",
            FocalLengthOfFov(fov.max),
            FocalLengthOfFov(fov.min),
            FocalLengthOfFov(fov.defaultValue),
            "Focal Length = %.6f mm",
            1};
}

} // namespace

const TSliderRange CameraSliders[9] = {
    SettingSlider("XKTPanel1", "CameraOrigin", "X = %.6f %s", 1, true, "X"),
    SettingSlider("XKTPanel2", "CameraOrigin", "Y = %.6f %s", 1, true, "Y"),
    SettingSlider("XKTPanel3", "CameraOrigin", "Z = %.6f %s", 1, true, "Z"),
    SettingSlider("XKTPanel4", "CameraDirection", "X Axis = %.6f\xC2\xB0", 1, false, "X Axis"),
    SettingSlider("XKTPanel5", "CameraDirection", "Y Axis = %.6f\xC2\xB0", 1, false, "Y Axis"),
    SettingSlider("XKTPanel6", "CameraDirection", "Z Axis = %.6f\xC2\xB0", 1, false, "Z Axis"),
    SettingSlider("XKTPanel7", "FOV", "FOV = %.6f\xC2\xB0", 1),
    SettingSlider("XKTPanel9", "DistanceBetweenEyes", "Stereo Eye Dist = %.6f %s", 0.01f, true),
    FocalLengthSlider(),
};

float FovOfFocalLength(float focalLength)
{
    // 36 mm gives 2·atan(0.5) ≈ 53.13°.
    return float(2.0 * std::atan(1.0 / (double(focalLength) / 36.0) / 2.0) * 180.0 / Pi);
}

TCameraControls LoadCamera(TDocument& doc)
{
    // the same rotation, but the draw threads read the angles: written back
    // under a pause when one of them changes
    const TVec3 wrapped{WrapAngle180(doc.Camera.CameraDirection.x),
                        WrapAngle180(doc.Camera.CameraDirection.y),
                        WrapAngle180(doc.Camera.CameraDirection.z), doc.Camera.CameraDirection.w};
    if (wrapped.x != doc.Camera.CameraDirection.x || wrapped.y != doc.Camera.CameraDirection.y ||
        wrapped.z != doc.Camera.CameraDirection.z) {
        PauseGuard pause(doc, true, true);
        doc.Camera.CameraDirection = wrapped;
    }
    TCameraControls c;
    for (int i = 0; i < 3; ++i) {
        // Origin and stereo distance are converted from inches to the model's unit; angles stay in
        // degrees.
        c.origin[i] = ToModelUnit(doc.Camera.CameraOrigin[i], doc.ModelUnit.load());
        c.angles[i] = doc.Camera.CameraDirection[i];
    }
    c.fov = doc.Camera.FOV;
    // The same scale ApplyCamera returns, so panel and document agree.
    c.focalLength = doc.Camera.FocalDistance * 36;
    c.eyeDistance = ToModelUnit(doc.Camera.DistanceBetweenEyes, doc.ModelUnit.load());
    return c;
}

float ApplyCamera(TDocument& doc, const TCameraControls& c)
{
    PauseGuard pause(doc, true, true);
    // Starts from the current origin, so its w component is kept and only x, y and z are replaced.
    TVec3 eye = doc.Camera.CameraOrigin;
    for (int i = 0; i < 3; ++i) {
        eye[i] = ToInches(c.origin[i], doc.ModelUnit.load());
        doc.Camera.CameraDirection[i] = c.angles[i];
    }
    // The eye is checked in a local copy before it reaches the camera.
    CheckCameraPosition(doc, eye, "the camera settings");
    doc.Camera.CameraOrigin = eye;
    doc.Camera.FOV = c.fov;
    // FocalDistance is read after this call, so the returned length follows the new field of view.
    ApplyFieldOfView(doc.Camera);
    doc.Camera.DistanceBetweenEyes = ToInches(c.eyeDistance, doc.ModelUnit.load());
    doc.State.CameraChanged = true;
    MarkSettingsChanged(doc, glShadowMap);
    return doc.Camera.FocalDistance * 36;
}

std::string CameraClipboardText(const TDocument& doc)
{
    const TVec3 o{ToModelUnit(doc.Camera.CameraOrigin.x, doc.ModelUnit.load()),
                  ToModelUnit(doc.Camera.CameraOrigin.y, doc.ModelUnit.load()),
                  ToModelUnit(doc.Camera.CameraOrigin.z, doc.ModelUnit.load()), 0};
    // The keys match ParseCameraText's table once lowercased; if formatting fails the text is
    // empty.
    return FormatValue(
               "CamOrgX=%.6f CamOrgY=%.6f CamOrgZ=%.6f CamDirX=%.6f CamDirY=%.6f CamDirZ=%.6f CamFOV=%.6f",
               o.x, o.y, o.z, doc.Camera.CameraDirection.x, doc.Camera.CameraDirection.y,
               doc.Camera.CameraDirection.z, doc.Camera.FOV)
        .value_or(std::string());
}

TCameraPaste ParseCameraText(const std::string& text, TModelUnit unit)
{
    static const struct
    {
        const char* key;
        const char* setting;
        int field; // 0..2 origin, 3..5 angles, 6 fov
    } keys[] = {{"camorgx", "CameraOrigin", 0},
                {"camorgy", "CameraOrigin", 1},
                {"camorgz", "CameraOrigin", 2},
                {"camdirx", "CameraDirection", 3},
                {"camdiry", "CameraDirection", 4},
                {"camdirz", "CameraDirection", 5},
                {"camfov", "FOV", 6}};
    // "key=value" fields with blanks between, blanks around "=" taken
    // ("CamOrgX = 55" as a user writes it); a word that is no field, or no
    // camera setting, is told with why
    const std::string s = LowerAscii(TrimControls(text));
    // Bounds-checked, so the end of the text counts as no blank.
    auto blank = [&](size_t i) { return i < s.size() && (s[i] == ' ' || s[i] == '\t'); };
    TCameraPaste p;
    TKeysTaken taken;
    size_t i = 0;
    while (true) {
        while (blank(i))
            ++i;
        if (i >= s.size()) break;
        const size_t start = i;
        // A key stops at a blank or '=', so "camorgx=5" and "camorgx = 5" give the same key.
        while (i < s.size() && !blank(i) && s[i] != '=')
            ++i;
        const std::string key = s.substr(start, i - start);
        size_t j = i;
        while (blank(j))
            ++j;
        // The index is already past the key, so the loop goes on with the next word: "camorgx 5"
        // refuses both "camorgx" and "5".
        if (j >= s.size() || s[j] != '=') {
            p.refused.push_back(QuotedStart(key, 40) + " (no \"=\" after it)");
            continue;
        }
        for (i = j + 1; blank(i); ++i) {
        }
        const size_t valueStart = i;
        // A value runs to the next blank and may be empty when the text ends after '='.
        while (i < s.size() && !blank(i))
            ++i;
        const std::string value = s.substr(valueStart, i - valueStart);
        // Messages quote at most 40 characters of the field.
        const std::string field = QuotedStart(key + "=" + value, 40);
        const auto* k =
            std::find_if(std::begin(keys), std::end(keys), [&](const auto& e) { return key == e.key; });
        if (k == std::end(keys)) {
            p.refused.push_back(field + " (no camera setting)");
            continue;
        }
        std::string why;
        const TSettingRow& row = SettingRow(k->setting);
        // Origin and angle fields are read as parts, the field of view in the file form.
        std::optional<TSettingValue> v =
            TakeSettingValue(row, value, k->field < 6 ? TTextForm::Part : TTextForm::File, unit, why);
        // A key already taken is refused with the reason Repeated gives.
        if (v && taken.Repeated(k->key, why)) v.reset();
        if (!v) {
            p.refused.push_back(field + " (" + why + ")");
            continue;
        }
        // Taken only after a value is accepted, so a refused first occurrence does not block a
        // later valid one.
        taken.Take(k->key, 0);
        const float f = float(SettingNumber(*v));
        if (k->field < 3)
            p.origin[k->field] = f;
        else if (k->field < 6)
            p.angles[k->field - 3] = f;
        else
            p.fov = f;
        // Counts accepted fields; only these make the paste a camera change.
        ++p.recognised;
    }
    return p;
}

TPasteResult PasteCameraText(TDocument& doc, const std::string& text)
{
    const TCameraPaste p = ParseCameraText(text, doc.ModelUnit.load());
    // All or nothing: one refused field leaves the camera untouched and lists every refusal.
    if (!p.refused.empty()) {
        std::string message = "These camera settings could not be pasted; nothing was pasted:";
        for (const std::string& field : p.refused)
            message += "\r\n" + field;
        WorkerReports().ShowMessage(message);
        return TPasteResult::Refused;
    }
    auto apply = [&doc, &p] {
        PauseGuard pause(doc, true, true);
        // Angles first, then the field of view, then the origin.
        for (int i = 0; i < 3; ++i)
            if (p.angles[i]) doc.Camera.CameraDirection[i] = *p.angles[i];
        // The field of view moves the eye by the change of focal distance
        // (as a field of view set alone does), and the eye pasted then
        // stands where it was copied: a paste restores the copied camera,
        // whatever the view's field of view was.
        if (p.fov) {
            doc.Camera.FOV = *p.fov;
            ApplyFieldOfView(doc.Camera);
        }
        for (int i = 0; i < 3; ++i)
            if (p.origin[i]) doc.Camera.CameraOrigin[i] = *p.origin[i];
        // CameraChanged only when some field was pasted; settings are marked changed either way.
        if (p.recognised > 0) doc.State.CameraChanged = true;
        MarkSettingsChanged(doc, glShadowMap);
    };
    // a pasted camera is a jump: Last Cam goes back to where the camera was
    if (p.recognised > 0) {
        // the camera moves by hand: as the mouse, only where the table lets it
        std::string why;
        // Checked before the jump, so a refused move changes nothing.
        if (!CameraMayMove(doc, TCommand::Navigate, &why)) {
            WorkerReports().ShowMessage("The camera settings were not pasted.\r\n" + why);
            return TPasteResult::Refused;
        }
        JumpCamera(doc, TCommand::Navigate, apply);
    } else {
        // With no fields the camera is unchanged; only the settings are marked changed.
        apply();
    }
    // Empty or blank text gives NoFields rather than Refused.
    return p.recognised > 0 ? TPasteResult::Applied : TPasteResult::NoFields;
}

} // namespace cx
