/*
 * Builds the six post-processing sliders from the PostProcessingSliders table, loads them from the
 * document's values and writes them back as one value set. The load step pairs array position i
 * with slider i, so the order of its values must match the table's order. The apply step reads the
 * sliders by their enum indexes instead.
 */
#include "editors/widgets/PostProcessing.h"

#include <QVBoxLayout>

#include "editors/core/PostProcessingValues.h"

namespace cx {

TfrmPostProcessing::TfrmPostProcessing(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmPostProcessing");
    for (int i = 0; i < 6; ++i) {
        sliders_[i] = MakeSlider(PostProcessingSliders[i]);
        FrameLayout()->addWidget(sliders_[i]);
    }
    // Runs under the Updating flag, so RunApply calls made while the sliders are filled do
    // nothing.
    LoadFrameSettings();
}

void TfrmPostProcessing::DoLoadFrameSettings()
{
    const TPostProcessingValues v = ReadPostProcessing(doc_);
    const float values[6] = {v.gamma, v.intensity, v.exposure, v.brightness, v.contrast, v.saturation};
    for (int i = 0; i < 6; ++i)
        SetSliderValue(sliders_[i], values[i]);
}

void TfrmPostProcessing::ApplyFrameSettings()
{
    // only display values change: no pause, a re-development instead of a restart
    TPostProcessingValues v;
    // UserValue has already been clamped to the slider's range by SetSliderValue.
    v.gamma = sliders_[ppGamma]->UserValue;
    v.intensity = sliders_[ppIntensity]->UserValue;
    v.exposure = sliders_[ppExposure]->UserValue;
    v.brightness = sliders_[ppBrightness]->UserValue;
    v.contrast = sliders_[ppContrast]->UserValue;
    v.saturation = sliders_[ppSaturation]->UserValue;
    ApplyPostProcessing(doc_, v);
}

} // namespace cx
