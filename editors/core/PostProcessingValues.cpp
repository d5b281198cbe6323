/*
 * Copies the six display settings into a value struct and writes them back, with the slider table
 * built from the settings rows so each slider takes its range and default from its key. Apply
 * writes the values one by one, then asks for the display to be refreshed.
 */
#include "editors/core/PostProcessingValues.h"

#include "editors/core/FrameLogic.h"
#include "scene/Document.h"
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

TPostProcessingValues ReadPostProcessing(const TDocument& doc)
{
    return {doc.Settings.Gamma.load(),      doc.Settings.Intensity.load(), doc.Settings.Exposure.load(),
            doc.Settings.Brightness.load(), doc.Settings.Contrast.load(),  doc.Settings.Saturation.load()};
}

void ApplyPostProcessing(TDocument& doc, const TPostProcessingValues& v)
{
    doc.Settings.Gamma = v.gamma;
    doc.Settings.Intensity = v.intensity;
    // The multiplier is derived from the intensity on every Apply, so the two are always written
    // together.
    doc.Settings.IntensityMult = IntensityMultOf(v.intensity);
    doc.Settings.Exposure = v.exposure;
    doc.Settings.Brightness = v.brightness;
    doc.Settings.Contrast = v.contrast;
    doc.Settings.Saturation = v.saturation;
    RefreshDisplay(doc);
}

} // namespace cx
