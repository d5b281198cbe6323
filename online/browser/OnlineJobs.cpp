/*
 * Runs each job body on a thread of its own and turns any exception it throws into a text for the
 * job's failure handler; a job list starts, cancels, waits for and drops a window's jobs. The
 * thread starts in the constructor's initializer, after the cancel and finished flags it reads,
 * because those are declared ahead of it.
 */
#include "online/browser/OnlineJobs.h"

#include <algorithm>
#include <exception>
#include <new>

namespace cx {

TOnlineJob::TOnlineJob(std::function<void(TOnlineJob& job)> body, TJobFailed failed)
    : thread_([this, body = std::move(body), failed = std::move(failed)] {
          // nothing leaves the thread, and no failure goes unreported
          std::string error;
          try {
              body(*this);
          } catch (const std::bad_alloc&) {
              error = "Out of memory";
          } catch (const std::exception& e) {
              error = e.what();
              if (error.empty()) error = "Unknown error";
          } catch (...) {
              error = "Unknown error";
          }
          if (!error.empty()) {
              try {
                  failed(error);
              } catch (...) {
                  // not even the report could be made (out of memory)
              }
          }
          // Set as the last step, so Reap and Running treat a job as ended only after its failure
          // report has been made.
          finished_ = true;
      })
{
}

TOnlineJob::~TOnlineJob()
{
    cancel_ = true;
    // Joining here is why destroying a job, or clearing the list, waits until the body notices the
    // flag and returns.
    if (thread_.joinable()) thread_.join();
}

TOnlineJob& TOnlineJobs::Start(std::function<void(TOnlineJob& job)> body, TJobFailed failed)
{
    Reap();
    jobs_.push_back(std::make_unique<TOnlineJob>(std::move(body), std::move(failed)));
    return *jobs_.back();
}

void TOnlineJobs::CancelAll()
{
    for (auto& j : jobs_)
        j->Cancel();
    jobs_.clear(); // each joins its thread
}

void TOnlineJobs::CancelRunning()
{
    for (auto& j : jobs_)
        j->Cancel();
}

bool TOnlineJobs::Running() const
{
    return std::any_of(jobs_.begin(), jobs_.end(), [](const auto& j) { return !j->Finished(); });
}

void TOnlineJobs::Reap()
{
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->Finished(); }),
                jobs_.end());
}

} // namespace cx
