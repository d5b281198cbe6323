#include "control/SavedViews.h"

#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/ProgramScene.h"
#include "control/RenderPass.h"
#include "control/ViewControl.h"
#include "control/ViewSun.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/ModelReader.h"
#include "scene/PortSlot.h"
#include "scene/Triangle.h"
#include "text/AsciiText.h"

namespace cx {

std::string SavedViewCaption(const TSkpScene& view, int32_t index)
{
    std::string caption(TrimControls(view.Name));
    if (caption.empty()) caption = "Scene " + std::to_string(index + 1);
    return caption;
}

std::vector<TSavedViewItem> SavedViewLoadItems()
{
    TScene& scene = ProgramScene();
    std::vector<TSavedViewItem> items;
    for (size_t i = 0; i < scene.Scenes.size(); ++i)
        items.push_back({SavedViewCaption(scene.Scenes[i], int32_t(i)), int32_t(i) + 1});
    return items;
}

std::vector<TSavedViewItem> SavedViewDeleteItems()
{
    TScene& scene = ProgramScene();
    std::vector<TSavedViewItem> items;
    for (size_t i = 0; i < scene.Scenes.size(); ++i)
        items.push_back({"Delete " + SavedViewCaption(scene.Scenes[i], int32_t(i)), -(int32_t(i) + 1)});
    return items;
}

namespace {
class THeadlessSavedViewMenus : public ISavedViewMenus
{
  public:
    void RebuildMenus() override {}
};
} // namespace

void InstallSavedViewMenus(ISavedViewMenus* port)
{
    PortSlot<ISavedViewMenus, THeadlessSavedViewMenus>().Install(port);
}

ISavedViewMenus& SavedViewMenus()
{
    return PortSlot<ISavedViewMenus, THeadlessSavedViewMenus>().Get();
}

void BuildSceneMenu()
{
    SavedViewMenus().RebuildMenus();
    BuildAnimationFrames();
    UpdateActionStates(ProgramDocument);
}

void ApplySavedView(int32_t index)
{
    TScene& scene = ProgramScene();
    if (index < 0 || size_t(index) >= scene.Scenes.size()) return;
    const TSkpScene v = scene.Scenes[size_t(index)];
    JumpCamera([&v] {
        PauseGuard pause(true, true);
        ProgramDocument.Settings.AutoHideLevel = v.AutoHideLevel;
        ProgramDocument.Camera.SectionCuts = v.SectionCuts;
        ProgramDocument.Camera.FOV = v.FOV;
        ApplyFieldOfView(ProgramDocument.Camera);
        SetCamera(v.CameraOrigin, v.CameraDirection);
        TakeSavedViewSun(v);
        RunState.KeepRenderBuffer = false;
    });
    UpdateActionStates(ProgramDocument);
    MainForm().RefreshAllFrames();
    RedrawPreview(ProgramDocument);
}

void DeleteSavedView(int32_t index)
{
    TScene& scene = ProgramScene();
    if (index < 0 || size_t(index) >= scene.Scenes.size()) return;
    RunState.SettingsChanged = true;
    scene.Scenes.erase(scene.Scenes.begin() + index);
    BuildSceneMenu();
}

void SavedViewClick(int32_t tag)
{
    if (tag > 0)
        ApplySavedView(tag - 1);
    else if (tag < 0)
        DeleteSavedView(-tag - 1);
}

void FillSavedView(int32_t index, const std::string& name)
{
    TScene& scene = ProgramScene();
    RunState.SettingsChanged = true;
    // camera, sun switch, x-ray level, date, time and place as the model
    // file's views take them, and the section cuts besides
    CaptureScene(ProgramDocument, index);
    TSkpScene& view = scene.Scenes[size_t(index)];
    view.Name = name;
    view.SectionCuts = ProgramDocument.Camera.SectionCuts;
}

bool AddSavedView(const TSavedViewPrompts& prompts)
{
    TScene& scene = ProgramScene();
    if (!prompts.AskName) return false;
    std::string proposed = "Scene " + std::to_string(scene.Scenes.size() + 1);
    for (;;) {
        std::optional<std::string> answer = prompts.AskName(proposed);
        if (!answer) return false;
        const std::string name(TrimControls(*answer));
        if (name.empty()) return false;
        size_t found = scene.Scenes.size();
        for (size_t i = 0; i < scene.Scenes.size(); ++i)
            if (SameTextAscii(scene.Scenes[i].Name, name)) {
                found = i;
                break;
            }
        if (found == scene.Scenes.size()) {
            scene.Scenes.emplace_back();
            FillSavedView(int32_t(found), name);
            break;
        }
        const TModalResult r =
            prompts.AskReplace ? prompts.AskReplace("Scene already exist, replace?") : mrCancel;
        if (r == mrYes) {
            FillSavedView(int32_t(found), name);
            break;
        }
        if (r != mrNo) return false;
        proposed = *answer; // asked again with the answer as typed
    }
    BuildSceneMenu();
    return true;
}

} // namespace cx
