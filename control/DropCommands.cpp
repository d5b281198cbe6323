#include "control/DropCommands.h"

#include <filesystem>

#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/VideoExport.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Paths.h"
#include "text/AsciiText.h"

namespace cx {

TDropDecision ClassifyDrop(const std::vector<std::string>& names, bool environmentFrameOpen, bool busy)
{
    if (names.empty()) return {TDropAction::Refuse, std::string()};
    const std::string& first = names.front();
    if (HasExtension(first, ".hdr") || HasExtension(first, ".png") || HasExtension(first, ".jpg")) {
        if (environmentFrameOpen) return {TDropAction::EnvironmentMap, std::string()};
        return {TDropAction::Refuse, "Environment maps can not be loaded here."};
    }
    if (busy) return {TDropAction::Refuse, "Candelorix is busy and can not accept your request."};
    if (names.size() > 1) return {TDropAction::Refuse, "You can only drop 1 file. Please try again."};
    if (HasExtension(first, ".cmz") || HasExtension(first, ".obj") || HasExtension(first, ".cdz"))
        return {TDropAction::Model, std::string()};
    return {TDropAction::Refuse, "Candelorix is unable to accept your request."};
}

void FormDropFiles(const std::vector<std::string>& names, bool environmentFrameOpen, bool busy,
                   void (*loadEnvironmentMap)(const std::string& path))
{
    const bool renderGoing = RenderGoing();
    PauseRender(false, true);
    const TDropDecision d = ClassifyDrop(names, environmentFrameOpen, busy);
    switch (d.Action) {
    case TDropAction::EnvironmentMap:
        if (loadEnvironmentMap) loadEnvironmentMap(names.front());
        RestartPending = 1;
        ResumeRender();
        return;
    case TDropAction::Model:
        if (!VideoExportMayEnd("open")) {
            ResumeRender();
            return;
        }
        ModelFileGiven = false;
        NavigationEnabled = false;
        ModelFileName = names.front();
        OpenDialogFileName = names.front();
        ModelFileGiven = true;
        LoadReplacesRender = renderGoing;
        // the render stays paused: the load resets it
        PauseDepth = 0;
        // set up for the render as a model opened any other way: the depth
        // of its view (a stereo render's eyes converge there) is its own
        PostTask({wkLoadObj, wkBuildKDTree, wkSetupScene, wkDrawMesh, wkReady});
        return;
    case TDropAction::Refuse:
        if (!d.Message.empty()) MainWindow().ShowMessageDialog(d.Message, mtInformation, mbOK);
        ResumeRender();
        return;
    }
}

std::string HostModelToOpen(const std::string& fileOrigin)
{
    if (fileOrigin.empty() || !HasExtension(fileOrigin, ".skp")) return std::string();
    // the model file keeps the host's separators
    std::string path = ToNativePath(fileOrigin);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::string();
    return path;
}

} // namespace cx
