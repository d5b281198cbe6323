// Commands of the main window that no other unit owns and that act on the
// whole model or the render at once: the model unit, the quick view and the
// illumination preview. Main thread.
#pragma once

#include <string>

#include "scene/ModelUnit.h"

namespace cx {

struct TDocument;

class TMaterialList;

// Every grass material's settings of `list` taken from unit `from` to unit
// `to`: the four blade lengths as lengths, the blade density as a count per
// area (so a foot-sized unit holds 144 times the blades of an inch).
void ConvertGrassUnits(TMaterialList& list, TModelUnit from, TModelUnit to);

// The units menu: the document's unit := unit, and the grass settings follow when it
// changed. The worker's scene steps read and replace the materials: while one
// runs nothing changes. Returns whether the unit changed.
bool ChangeModelUnit(TDocument& doc, TModelUnit unit);

// "Quick View": a render from an empty buffer, or on the kept one when the
// user answers "Resume render?" with Yes. Nothing while a pass is drawing.
void acQuickViewExecute(TDocument& doc);

// "Illuminate": the illumination preview. The first run of a window sets the
// scene up on the worker; later runs only put `IlluminateMode` on. `ranBefore`
// is the window's own memory of that first run.
void acIlluminateExecute(TDocument& doc, bool& ranBefore);

// The application title of a model settings file: its name without folder
// and extension.
std::string SettingsTitle(const std::string& settingsFileName);

} // namespace cx
