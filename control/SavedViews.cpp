/*
 * Builds the menu items for the model's saved views, and applies, deletes, adds and replaces
 * views. The menus are rebuilt through a port that falls back to a headless one that does nothing.
 * Menu tags carry the index, positive to apply and negative to delete, and SavedViewClick decodes
 * them. Applying runs inside JumpCamera, and the refreshes follow only when it reports a move.
 * Adding keeps asking for a name until the name is new, a replace is accepted, or the dialogue is
 * cancelled.
 */
#include "control/SavedViews.h"

#include "control/ActionStates.h"
#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/RenderPass.h"
#include "control/ViewControl.h"
#include "control/ViewSun.h"
#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/PortSlot.h"
#include "scene/Triangle.h"
#include "text/AsciiText.h"

namespace cx {

std::string SavedViewCaption(const TSkpScene& view, int32_t index)
{
    std::string caption(TrimControls(view.Name));
    // Numbering starts at 1, so index 0 with a blank name reads "Scene 1".
    if (caption.empty()) caption = "Scene " + std::to_string(index + 1);
    return caption;
}

std::vector<TSavedViewItem> SavedViewLoadItems(const TDocument& doc)
{
    const TScene& scene = doc.Scene;
    std::vector<TSavedViewItem> items;
    for (size_t i = 0; i < scene.Scenes.size(); ++i)
        items.push_back({SavedViewCaption(scene.Scenes[i], int32_t(i)), int32_t(i) + 1});
    return items;
}

std::vector<TSavedViewItem> SavedViewDeleteItems(const TDocument& doc)
{
    const TScene& scene = doc.Scene;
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

void BuildSceneMenu(TDocument& doc)
{
    SavedViewMenus().RebuildMenus();
    BuildAnimationFrames(doc);
    UpdateActionStates(doc);
}

void ApplySavedView(TDocument& doc, int32_t index)
{
    TScene& scene = doc.Scene;
    if (index < 0 || size_t(index) >= scene.Scenes.size()) return;
    const TSkpScene v = scene.Scenes[size_t(index)];
    const bool moved = JumpCamera(doc, TCommand::SavedViews, [&doc, &v] {
        PauseGuard pause(doc, true, true);
        doc.Settings.AutoHideLevel = v.AutoHideLevel;
        doc.Camera.SectionCuts = v.SectionCuts;
        doc.Camera.FOV = v.FOV;
        ApplyFieldOfView(doc.Camera);
        SetCamera(doc, v.CameraOrigin, v.CameraDirection);
        TakeSavedViewSun(doc, v);
        // The render buffer is not kept, so the render that follows does not reuse the old
        // camera's buffer.
        doc.State.KeepRenderBuffer = false;
    });
    // JumpCamera reports whether the camera moved; when it did not, no refresh follows.
    if (!moved) return;
    UpdateActionStates(doc);
    MainForm().RefreshAllFrames();
    RedrawPreview(doc);
}

void DeleteSavedView(TDocument& doc, int32_t index)
{
    TScene& scene = doc.Scene;
    if (index < 0 || size_t(index) >= scene.Scenes.size()) return;
    doc.State.SettingsChanged = true;
    // Later views shift down one place and their menu tags change, so the menus are rebuilt at
    // once.
    scene.Scenes.erase(scene.Scenes.begin() + index);
    BuildSceneMenu(doc);
}

void SavedViewClick(TDocument& doc, int32_t tag)
{
    if (tag > 0)
        ApplySavedView(doc, tag - 1);
    else if (tag < 0)
        DeleteSavedView(doc, -tag - 1);
}

void FillSavedView(TDocument& doc, int32_t index, const std::string& name)
{
    TScene& scene = doc.Scene;
    doc.State.SettingsChanged = true;
    // camera, sun switch, x-ray level, date, time and place as the model
    // file's views take them, and the section cuts besides
    CaptureScene(doc, index);
    // The slot must already exist: AddSavedView appends an empty one before it fills a new view.
    TSkpScene& view = scene.Scenes[size_t(index)];
    view.Name = name;
    view.SectionCuts = doc.Camera.SectionCuts;
}

bool AddSavedView(TDocument& doc, const TSavedViewPrompts& prompts)
{
    TScene& scene = doc.Scene;
    if (!prompts.AskName) return false;
    // The proposal counts from 1, so with 3 views it is "Scene 4".
    std::string proposed = "Scene " + std::to_string(scene.Scenes.size() + 1);
    for (;;) {
        std::optional<std::string> answer = prompts.AskName(proposed);
        if (!answer) return false;
        const std::string name(TrimControls(*answer));
        // A name that is empty after trimming counts as a cancel.
        if (name.empty()) return false;
        size_t found = scene.Scenes.size();
        for (size_t i = 0; i < scene.Scenes.size(); ++i)
            if (SameTextAscii(scene.Scenes[i].Name, name)) {
                found = i;
                break;
            }
        if (found == scene.Scenes.size()) {
            scene.Scenes.emplace_back();
            FillSavedView(doc, int32_t(found), name);
            break;
        }
        // Without a replace prompt the answer is Cancel, so a clashing name ends the add with no
        // change.
        const TModalResult r =
            prompts.AskReplace ? prompts.AskReplace("Scene already exist, replace?") : mrCancel;
        if (r == mrYes) {
            FillSavedView(doc, int32_t(found), name);
            break;
        }
        if (r != mrNo) return false;
        // After No the name prompt opens again with the untrimmed answer. The loop ends on a new
        // name, a Yes, or a cancel.
        proposed = *answer; // asked again with the answer as typed
    }
    BuildSceneMenu(doc);
    return true;
}

} // namespace cx
