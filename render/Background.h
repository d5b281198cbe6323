// The static background picture fitted to the render size.
#pragma once

namespace cx {

// Rebuilds WatermarkImage, exactly ViewWidth x ViewHeight, from
// WatermarkSource by WatermarkProp (0 stretch, 1 cover, 2 unscaled; other
// values stretch), shifted by the offsets; with updateOffsets the offsets are
// first recomputed for the mode. Without a source picture the result is all
// zero (transparent black).
void FitWatermarkImage(bool updateOffsets);

}  // namespace cx
