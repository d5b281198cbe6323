#include "editors/core/PostProcessingValues.h"

#include "editors/core/FrameLogic.h"
#include "scene/Global.h"

namespace cx {

const TSliderRange PostProcessingSliders[6] = {
    {"XKTPanel1", "Gamma", 0.01f, 10, 2.2f, "Gamma = %.2f", 0.01f},
    {"XKTPanel2", "Intensity", -2000, 2000, 0, "Intensity = %.1f", 0.1f},
    {"XKTPanel3", "Exposure", -1, 1, 0, "Exposure = %.2f", 0.01f},
    {"XKTPanel4", "Brightness", -1, 1, 0, "Brightness = %.2f", 0.01f},
    {"XKTPanel5", "Contrast", -1, 1, 0, "Contrast = %.2f", 0.01f},
    {"XKTPanel6", "Saturation", -1, 1, 0, "Saturation = %.2f", 0.01f},
};

TPostProcessingValues ReadPostProcessing()
{
    return {Gamma.load(),      Intensity.load(), Exposure.load(),
            Brightness.load(), Contrast.load(),  Saturation.load()};
}

float IntensityMultOf(float i)
{
    return i <= 0 ? 1.0f / (1.0f - i / 10.0f) : i / 10.0f + 1.0f;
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
