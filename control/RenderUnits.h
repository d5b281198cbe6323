// Start-up and end of the scene and engine units.
#pragma once

namespace cx {

struct TDocument;

// Start-up of the scene and engine units, on the document the program shows
// (made with its render session by MakeShownDocument, control/Document.h),
// in the order whose later start values win: XKTVectors, the sun and sky
// model, the registry helpers, Camera, ObjLoader, Material, Global.
// FinalRenderUnits runs the finalisers in reverse, releasing the document's
// session. The program calls both once, on the document its start made.
void InitRenderUnits(TDocument& doc);
void FinalRenderUnits(TDocument& doc);

} // namespace cx
