#include "editors/core/FogEffectsValues.h"

#include <cmath>

#include "control/Pause.h"
#include "editors/core/ColorLogic.h"
#include "editors/core/FrameLogic.h"
#include "scene/CameraState.h"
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

float ToModelUnit(float inches)
{
    return ConvertLength(inches, muInch, ModelUnit.load());
}

float ToInches(float modelLength)
{
    return ConvertLength(modelLength, ModelUnit.load(), muInch);
}

float CameraSceneDistance()
{
    const TVec3 c = ProgramDocument.Settings.SceneBounds.Center;
    const float dx = ProgramDocument.Camera.CameraOrigin.x - c.x,
                dy = ProgramDocument.Camera.CameraOrigin.y - c.y,
                dz = ProgramDocument.Camera.CameraOrigin.z - c.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::isfinite(d) ? d : 0.0f;
}

float SceneDiagonalLength()
{
    const float d = ProgramDocument.Settings.SceneBounds.Diagonal;
    return std::isfinite(d) ? d : 0.0f;
}

void AutoSetFog()
{
    const float d = CameraSceneDistance(), diag = SceneDiagonalLength();
    ProgramDocument.Settings.FogStartDist = d - diag;
    ProgramDocument.Settings.FogEndDist = d + diag;
    ProgramDocument.Settings.FogColor = ColorOfSwatch(AutoFogColor);
}

bool FogNeverSet()
{
    return std::fabs(ProgramDocument.Settings.FogStartDist - ProgramDocument.Settings.FogEndDist) < 0.0001f;
}

TFogControls LoadFog()
{
    TFogControls c;
    c.enabled = ProgramDocument.Settings.FogEnabled;
    c.colour = SwatchOfColor(ProgramDocument.Settings.FogColor);
    c.start = ToModelUnit(ProgramDocument.Settings.FogStartDist);
    c.end = ToModelUnit(ProgramDocument.Settings.FogEndDist);
    return c;
}

void ApplyFog(const TFogControls& c, bool colourChanged)
{
    PauseGuard pause(true, true);
    ProgramDocument.Settings.FogEnabled = c.enabled;
    if (colourChanged) ProgramDocument.Settings.FogColor = ColorOfSwatch(c.colour);
    ProgramDocument.Settings.FogStartDist = ToInches(c.start);
    ProgramDocument.Settings.FogEndDist = ToInches(c.end);
    MarkSettingsChanged();
}

TEffectsControls LoadEffects()
{
    if (ProgramDocument.Camera.FocusDistance < 0.01f) {
        // a setting the draw threads read: written under a pause, not flagged
        PauseGuard pause(true, true);
        ProgramDocument.Camera.FocusDistance = CameraSceneDistance();
    }
    TEffectsControls c;
    c.enabled = ProgramDocument.Camera.EnableDOF;
    c.focusDistance = ToModelUnit(ProgramDocument.Camera.FocusDistance);
    c.aperture = ProgramDocument.Camera.ApertureSize;
    return c;
}

void ApplyEffects(const TEffectsControls& c)
{
    PauseGuard pause(true, true);
    ProgramDocument.Camera.EnableDOF = c.enabled;
    ProgramDocument.Camera.FocusDistance = ToInches(c.focusDistance);
    ProgramDocument.Camera.ApertureSize = c.aperture;
    MarkSettingsChanged();
}

} // namespace cx
