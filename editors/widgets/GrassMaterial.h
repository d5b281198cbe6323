#pragma once
// The grass material sub-frame: blade lengths and base widths (in the model
// unit), tilt, the rotation ranges, gravity, the tip cut-off, density and
// sections, with the number of blades and polygons they give. Apply stores
// them and has the worker grow the grass again; there is no "Live Update".

#include "editors/core/MaterialFrameValues.h"
#include "editors/widgets/MaterialFrame.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace cx {

class TfrmGrassMaterial : public TMaterialFrame
{
    Q_OBJECT
  public:
    TfrmGrassMaterial(TDocument& doc, const TEditedMaterial& edited, QWidget* parent);
    ~TfrmGrassMaterial() override;

    void LoadMaterial(bool fromLibrary) override;
    TGrassControls Controls() const;
    // Shows the count and enables Apply while the controls differ.
    void UpdateBladeCount();
    void GravityChange();

    void SetSliderValue(TXKTPanel* slider, float value) override;

    QGroupBox* BladeLengthGroup = nullptr; // "Blade Length:"
    TXKTPanel* LengthMinSlider = nullptr;
    TXKTPanel* LengthMaxSlider = nullptr;
    QRadioButton* rgLengthRnd[3] = {};
    QButtonGroup* LengthRandom = nullptr;
    TXKTPanel* WidthMinSlider = nullptr; // base width
    TXKTPanel* WidthMaxSlider = nullptr;
    TXKTPanel* TiltMinSlider = nullptr;
    TXKTPanel* TiltMaxSlider = nullptr;
    TXKTPanel* RotationXMinSlider = nullptr;
    TXKTPanel* RotationXMaxSlider = nullptr;
    TXKTPanel* RotationYMinSlider = nullptr;
    TXKTPanel* RotationYMaxSlider = nullptr;
    TXKTPanel* RotationZMinSlider = nullptr;
    TXKTPanel* RotationZMaxSlider = nullptr;
    QWidget* RotationZPanel = nullptr; // the Z row
    QCheckBox* GravityBox = nullptr;   // "Apply gravity force"
    TXKTPanel* TipCutOffSlider = nullptr;
    TXKTPanel* DensitySlider = nullptr;  // blades per area
    TXKTPanel* SectionsSlider = nullptr; // sections of a blade
    QLabel* BladeCountLabel = nullptr;   // blades and polygons

  protected:
    void DoApply() override;
    bool ControlsDiffer() override;
    void ApplyFrameSettings() override { UpdateBladeCount(); }
    void ConvertToBuiltIn(TMaterialKind kind) override;
    void ConvertToLibrary(const std::string& definitionFile) override;

  private:
    // The other slider of a min/max pair, and whether s is the pair's min.
    TXKTPanel* PairOf(const TXKTPanel* s, bool& isMin) const;
    void ShowCount();
    bool pairRule_ = true;
};

} // namespace cx
