#pragma once
// The machine as a test sees it, whatever else runs on it.

#include "scene/Helpers.h"

namespace cx::test_support {

// The memory monitor reads a fifth of the memory in use, so that no test's
// load or render is stopped for the memory the machine's other work takes.
// A test's document and its hold on the process state (which resets the
// monitor to the system's reading) set it; a test of the monitor sets a load
// of its own after them, which the next test's set-up takes back.
inline void SteadyMemoryLoad()
{
    SetMemoryLoadProvider([] { return 20; });
}

} // namespace cx::test_support
