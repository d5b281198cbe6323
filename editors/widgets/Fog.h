#pragma once
// The fog frame (distance fog: on or off, start and end distances, colour,
// automatic setting) and the effects frame (depth of field: on or off,
// focus distance, aperture).

#include "editors/core/FogEffectsValues.h"
#include "editors/widgets/SettingsFrame.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace cx {

class TColorSwatch;

class TfrmFog : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmFog(TDocument& doc, QWidget* parent = nullptr);
    ~TfrmFog() override;

    void SetSliderValue(TXKTPanel* slider, float value) override;
    // The colour picker's report.
    void FogColorChanged(TColorRef c);

    QCheckBox* FogEnabledCheck = nullptr;
    TXKTPanel* FogStartSlider = nullptr;
    TXKTPanel* FogEndSlider = nullptr;
    QWidget* FogColorPanel = nullptr; // "Fog Color:" and the swatch
    TColorSwatch* shFogColor = nullptr;
    QPushButton* AutoSetButton = nullptr; // "Auto Set"

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;
    float SliderDefault(TXKTPanel* slider) override;

  private:
    void CheckBox1Change();
    void Button1Click();
    bool colourChanged_ = false;
};

class TfrmEffects : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmEffects(TDocument& doc, QWidget* parent = nullptr);

    // A focus distance picked in the view, in the model unit.
    void SetFocusDistance(float distance);

    QCheckBox* DepthOfFieldCheck = nullptr;
    TXKTPanel* FocusDistanceSlider = nullptr;
    TXKTPanel* ApertureSlider = nullptr;
    QLabel* FocusHintLabel = nullptr;

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;
    float SliderDefault(TXKTPanel* slider) override;

  private:
    void CheckBox1Change();
};

} // namespace cx
