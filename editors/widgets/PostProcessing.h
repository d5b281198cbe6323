#pragma once
// The post-processing frame: gamma, intensity, exposure, brightness,
// contrast and saturation, applied to the existing samples at once.

#include "editors/core/PostProcessingValues.h"
#include "editors/widgets/SettingsFrame.h"

namespace cx {

class TfrmPostProcessing : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmPostProcessing(TDocument& doc, QWidget* parent = nullptr);
    TXKTPanel* Slider(TPostProcessingSlider s) const { return sliders_[s]; }
    // Writes the sliders into the settings and asks for a re-development.
    void Apply() { RunApply(); }

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;

  private:
    TXKTPanel* sliders_[6] = {};
};

} // namespace cx
