/*
 * Creates the window's file actions: saving and loading model settings, saving and loading render
 * data, and the About box, along with the dialogs they use. It also serves as the window's file
 * UI, which covers the file dialogs, the load-options and model-unit questions, the wait cursor,
 * the window geometry and the preview grab. The settings and render actions get their enabled
 * state from the window's rules through BindActionState, and save image gets only a handler here.
 * The render actions post worker task lists. The object installs itself as file UI and settings
 * saver on construction and removes both on destruction.
 */
#include "app/ui/FileActions.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "app/ui/MainWindow.h"
#include "control/ActionStates.h"
#include "control/CameraAnimation.h"
#include "control/ImageExport.h"
#include "control/MainLifeCycle.h"
#include "control/ModelSettings.h"
#include "control/RenderData.h"
#include "control/Worker.h"
#include "editors/widgets/About.h"
#include "editors/widgets/LoadSettingOptions.h"
#include "editors/widgets/dlfModelUnit.h"
#include "qtsupport/QtText.h"
#include "qtsupport/WaitCursor.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "store/Registry.h"

namespace cx {

namespace {

// A Qt filter string is the name followed by the patterns in parentheses, separated by spaces: a
// name "PNG" with patterns {"*.png","*.PNG"} gives "PNG (*.png *.PNG)".
QString FilterText(const TFileFilter& f)
{
    QStringList patterns;
    for (const std::string& p : f.Patterns)
        patterns << Q(p);
    return Q(f.Name) + " (" + patterns.join(' ') + ")";
}

} // namespace

TFileActions::TFileActions(TDocument& doc, TfrmMain* window) : QObject(window), doc_(doc), window_(window)
{
    // The dialogs are parented to the window, so Qt deletes them with it.
    frmAbout = new TfrmAbout(window);
    frmLoadSettingOptions = new TfrmLoadSettingOptions(window);
    frmModelUnit = new TfrmModelUnit(window);

    // The actions are parented to this object and are deleted with it.
    acSaveSettings = new QAction("Save Model Settings", this);
    acSaveSettings->setObjectName("acSaveSettings");
    connect(acSaveSettings, &QAction::triggered, this,
            [this] { RunCommand(doc_, TCommand::SaveSettings, [this] { acSaveSettingsExecute(doc_); }); });
    acLoadSettingsFrom = new QAction("Load settings from...", this);
    acLoadSettingsFrom->setObjectName("acLoadSettingsFrom");
    connect(acLoadSettingsFrom, &QAction::triggered, this, [this] {
        RunCommand(doc_, TCommand::LoadSettingsFrom, [this] { acLoadSettingsFromExecute(doc_); });
    });

    acSaveRender = new QAction("Save render data as...", this);
    acSaveRender->setObjectName("acSaveRender");
    connect(acSaveRender, &QAction::triggered, this,
            [this] { RunCommand(doc_, TCommand::SaveRender, [this] { PostTask(doc_, {wkSaveRender}); }); });
    acLoadRender = new QAction("Load render data...", this);
    acLoadRender->setObjectName("acLoadRender");
    connect(acLoadRender, &QAction::triggered, this, [this] {
        RunCommand(doc_, TCommand::LoadRender, [this] {
            // Loading posts a list of three tasks in this order: load the render data, wkReady,
            // then display the scene.
            PostTask(doc_, {wkLoadRender, wkReady, wkDisplayScene});
        });
    });

    // the window's rules enable them
    window->BindActionState(acSaveSettings, "acSaveSettings");
    // The window's rules look these actions up by their string names, which must match the object
    // names set above.
    window->BindActionState(acSaveRender, "acSaveRender");
    window->BindActionState(acLoadRender, "acLoadRender");
    window->BindActionState(acLoadSettingsFrom, "acLoadSettingsFrom");
    // The save-image action belongs to the window; this object supplies only what its trigger
    // runs.
    window->SetSaveImageHandler(
        [this] { RunCommand(doc_, TCommand::SaveImage, [this] { acSaveImageExecute(doc_); }); });

    acAbout = new QAction("About Candelorix...", this);
    acAbout->setObjectName("acAbout");
    connect(acAbout, &QAction::triggered, this, [this] {
        // The box is modeless: raise and activate bring one that is already shown to the front
        // instead of opening a second.
        frmAbout->show();
        frmAbout->raise();
        frmAbout->activateWindow();
    });

    InstallFileUi(this);
    // the close question's Yes saves through the same action
    InstallSettingsSaver(this);
}

void TFileActions::SaveModelSettings()
{
    // This runs the same body as the action but without RunCommand; the close question's Yes calls
    // it.
    acSaveSettingsExecute(doc_);
}

TFileActions::~TFileActions()
{
    // The file UI is cleared only if it is still this object, since another instance may have
    // installed itself since. The settings saver is cleared in every case.
    if (&FileUi() == this) InstallFileUi(nullptr);
    InstallSettingsSaver(nullptr);
}

void TFileActions::AddToMenus(QMenu* file, QAction* before, QAction* saveImage)
{
    // Each insert goes before `before`, so the order above it is: the settings pair, a separator,
    // save image, then the render pair.
    file->insertAction(before, acSaveSettings);
    file->insertAction(before, acLoadSettingsFrom);
    file->insertSeparator(before);
    file->insertAction(before, saveImage);
    file->insertAction(before, acSaveRender);
    file->insertAction(before, acLoadRender);
    // the About box goes under the window's own "Other" menu
    QMenu* other = window_->findChild<QMenu*>("mnuOther");
    if (!other) {
        other = window_->menuBar()->addMenu("Other");
        other->setObjectName("mnuOther");
    }
    other->addAction(acAbout);
}

// ---------------------------------------------------------------- dialogs

namespace {

// One of the window's file dialogs; the chosen file, or none when cancelled.
// Saving asks before a file is replaced; opening takes existing files only.
std::optional<std::string> RunFileDialog(QWidget* parent, const char* objectName, const char* title,
                                         bool save, const QStringList& filters, int selected,
                                         const char* suffix, const std::string& folder,
                                         const std::string& fileName, int32_t* chosenFilter = nullptr,
                                         bool programAsksReplace = false)
{
    QFileDialog d(parent, title, Q(folder));
    // (the program asks once it knows the file can be written)
    if (programAsksReplace) d.setOption(QFileDialog::DontConfirmOverwrite);
    d.setObjectName(objectName);
    d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    d.setNameFilters(filters);
    // An out-of-range index leaves Qt's own choice, the first filter.
    if (selected >= 0 && selected < filters.size()) d.selectNameFilter(filters[selected]);
    if (suffix) d.setDefaultSuffix(suffix);
    d.selectFile(Q(fileName));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    if (chosenFilter)
        *chosenFilter = int32_t(std::max<qsizetype>(filters.indexOf(d.selectedNameFilter()), 0));
    return S(d.selectedFiles().front());
}

} // namespace

std::optional<std::string> TFileActions::SaveRenderDialog(const std::string& folder,
                                                          const std::string& fileName)
{
    return RunFileDialog(window_, "SaveDialog1", "Save render as", true,
                         {"Candelorix Render data files (*.cdz)"}, 0, "cdz", folder, fileName);
}

std::optional<std::string> TFileActions::OpenRenderDialog(const std::string& folder,
                                                          const std::string& fileName)
{
    return RunFileDialog(
        window_, "OpenDialog1", "Open render file", false,
        {"Candelorix Render data files (*.cdz)", "Candelorix Older Render data files (*.cvz)"}, 0, "cdz",
        folder, fileName);
}

std::optional<TSaveImageChoice> TFileActions::SaveImageDialog(const std::string& folder,
                                                              const std::string& fileName,
                                                              const std::vector<TFileFilter>& filters,
                                                              int32_t selected)
{
    QStringList names;
    // The names keep the callers' order, so the returned FilterIndex indexes the `filters` vector
    // directly.
    for (const TFileFilter& f : filters)
        names << FilterText(f);
    TSaveImageChoice c;
    // no default suffix: a name typed without one gets the chosen type's
    std::optional<std::string> chosen =
        RunFileDialog(window_, "SavePictureDialog1", "Save image as", true, names, selected, nullptr, folder,
                      fileName, &c.FilterIndex, true);
    if (!chosen) return std::nullopt;
    c.FileName = *chosen;
    return c;
}

std::optional<std::string> TFileActions::LoadSettingsDialog(const std::string& folder,
                                                            const std::string& fileName)
{
    return RunFileDialog(window_, "dlgLoadSettings", "Load settings", false,
                         {"Setting Files (*.cfg)", "All Files (*)"}, 0, "cfg", folder, fileName);
}

TLoadSettingOptions TFileActions::AskLoadSettingOptions(bool olderFile)
{
    frmLoadSettingOptions->SetOlderFile(olderFile);
    // This is modal. The exec result is not read, and the options the dialog holds when it closes
    // are returned.
    frmLoadSettingOptions->exec();
    return frmLoadSettingOptions->Options();
}

std::optional<int32_t> TFileActions::AskModelUnit(int32_t preselected)
{
    frmModelUnit->SetChosen(preselected);
    // A cancel gives nullopt; otherwise the unit chosen in the dialog is returned, which starts at
    // `preselected`.
    if (frmModelUnit->exec() != QDialog::Accepted) return std::nullopt;
    return frmModelUnit->Chosen();
}

void TFileActions::SetWaitCursor(bool on)
{
    // true pushes a wait cursor and false pops one.
    if (on)
        PushWaitCursor();
    else
        PopWaitCursor();
}

TWindowGeometry TFileActions::WindowGeometry()
{
    // Qt's geometry() excludes the window frame. The maximized and minimized flags go with it.
    const QRect g = window_->geometry();
    return TWindowGeometry{
        g.left(), g.top(), g.width(), g.height(), window_->isMaximized(), window_->isMinimized()};
}

void TFileActions::SetWindowBounds(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // The window is restored first so the new bounds apply to the normal window and are not lost
    // under the maximized state.
    if (window_->isMaximized() || window_->isMinimized()) window_->showNormal();
    // a file can hold any numbers: a window keeps a size one can work with,
    // and a place on a screen (one off every screen stays where it is)
    QRect wanted(left, top, std::max(width, 320), std::max(height, 240));
    bool onScreen = false;
    for (const QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(wanted);
    // A rectangle that meets no screen's available area keeps its size but moves to the window's
    // current top-left.
    if (!onScreen) wanted.moveTopLeft(window_->geometry().topLeft());
    window_->setGeometry(wanted);
}

void TFileActions::MaximizeWindow()
{
    window_->showMaximized();
}

TXKTSingleImage TFileActions::GrabPreview()
{
    // the read-back the video export uses: one paint of the picture's size
    TXKTSingleImage picture;
    // There may be no preview capture. If there is none, or the paint fails, an empty picture is
    // returned. The picture's size is the camera's view size.
    IPreviewCapture* preview = PreviewCapture();
    if (!preview || !preview->PaintAndCapture(doc_.Camera.ViewWidth, doc_.Camera.ViewHeight, picture))
        return TXKTSingleImage();
    return picture;
}

} // namespace cx
