/*
 * Runs the online material browser as the extension's window: showing a hidden window reloads the
 * material index, and choosing a material downloads its texture on a background job into a new
 * private folder. Each download carries a generation number. Its result is posted back to the
 * window and used only if no close or later download has changed that number since. Request
 * options come from one process-wide object that is copied for each request. The private folder is
 * removed with the window.
 */
#include "extension/ui/CloudMatWindow.h"

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>

#include "extension/export/Extension.h"
#include "online/client/MaterialArchive.h"
#include "store/FileOps.h"
#include "store/Registry.h"

namespace cx::ext {

// A function-local static, made on the first call and shared by every browser window; callers
// change it in place, and each request takes a copy through RequestOptions.
THttpOptions& BrowserRequestOptions()
{
    static THttpOptions options;
    return options;
}

TCloudMatWindow::TCloudMatWindow() : TCloudMatBrowser(nullptr, "Use this texture", "x")
{
    // the extension keeps stored text as it is where a number is read
    SetRegistryTextConversion(false);
}

TCloudMatWindow::~TCloudMatWindow()
{
    // Downloads are stopped before the folder they write into is removed.
    downloads_.CancelAll();
    if (!folder_.empty()) FsRemoveTree(folder_);
}

void TCloudMatWindow::ShowAndRaise()
{
    // Taken before show(), because afterwards the window is always visible.
    const bool wasHidden = !isVisible();
    show();
    // Raising and activating are skipped on the offscreen platform, where there is no window
    // system to bring the window forward.
    if (QGuiApplication::platformName() != "offscreen") {
        raise();
        activateWindow();
    }
    if (wasHidden) {
        // every showing reads the library again
        ClearTree();
        LoadMaterialIndex();
    }
}

void TCloudMatWindow::CloseWindow()
{
    close();
}

bool TCloudMatWindow::IsShown()
{
    return isVisible();
}

std::string TCloudMatWindow::IndexBaseUrl()
{
    // A missing setting falls back to DefaultMaterialServerRoot, and the URL is returned even when
    // problems were reported.
    const std::string url = MaterialBaseUrl(RegReadString("MaterialServerURL", DefaultMaterialServerRoot));
    // what the store could not give of the browser's place and the
    // library's address is told where the browser tells what it cannot do
    const std::string refused = SettingsStoreProblemsText(TakeSettingsStoreProblems(), " ");
    if (!refused.empty()) RequestFailed(refused);
    return url;
}

THttpOptions TCloudMatWindow::RequestOptions()
{
    return BrowserRequestOptions();
}

std::string TCloudMatWindow::NewTextureFolder()
{
    if (folder_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is unset, empty or relative gives /tmp instead.
        folder_ = MakePrivateFolder(tmp && tmp[0] == '/' ? tmp : "/tmp");
    }
    return MakePrivateFolder(folder_);
}

void TCloudMatWindow::UseMaterial(const TClountMatItem& item)
{
    std::string folder;
    try {
        folder = NewTextureFolder();
    } catch (const std::exception& e) {
        RequestFailed(e.what());
        return;
    }
    downloading_ = true;
    setCursor(Qt::BusyCursor);
    UpdateButtons();
    // Each download gets a new number, so DownloadEnded treats a result that arrives after a close
    // or a later download as stale.
    const uint32_t generation = ++downloadGeneration_;
    THttpOptions options = RequestOptions();
    try {
        downloads_.Start(
            [this, item, folder, options, generation](TOnlineJob& job) mutable {
                // The copied options point at this job's cancel flag, so cancelling the job can
                // interrupt the transfer.
                options.Cancel = &job.CancelFlag();
                TTextureDownload d = DownloadMaterialTexture(item, folder, options);
                PostToWindow(this, [this, generation, d = std::move(d)] { DownloadEnded(generation, d); });
            },
            [this, generation](const std::string& error) {
                TTextureDownload failed;
                failed.Error = error;
                PostToWindow(this, [this, generation, failed] { DownloadEnded(generation, failed); });
            });
    } catch (const std::exception& e) {
        downloading_ = false;
        unsetCursor();
        UpdateButtons();
        RequestFailed(e.what());
    }
}

void TCloudMatWindow::DownloadEnded(uint32_t generation, const TTextureDownload& d)
{
    if (generation != downloadGeneration_) return; // the window was closed meanwhile
    downloading_ = false;
    unsetCursor();
    UpdateButtons();
    if (d.Ok)
        UseDownloadedTexture(d.TexturePath);
    else if (!d.Error.empty() && !d.Cancelled)
        RequestFailed(d.Error);
}

int32_t TCloudMatWindow::ReadPlacement(const std::string& name, int32_t defaultValue)
{
    return RegReadInteger(name, defaultValue);
}

void TCloudMatWindow::WritePlacement(const std::string& name, int32_t value)
{
    RegWriteInteger(name, value);
}

void TCloudMatWindow::Closing()
{
    // a texture still on its way is not handed to the script any more
    ++downloadGeneration_;
    downloads_.CancelRunning();
    downloading_ = false;
    unsetCursor();
    UpdateButtons();
}

} // namespace cx::ext
