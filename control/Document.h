// The maker of documents (scene/Document.h): each gets its render session
// here, the engine's library being above the scene's.
#pragma once

#include <memory>

#include "render/RenderSession.h"
#include "scene/Document.h"

namespace cx {

// A document of its own at its parts' start values, with a session of its
// own: a second model beside the program's.
std::unique_ptr<TDocument> MakeDocument();

// The program's document, with its session: the window's start, the network
// process and the render tool open it here and hand it on by call. Its
// session's control is the program's (runstate/PassControl.h), its
// ray-kernel scene the one the readers free, and the kernel's errors reach
// the user through the main window.
TDocument& OpenProgramDocument();

} // namespace cx
