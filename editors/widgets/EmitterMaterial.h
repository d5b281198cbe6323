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
    TfrmEmitterMaterial(IMaterialEditorLink& editor, QWidget* parent);
    ~TfrmEmitterMaterial() override;

    void LoadMaterial(bool fromLibrary) override;
    TEmitterControls Controls() const;

    QCheckBox* CheckBox2 = nullptr; // portal
    QGroupBox* GroupBox3 = nullptr; // "Emitter State:"
    QRadioButton* rbON = nullptr;
    QRadioButton* rbOFF = nullptr;
    QGroupBox* GroupBox5 = nullptr; // "Emitting Face:"
    QRadioButton* rbFront = nullptr;
    QRadioButton* rbBack = nullptr;
    QRadioButton* rbBoth = nullptr;
    QGroupBox* GroupBox4 = nullptr; // "Beam Kind:"
    QRadioButton* rbSmooth = nullptr;
    QRadioButton* rbSpot = nullptr;
    QRadioButton* rbLaser = nullptr;
    QRadioButton* rbNone = nullptr;
    TXKTPanel* XKTPanel1 = nullptr; // Intensity/Power
    QCheckBox* chkLowInt = nullptr;
    TXKTPanel* XKTPanel2 = nullptr; // Coverage Angle
    TXKTPanel* XKTPanel3 = nullptr; // Transparency
    QWidget* XKTPanel4 = nullptr;   // the colour row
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
