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

#include <cstdint>

#include "render/RenderSession.h"
#include "runstate/PassControl.h"

namespace cx {

struct TScene;

TRenderSession& ProgramSession();
// Its film.
TFilm& ProgramFilm();

// One context per allowed draw thread (MaxThreads, at least 1), each with a
// generator seeded from the clock (kept entries keep their fields).
void CreateThreadContexts();
// The same with a given base seed (tests, benchmarks, the network slave).
void CreateThreadContextsSeeded(int32_t count, uint32_t baseSeed);
void FreeThreadContexts();

// The session's ray-kernel scene built from the scene (the program's); a
// kernel that cannot start is told to the user, and the session's control
// raises the stop and abort flags.
void BuildProgramRayScene(TScene& scene);

} // namespace cx
