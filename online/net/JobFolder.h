// The job folder of network rendering: the master copies everything a slave
// needs to render the open model into
//   <shared folder>/<model name without extension>/
// the model itself, its material library (with its picture lines pointing at
// the copies), the textures and normal maps under the model's textures
// folder name, the background picture and the environment map, and the model
// settings as "<model>.ini". A file already there with the same size and
// date is not copied again; any copy that had to be made means the slaves
// must start from scratch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "online/net/SharedFiles.h"

namespace cx {

struct TDocument;

// <shared>/<model name without extension>/ (shared ends with '/').
std::string JobFolderFor(const std::string& sharedFolder, const std::string& modelFile);

// The material library's lines for the job: each "Mp " line becomes
// "Mp " + texturesFolder + the picture's file name when that file exists
// below modelFolder, else an empty line; other lines are kept.
// texturesFolder: the model's textures folder name with a trailing '/' (or
// empty).
std::vector<std::string> RewriteMtlLines(const std::vector<std::string>& lines,
                                         const std::string& texturesFolder, const std::string& modelFolder);

// Prepares the job of the open model (worker thread): chooses NetRenderKind
// (2 resume when the buffer is kept, else 3 after regenerated grass, else 1;
// 0 when a file had to be copied), sets NetSharedModel, copies the files in
// order (model, material library, textures and normal maps in material
// order, background picture, environment map) and writes the settings,
// through the shared folder's door (SharedFiles.h); NetJobFiles gets every
// file it wrote with its seal, NetJobWidth and NetJobHeight the render size
// its settings give. False when the shared folder is not set or a copy
// fails (reported through the network's Report port, and given in `why`).
bool PrepareSharedScene(TDocument& doc, std::string* why = nullptr);

// How the settings copy is written: fills the lines of the model settings
// file (the program's settings writer; with the background picture and
// environment map names pointing at the given copies). Run on the main
// thread. Tests put in their own.
using TJobSettingsWriter = std::function<std::vector<std::string>(
    TDocument& doc, const std::string& backgroundCopy, const std::string& environmentCopy)>;
TJobSettingsWriter& JobSettingsWriter();
// The program's writer: the whole model settings file, the background
// picture and environment map named by their copies relative to the job's
// folder, the materials' pictures left to the model's copy.
std::vector<std::string> JobSettingsLines(TDocument& doc, const std::string& backgroundCopy,
                                          const std::string& environmentCopy);

// The view of the job in the model settings file's own keys and forms
// ("SwapYZ", "FOV", "CameraOrigin", "CameraDirection", "ViewWidth",
// "ViewHeight"): what a slave needs so that its samples land on the
// master's pixels. The writer and reader used when the program has not put
// in its full settings file. Main thread.
std::vector<std::string> JobViewSettings(TDocument& doc);
// Applies those keys of a job's settings file (others are left to the full
// reader), each by its row's rule: a value its row refuses keeps the
// setting's value and is reported. The size is taken by TakeJobRenderSize
// first. Main thread.
void LoadJobViewSettings(TDocument& doc, const std::string& fileName);

// The render size a job's settings lines ask for: "ViewWidth" and
// "ViewHeight", each a whole number of at least 1, together within the
// render buffers' limits (scene/CameraState.h). A slave renders the
// master's size or nothing: false, and why, otherwise.
bool JobRenderSize(const std::vector<std::string>& lines, int32_t& width, int32_t& height, std::string& why);
// Checks the size of the job's settings file before anything of it is
// taken: false when the job is refused, which stops it (StopRequested), is
// reported and told to the master. Main thread.
bool TakeJobRenderSize(TDocument& doc, const std::string& fileName);

} // namespace cx
