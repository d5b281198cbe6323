#include "app/ui/FileActions.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QToolBar>

#include "app/ImageExport.h"
#include "app/MainLifeCycle.h"
#include "app/ModelSettings.h"
#include "app/RenderData.h"
#include "app/Worker.h"
#include "editors/About.h"
#include "editors/LoadSettingOptions.h"
#include "editors/QtText.h"
#include "editors/dlfModelUnit.h"
#include "scene/Registry.h"
#include "scene/RunState.h"

namespace cx {

namespace {

QString FilterText(const TFileFilter& f)
{
    QStringList patterns;
    for (const std::string& p : f.Patterns)
        patterns << Q(p);
    return Q(f.Name) + " (" + patterns.join(' ') + ")";
}

// The toolbar's picture for "Save image as...": a framed landscape with an
// arrow into it, drawn here like the window's other buttons.
QIcon SaveImageIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 70, 90), 1.5));
    p.setBrush(QColor(120, 170, 230));
    p.drawRoundedRect(QRectF(4, 8, 24, 18), 2, 2);
    QPolygonF hill;
    hill << QPointF(5, 25) << QPointF(13, 16) << QPointF(19, 22) << QPointF(23, 18) << QPointF(27, 25);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 140, 70));
    p.drawPolygon(hill);
    p.setBrush(QColor(255, 210, 90));
    p.drawEllipse(QPointF(21, 13), 2.5, 2.5);
    p.setPen(QPen(QColor(232, 150, 60), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 1), QPointF(16, 9));
    p.drawLine(QPointF(12, 6), QPointF(16, 10));
    p.drawLine(QPointF(20, 6), QPointF(16, 10));
    return QIcon(pm);
}

const char* const kAutoSaveCaptions[] = {"Do not auto save", "5 minutes",  "10 minutes", "15 minutes",
                                         "20 minutes",       "25 minutes", "30 minutes", "40 minutes",
                                         "50 minutes",       "1 hour",     "2 hours",    "3 hours"};

}  // namespace

TFileActions::TFileActions(QMainWindow* window) : QObject(window), window_(window)
{
    frmAbout = new TfrmAbout(window);
    frmLoadSettingOptions = new TfrmLoadSettingOptions(window);
    frmModelUnit = new TfrmModelUnit(window);

    acSaveImage = new QAction(SaveImageIcon(), "Save image as...", this);
    acSaveImage->setObjectName("acSaveImage");
    acSaveImage->setToolTip("Save rendered image to file");
    acSaveImage->setEnabled(false);
    connect(acSaveImage, &QAction::triggered, this, [] { acSaveImageExecute(); });

    acSaveSettings = new QAction("Save Model Settings", this);
    acSaveSettings->setObjectName("acSaveSettings");
    acSaveSettings->setEnabled(false);
    connect(acSaveSettings, &QAction::triggered, this, [] { acSaveSettingsExecute(); });
    acLoadSettingsFrom = new QAction("Load settings from...", this);
    acLoadSettingsFrom->setObjectName("acLoadSettingsFrom");
    connect(acLoadSettingsFrom, &QAction::triggered, this, [] { acLoadSettingsFromExecute(); });

    acSaveRender = new QAction("Save render data as...", this);
    acSaveRender->setObjectName("acSaveRender");
    acSaveRender->setEnabled(false);
    connect(acSaveRender, &QAction::triggered, this, [] { PostTask({wkSaveRender}); });
    acLoadRender = new QAction("Load render data...", this);
    acLoadRender->setObjectName("acLoadRender");
    acLoadRender->setEnabled(false);
    connect(acLoadRender, &QAction::triggered, this, [] { PostTask({wkLoadRender, wkReady, wkDisplayScene}); });

    mnuAutoSave = new QMenu("Auto save every...", window);
    mnuAutoSave->setObjectName("mnuAutoSave");
    mnuAutoSave->menuAction()->setCheckable(true);
    autoSaveGroup_ = new QActionGroup(this);
    autoSaveGroup_->setExclusive(true);
    const std::vector<int32_t>& intervals = AutoSaveIntervals();
    for (size_t i = 0; i < intervals.size(); ++i) {
        QAction* a = mnuAutoSave->addAction(kAutoSaveCaptions[i]);
        a->setCheckable(true);
        a->setData(intervals[i]);
        autoSaveGroup_->addAction(a);
        AutoSaveItems.push_back(a);
        const int32_t seconds = intervals[i];
        connect(a, &QAction::triggered, this, [this, seconds] {
            MenuAutoSaveClick(seconds);
            SyncAutoSaveMenu();
        });
    }
    mnuAutoSave->addSeparator();
    mnuAutoSaveAsDefault = mnuAutoSave->addAction("Use as default");
    mnuAutoSaveAsDefault->setObjectName("mnuAutoSaveAsDefault");
    mnuAutoSaveAsDefault->setCheckable(true);
    // its click does nothing: its check comes from the stored value only
    connect(mnuAutoSaveAsDefault, &QAction::triggered, this, [this] {
        mnuAutoSaveAsDefault->setChecked(RegReadBool("AutoSaveDefault", false));
    });
    connect(mnuAutoSave, &QMenu::aboutToShow, this, [this] { SyncAutoSaveMenu(); });

    acAbout = new QAction("About Candelorix...", this);
    acAbout->setObjectName("acAbout");
    connect(acAbout, &QAction::triggered, this, [this] {
        frmAbout->show();
        frmAbout->raise();
        frmAbout->activateWindow();
    });

    InstallFileUi(this);
    // the close question's Yes saves through the same action
    SaveSettingsAction = [] { acSaveSettingsExecute(); };
    SyncAutoSaveMenu();
}

