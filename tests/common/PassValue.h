#pragma once
// The light sub-paths of a tracing pass over the scene shot as a pass start
// shoots them, with the value of a pass started after the test set its
// settings.

#include <cstdint>

#include "render/PassInputs.h"

namespace cx::testing {

inline void GenerateLightVerticesNow(const TScene& scene, uint32_t seed)
{
    TPassInputs in = TakePassInputs(scene);
    GenerateLightVerticesSeeded(in, seed);
}

} // namespace cx::testing
