#pragma once
// The extension's online material browser: the library's window with "Use
// this texture", which downloads the selected material, extracts its texture
// into a folder only this user can enter and hands the file to the host
// script. The index is read again every time the window is shown; failures
// are told in the window's caption. Closing the window stops its transfers.

#include <string>

#include "extension/export/ExtensionPorts.h"
#include "online/browser/CloudMatBrowser.h"

namespace cx::ext {

class TCloudMatWindow : public TCloudMatBrowser, public IBrowserView
{
  public:
    TCloudMatWindow();
    ~TCloudMatWindow() override;

    // IBrowserView: showing a hidden window reads the index again.
    void ShowAndRaise() override;
    void CloseWindow() override;
    bool IsShown() override;

    bool Downloading() const { return downloading_; }
    // Nothing is being read or downloaded.
    bool Idle() const { return !IndexLoading() && !PreviewLoading() && !downloading_; }

  protected:
    std::string IndexBaseUrl() override;
    THttpOptions RequestOptions() override;
    bool CanUse() override { return !downloading_; }
    void UseMaterial(const TClountMatItem& item) override;
    int32_t ReadPlacement(const std::string& name, int32_t defaultValue) override;
    void WritePlacement(const std::string& name, int32_t value) override;
    void Closing() override;

  private:
    // A new folder for one texture, inside this window's private folder.
    std::string NewTextureFolder();
    // End handler of a download: the texture goes to the script.
    void DownloadEnded(uint32_t generation, const TTextureDownload& download);

    bool downloading_ = false;
    uint32_t downloadGeneration_ = 0;
    std::string folder_; // made on first use, removed with the window
    TOnlineJobs downloads_;
};

// Time-outs of the browser's requests (tests shorten them).
THttpOptions& BrowserRequestOptions();

} // namespace cx::ext
