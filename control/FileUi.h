// What the file operations (render data, image export, model settings) and
// the model-unit question need of the windows: the file dialogs, the small
// option dialogs, the hourglass and the main window's bounds. The program
// installs its Qt side; tests and the command-line tools get the headless
// one, which answers from a script and records what it was asked.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/VecImage.h"

namespace cx {

// One entry of a save dialog's type list: "Portable Network Graphics" with
// its patterns {"*.png"}.
struct TFileFilter
{
    std::string Name;
    std::vector<std::string> Patterns;
};

// The chosen file of the image save dialog and the type entry selected then.
struct TSaveImageChoice
{
    std::string FileName;
    int32_t FilterIndex = 0;
};

// The choices of the load-settings options dialog.
struct TLoadSettingOptions
{
    enum TChoice : int32_t { LoadAll = 0, MaterialsOnly = 1, LoadNothing = 2 };
    TChoice Choice = LoadAll;
    bool NoMat = false;         // "Except material settings"
    bool NoCam = false;         // "Except camera position & direction"
    bool NoScenes = false;      // "Except scenes"
    bool NoViewport = false;    // "Except viewport size"
    bool NoSectionCuts = false; // "Except section cuts"
    bool NoWin = false;         // "Except window size & position"
};

// The main window's bounds in its normal state, and its state.
struct TWindowGeometry
{
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Maximized = false;
    bool Minimized = false;
};

class IFileUi
{
  public:
    virtual ~IFileUi() = default;
    // "Save render as": starts in `folder` (empty: the dialog's own choice)
    // with `fileName` proposed; asks before replacing a file. None: cancelled.
    virtual std::optional<std::string> SaveRenderDialog(const std::string& folder,
                                                        const std::string& fileName) = 0;
    // "Open render file": the file must exist.
    virtual std::optional<std::string> OpenRenderDialog(const std::string& folder,
                                                        const std::string& fileName) = 0;
    // "Save image as" with the type entries and the one selected at first.
    virtual std::optional<TSaveImageChoice> SaveImageDialog(const std::string& folder,
                                                            const std::string& fileName,
                                                            const std::vector<TFileFilter>& filters,
                                                            int32_t selected) = 0;
    // "Load settings": a model settings file that exists.
    virtual std::optional<std::string> LoadSettingsDialog(const std::string& folder,
                                                          const std::string& fileName) = 0;
    // The load-settings options dialog, modal; it keeps its choices between
    // showings. `olderFile`: the reason for asking is a settings file older
    // than its model.
    virtual TLoadSettingOptions AskLoadSettingOptions(bool olderFile) = 0;
    // The model-unit dialog for an OBJ file with `preselected` chosen: the
    // chosen unit (0..4), or none for Cancel.
    virtual std::optional<int32_t> AskModelUnit(int32_t preselected) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    virtual TWindowGeometry WindowGeometry() = 0;
    // Bounds of the normal state (the window leaves a maximised state first).
    virtual void SetWindowBounds(int32_t left, int32_t top, int32_t width, int32_t height) = 0;
    virtual void MaximizeWindow() = 0;
    // The OpenGL preview's current picture, top row first, or an empty
    // picture when there is none.
    virtual TXKTSingleImage GrabPreview() = 0;
};

void InstallFileUi(IFileUi* ui); // nullptr: the headless one
IFileUi& FileUi();

// Shows the hourglass for its lifetime.
class TWaitCursor
{
  public:
    TWaitCursor() { FileUi().SetWaitCursor(true); }
    ~TWaitCursor() { FileUi().SetWaitCursor(false); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

class THeadlessFileUi : public IFileUi
{
  public:
    // What the dialogs answer (none: cancelled).
    std::optional<std::string> saveRenderAnswer, openRenderAnswer, loadSettingsAnswer;
    std::optional<TSaveImageChoice> saveImageAnswer;
    TLoadSettingOptions optionsAnswer;
    std::optional<int32_t> modelUnitAnswer; // the unit "OK" gives; unset: the preselected one
    bool modelUnitCancels = false;          // "Cancel" instead
    TXKTSingleImage previewPicture;

    // What they were asked.
    struct TAsked
    {
        std::string kind; // "saveRender", "openRender", "saveImage", "loadSettings", "options", "modelUnit"
        std::string folder, fileName;
        int32_t selected = -1; // filter index, preselected unit, or the older-file flag
        std::vector<TFileFilter> filters;
    };
    std::vector<TAsked> asked;
    int32_t waitCursorDepth = 0, waitCursorShows = 0;
    TWindowGeometry geometry{100, 80, 1280, 800, false, false};
    int32_t geometryChanges = 0;

    int32_t Count(const std::string& kind) const;
    const TAsked* Last(const std::string& kind) const;

    std::optional<std::string> SaveRenderDialog(const std::string& folder,
                                                const std::string& fileName) override;
    std::optional<std::string> OpenRenderDialog(const std::string& folder,
                                                const std::string& fileName) override;
    std::optional<TSaveImageChoice> SaveImageDialog(const std::string& folder, const std::string& fileName,
                                                    const std::vector<TFileFilter>& filters,
                                                    int32_t selected) override;
    std::optional<std::string> LoadSettingsDialog(const std::string& folder,
                                                  const std::string& fileName) override;
    TLoadSettingOptions AskLoadSettingOptions(bool olderFile) override;
    std::optional<int32_t> AskModelUnit(int32_t preselected) override;
    void SetWaitCursor(bool on) override;
    TWindowGeometry WindowGeometry() override { return geometry; }
    void SetWindowBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void MaximizeWindow() override;
    TXKTSingleImage GrabPreview() override { return previewPicture; }
};

// The process's headless instance; `Reset` gives it its start state again.
THeadlessFileUi& HeadlessFileUi();
void ResetHeadlessFileUi();

// The folder part of a path with its closing separator ("" without one), and
// the name part.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

} // namespace cx
