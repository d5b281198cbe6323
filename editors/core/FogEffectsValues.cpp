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
    const TVec3 c = SceneBounds.Center;
    const float dx = CameraOrigin.x - c.x, dy = CameraOrigin.y - c.y, dz = CameraOrigin.z - c.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::isfinite(d) ? d : 0.0f;
}

float SceneDiagonalLength()
{
    const float d = SceneBounds.Diagonal;
    return std::isfinite(d) ? d : 0.0f;
}

void AutoSetFog()
{
    const float d = CameraSceneDistance(), diag = SceneDiagonalLength();
    FogStartDist = d - diag;
    FogEndDist = d + diag;
    FogColor = ColorOfSwatch(AutoFogColor);
}

bool FogNeverSet()
{
    return std::fabs(FogStartDist - FogEndDist) < 0.0001f;
}

TFogControls LoadFog()
{
    TFogControls c;
    c.enabled = FogEnabled;
    c.colour = SwatchOfColor(FogColor);
    c.start = ToModelUnit(FogStartDist);
    c.end = ToModelUnit(FogEndDist);
    return c;
}

void ApplyFog(const TFogControls& c, bool colourChanged)
{
    PauseGuard pause(true, true);
    FogEnabled = c.enabled;
    if (colourChanged) FogColor = ColorOfSwatch(c.colour);
    FogStartDist = ToInches(c.start);
    FogEndDist = ToInches(c.end);
    MarkSettingsChanged();
}

TEffectsControls LoadEffects()
{
    if (FocusDistance < 0.01f) {
        // a setting the draw threads read: written under a pause, not flagged
        PauseGuard pause(true, true);
        FocusDistance = CameraSceneDistance();
    }
    TEffectsControls c;
    c.enabled = EnableDOF;
    c.focusDistance = ToModelUnit(FocusDistance);
    c.aperture = ApertureSize;
    return c;
}

void ApplyEffects(const TEffectsControls& c)
{
    PauseGuard pause(true, true);
    EnableDOF = c.enabled;
    FocusDistance = ToInches(c.focusDistance);
    ApertureSize = c.aperture;
    MarkSettingsChanged();
}

} // namespace cx
