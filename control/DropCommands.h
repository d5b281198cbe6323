// Commands of the main window that belong to no other unit: files dropped
// on the window and opening the host model in its own application.
// Main thread.
#pragma once

#include <string>
#include <vector>

#include "control/Worker.h"

namespace cx {

struct TDocument;

// What a drop of files does.
enum class TDropAction { EnvironmentMap, Model, Refuse };
struct TDropDecision
{
    TDropAction Action = TDropAction::Refuse;
    std::string Message; // the information shown (empty: none)
};
// Decides on the dropped names, in order: an environment-map picture (hdr,
// png, jpg; loaded only by the open environment frame), more than one file,
// a model or render data file, anything else. Whether the program's state
// lets the drop in is the command table's (control/ActionStates.h).
TDropDecision ClassifyDrop(const std::vector<std::string>& names, bool environmentFrameOpen);
// What a drop of a file the program does not open says: its name, and the
// files it takes.
std::string DropNotTakenText(const std::string& name);

// The dropped files: a model or render data file is loaded (the load resets
// the render), an environment map goes to `loadEnvironmentMap` (when the
// frame is open) and restarts the render, each through the command table;
// every refusal is shown.
void FormDropFiles(TDocument& doc, const std::vector<std::string>& names, bool environmentFrameOpen,
                   void (*loadEnvironmentMap)(const std::string& path));

// Opens the model or render data file `name` without a dialog (a drop, the
// command line): the render is paused and replaced by the load.
void OpenGivenFile(TDocument& doc, const std::string& name, const std::vector<TWorker>& tasks);

// The host model the model file names, as a path of this system, when it
// may be opened: an existing regular file with the host's ".skp" extension
// (a model file is outside input: it must not make the program open a
// program, a script or an address). Empty when not.
std::string HostModelToOpen(const std::string& fileOrigin);

} // namespace cx
