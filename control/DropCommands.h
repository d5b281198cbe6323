// Commands of the main window that belong to no other unit: files dropped
// on the window and opening the host model in its own application.
// Main thread.
#pragma once

#include <string>
#include <vector>

namespace cx {

// What a drop of files does.
enum class TDropAction { EnvironmentMap, Model, Refuse };
struct TDropDecision
{
    TDropAction Action = TDropAction::Refuse;
    std::string Message; // the information shown (empty: none)
};
// Decides on the dropped names, in order: an environment-map picture (hdr,
// png, jpg; loaded only by the open environment frame), a busy window, more
// than one file, a model or render data file, anything else.
TDropDecision ClassifyDrop(const std::vector<std::string>& names, bool environmentFrameOpen, bool busy);

// The dropped files: the render is paused; a model or render data file is
// loaded (the load resets the render), an environment map goes to
// `loadEnvironmentMap` (when the frame is open), and every refusal is shown
// and the render resumed.
void FormDropFiles(const std::vector<std::string>& names, bool environmentFrameOpen, bool busy,
                   void (*loadEnvironmentMap)(const std::string& path));

// The host model the model file names, as a path of this system, when it
// may be opened: an existing regular file with the host's ".skp" extension
// (a model file is outside input: it must not make the program open a
// program, a script or an address). Empty when not.
std::string HostModelToOpen(const std::string& fileOrigin);

} // namespace cx
