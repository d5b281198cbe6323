// Start-up and end of the scene and engine units.
#pragma once

namespace cx {

struct TDocument;

// Start-up of the scene and engine units, on the program's document (open
// with its render session since the program started, control/Document.h),
// in the order whose later start values win: XKTVectors, the sun and sky
// model, the registry helpers, Camera, ObjLoader, Material, Global. Returns the program's document, which the
// start hands on by call.
// FinalRenderUnits runs the finalisers in reverse, releasing the document's
// session. The program calls both once.
TDocument& InitRenderUnits();
void FinalRenderUnits(TDocument& doc);

} // namespace cx
