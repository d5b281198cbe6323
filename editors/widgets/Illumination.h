/*
 * Declares the two frames as TSettingsFrame subclasses. Their widgets are public members, so other
 * code can reach them directly. Each frame overrides DoLoadFrameSettings and ApplyFrameSettings to
 * move values between those widgets and the document through a controls struct, which Controls()
 * builds. TfrmIllumination also routes its toggles through a private rule step, and TfrmRendering
 * overrides DragStep to set how its sliders move when dragged.
 */
#pragma once
// The illumination frame (light channels, shadow kinds, ambient occlusion,
// direct illumination, grain-free rendering) and the rendering frame
// (projection, section cuts, X-ray level, trace depth).

#include "editors/core/IlluminationValues.h"
#include "editors/widgets/SettingsFrame.h"

class QCheckBox;
class QGroupBox;
class QRadioButton;

namespace cx {

class TfrmIllumination : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmIllumination(TDocument& doc, QWidget* parent = nullptr);

    QCheckBox* chkLights = nullptr;
    QCheckBox* chkSun = nullptr;
    QCheckBox* chkSky = nullptr;
    QCheckBox* chkEnv = nullptr;
    QCheckBox* chkPortals = nullptr;
    QRadioButton* rbRealShdw = nullptr;
    QRadioButton* rbAmbShdw = nullptr;
    QRadioButton* rbEyeShadow = nullptr;
    // Kept as a member because ShowControls enables or disables the whole ambient group at once.
    QGroupBox* gbAmbient = nullptr;
    QRadioButton* rbAmbInt = nullptr;
    QRadioButton* rbAmbExt = nullptr;
    QRadioButton* rbIntExt = nullptr;
    // The slider's UserValue is the ambient brightness that Controls reads.
    TXKTPanel* AmbientBrightnessSlider = nullptr;
    QCheckBox* chkDirectIllum = nullptr;
    QCheckBox* chkNoGrain = nullptr;

    // The controls' states as the rules see them.
    TIlluminationControls Controls() const;

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;

  private:
    void ShowControls(const TIlluminationControls& c);
    // Runs the rules for the toggled control, shows their result and applies it.
    void CheckboxChange(TIlluminationSender sender);
};

class TfrmRendering : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmRendering(TDocument& doc, QWidget* parent = nullptr);

    TXKTPanel* TraceDepthSlider = nullptr;
    TXKTPanel* XRayLevelSlider = nullptr;
    QRadioButton* rbPerspProj = nullptr;
    QRadioButton* rbTwoPoint = nullptr;
    QRadioButton* rbParProj = nullptr;
    QRadioButton* rbStereo = nullptr;
    // Despite its rb prefix, this is a checkbox, and it can be disabled by loading.
    QCheckBox* rbSecCuts = nullptr;

    TRenderingControls Controls() const;

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;
    // Supplies the step size for a drag on either of this frame's sliders.
    float DragStep(TXKTPanel* slider, int32_t d, int32_t shiftState) override;
};

} // namespace cx
