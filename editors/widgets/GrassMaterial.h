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
    TfrmGrassMaterial(IMaterialEditorLink& editor, QWidget* parent);
    ~TfrmGrassMaterial() override;

    void LoadMaterial(bool fromLibrary) override;
    TGrassControls Controls() const;
    // Shows the count and enables Apply while the controls differ.
    void UpdateBladeCount();
    void GravityChange();

    void SetSliderValue(TXKTPanel* slider, float value) override;

    QGroupBox* GroupBox1 = nullptr; // "Blade Length:"
    TXKTPanel* XKTPanel1 = nullptr; // length min
    TXKTPanel* XKTPanel2 = nullptr; // length max
    QRadioButton* rgLengthRnd[3] = {};
    QButtonGroup* LengthRandom = nullptr;
    TXKTPanel* XKTPanel3 = nullptr;  // width min
    TXKTPanel* XKTPanel4 = nullptr;  // width max
    TXKTPanel* XKTPanel5 = nullptr;  // tilt min
    TXKTPanel* XKTPanel6 = nullptr;  // tilt max
    TXKTPanel* XKTPanel7 = nullptr;  // X min
    TXKTPanel* XKTPanel8 = nullptr;  // X max
    TXKTPanel* XKTPanel9 = nullptr;  // Y min
    TXKTPanel* XKTPanel10 = nullptr; // Y max
    TXKTPanel* XKTPanel11 = nullptr; // Z min
    TXKTPanel* XKTPanel12 = nullptr; // Z max
    QWidget* Panel3 = nullptr;       // the Z row
    QCheckBox* GravityBox = nullptr; // "Apply gravity force"
    TXKTPanel* XKTPanel15 = nullptr; // tip cut-off
    TXKTPanel* XKTPanel13 = nullptr; // blades per area
    TXKTPanel* XKTPanel14 = nullptr; // sections
    QLabel* Label1 = nullptr;        // the count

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
