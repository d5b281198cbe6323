// Start-up and end of the scene and engine units.
#pragma once

namespace cx {

// Start-up of the scene and engine units, in the order whose later start
// values win: XKTVectors, the sun and sky model, the registry helpers, Camera,
// the program's render session (control/ProgramSession.h), ObjLoader,
// Material, Global. (A scene starts empty when it is made: the program's own,
// control/ProgramScene.h, at its first use.)
// FinalRenderUnits runs the finalisers in reverse. The program calls both once.
void InitRenderUnits();
void FinalRenderUnits();

} // namespace cx
