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
    return {Gamma.load(),      Intensity.load(), Exposure.load(),
            Brightness.load(), Contrast.load(),  Saturation.load()};
}

void ApplyPostProcessing(const TPostProcessingValues& v)
{
    Gamma = v.gamma;
    Intensity = v.intensity;
    IntensityMult = IntensityMultOf(v.intensity);
    Exposure = v.exposure;
    Brightness = v.brightness;
    Contrast = v.contrast;
    Saturation = v.saturation;
    RefreshDisplay();
}

} // namespace cx
