// The program's one scene (scene/Scene.h): what the open model put in
// memory. The control core creates it at its first use and hands it on
// explicitly: the worker loads models into it and builds the engine's
// ray-kernel scene from it, and a pass is given it with its value
// (render/PassInputs.h). Code that has no other way to it (the editors, the
// OpenGL preview's copy, the network job packer, the windows) reaches it here;
// nothing in the scene or engine libraries does.
//
// It is written on the worker or on the main thread while no draw thread
// runs (the rules of scene/Scene.h); a process reset (ResetProcessState)
// brings it back to its start values.
#pragma once

#include "scene/Scene.h"

namespace cx {

TScene& ProgramScene();

} // namespace cx
