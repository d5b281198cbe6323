// The main window's side of keeping the work: the actions and menu items of
// the model settings file, the render data file, the autosave interval and
// the image export; the file dialogs and the small dialogs they need (load
// options, model unit), and the About box.
#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "app/FileUi.h"
#include "app/Main.h"

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class QToolBar;

namespace cx {

class TfrmAbout;
class TfrmLoadSettingOptions;
class TfrmModelUnit;

class TFileActions : public QObject, public IFileUi {
    Q_OBJECT
public:
    explicit TFileActions(QMainWindow* window);
    ~TFileActions() override;

    // Adds the items to the "File" menu before `before`, "Save image as..."
    // to the toolbar before `toolbarBefore`, and the "Other" menu.
    void AddToMenus(QMenu* file, QAction* before, QToolBar* toolbar, QAction* toolbarBefore);
    // Enabled states from the run state (with the window's own rules).
    void ApplyActionStates(const TActionStates& states);
    // Check marks of "Auto save every..." from the autosave state.
    void SyncAutoSaveMenu();

    QAction* acSaveImage = nullptr;
    QAction* acSaveRender = nullptr;
    QAction* acLoadRender = nullptr;
    QAction* acSaveSettings = nullptr;
    QAction* acLoadSettingsFrom = nullptr;
    QAction* acAbout = nullptr;
    QMenu* mnuAutoSave = nullptr;
    QAction* mnuAutoSaveAsDefault = nullptr;
    std::vector<QAction*> AutoSaveItems;  // in the order of AutoSaveIntervals()

    TfrmAbout* frmAbout = nullptr;
    TfrmLoadSettingOptions* frmLoadSettingOptions = nullptr;
    TfrmModelUnit* frmModelUnit = nullptr;

    // ---- IFileUi
    std::optional<std::string> SaveRenderDialog(const std::string& folder, const std::string& fileName) override;
    std::optional<std::string> OpenRenderDialog(const std::string& folder, const std::string& fileName) override;
    std::optional<TSaveImageChoice> SaveImageDialog(const std::string& folder, const std::string& fileName,
                                                    const std::vector<TFileFilter>& filters,
                                                    int32_t selected) override;
    std::optional<std::string> LoadSettingsDialog(const std::string& folder, const std::string& fileName) override;
    TLoadSettingOptions AskLoadSettingOptions(bool olderFile) override;
    std::optional<int32_t> AskModelUnit(int32_t preselected) override;
    void SetWaitCursor(bool on) override;
    TWindowGeometry WindowGeometry() override;
    void SetWindowBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void MaximizeWindow() override;
    TXKTSingleImage GrabPreview() override { return TXKTSingleImage(); }

private:
    QMainWindow* window_;
    QActionGroup* autoSaveGroup_ = nullptr;
};

}  // namespace cx
