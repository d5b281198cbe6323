// The renderer's browser of the online material library: "Apply this
// material" downloads the selected material, with progress and cancel in the
// transfer window, and hands it to the material editor.
#pragma once

#include <functional>

#include "online/browser/CloudMatBrowser.h"
#include "online/net/MaterialLibrary.h"

namespace cx {

class TMaterial;

// What the browser needs of the material editor (installed by the editor;
// the headless one shows no material, so "Apply this material" stays
// disabled). Called on the main thread only.
class ICloudMatEditor
{
  public:
    virtual ~ICloudMatEditor() = default;
    // The editor is open and shows a material sub-frame.
    virtual bool MaterialFrameShown() = 0;
    // The material being edited; nullptr when there is none.
    virtual TMaterial* CurrentMaterial() = 0;
    // Takes CloudMaterial, filled with a copy of the edited material and then
    // the downloaded definition. No pause is held during the call: the
    // editor pauses the render itself for whatever it changes.
    virtual void ApplyLibraryMaterial(TMaterial& cloudMaterial) = 0;
};
void InstallCloudMatEditor(ICloudMatEditor* port); // nullptr: the headless one
ICloudMatEditor& CloudMatEditor();

class TfrmCloudMat : public TCloudMatBrowser
{
    Q_OBJECT
  public:
    explicit TfrmCloudMat(QWidget* owner = nullptr);
    ~TfrmCloudMat() override;

    bool Downloading() const { return downloading_; }
    // End handler of the download: the editor takes the material, the
    // transfer window hides.
    void DownloadEnded(const TMaterialDownload& download);

  protected:
    std::string IndexBaseUrl() override;
    THttpOptions RequestOptions() override;
    // The editor shows a material sub-frame and no transfer runs.
    bool CanUse() override;
    void UseMaterial(const TClountMatItem& item) override;
    int32_t ReadPlacement(const std::string& name, int32_t defaultValue) override;
    void WritePlacement(const std::string& name, int32_t value) override;
    void Closing() override;

  private:
    bool downloading_ = false;
};

// The browser of the program (made by CreateOnlineWindows).
extern TfrmCloudMat* frmCloudMat;

// Makes the browser and the transfer window, owned by owner (they live as
// long as it; shown and hidden, never freed before).
void CreateOnlineWindows(QWidget* owner);
// Frees them (tests; the owner's end frees them otherwise).
void DestroyOnlineWindows();

// The material frames' "Choose from the cloud...": shows the browser,
// empties its tree and reads the index again.
void ShowCloudMaterials();
// The index load of the browser (wait box and background read).
void LoadMaterialIndex();

} // namespace cx
