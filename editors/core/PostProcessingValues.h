#pragma once
// The post-processing frame's values: the six display values that develop
// the accumulated samples into the shown picture. A change never restarts
// the render: the samples are developed again with the new values.

#include "editors/core/SliderLogic.h"
#include "scene/SettingsTable.h" // IntensityMultOf

namespace cx {

struct TDocument;

// The frame's sliders, in their order on the frame.
enum TPostProcessingSlider : int { ppGamma, ppIntensity, ppExposure, ppBrightness, ppContrast, ppSaturation };
extern const TSliderRange PostProcessingSliders[6];

struct TPostProcessingValues
{
    float gamma = 2.2f;
    float intensity = 0;
    float exposure = 0;
    float brightness = 0;
    float contrast = 0;
    float saturation = 0;
};

TPostProcessingValues ReadPostProcessing(const TDocument& doc);
// Writes the six values (and the multiplier) without pausing the draw threads
// (the display values are atomics) and asks for a re-development.
void ApplyPostProcessing(TDocument& doc, const TPostProcessingValues& v);

} // namespace cx
