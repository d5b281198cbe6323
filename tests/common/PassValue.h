#pragma once
// The light sub-paths of a tracing pass over the scene shot into the
// session's light vertices as a pass start shoots them, with the value of a
// pass started after the test set its settings.

#include <cstdint>

#include "control/PassValue.h"
#include "render/LightPaths.h"
#include "render/RenderSession.h"
#include "scene/Document.h"

namespace cx::testing {

inline void GenerateLightVerticesNow(TDocument& doc, const TScene& scene, TRenderSession& session,
                                     uint32_t seed)
{
    TPassInputs in = TakePassInputs(doc, scene, session);
    ShootLightPathsSeeded(in, session.Control, seed);
}

} // namespace cx::testing
