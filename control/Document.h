// The maker of documents (scene/Document.h): each gets its render session
// here, the engine's library being above the scene's.
#pragma once

#include <cstdint>
#include <memory>

#include "render/RenderSession.h"
#include "scene/Document.h"

namespace cx {

// A document of its own at its parts' start values, with a session of its
// own: a second model beside the program's.
std::unique_ptr<TDocument> MakeDocument();

// The program's document, with its session: the window's start, the network
// process and the render tool open it here and hand it on by call. Its
// session's ray-kernel scene is the one the readers free, and the kernel's
// errors reach the user through the main window.
TDocument& OpenProgramDocument();

// One context per allowed draw thread (MaxThreads, at least 1) in the
// document's session, each with a generator seeded from the clock (kept
// entries keep their fields).
void CreateThreadContexts(TDocument& doc);
// The same with a given base seed (tests, benchmarks, the network slave).
void CreateThreadContextsSeeded(TDocument& doc, int32_t count, uint32_t baseSeed);
void FreeThreadContexts(TDocument& doc);

// The document's session's ray-kernel scene built from the scene (the
// document's own, or one of the caller's); a kernel that cannot start is
// told to the user, and the session's control raises the stop and abort
// flags.
void BuildSessionRayScene(TDocument& doc, TScene& scene);

} // namespace cx
