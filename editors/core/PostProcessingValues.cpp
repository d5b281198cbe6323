#include "editors/core/PostProcessingValues.h"

#include "editors/core/FrameLogic.h"
#include "scene/Global.h"

namespace cx {

const TSliderRange PostProcessingSliders[6] = {
    SettingSlider("XKTPanel1", "Gamma", "Gamma = %.2f", 0.01f),
    SettingSlider("XKTPanel2", "Intensity", "Intensity = %.1f", 0.1f),
    SettingSlider("XKTPanel3", "Exposure", "Exposure = %.2f", 0.01f),
    SettingSlider("XKTPanel4", "Brightness", "Brightness = %.2f", 0.01f),
    SettingSlider("XKTPanel5", "Contrast", "Contrast = %.2f", 0.01f),
    SettingSlider("XKTPanel6", "Saturation", "Saturation = %.2f", 0.01f),
};

TPostProcessingValues ReadPostProcessing()
{
    return {ProgramDocument.Settings.Gamma.load(),    ProgramDocument.Settings.Intensity.load(),
            ProgramDocument.Settings.Exposure.load(), ProgramDocument.Settings.Brightness.load(),
            ProgramDocument.Settings.Contrast.load(), ProgramDocument.Settings.Saturation.load()};
}

void ApplyPostProcessing(const TPostProcessingValues& v)
{
    ProgramDocument.Settings.Gamma = v.gamma;
    ProgramDocument.Settings.Intensity = v.intensity;
    ProgramDocument.Settings.IntensityMult = IntensityMultOf(v.intensity);
    ProgramDocument.Settings.Exposure = v.exposure;
    ProgramDocument.Settings.Brightness = v.brightness;
    ProgramDocument.Settings.Contrast = v.contrast;
    ProgramDocument.Settings.Saturation = v.saturation;
    RefreshDisplay();
}

} // namespace cx
