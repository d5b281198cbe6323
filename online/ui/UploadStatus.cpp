/*
 * Runs one material transfer at a time behind a small stay-on-top dialog. UploadMaterial packs and
 * size-checks the archive, claims the window with BeginTransfer and starts the send on jobs_. The
 * request reads Cancelled and reports progress through TransferProgress from the job's thread,
 * which counts into atomics and queues at most one ShowProgress at a time. The end handler is
 * queued to the window as well and calls EndTransfer before the outcome message. Cancel, Escape
 * and the close box all go through Button1Click, which only sets the flag.
 */
#include "online/ui/UploadStatus.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

#include "control/WindowPorts.h"
#include "online/client/MaterialArchive.h"
#include "online/net/MaterialLibrary.h"
#include "scene/Helpers.h"

namespace cx {

TfrmUploadStatus* frmUploadStatus = nullptr;

namespace {

const char* const TransferringText = "Please wait, transferring material...";
const char* const AbortingText = "Please wait, aborting transfer...";

// The bar takes int, so sizes above INT_MAX are capped: a 3 GB total shows as 2147483647.
int ClampToInt(int64_t v)
{
    return int(std::min<int64_t>(v, std::numeric_limits<int>::max()));
}

} // namespace

TfrmUploadStatus::TfrmUploadStatus(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName("frmUploadStatus");
    setWindowTitle("Candelorix");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(10);
    StatusLabel = new QLabel(TransferringText, this);
    StatusLabel->setObjectName("Label1");
    layout->addWidget(StatusLabel);
    TransferProgressBar = new QProgressBar(this);
    TransferProgressBar->setObjectName("ProgressBar1");
    TransferProgressBar->setTextVisible(false);
    TransferProgressBar->setMinimumWidth(300);
    layout->addWidget(TransferProgressBar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("Button1");
    CancelButton->setAutoDefault(false);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(CancelButton, &QPushButton::clicked, this, [this] { Button1Click(); });
    setFixedSize(sizeHint());
    // Only the first window made becomes the program's transfer window; the destructor clears it
    // only when it is this one.
    if (!frmUploadStatus) frmUploadStatus = this;
}

TfrmUploadStatus::~TfrmUploadStatus()
{
    // the transfers call into this window: they end first
    jobs_.CancelAll();
    if (frmUploadStatus == this) frmUploadStatus = nullptr;
}

bool TfrmUploadStatus::BeginTransfer()
{
    // Refused while busy, so Cancelled and the counters are reset only between transfers.
    if (busy_) return false;
    busy_ = true;
    Cancelled = false;
    position_ = 0;
    maximum_ = 0;
    StatusLabel->setText(TransferringText);
    TransferProgressBar->setRange(0, 0); // busy until the size is known
    TransferProgressBar->setValue(0);
    CancelButton->setEnabled(true);
    show();
    raise();
    return true;
}

void TfrmUploadStatus::EndTransfer()
{
    busy_ = false;
    hide();
}

THttpOptions TfrmUploadStatus::TransferOptions() const
{
    THttpOptions o = OnlineTransferOptions();
    // The request keeps a pointer to Cancelled; the destructor cancels the jobs before the window
    // goes.
    o.Cancel = &Cancelled;
    auto* self = const_cast<TfrmUploadStatus*>(this);
    o.Progress = [self](TProgressReason reason, int64_t value) { self->TransferProgress(reason, value); };
    return o;
}

// Read and written bytes add into one position. Only the call that finds no update queued posts
// one; later calls just move the atomics.
void TfrmUploadStatus::TransferProgress(TProgressReason reason, int64_t value)
{
    switch (reason) {
    case TProgressReason::BytesRead:
    case TProgressReason::BytesWritten:
        position_ += value;
        break;
    case TProgressReason::TotalSize:
        maximum_ = value;
        break;
    }
    // one queued update at a time carries the latest values
    if (!updatePending_.exchange(true)) PostToWindow(this, [this] { ShowProgress(); });
}

void TfrmUploadStatus::ShowProgress()
{
    // Cleared before reading, so progress arriving during this update queues another one and is
    // not lost; an update that arrives after EndTransfer is dropped.
    updatePending_ = false;
    if (!busy_) return;
    const int maximum = ClampToInt(maximum_);
    // Without a total (0) the bar stays in its busy mode; a total of 1000 with position 1200 shows
    // 1000 of 1000.
    if (maximum > 0) {
        TransferProgressBar->setRange(0, maximum);
        TransferProgressBar->setValue(std::min(ClampToInt(position_), maximum));
    }
}

void TfrmUploadStatus::Button1Click()
{
    // busy_ stays true until the end handler runs EndTransfer, so no new transfer can begin
    // meanwhile.
    Cancelled = true;
    CancelButton->setEnabled(false);
    if (busy_) StatusLabel->setText(AbortingText);
}

void TfrmUploadStatus::closeEvent(QCloseEvent* event)
{
    if (busy_) Button1Click();
    event->accept();
}

void TfrmUploadStatus::reject()
{
    // Escape acts as "Cancel" and hides the window like its close box
    if (busy_) Button1Click();
    QDialog::reject();
}

bool UploadMaterial(const std::string& name, const std::vector<std::string>& lines, const std::string& title,
                    const std::string& categories)
{
    (void)name; // the name stays with the caller; the server gets the title
    // Without the transfer window nothing is sent.
    if (!frmUploadStatus) return false;
    std::string archive;
    try {
        archive = BuildUploadArchive(title, categories, lines);
    } catch (const std::exception& e) {
        ShowMessageDialog(e.what(), mtError, mbOK);
        return false;
    }
    if (UploadArchiveTooLarge(int64_t(archive.size()))) {
        ShowMessageDialog("File too large (24 MB max)", mtError, mbOK);
        return false;
    }
    TfrmUploadStatus& status = *frmUploadStatus;
    // False while another transfer runs; nothing is shown then.
    if (!status.BeginTransfer()) return false;
    const THttpOptions options = status.TransferOptions();
    const std::string url = MaterialUploadUrl(MaterialServerRoot());
    try {
        // Both the finished and the failed path end here; it runs on the job's thread and queues
        // EndTransfer and the message to the window.
        auto ended = [&status](bool ok) {
            PostToWindow(&status, [&status, ok] {
                status.EndTransfer();
                if (ok)
                    ShowMessageDialog(
                        "Material uploaded successfully, thank you.\r\nIt will appear online after "
                        "being reviewed.",
                        mtInformation, mbOK);
                else
                    ShowMessageDialog(
                        "There was an error uploading the material.\r\nPlease contact our support.", mtError,
                        mbOK);
            });
        };
        // The archive moves into the job; the failure text given to the second handler is dropped
        // and reported as the plain upload error.
        status.Jobs().Start([ended, options, url, archive = std::move(archive)](
                                TOnlineJob&) { ended(SendMaterialArchive(url, archive, options).Ok); },
                            [ended](const std::string&) { ended(false); });
    } catch (const std::exception&) {
        // Starting the job threw: the window claimed by BeginTransfer is released here.
        status.EndTransfer();
        ShowMessageDialog("There was an error uploading the material.\r\nPlease contact our support.",
                          mtError, mbOK);
        return false;
    }
    return true;
}

THttpOptions& OnlineTransferOptions()
{
    // Made on first use; TransferOptions copies it for each transfer and adds the cancel flag and
    // progress.
    static THttpOptions options;
    return options;
}

} // namespace cx
