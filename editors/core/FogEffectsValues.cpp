/*
 * Holds the fog and depth-of-field frames' slider tables and moves their values between the
 * document and the controls. The Load functions read settings into control structs. The Apply
 * functions write them back under a PauseGuard and then call MarkSettingsChanged. The automatic
 * fog and an unset focus distance are both derived from the camera's distance to the centre of the
 * scene's bounds.
 */
#include "editors/core/FogEffectsValues.h"

#include <cmath>

#include "control/Pause.h"
#include "editors/core/ColorLogic.h"
#include "editors/core/FrameLogic.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"

namespace cx {

const TSliderRange FogSliders[2] = {
    SettingSlider("XKTPanel1", "FogStartDist", "Start = %.2f %s", 1, true),
    SettingSlider("XKTPanel2", "FogEndDist", "End = %.2f %s", 1, true),
};

const TSliderRange EffectsSliders[2] = {
    SettingSlider("XKTPanel1", "FocusDistance", "Focuse Dist = %.2f %s", 1, true),
    SettingSlider("XKTPanel2", "ApertureSize", "Aperture = f/%.2f", 0.1f),
};

float ToModelUnit(float inches, TModelUnit unit)
{
    return ConvertLength(inches, muInch, unit);
}

float ToInches(float modelLength, TModelUnit unit)
{
    return ConvertLength(modelLength, unit, muInch);
}

float CameraSceneDistance(const TDocument& doc)
{
    const TVec3 c = doc.Settings.SceneBounds.Center;
    const float dx = doc.Camera.CameraOrigin.x - c.x, dy = doc.Camera.CameraOrigin.y - c.y,
                dz = doc.Camera.CameraOrigin.z - c.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // A non-finite result, from a non-finite origin or centre, becomes 0.
    return std::isfinite(d) ? d : 0.0f;
}

float SceneDiagonalLength(const TDocument& doc)
{
    const float d = doc.Settings.SceneBounds.Diagonal;
    return std::isfinite(d) ? d : 0.0f;
}

void AutoSetFog(TDocument& doc)
{
    const float d = CameraSceneDistance(doc), diag = SceneDiagonalLength(doc);
    // The fog spans one diagonal on either side of the camera's distance. Distance 500 and
    // diagonal 200 give 300..700, and distance 100 gives a negative start of -100.
    doc.Settings.FogStartDist = d - diag;
    doc.Settings.FogEndDist = d + diag;
    doc.Settings.FogColor = ColorOfSwatch(AutoFogColor);
}

bool FogNeverSet(const TDocument& doc)
{
    // The comparison is made in inches, as the values are stored.
    return std::fabs(doc.Settings.FogStartDist - doc.Settings.FogEndDist) < 0.0001f;
}

TFogControls LoadFog(const TDocument& doc)
{
    TFogControls c;
    c.enabled = doc.Settings.FogEnabled;
    c.colour = SwatchOfColor(doc.Settings.FogColor);
    // Each conversion loads the atomic model unit on its own.
    c.start = ToModelUnit(doc.Settings.FogStartDist, doc.ModelUnit.load());
    c.end = ToModelUnit(doc.Settings.FogEndDist, doc.ModelUnit.load());
    return c;
}

void ApplyFog(TDocument& doc, const TFogControls& c, bool colourChanged)
{
    // The guard holds until the function returns, so all the writes and the change flag happen
    // under one pause.
    PauseGuard pause(doc, true, true);
    doc.Settings.FogEnabled = c.enabled;
    if (colourChanged) doc.Settings.FogColor = ColorOfSwatch(c.colour);
    doc.Settings.FogStartDist = ToInches(c.start, doc.ModelUnit.load());
    doc.Settings.FogEndDist = ToInches(c.end, doc.ModelUnit.load());
    MarkSettingsChanged(doc);
}

TEffectsControls LoadEffects(TDocument& doc)
{
    // Below 0.01 inch the focus distance counts as unset. The pause is taken only in this branch
    // and ends before the reads below.
    if (doc.Camera.FocusDistance < 0.01f) {
        // a setting the draw threads read: written under a pause, not flagged
        PauseGuard pause(doc, true, true);
        doc.Camera.FocusDistance = CameraSceneDistance(doc);
    }
    TEffectsControls c;
    c.enabled = doc.Camera.EnableDOF;
    c.focusDistance = ToModelUnit(doc.Camera.FocusDistance, doc.ModelUnit.load());
    c.aperture = doc.Camera.ApertureSize;
    return c;
}

void ApplyEffects(TDocument& doc, const TEffectsControls& c)
{
    PauseGuard pause(doc, true, true);
    doc.Camera.EnableDOF = c.enabled;
    doc.Camera.FocusDistance = ToInches(c.focusDistance, doc.ModelUnit.load());
    // The aperture is an f-number and is stored without unit conversion.
    doc.Camera.ApertureSize = c.aperture;
    MarkSettingsChanged(doc);
}

} // namespace cx
