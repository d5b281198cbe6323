// The main window's side of keeping the work: the actions and menu items of
// the model settings file and the render data file, the handler of the
// window's "Save image as..."; the file dialogs and the small dialogs they need (load
// options, model unit), and the About box.
#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "control/FileUi.h"
#include "control/MainLifeCycle.h"
#include "control/MainWindowCore.h"

class QAction;
class QMenu;

namespace cx {

struct TDocument;

class TfrmAbout;
class TfrmMain;
class TfrmLoadSettingOptions;
class TfrmModelUnit;

// It is also the close question's saver: its Yes runs "Save Model Settings".
class TFileActions : public QObject, public IFileUi, public ISettingsSaver
{
    Q_OBJECT
  public:
    TFileActions(TDocument& doc, TfrmMain* window);
    ~TFileActions() override;

    // Adds the items, the window's "Save image as..." among them, to the
    // "File" menu before `before`, and the "Other" menu.
    void AddToMenus(QMenu* file, QAction* before, QAction* saveImage);

    QAction* acSaveRender = nullptr;
    QAction* acLoadRender = nullptr;
    QAction* acSaveSettings = nullptr;
    QAction* acLoadSettingsFrom = nullptr;
    QAction* acAbout = nullptr;

    TfrmAbout* frmAbout = nullptr;
    TfrmLoadSettingOptions* frmLoadSettingOptions = nullptr;
    TfrmModelUnit* frmModelUnit = nullptr;

    // ---- IFileUi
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
    TWindowGeometry WindowGeometry() override;
    void SetWindowBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void MaximizeWindow() override;
    TXKTSingleImage GrabPreview() override;
    void SaveModelSettings() override;

  private:
    TDocument& doc_;
    TfrmMain* window_;
};

} // namespace cx
