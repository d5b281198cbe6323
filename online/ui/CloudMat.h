// The renderer's browser of the online material library: "Apply this
// material" downloads the selected material, with progress and cancel in the
// transfer window, and hands its definition to the taker the material editor
// set.
#pragma once

#include <functional>
#include <string>

#include "online/browser/CloudMatBrowser.h"
#include "online/net/MaterialLibrary.h"

namespace cx {

// What takes a downloaded material: the material editor sets one while it
// shows a material to apply it to, and clears it when it does not; the
// browser asks nothing of the editor. "Apply this material" is enabled only
// while one is set (none at start). It gets the downloaded definition file
// on the main thread, without a pause held (it pauses the render itself for
// whatever it changes); the file is removed after the call.
using TCloudMaterialTaker = std::function<void(const std::string& definitionFile)>;
void SetCloudMaterialTaker(TCloudMaterialTaker taker); // {}: none
bool HasCloudMaterialTaker();

class TfrmCloudMat : public TCloudMatBrowser
{
    Q_OBJECT
  public:
    explicit TfrmCloudMat(QWidget* owner = nullptr);
    ~TfrmCloudMat() override;

    bool Downloading() const { return downloading_; }
    // End handler of the download: the taker gets the material, the
    // transfer window hides.
    void DownloadEnded(const TMaterialDownload& download);

  protected:
    std::string IndexBaseUrl() override;
    THttpOptions RequestOptions() override;
    // A taker is set and no transfer runs.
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
