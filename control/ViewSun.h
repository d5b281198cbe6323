// The sun of a saved view or animation frame (both carry a date and place):
// the camera animation and the saved views take it the same way.
#pragma once

namespace cx {

struct TDocument;
struct TSkpScene;

// Whether taking a saved view (or animation frame) moves the sun: it carries
// a date and place and one of its date, time, zone, latitude or longitude
// differs from the current ones, or the clock is on PM.
bool SavedViewMovesSun(const TDocument& doc, const TSkpScene& view);
// Takes a saved view's sun, between passes: SkyDirty tells whether it moves
// (the view's date and place then replace the current ones) and SunChanged
// whether it moved.
void TakeSavedViewSun(TDocument& doc, const TSkpScene& view);

} // namespace cx
