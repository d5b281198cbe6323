// Camera actions of the toolbar that need no navigation state of their own.
// Main thread.
#pragma once

namespace cx {

struct TDocument;

// "Zoom Extents": the whole model into view. While navigation is allowed and
// the camera is not locked: a camera history entry, the eye placed, and the
// render restarted from an empty buffer. `refine` fits the model to the
// image closely (slower).
void acZoomExtExecute(TDocument& doc, bool refine = false);

} // namespace cx
