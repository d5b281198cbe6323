// The static background picture fitted to the render size.
#pragma once

#include <cstdint>

#include "scene/XKTVectors.h"

namespace cx {

// Rebuilds WatermarkImage, exactly ViewWidth x ViewHeight, from
// WatermarkSource by WatermarkProp (0 stretch, 1 cover, 2 unscaled; other
// values stretch), shifted by the offsets; with updateOffsets the offsets are
// first recomputed for the mode. Without a source picture the result is all
// zero (transparent black).
void FitWatermarkImage(bool updateOffsets);

// The fitted picture's texel at a pixel index (its colour raised to 2.2, w
// = alpha), or false when there is no picture there.
bool WatermarkTexel(int32_t pixelIndex, float alpha, TVec4& out);

} // namespace cx