TFileActions::~TFileActions()
{
    if (&FileUi() == this)
        InstallFileUi(nullptr);
    SaveSettingsAction = nullptr;
}

void TFileActions::AddToMenus(QMenu* file, QAction* before, QToolBar* toolbar, QAction* toolbarBefore)
{
    file->insertSeparator(before);
    file->insertAction(before, acSaveSettings);
    file->insertAction(before, acLoadSettingsFrom);
    file->insertSeparator(before);
    file->insertAction(before, acSaveImage);
    file->insertAction(before, acSaveRender);
    file->insertAction(before, acLoadRender);
    file->insertMenu(before, mnuAutoSave);
    if (toolbar)
        toolbar->insertAction(toolbarBefore, acSaveImage);
    QMenu* other = window_->menuBar()->addMenu("Other");
    other->setObjectName("mnuOther");
    other->addAction(acAbout);
}

void TFileActions::ApplyActionStates(const TActionStates& s)
{
    const TActionInputs in = ReadActionInputs();
    const bool busy = in.idleTimer || in.drawThreadsRunning != 0;
    const bool idle = in.currentTask == wkNone;
    acSaveImage->setEnabled(s.acSaveImage);
    acSaveRender->setEnabled(in.passCount > 0 && !busy);
    acLoadRender->setEnabled(!ModelFileName.empty() && !busy);
    acSaveSettings->setEnabled(!SettingsFileName.empty() && idle);
    // the scene's materials and textures change with it: not while the worker runs
    acLoadSettingsFrom->setEnabled(idle);
}

void TFileActions::SyncAutoSaveMenu()
{
    const bool on = AutoSaveEnabled.load();
    const int32_t interval = on ? AutoSaveInterval.load() : 0;
    for (QAction* a : AutoSaveItems)
        a->setChecked(a->data().toInt() == interval);
    mnuAutoSave->menuAction()->setChecked(on);
    mnuAutoSaveAsDefault->setEnabled(on);
    mnuAutoSaveAsDefault->setChecked(RegReadBool("AutoSaveDefault", false));
}

