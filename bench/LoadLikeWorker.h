// Loading a model for a benchmark as the worker's load task does it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "scene/Grass.h"
#include "scene/Scene.h"

namespace cx {

// Loads the model into the document's scene as the worker's load task does;
// `settingsStep` stands for the program's settings step (the model settings
// file), run where the worker runs it, and `beforeBounds` for its turn of an
// OBJ model's axes, which comes after the grass and before the bounds, lights
// and instances are made of the model. Returns false (with the text on
// stderr) when the load fails or stops.
inline bool LoadLikeWorker(TDocument& doc, const std::string& model,
                           const std::function<void()>& settingsStep = {},
                           const std::function<void()>& beforeBounds = {})
{
    TScene& scene = doc.Scene;
    TPassControl& control = doc.Session().Control;
    control.StopRequested = false;
    control.AbortRequested = false;
    const TModelRead read = LoadModel(doc, scene, control, model, &link::WorkerLoadProgress());
    WorkerReports().ShowNotes(read.Notes);
    if (!read.Error.empty()) {
        std::fprintf(stderr, "%s\n", read.Error.c_str());
        return false;
    }
    link::ApplyModelRead(doc, read);
    if (control.StopRequested) {
        std::fprintf(stderr, "Loading %s stopped\n", model.c_str());
        return false;
    }
    // The worker's steps after a load. Grass without the question, as no one
    // is there to answer it.
    ComputeSunPosition(doc);
    UpdateSunSkyColors(doc);
    if (settingsStep) settingsStep();
    GrowGrass(doc.Settings, scene, control, PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed));
    if (beforeBounds) beforeBounds();
    ComputeSceneBounds(doc.Settings, scene);
    BuildLightList(scene);
    BuildInstances(scene);
    return true;
}

} // namespace cx
