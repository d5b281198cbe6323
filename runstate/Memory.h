#pragma once
// The memory this process may still take, read where a large allocation is
// decided (a picture, a field of grass) so that it is refused by name
// rather than ending the program.

#include <cstdint>
#include <functional>

namespace cx {

// Bytes this process can still take: the system's available memory, or what
// the memory limit of its control group leaves when that is less. 0 when
// unknown.
int64_t AvailableMemoryBytes();
// Its source (tests); nullptr restores the system's.
void SetAvailableMemoryProvider(std::function<int64_t()> provider);

} // namespace cx
