#pragma once
// A test's own look at what a save wrote: read through the file door, as the
// program reads, but as no file the run reads (store/RunInputs.h), so that
// the next save of the test is not refused for it.

#include <cstdint>
#include <string>
#include <vector>

#include "store/AtomicFile.h"

namespace cx::test_support {

inline std::vector<uint8_t> ReadBack(const std::string& path, uint64_t maxBytes)
{
    const TNotRunInput check;
    return ReadWholeFileLimited(path, maxBytes);
}

} // namespace cx::test_support
