// The value a pass of the engine reads (render/PassInputs.h), taken from the
// program's settings, camera, sun and sky as they stand: the one place that
// reads the process-wide state for a pass.
#pragma once

#include "render/PassInputs.h"
#include "render/Renderer.h"

namespace cx {

struct TScene;
class TRenderSession;

// The value of a pass over the scene, with the session's ray-kernel scene
// when it was built from this scene and the session's light sub-paths, and
// the pass's own bounce limits (kPassReflectDepth, kPassRefractDepth). The
// pass start calls it on the main thread before any draw thread of the pass
// exists; the worker's and the main thread's own ray casts (picking, the
// interior test, the depth range) take one too.
TPassInputs TakePassInputs(const TScene& scene, TRenderSession& session);

// The development values of the post-processing settings as they stand, with
// their table (kept while the values keep their first step).
TDevelopParams CurrentDevelopParams();

} // namespace cx
