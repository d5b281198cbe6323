#include "online/browser/OnlineJobs.h"

#include <algorithm>

namespace cx {

TOnlineJob::TOnlineJob(std::function<void(TOnlineJob& job)> body)
    : thread_([this, body = std::move(body)] {
          try {
              body(*this);
          } catch (...) {
              // a job reports its own failures; nothing leaves the thread
          }
          finished_ = true;
      })
{
}

TOnlineJob::~TOnlineJob()
{
    cancel_ = true;
    if (thread_.joinable())
        thread_.join();
}

TOnlineJob& TOnlineJobs::Start(std::function<void(TOnlineJob& job)> body)
{
    Reap();
    jobs_.push_back(std::make_unique<TOnlineJob>(std::move(body)));
    return *jobs_.back();
}

void TOnlineJobs::CancelAll()
{
    for (auto& j : jobs_)
        j->Cancel();
    jobs_.clear();  // each joins its thread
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

}  // namespace cx
