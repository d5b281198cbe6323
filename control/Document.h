// The maker of documents (scene/Document.h): each gets its render session
// here, the engine's library being above the scene's, and what the process's
// ports point at for it.
#pragma once

#include <cstdint>
#include <memory>

#include "render/RenderSession.h"
#include "scene/Document.h"

namespace cx {

class TCoreMainWindow;

// A document of its own at its parts' start values, with a session of its
// own: a second model beside the one the program shows.
std::unique_ptr<TDocument> MakeDocument();

// The document a program shows, with its session: the program's start (the
// window's, the network process's, the render tool's) makes it once and
// hands it on by call, and each test and benchmark makes its own. Its
// session's ray-kernel scene is the one the readers free, and the kernel's
// errors reach the user through the main window; what the process's ports
// hold of it leaves them when it goes.
std::unique_ptr<TDocument> MakeShownDocument();

// The document's own core window (control/HeadlessWindow.h), made on first
// use, which InstallHeadlessApp installs; like the document's worker reports
// (MainThreadWorkerReports, control/Worker.h) and its ray-kernel scene's
// owner, it leaves the port it is installed in when the document goes.
TCoreMainWindow& CoreMainWindowOf(TDocument& doc);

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
