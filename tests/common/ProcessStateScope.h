#pragma once
// A test's hold on the process-wide state: it starts the test from the start
// values (ResetProcessState) and, at its end, gives the shared structs back
// the values they had before, so a test that turns a setting on cannot leave
// it on for the next one in the same process.

#include "scene/ProcessState.h"

namespace cx::test_support {

class TProcessStateScope
{
  public:
    TProcessStateScope() : saved_(SaveProcessState()) { ResetProcessState(); }
    ~TProcessStateScope() { RestoreProcessState(saved_); }
    TProcessStateScope(const TProcessStateScope&) = delete;
    TProcessStateScope& operator=(const TProcessStateScope&) = delete;

  private:
    TProcessStateSnapshot saved_;
};

} // namespace cx::test_support
