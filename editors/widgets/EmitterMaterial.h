#pragma once
// The emitter material sub-frame: whether the emitter is on, which face
// emits, the beam, power, coverage angle, transparency, "Low power" and the
// emitting colour, or whether the surface is a portal to the sky or the
// environment instead of a light.

#include "editors/core/MaterialFrameValues.h"
#include "editors/widgets/MaterialFrame.h"

class QGroupBox;
class QRadioButton;

namespace cx {

class TfrmEmitterMaterial : public TMaterialFrame
{
    Q_OBJECT
  public:
    TfrmEmitterMaterial(TDocument& doc, const TEditedMaterial& edited, QWidget* parent);
    ~TfrmEmitterMaterial() override;

    void LoadMaterial(bool fromLibrary) override;
    TEmitterControls Controls() const;

    QCheckBox* PortalCheck = nullptr;
    QGroupBox* EmitterStateGroup = nullptr;
    QRadioButton* rbON = nullptr;
    QRadioButton* rbOFF = nullptr;
    QGroupBox* EmittingFaceGroup = nullptr;
    QRadioButton* rbFront = nullptr;
    QRadioButton* rbBack = nullptr;
    QRadioButton* rbBoth = nullptr;
    QGroupBox* BeamKindGroup = nullptr;
    QRadioButton* rbSmooth = nullptr;
    QRadioButton* rbSpot = nullptr;
    QRadioButton* rbLaser = nullptr;
    QRadioButton* rbNone = nullptr;
    TXKTPanel* PowerSlider = nullptr;
    QCheckBox* chkLowInt = nullptr;
    TXKTPanel* CoverageAngleSlider = nullptr;
    TXKTPanel* TransparencySlider = nullptr;
    QWidget* EmitterColorPanel = nullptr; // "Emitting Color:" and the swatch
    TColorSwatch* shEmitterColor = nullptr;

  protected:
    void DoApply() override;
    bool ControlsDiffer() override;
    void ConvertToBuiltIn(TMaterialKind kind) override;
    void LibraryMaterialRead(const TLibraryConversion& r) override;

  private:
    void EnableForPortal(bool portal, bool all);
};

} // namespace cx
