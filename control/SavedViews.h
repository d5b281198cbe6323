// The model's saved views (Scenes): their menu captions, applying one to
// the camera (and the sun when it carries a date and place), deleting one,
// and adding or replacing one from the current camera and sun. Every change
// rebuilds the window's menus and the camera path that runs through the
// views, and marks the model settings changed. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/WindowPorts.h"

namespace cx {

struct TDocument;
struct TSkpScene;

// The caption of view `index`: its name without blanks and control codes
// at either end, or "Scene " and its number from 1 when that is empty.
std::string SavedViewCaption(const TSkpScene& view, int32_t index);

// One item of the views' menus: the load menu's tags are index + 1, the
// delete menu's -(index + 1), its captions "Delete " + the caption.
struct TSavedViewItem
{
    std::string Caption;
    int32_t Tag = 0;
};
std::vector<TSavedViewItem> SavedViewLoadItems(const TDocument& doc);
std::vector<TSavedViewItem> SavedViewDeleteItems(const TDocument& doc);

// Applies view `index` (out of range: nothing): the camera before it goes
// into the history, then x-ray level, section cuts, field of view, camera
// and (see above) the sun; the frames reload and the render restarts.
void ApplySavedView(TDocument& doc, int32_t index);
// Removes view `index` without asking.
void DeleteSavedView(TDocument& doc, int32_t index);
// A menu item's tag: positive applies, negative deletes.
void SavedViewClick(TDocument& doc, int32_t tag);

// The questions of "add a view": the name (the proposed one shown; nothing
// when cancelled) and "Scene already exist, replace?" (Yes, No or Cancel).
struct TSavedViewPrompts
{
    std::function<std::optional<std::string>(const std::string& proposed)> AskName;
    std::function<TModalResult(const std::string& question)> AskReplace;
};
// Adds a view of the current camera and sun under the name the user gives,
// or replaces the view of that name (ASCII case ignored) when the user
// agrees. Returns whether the views changed.
bool AddSavedView(TDocument& doc, const TSavedViewPrompts& prompts);
// Fills view `index` from the current camera, x-ray level, section cuts,
// sun switch, date, time and place.
void FillSavedView(TDocument& doc, int32_t index, const std::string& name);

// Rebuilds the window's views menus (through its port), then the camera
// path, then the action states.
void BuildSceneMenu(TDocument& doc);
// The window's views menus; the headless window has none.
class ISavedViewMenus
{
  public:
    virtual ~ISavedViewMenus() = default;
    virtual void RebuildMenus() = 0;
};
void InstallSavedViewMenus(ISavedViewMenus* port); // nullptr: the headless one
ISavedViewMenus& SavedViewMenus();

} // namespace cx
