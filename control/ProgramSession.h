// The program's document's render session (control/Document.h): the film its
// passes write, the control that stops them (which stops the program's other
// work too: runstate/PassControl.h's ProgramControl() is this session's), the
// ray-kernel scene built from the document's scene, the light sub-paths and
// the draw threads' contexts; for the code that is not yet given the document
// by call (the windows, the network, the image export). Nothing in the scene
// or engine libraries reaches it.
//
// Its film is sized, and its contexts made, on the main thread while no draw
// thread runs; a process reset (ResetProcessState) brings it back to a new
// session's state.
#pragma once

#include "control/Document.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"

namespace cx {

TRenderSession& ProgramSession();
// Its film.
TFilm& ProgramFilm();

} // namespace cx
