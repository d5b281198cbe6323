// Starting the program's background threads: every one gets a 4 MB stack,
// draw threads run at idle priority so that the windows stay responsive.
#pragma once

#include <functional>
#include <memory>

namespace cx {

class TNativeThread
{
  public:
    // Starts `body` at once; throws std::system_error when the thread can
    // not be created. No exception leaves `body`: it is caught and dropped,
    // so callers keep their own error text.
    TNativeThread(std::function<void()> body, bool idlePriority);
    ~TNativeThread(); // joins when still joinable
    TNativeThread(const TNativeThread&) = delete;
    TNativeThread& operator=(const TNativeThread&) = delete;

    void Join();
    bool Joinable() const;
    bool IsCurrent() const; // called from this thread itself

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

constexpr size_t kThreadStackSize = 0x400000;

// Tests: when >= 0, the thread start after that many further starts fails
// as if the system had no threads left.
void FailThreadStartsAfter(int starts);

} // namespace cx
