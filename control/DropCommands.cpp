#include "control/DropCommands.h"

#include <filesystem>

#include "control/ActionStates.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/VideoExport.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/RunState.h"
#include "scene/Paths.h"
#include "text/AsciiText.h"

namespace cx {

TDropDecision ClassifyDrop(const std::vector<std::string>& names, bool environmentFrameOpen)
{
    if (names.empty()) return {TDropAction::Refuse, std::string()};
    const std::string& first = names.front();
    if (HasExtension(first, ".hdr") || HasExtension(first, ".png") || HasExtension(first, ".jpg")) {
        if (environmentFrameOpen) return {TDropAction::EnvironmentMap, std::string()};
        return {TDropAction::Refuse, "Environment maps can not be loaded here.\r\nOpen the \"Environment\" "
                                     "frame of the settings menu and drop the picture again."};
    }
    if (names.size() > 1) return {TDropAction::Refuse, "You can only drop 1 file. Please try again."};
    if (HasExtension(first, ".cmz") || HasExtension(first, ".obj") || HasExtension(first, ".cdz"))
        return {TDropAction::Model, std::string()};
    return {TDropAction::Refuse, DropNotTakenText(first)};
}

std::string DropNotTakenText(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    return "Candelorix is unable to accept your request: \"" + file +
           "\" is no file it opens.\r\nDrop a model file (.cmz), an OBJ file (.obj) or render data (.cdz) "
           "on the window, or an environment map (.hdr, .png, .jpg) on the open \"Environment\" frame.";
}

void OpenGivenFile(TDocument& doc, const std::string& name, const std::vector<TWorker>& tasks)
{
    // a render going on (or held by the user's Pause) is given back as it
    // was when the load stops before it begins
    MainState.LoadReplacesRender = RenderGoing();
    PauseRender(doc, false, true);
    MainState.ModelFileGiven = false;
    MainState.NavigationEnabled = false;
    MainState.ModelFileName = name;
    MainState.OpenDialogFileName = name;
    MainState.ModelFileGiven = true;
    // the render stays paused: the load resets it
    RunState.PauseDepth = 0;
    PostTask(doc, tasks);
}

void FormDropFiles(TDocument& doc, const std::vector<std::string>& names, bool environmentFrameOpen,
                   void (*loadEnvironmentMap)(const std::string& path))
{
    const TDropDecision d = ClassifyDrop(names, environmentFrameOpen);
    switch (d.Action) {
    case TDropAction::EnvironmentMap:
        RunCommand(doc, TCommand::DropEnvironment, [&doc, name = names.front(), loadEnvironmentMap] {
            PauseGuard pause(doc, false, true);
            if (loadEnvironmentMap) loadEnvironmentMap(name);
            doc.State.RestartPending = 1;
        });
        return;
    case TDropAction::Model: {
        // a file that is no model is refused before a running render or
        // video export is asked about (the table's own refusals come first)
        const std::string& name = names.front();
        if (CommandRuleIn(TCommand::DropModel, CurrentRunModes(doc)).Verdict != TVerdict::Refused)
            if (const std::string refusal = OpenRefusal(name); !refusal.empty()) {
                MainWindow().ShowMessageDialog(refusal, mtInformation, mbOK);
                return;
            }
        // set up for the render as a model opened any other way
        RunCommand(doc, TCommand::DropModel, [&doc, name] { OpenGivenFile(doc, name, WindowOpenTasks()); });
        return;
    }
    case TDropAction::Refuse:
        if (!d.Message.empty()) MainWindow().ShowMessageDialog(d.Message, mtInformation, mbOK);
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
