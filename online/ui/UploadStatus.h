// The transfer window of the online material library ("Please wait,
// transferring material...", a progress bar and "Cancel"), and the upload of
// a material. Transfers run on background threads, one at a time; their
// progress reaches the window through queued calls only. Cancelling, or
// closing the window, stops the transfer: nothing is applied, nothing sent.
#pragma once

#include <QDialog>

#include <atomic>
#include <string>
#include <vector>

#include "online/browser/OnlineJobs.h"
#include "online/client/Http.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace cx {

class TfrmUploadStatus : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmUploadStatus(QWidget* owner = nullptr);
    ~TfrmUploadStatus() override;

    // A transfer starts: progress at 0 with no known size, "Cancel" enabled,
    // the window shown. False while another transfer runs.
    bool BeginTransfer();
    // The transfer ended (its end handler): the window hides.
    void EndTransfer();
    bool Busy() const { return busy_; }

    // Options for the transfer's request: its cancel flag and progress.
    THttpOptions TransferOptions() const;
    // Progress of the running transfer (any thread): bytes read or written
    // move the bar, the total sets its maximum.
    void TransferProgress(TProgressReason reason, int64_t value);
    // "Cancel": stops the transfer.
    void Button1Click();

    TOnlineJobs& Jobs() { return jobs_; }

    QLabel* StatusLabel = nullptr;
    QProgressBar* TransferProgressBar = nullptr;
    QPushButton* CancelButton = nullptr;
    // Set by "Cancel", read by the transfer.
    std::atomic<bool> Cancelled{false};

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void ShowProgress();

    bool busy_ = false;
    std::atomic<int64_t> position_{0};
    std::atomic<int64_t> maximum_{0};
    std::atomic<bool> updatePending_{false};
    TOnlineJobs jobs_; // last: its threads end before the rest goes
};

// The transfer window of the program (made by CreateOnlineWindows).
extern TfrmUploadStatus* frmUploadStatus;

// Packs the material's definition lines with the title and categories into
// an upload archive and sends it (the save dialog's upload box). The name
// travels with the transfer only. "File too large (24 MB max)" when the
// archive is above the limit. Returns whether the transfer started.
bool UploadMaterial(const std::string& name, const std::vector<std::string>& lines, const std::string& title,
                    const std::string& categories);

// Time-outs of the online windows' transfers (tests shorten them).
THttpOptions& OnlineTransferOptions();

} // namespace cx
