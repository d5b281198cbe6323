// A model loaded and made ready to render without a window, as the program
// does it: the worker's steps after the load, the ray-kernel scene and the
// light channels of a new model. Shared by render_bench and noise_bench.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

#include "bench/LoadLikeWorker.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/Illumination.h"
#include "control/SunSky.h"
#include "control/ZoomExtents.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Scene.h"

namespace cxbench {

using cx::LoadLikeWorker;

// Builds the document's ray-kernel scene from its scene and sets what the
// program's window sets after a model load: the light channels of a new
// model (the path tracer, or grain-free rendering) unless `chooseLights` is
// false (a settings file chose them), and for a model without a view of its
// own the camera fitted to it. (The start values come before the load:
// TakeStartValues.) False (with the
// text on stderr) when the ray-kernel scene could not be built.
inline bool PrepareToRender(cx::TDocument& doc, int32_t width, int32_t height, bool grainFree,
                            bool chooseLights = true)
{
    using namespace cx;
    TScene& scene = doc.Scene;
    TPassControl& control = doc.Session().Control;
    BuildSessionRayScene(doc, scene);
    if (control.StopRequested || control.AbortRequested) {
        std::fprintf(stderr, "the ray-kernel scene could not be built\n");
        return false;
    }
    if (chooseLights) {
        doc.Settings.IlluminationFlags = RenderSettingsStart().IlluminationFlags;
        AutoIllumination(doc, scene, doc.Session());
        doc.Settings.FasterShadows = grainFree;
    } else if (grainFree) {
        doc.Settings.FasterShadows = true;
    }
    if (doc.State.ZoomExtentsOnLoad) {
        UpdateViewGeometry(doc.Camera, width, height);
        ZoomExtents(doc, scene, false);
    }
    return true;
}

} // namespace cxbench
