// A model's load: the one sequence every program that opens a model runs
// (the window's worker, the network master, which loads as the window does,
// the network slave and the render tool), so that one model gives one
// picture and one saved settings file whichever program loads it, and
// whether or not a settings file lies beside it:
//
//   1. the start: every setting at the program's start value and the
//      settings store's (the values a file that lacks a key was made with);
//   2. the model file (its unit, camera, place and time, colours, views);
//   3. the settings file, as read: a refused line changes nothing;
//   4. the grass, the model turned as it was rendered (an OBJ model), its
//      bounds, lights and instances, and the ray-kernel scene;
//   5. every value worked out from them: the section cuts, the automatic
//      illumination (for the settings the file did not give), the sun's
//      place and the sky's coefficients and colours. A file's line of a
//      value that is worked out (scene/SettingsTable.h, sfDerived) is told
//      where it differs from the value worked out, and the year where it is
//      not the sun's year.
//
// Nothing else reads a model or works those values out at a load:
// scripts/check-load-sequence fails `make test` when an object other than
// this one's refers to the steps it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/ModelSettings.h"

namespace cx {

struct TDocument;
struct TModelRead;

struct TModelLoadRequest
{
    // The model or OBJ file; empty: the open model stays and only its
    // settings are loaded anew (a network job restarted with new settings).
    std::string Model;
    // The settings file read with it; one that is not there reads as none
    // (an empty one gives the same).
    std::string Settings;
    // The settings are the render data's own (kept beside it): the run
    // reads them as part of the render data file.
    bool RenderOwn = false;
    // A network job's settings: every picture they name inside their folder.
    bool Job = false;
    // The window asks which parts to take of a settings file older than the
    // model (none taken: as without a file).
    bool AskWhenOlder = false;
    // The grass grows without the question about a large field.
    bool SilentGrass = false;
    // An OBJ model turned as it was rendered (y and z swapped when true),
    // before its bounds are made, and SwapYZ so; none: SwapYZ as the file
    // says and the model as it stands (the window asks after the load).
    std::optional<bool> Turn;
};

struct TModelLoadResult
{
    // Why the model could not be loaded; empty when it was (or the load was
    // stopped: the document's control says so).
    std::string Error;
    // The files the load missed (textures, material libraries), told once
    // by the caller.
    std::string Problems;
};

// Runs the sequence on the document; the window's worker runs it on its
// own thread, the steps that touch the windows handed to the main thread,
// and the render tool on its main thread. The model's unit is the
// document's as the caller set it (an OBJ file's answer, a job's or a
// render's unit).
TModelLoadResult LoadModelSequence(TDocument& doc, const TModelLoadRequest& request);

// Works out again every value of the load's step 5 for the open model, its
// settings file's settings left as given (after the window turned an OBJ
// model on the user's answer).
void DeriveLoadedValues(TDocument& doc);

// "Load settings from..." and the like: a settings file onto the open model
// (the settings it lacks keep their values), then the values of the sun and
// the sky worked out again.
void LoadSettingsOntoModel(TDocument& doc, const std::string& fileName, bool materialsOnly,
                           int32_t skipMask = 0);

// A model opened to render it without the window (the render tool and the
// benchmarks): with its settings file beside it, or, for a render that goes
// on from render data (`resume`), the render's own settings as the window
// opens it; an OBJ file in the unit and with the axes they name. No
// question is asked. Returns the load's result.
TModelLoadResult LoadModelToRender(TDocument& doc, const std::string& model, const std::string& resume = {});

// What the program takes of a model file's reading that did not fail (the
// sequence's own step, and the engine tests' sample): the unit, the camera
// (its eye and view keep the model from being zoomed to) and the
// render-surface steps in file order.
void ApplyModelRead(TDocument& doc, const TModelRead& read);

} // namespace cx
