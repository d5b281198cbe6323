/*
 * Keeps the one installed file UI and falls back to a process-wide headless one when none is
 * installed. The headless one appends each dialog request to `asked` with a kind string and
 * returns the answer fields as they were set, so a test sets the answers first and then reads back
 * Count and Last. A process reset at Control rank replaces it with a default object, dropping the
 * answers, the record and the geometry.
 */
#include "control/FileUi.h"
#include "scene/ProcessState.h"

namespace cx {

namespace {

// Not owned: InstallFileUi only stores the pointer, so the caller must keep the object alive or
// install nullptr before it goes.
IFileUi* Installed = nullptr;

} // namespace

void InstallFileUi(IFileUi* ui)
{
    Installed = ui;
}

IFileUi& FileUi()
{
    return Installed ? *Installed : HeadlessFileUi();
}

THeadlessFileUi& HeadlessFileUi()
{
    static THeadlessFileUi ui;
    return ui;
}

void ResetHeadlessFileUi()
{
    // Assigns a fresh object instead of rebuilding the static, so references already taken from
    // HeadlessFileUi stay valid.
    HeadlessFileUi() = THeadlessFileUi();
}
const TStateReset resetHeadlessFileUiAtProcessReset{TStateRank::Control, &ResetHeadlessFileUi};

int32_t THeadlessFileUi::Count(const std::string& kind) const
{
    int32_t n = 0;
    for (const TAsked& a : asked)
        n += a.kind == kind;
    return n;
}

const THeadlessFileUi::TAsked* THeadlessFileUi::Last(const std::string& kind) const
{
    // Walks from the back, so the most recent request of that kind is returned; nullptr when none
    // was made.
    for (auto it = asked.rbegin(); it != asked.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

std::optional<std::string> THeadlessFileUi::SaveRenderDialog(const std::string& folder,
                                                             const std::string& fileName)
{
    asked.push_back({"saveRender", folder, fileName, -1, {}});
    return saveRenderAnswer;
}

std::optional<std::string> THeadlessFileUi::OpenRenderDialog(const std::string& folder,
                                                             const std::string& fileName)
{
    asked.push_back({"openRender", folder, fileName, -1, {}});
    return openRenderAnswer;
}

std::optional<TSaveImageChoice> THeadlessFileUi::SaveImageDialog(const std::string& folder,
                                                                 const std::string& fileName,
                                                                 const std::vector<TFileFilter>& filters,
                                                                 int32_t selected)
{
    asked.push_back({"saveImage", folder, fileName, selected, filters});
    return saveImageAnswer;
}

std::optional<std::string> THeadlessFileUi::LoadSettingsDialog(const std::string& folder,
                                                               const std::string& fileName)
{
    asked.push_back({"loadSettings", folder, fileName, -1, {}});
    return loadSettingsAnswer;
}

TLoadSettingOptions THeadlessFileUi::AskLoadSettingOptions(bool olderFile)
{
    // The flag is recorded in `selected` as 1 or 0.
    asked.push_back({"options", "", "", olderFile ? 1 : 0, {}});
    return optionsAnswer;
}

std::optional<int32_t> THeadlessFileUi::AskModelUnit(int32_t preselected)
{
    asked.push_back({"modelUnit", "", "", preselected, {}});
    if (modelUnitCancels) return std::nullopt;
    // A set answer wins, even 0, since the test is on the optional's presence; with no answer and
    // preselected 2, the result is 2.
    return modelUnitAnswer ? modelUnitAnswer : std::optional<int32_t>(preselected);
}

void THeadlessFileUi::SetWaitCursor(bool on)
{
    // Depth rises and falls with on and off, so nested TWaitCursor objects balance back to 0;
    // shows counts only the turns on.
    waitCursorDepth += on ? 1 : -1;
    waitCursorShows += on ? 1 : 0;
}

void THeadlessFileUi::SetWindowBounds(int32_t left, int32_t top, int32_t width, int32_t height)
{
    geometry.Left = left;
    geometry.Top = top;
    geometry.Width = width;
    geometry.Height = height;
    // Setting bounds leaves the maximised state, as the interface asks; each call counts as one
    // change.
    geometry.Maximized = false;
    ++geometryChanges;
}

void THeadlessFileUi::MaximizeWindow()
{
    geometry.Maximized = true;
    ++geometryChanges;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // Only '/' is a separator: "a/b/c.obj" gives "a/b/" here and "c.obj" from NameOf; a backslash
    // is not split on.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace cx
