// The main-thread hand-off on Qt's event loop.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "control/MainThread.h"

namespace cx {

class TQtMainThread : public IMainThread
{
  public:
    bool IsMainThread() const override;
    void Post(std::function<void()> fn) override;
    bool RunSync(std::function<void()> fn) override;
    void ProcessMessages() override;
    void BeginShutdown() override;
    bool ShuttingDown() const override;
    // A new window lifts the shutdown of one closed before it.
    void Reopen();

  private:
    struct Call;
    mutable std::mutex mutex_;
    std::set<std::shared_ptr<Call>> waiting_;
    bool shutdown_ = false;
};

} // namespace cx
