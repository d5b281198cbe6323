#include "online/ui/CloudMat.h"

#include <QTreeWidget>

#include "control/Pause.h"
#include "control/ProgramScene.h"
#include "control/WindowPorts.h"
#include "online/ui/UploadStatus.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/MaterialFile.h"
#include "scene/PortSlot.h"
#include "store/Registry.h"

namespace cx {

TfrmCloudMat* frmCloudMat = nullptr;

namespace {
class THeadlessCloudMatEditor : public ICloudMatEditor
{
  public:
    bool MaterialFrameShown() override { return false; }
    TMaterial* CurrentMaterial() override { return nullptr; }
    void ApplyLibraryMaterial(TMaterial&) override {}
};
} // namespace

void InstallCloudMatEditor(ICloudMatEditor* port)
{
    PortSlot<ICloudMatEditor, THeadlessCloudMatEditor>().Install(port);
}

ICloudMatEditor& CloudMatEditor()
{
    return PortSlot<ICloudMatEditor, THeadlessCloudMatEditor>().Get();
}

void TfrmCloudMat::DownloadEnded(const TMaterialDownload& download)
{
    ICloudMatEditor& editor = CloudMatEditor();
    // an editor that was closed or left its material meanwhile gets nothing
    TMaterial* current = download.Ok && editor.MaterialFrameShown() ? editor.CurrentMaterial() : nullptr;
    if (current) {
        if (!CloudMaterial) CloudMaterial = std::make_unique<TMaterial>(std::string(CloudMaterialName));
        {
            // the definition may add textures, which the draw threads read
            PauseGuard pause(true, true);
            CopyMaterialSettings(*current, *CloudMaterial);
            TReadNotes notes;
            ReadMaterialFile(ProgramScene(), *CloudMaterial, download.TextFile, true, notes);
            WorkerReports().ShowNotes(notes);
        }
        editor.ApplyLibraryMaterial(*CloudMaterial);
    }
    if (!download.Folder.empty()) ShellDeleteFile(download.Folder);
    if (frmUploadStatus) frmUploadStatus->EndTransfer();
    downloading_ = false;
    UpdateButtons();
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
    return MaterialBaseUrl(MaterialServerRoot());
}

THttpOptions TfrmCloudMat::RequestOptions()
{
    return OnlineTransferOptions();
}

bool TfrmCloudMat::CanUse()
{
    const bool frame = CloudMatEditor().MaterialFrameShown();
    return frame && !downloading_ && !(frmUploadStatus && frmUploadStatus->Busy());
}

void TfrmCloudMat::UseMaterial(const TClountMatItem& item)
{
    if (!frmUploadStatus || !frmUploadStatus->BeginTransfer()) return;
    downloading_ = true;
    UpdateButtons();
    TfrmUploadStatus* status = frmUploadStatus;
    const THttpOptions options = status->TransferOptions();
    try {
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
