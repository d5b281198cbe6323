#include "editors/widgets/PostProcessing.h"

#include <QVBoxLayout>

#include "editors/core/PostProcessingValues.h"

namespace cx {

TfrmPostProcessing::TfrmPostProcessing(QWidget* parent) : TSettingsFrame(parent)
{
    setObjectName("frmPostProcessing");
    for (int i = 0; i < 6; ++i) {
        sliders_[i] = MakeSlider(PostProcessingSliders[i]);
        FrameLayout()->addWidget(sliders_[i]);
    }
    LoadFrameSettings();
}

void TfrmPostProcessing::DoLoadFrameSettings()
{
    const TPostProcessingValues v = ReadPostProcessing();
    const float values[6] = {v.gamma, v.intensity, v.exposure, v.brightness, v.contrast, v.saturation};
    for (int i = 0; i < 6; ++i)
        SetSliderValue(sliders_[i], values[i]);
}

void TfrmPostProcessing::ApplyFrameSettings()
{
    // only display values change: no pause, a re-development instead of a restart
    TPostProcessingValues v;
    v.gamma = sliders_[0]->UserValue;
    v.intensity = sliders_[1]->UserValue;
    v.exposure = sliders_[2]->UserValue;
    v.brightness = sliders_[3]->UserValue;
    v.contrast = sliders_[4]->UserValue;
    v.saturation = sliders_[5]->UserValue;
    ApplyPostProcessing(v);
}

} // namespace cx
