// Background jobs of the online windows. A job runs on its own thread and
// hands its result to its window through a queued call only, so widgets are
// touched on the window's thread alone. The window owns its jobs: destroying
// it cancels them and waits for their threads, and a result that arrives
// after its window is gone is dropped by Qt. A job that fails with an
// exception hands its text to its failure handler, so that its window ends
// the wait and tells the user like for any other failed result.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cx {

// Called on the job's thread with the text of the exception that ended the
// body; it hands the failure to the window like a result.
using TJobFailed = std::function<void(const std::string& error)>;

class TOnlineJob
{
  public:
    // body runs on the job's thread; it reads CancelFlag() to stop early.
    // Throws std::system_error when no thread can be started.
    TOnlineJob(std::function<void(TOnlineJob& job)> body, TJobFailed failed);
    ~TOnlineJob(); // cancels and joins
    TOnlineJob(const TOnlineJob&) = delete;
    TOnlineJob& operator=(const TOnlineJob&) = delete;

    void Cancel() { cancel_ = true; }
    const std::atomic<bool>& CancelFlag() const { return cancel_; }
    bool Finished() const { return finished_; }

  private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// The jobs of one window.
class TOnlineJobs
{
  public:
    ~TOnlineJobs() { CancelAll(); }
    // Starts a job (after letting go of the ended ones).
    TOnlineJob& Start(std::function<void(TOnlineJob& job)> body, TJobFailed failed);
    void CancelAll();     // cancels and waits for every job
    void CancelRunning(); // asks every job to stop, without waiting
    bool Running() const;

  private:
    void Reap();
    std::vector<std::unique_ptr<TOnlineJob>> jobs_;
};

// Runs fn on receiver's thread later; nothing when receiver is gone by then.
template <class Fn> void PostToWindow(QObject* receiver, Fn&& fn)
{
    QMetaObject::invokeMethod(receiver, std::forward<Fn>(fn), Qt::QueuedConnection);
}

} // namespace cx
