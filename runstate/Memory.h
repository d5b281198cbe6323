#pragma once
// The memory this process may still take, read where a large allocation is
// decided (a picture, a field of grass) so that it is refused by name
// rather than ending the program.

#include <cstdint>
#include <functional>

namespace cx {

// Bytes this process can still take: the least of the system's available
// memory, what the memory limit of its control group leaves, and what its
// own limits (address space, data: ulimit -v, -d) leave beside what it
// holds. 0 when unknown.
int64_t AvailableMemoryBytes();
// Its source (tests); nullptr restores the system's.
void SetAvailableMemoryProvider(std::function<int64_t()> provider);

} // namespace cx
