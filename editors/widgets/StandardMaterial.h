#pragma once
// The standard material sub-frame: the optical values of an ordinary
// surface as sliders, its colour, texture and normal map, and the texture's
// scale, turn and offset; applied to the edited material at once under
// "Live Update".

#include <functional>
#include <optional>
#include <string>

#include "editors/core/MaterialConversions.h"
#include "editors/core/MaterialFrameValues.h"
#include "editors/widgets/MaterialFrame.h"

class QGroupBox;
class QLabel;
class QMenu;

namespace cx {

class TPictureBox;

class TfrmStandardMaterial : public TMaterialFrame
{
    Q_OBJECT
  public:
    TfrmStandardMaterial(TDocument& doc, const TEditedMaterial& edited, QWidget* parent);
    ~TfrmStandardMaterial() override;

    void LoadMaterial(bool fromLibrary) override;
    // The controls as values.
    TStandardControls Controls() const;

    void Image1Click(); // load a texture
    void Image2Click(); // load a normal map
    void RemoveTexture();
    void RemoveNormalMap();
    void RecreateUVMap();
    void SaveImageAs(bool normalMap);
    void MenuItem2Click(int tag); // an IOR preset
    void Panel2Click();           // the size lock
    bool SizeLocked() const { return sizeLocked_; }
    // After a change: preview and restart marks.
    void MaterialChanged();

    // The open and save dialogs (tests install their own).
    using TChooseFile = std::function<std::optional<std::string>(const std::string& start, bool save)>;
    static void SetFileChooser(TChooseFile choose);

    TXKTPanel* DiffuseSlider = nullptr;
    TXKTPanel* ShininessSlider = nullptr;
    TXKTPanel* ReflectionSlider = nullptr;
    TXKTPanel* TransparencySlider = nullptr;
    TXKTPanel* RefractionSlider = nullptr;
    TXKTPanel* BumpDepthSlider = nullptr;
    TXKTPanel* TextureWidthSlider = nullptr;
    TXKTPanel* TextureHeightSlider = nullptr;
    TXKTPanel* TextureRotationSlider = nullptr;
    TXKTPanel* TextureOffsetXSlider = nullptr;
    TXKTPanel* TextureOffsetYSlider = nullptr;
    QToolButton* btnIorPresets = nullptr; // IOR presets
    QMenu* pmIOR = nullptr;
    TColorSwatch* shColor = nullptr;
    QLabel* TextureLabel = nullptr;
    QLabel* NormalMapLabel = nullptr;
    TPictureBox* TextureImage = nullptr;
    TPictureBox* NormalMapImage = nullptr;
    QMenu* TextureMenu = nullptr;
    QMenu* NormalMapMenu = nullptr;
    QGroupBox* TextureGroup = nullptr;
    QToolButton* SizeLockButton = nullptr; // the lock between width and height
    QCheckBox* LightsPassCheck = nullptr;  // "Does not block direct lights"

    TTextureMarks Marks;
    bool MappingChanged = false;
    bool ColourChanged = false;

  protected:
    void DoApply() override;
    bool ControlsDiffer() override;
    void ConvertToBuiltIn(TMaterialKind kind) override;
    void LibraryMaterialRead(const TLibraryConversion& r) override;
    void SliderChangedByUser(TXKTPanel* slider) override;

  private:
    void ShowPictures(const TMaterial& source);
    void LoadPicture(bool normalMap);
    void UpdateLock();
    bool sizeLocked_ = true;
};

} // namespace cx
