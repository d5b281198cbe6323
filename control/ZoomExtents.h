#pragma once
// Zoom extents: moves the eye so that the whole model fills the view, keeping
// the view angles and the field of view, on the camera of the document it is
// given.
//
// It writes CameraOrigin directly (no SetCamera, no redraw): callers ask for
// a new picture themselves, and call it while no pass is drawing.

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TDocument;
struct TScene;

// The working state of a zoom to the extents, as it ended (tests and the
// benchmarks read it).
struct TZoomExtentsState
{
    float MinX = 0, MaxX = 0, MinY = 0, MaxY = 0; // projected rectangle, pixels
    float Width = 0, Height = 0;
    float OffsetX = 0, OffsetY = 0; // from the centred position, pixels
    TBoundingBox AlignedBox;        // vertices in the camera's axes
    float Step = 0;                 // one move along the view axis
    int32_t Measurements = 0;       // projections of the whole model in the call
};
// The quick form places the eye once from the scene's extent; refine then
// steps it along the view axis and sideways until the model's projected
// rectangle fits the image within 4 pixels and is centred within 1 pixel, or
// until 8 seconds have passed. A scene without triangles leaves the camera as
// it is (and its working state all 0).
TZoomExtentsState ZoomExtents(TDocument& doc, const TScene& scene, bool refine);

// The millisecond tick the refinement's deadline is measured with; tests put
// in a clock of their own (nullptr restores the system's).
using ZoomExtentsClock = uint32_t (*)();
void SetZoomExtentsClock(ZoomExtentsClock clock);

} // namespace cx
