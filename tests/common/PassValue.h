#pragma once
// The light sub-paths of a tracing pass shot as a pass start shoots them, with
// the value of a pass started after the test set its settings.

#include <cstdint>

#include "render/PassInputs.h"

namespace cx::testing {

inline void GenerateLightVerticesNow(uint32_t seed)
{
    TPassInputs in = TakePassInputs();
    GenerateLightVerticesSeeded(in, seed);
}

} // namespace cx::testing
