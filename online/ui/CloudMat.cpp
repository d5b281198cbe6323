/*
 * Connects the online material browser to whatever material editor has set a taker: a chosen
 * material is downloaded as a job of the transfer window, and the job's result returns to that
 * window's thread, where DownloadEnded hands the definition file to the taker and removes the
 * download's folder. downloading_ and the transfer window's busy state keep a second download from
 * starting while one runs.
 */
#include "online/ui/CloudMat.h"

#include <QTreeWidget>

#include "online/ui/UploadStatus.h"
#include "scene/Helpers.h"
#include "store/Registry.h"

namespace cx {

// Set by the first browser made and cleared by that browser's destructor only; the download's end
// handler looks it up when it runs, not when the download starts.
TfrmCloudMat* frmCloudMat = nullptr;

namespace {
TCloudMaterialTaker& MaterialTaker()
{
    static TCloudMaterialTaker taker;
    return taker;
}
} // namespace

void SetCloudMaterialTaker(TCloudMaterialTaker taker)
{
    MaterialTaker() = std::move(taker);
}

bool HasCloudMaterialTaker()
{
    return bool(MaterialTaker());
}

void TfrmCloudMat::DownloadEnded(const TMaterialDownload& download)
{
    // an editor that was closed or left its material meanwhile set no taker;
    // a copy, as the taker may set another while it runs
    if (download.Ok && HasCloudMaterialTaker()) {
        const TCloudMaterialTaker taker = MaterialTaker();
        taker(download.TextFile);
    }
    // The folder is removed in every outcome, whether or not the taker was called.
    if (!download.Folder.empty()) ShellDeleteFile(download.Folder);
    if (frmUploadStatus) frmUploadStatus->EndTransfer();
    downloading_ = false;
    UpdateButtons();
    // A cancelled download ends silently; only a failure with a message is reported.
    if (!download.Ok && !download.Cancelled && !download.Error.empty()) RequestFailed(download.Error);
}

TfrmCloudMat::TfrmCloudMat(QWidget* owner) : TCloudMatBrowser(owner, "Apply this material", "")
{
    if (!frmCloudMat) frmCloudMat = this;
}

TfrmCloudMat::~TfrmCloudMat()
{
    if (frmCloudMat == this) frmCloudMat = nullptr;
}

std::string TfrmCloudMat::IndexBaseUrl()
{
    const std::string url = MaterialBaseUrl(MaterialServerRoot());
    // what the store could not give of the browser's place and the
    // library's address is told where the browser tells what it cannot do
    const std::string refused = SettingsStoreProblemsText(TakeSettingsStoreProblems(), " ");
    // The address is still returned, so the index load goes on after the problems were told.
    if (!refused.empty()) RequestFailed(refused);
    return url;
}

THttpOptions TfrmCloudMat::RequestOptions()
{
    return OnlineTransferOptions();
}

bool TfrmCloudMat::CanUse()
{
    return HasCloudMaterialTaker() && !downloading_ && !(frmUploadStatus && frmUploadStatus->Busy());
}

void TfrmCloudMat::UseMaterial(const TClountMatItem& item)
{
    // Nothing starts when there is no transfer window or it refuses to begin a transfer.
    if (!frmUploadStatus || !frmUploadStatus->BeginTransfer()) return;
    downloading_ = true;
    UpdateButtons();
    TfrmUploadStatus* status = frmUploadStatus;
    const THttpOptions options = status->TransferOptions();
    try {
        // Captures the transfer window, not the browser, so a result that arrives after the
        // browser was freed still removes the download's folder and ends the transfer.
        auto ended = [status](TMaterialDownload download) {
            PostToWindow(status, [status, download = std::move(download)] {
                if (frmCloudMat) {
                    frmCloudMat->DownloadEnded(download);
                } else {
                    if (!download.Folder.empty()) ShellDeleteFile(download.Folder);
                    status->EndTransfer();
                }
            });
        };
        status->Jobs().Start([ended, item, options](TOnlineJob&) { ended(DownloadMaterial(item, options)); },
                             [ended](const std::string& error) {
                                 TMaterialDownload failed;
                                 failed.Error = error;
                                 ended(std::move(failed));
                             });
    } catch (const std::exception&) {
        // Start threw, so neither handler will run: the state set above is undone here.
        downloading_ = false;
        status->EndTransfer();
        UpdateButtons();
    }
}

int32_t TfrmCloudMat::ReadPlacement(const std::string& name, int32_t defaultValue)
{
    return RegReadInteger(name, defaultValue);
}

void TfrmCloudMat::WritePlacement(const std::string& name, int32_t value)
{
    RegWriteInteger(name, value);
}

void TfrmCloudMat::Closing()
{
    // the download stops; the editor's material stays as it is
    if (downloading_ && frmUploadStatus) frmUploadStatus->Button1Click();
}

// --------------------------------------------------------------------------- program-wide

void CreateOnlineWindows(QWidget* owner)
{
    if (!frmUploadStatus) new TfrmUploadStatus(owner);
    if (!frmCloudMat) new TfrmCloudMat(owner);
}

void DestroyOnlineWindows()
{
    delete frmCloudMat;
    delete frmUploadStatus;
}

void ShowCloudMaterials()
{
    if (!frmCloudMat) return;
    frmCloudMat->show();
    frmCloudMat->raise();
    frmCloudMat->activateWindow();
    frmCloudMat->ClearTree();
    frmCloudMat->LoadMaterialIndex();
}

void LoadMaterialIndex()
{
    if (frmCloudMat) frmCloudMat->LoadMaterialIndex();
}

} // namespace cx
