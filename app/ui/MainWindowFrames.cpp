// The main window's side of the settings frames: the settings menu docked
// beside the view, the frames' dialogs (one each for the run), and the hooks
// through which the engine and the worker reach the open frame.

#include <QDockWidget>
#include <QPointer>

#include "app/Main.h"
#include "app/MainThread.h"
#include "app/RenderSize.h"
#include "app/ui/MainWindow.h"
#include "editors/CameraEdit.h"
#include "editors/PostProcessing.h"
#include "editors/SettingsMenu.h"
#include "editors/StaticBgnd.h"
#include "editors/dlgColor.h"
#include "editors/dlgViewport.h"
#include "scene/RunState.h"

namespace cx {

void TfrmMain::CreateSettingsMenu()
{
    settingsMenu_ = new TSettingsMenu(this);
    connect(settingsMenu_, &TSettingsMenu::FrameOpened, this, [] { UpdateActionStates(); });
    auto* dock = new QDockWidget(this);
    dock->setObjectName("SettingsDock");
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setTitleBarWidget(new QWidget(dock));
    dock->setWidget(settingsMenu_);
    dock->setMinimumWidth(260);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    resizeDocks({dock}, {300}, Qt::Horizontal);
    // the frames' dialogs: one each for the whole run, kept between showings
    if (!ColorDialogExists())
        new TfrmColor(this);
    if (!ViewportDialogExists())
        new TfrmViewport(this);
    QPointer<TXKTPaintBox> view(pbDisp_);
    TfrmStaticBgnd::SetRenderViewCentre([view]() -> std::optional<QPoint> {
        if (!view || !view->isVisible())
            return std::nullopt;
        return view->mapToGlobal(view->rect().center());
    });
}

void TfrmMain::acSetViewportExecute()
{
    SizeRule = srSetViewport;
    SetSizeRuleChecked(SizeRule);
    TfrmViewport& dialog = frmViewport();
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

void TfrmMain::RefreshAllFrames()
{
    if (settingsMenu_)
        settingsMenu_->RefreshAllFrames();
}

bool TfrmMain::CameraFrameShown()
{
    return settingsMenu_ && settingsMenu_->OpenTag() == stCamera;
}

void TfrmMain::CameraFrameLoadSettings()
{
    QPointer<TfrmMain> self(this);
    auto reload = [self] {
        if (!self || !self->settingsMenu_)
            return;
        // a frame waiting in its own apply shows its values already
        if (auto* cam = qobject_cast<TfrmCam*>(self->settingsMenu_->OpenSettingsFrame()); cam && !cam->Busy())
            cam->LoadFrameSettings();
    };
    if (MainThread().IsMainThread())
        reload();
    else
        MainThread().Post(reload);
}

void TfrmMain::PostProcessingApplyFrameSettings()
{
    auto* frame = settingsMenu_ ? qobject_cast<TfrmPostProcessing*>(settingsMenu_->OpenSettingsFrame()) : nullptr;
    if (frame && MainThread().IsMainThread())
        frame->Apply();
    else
        RedevelopRequests.fetch_add(1);
}

}  // namespace cx