// ---------------------------------------------------------------- dialogs

namespace {

// One of the window's file dialogs; the chosen file, or none when cancelled.
// Saving asks before a file is replaced; opening takes existing files only.
std::optional<std::string> RunFileDialog(QWidget* parent, const char* objectName, const char* title, bool save,
                                         const QStringList& filters, int selected, const char* suffix,
                                         const std::string& folder, const std::string& fileName,
                                         int32_t* chosenFilter = nullptr)
{
    QFileDialog d(parent, title, Q(folder));
    d.setObjectName(objectName);
    d.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    d.setNameFilters(filters);
    if (selected >= 0 && selected < filters.size())
        d.selectNameFilter(filters[selected]);
    if (suffix)
        d.setDefaultSuffix(suffix);
    d.selectFile(Q(fileName));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return std::nullopt;
    if (chosenFilter)
        *chosenFilter = int32_t(std::max<qsizetype>(filters.indexOf(d.selectedNameFilter()), 0));
    return S(d.selectedFiles().front());
}

}  // namespace

std::optional<std::string> TFileActions::SaveRenderDialog(const std::string& folder, const std::string& fileName)
{
    return RunFileDialog(window_, "SaveDialog1", "Save render as", true, {"Candelorix Render data files (*.cdz)"}, 0,
                         "cdz", folder, fileName);
}

std::optional<std::string> TFileActions::OpenRenderDialog(const std::string& folder, const std::string& fileName)
{
    return RunFileDialog(window_, "OpenDialog1", "Open render file", false,
                         {"Candelorix Render data files (*.cdz)", "Candelorix Older Render data files (*.cvz)"}, 0,
                         "cdz", folder, fileName);
}

std::optional<TSaveImageChoice> TFileActions::SaveImageDialog(const std::string& folder, const std::string& fileName,
                                                              const std::vector<TFileFilter>& filters,
                                                              int32_t selected)
{
    QStringList names;
    for (const TFileFilter& f : filters)
        names << FilterText(f);
    TSaveImageChoice c;
    // no default suffix: a name typed without one gets the chosen type's
    std::optional<std::string> chosen = RunFileDialog(window_, "SavePictureDialog1", "Save image as", true, names,
                                                      selected, nullptr, folder, fileName, &c.FilterIndex);
    if (!chosen)
        return std::nullopt;
    c.FileName = *chosen;
    return c;
}

std::optional<std::string> TFileActions::LoadSettingsDialog(const std::string& folder, const std::string& fileName)
{
    return RunFileDialog(window_, "dlgLoadSettings", "Load settings", false, {"Setting Files (*.cfg)", "All Files (*)"},
                         0, "cfg", folder, fileName);
}

TLoadSettingOptions TFileActions::AskLoadSettingOptions(bool)
{
    frmLoadSettingOptions->exec();
    return frmLoadSettingOptions->Options();
}

std::optional<int32_t> TFileActions::AskModelUnit(int32_t preselected)
{
    frmModelUnit->SetChosen(preselected);
    if (frmModelUnit->exec() != QDialog::Accepted)
        return std::nullopt;
    return frmModelUnit->Chosen();
}

void TFileActions::SetWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

TWindowGeometry TFileActions::WindowGeometry()
{
    const QRect g = window_->geometry();
    return TWindowGeometry{g.left(), g.top(), g.width(), g.height(), window_->isMaximized(), window_->isMinimized()};
}

void TFileActions::SetWindowBounds(int32_t left, int32_t top, int32_t width, int32_t height)
{
    if (window_->isMaximized() || window_->isMinimized())
        window_->showNormal();
    // a file can hold any numbers: a window keeps a size one can work with
    window_->setGeometry(left, top, std::max(width, 320), std::max(height, 240));
}

void TFileActions::MaximizeWindow()
{
    window_->showMaximized();
}

}  // namespace cx
