// The static background picture fitted to the render size (what a camera
// ray that leaves the scene shows of it is WatermarkTexel, render/DirectLight.h).
#pragma once

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TDocument;

// Rebuilds the document's WatermarkImage, exactly its ViewWidth x ViewHeight,
// from its WatermarkSource by WatermarkProp (0 stretch, 1 cover, 2 unscaled;
// other values stretch), shifted by the offsets; with updateOffsets the
// offsets are first recomputed for the mode. Without a source picture the result is all
// zero (transparent black).
void FitWatermarkImage(TDocument& doc, bool updateOffsets);

} // namespace cx
