// The main window's side of the settings frames: the settings menu docked
// beside the view, the frames' dialogs (one each for the run), and the hooks
// through which the engine and the worker reach the open frame.

#include <QDockWidget>
#include <QPointer>

#include "app/ui/MainWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderSize.h"
#include "editors/widgets/CameraEdit.h"
#include "editors/widgets/PostProcessing.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/StaticBgnd.h"
#include "editors/widgets/dlgColor.h"
#include "editors/widgets/dlgViewport.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "scene/Document.h"

namespace cx {

void TfrmMain::CreateSettingsMenu()
{
    settingsMenu_ = new TSettingsMenu(doc_, this);
    connect(settingsMenu_, &TSettingsMenu::FrameOpened, this, [this] { UpdateActionStates(doc_); });
    auto* dock = new QDockWidget(this);
    dock->setObjectName("SettingsDock");
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    dock->setTitleBarWidget(new QWidget(dock));
    dock->setWidget(settingsMenu_);
    dock->setMinimumWidth(260);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    dock->installEventFilter(this);
    resizeDocks({dock}, {300}, Qt::Horizontal);
    // the frames' dialogs: one each for the whole run, kept between showings
    if (!ColorDialogExists()) new TfrmColor(this);
    if (!ViewportDialogExists()) new TfrmViewport(doc_, this);
    QPointer<TXKTPaintBox> view(pbDisp_);
    TfrmStaticBgnd::SetRenderViewCentre([view]() -> std::optional<QPoint> {
        if (!view || !view->isVisible()) return std::nullopt;
        return view->mapToGlobal(view->rect().center());
    });
}

void TfrmMain::acSetViewportExecute()
{
    SizeRule = srSetViewport;
    SetSizeRuleChecked(SizeRule);
    TfrmViewport& dialog = frmViewport(doc_);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

void TfrmMain::RefreshAllFrames()
{
    if (settingsMenu_) settingsMenu_->RefreshAllFrames();
}

bool TfrmMain::CameraFrameShown()
{
    return settingsMenu_ && settingsMenu_->OpenTag() == stCamera;
}

void TfrmMain::CameraFrameLoadSettings()
{
    QPointer<TfrmMain> self(this);
    auto reload = [self] {
        if (!self || !self->settingsMenu_) return;
        // a frame waiting in its own apply shows its values already
        if (auto* cam = qobject_cast<TfrmCam*>(self->settingsMenu_->OpenSettingsFrame()); cam && !cam->Busy())
            cam->LoadFrameSettings();
    };
    if (MainThread().IsMainThread())
        reload();
    else
        MainThread().Post(reload);
}

void TfrmMain::PostProcessingApplyFrameSettings(TDocument&)
{
    auto* frame =
        settingsMenu_ ? qobject_cast<TfrmPostProcessing*>(settingsMenu_->OpenSettingsFrame()) : nullptr;
    if (frame && MainThread().IsMainThread())
        frame->Apply();
    else
        doc_.Session().Control.RedevelopRequests.fetch_add(1);
}

} // namespace cx
