// The value a pass of the engine reads (render/PassInputs.h), taken from a
// document's settings, camera and sun as they stand, with its sky
// and background picture: the one place that reads them for a pass.
#pragma once

#include "render/PassInputs.h"
#include "render/Renderer.h"

namespace cx {

struct TScene;
struct TDocument;
class TRenderSession;

// The value of a pass over the document's scene, with its settings, camera
// and sun, its session's ray-kernel scene when it was built from this scene
// and the session's light sub-paths, and the pass's own bounce limits
// (kPassReflectDepth, kPassRefractDepth). The pass start calls it on the main
// thread before any draw thread of the pass exists; the worker's and the
// main thread's own ray casts (picking, the interior test, the depth range)
// take one too.
TPassInputs TakePassInputs(const TDocument& doc);
// The same with the document's settings, camera and sun over a scene and a
// session of the caller's.
TPassInputs TakePassInputs(const TDocument& doc, const TScene& scene, TRenderSession& session);

// The development values of the document's post-processing settings as they stand, with
// their table (kept while the values keep their first step).
TDevelopParams CurrentDevelopParams(const TDocument& doc);

} // namespace cx
