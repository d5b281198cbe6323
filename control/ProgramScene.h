// The program's document's scene (control/Document.h): what the open model
// put in memory, for the code that is not yet given the document by call
// (the editors, the OpenGL preview's copy, the network job packer, the
// windows). Nothing in the scene or engine libraries reaches it.
//
// It is written on the worker or on the main thread while no draw thread
// runs (the rules of scene/Scene.h); a process reset (ResetProcessState)
// brings it back to its start values.
#pragma once

#include "scene/Scene.h"

namespace cx {

TScene& ProgramScene();

} // namespace cx
