/*
 * Switches the main window between the software render view and an OpenGL preview control. The
 * "Use OpenGL" action, the "Performance mode" box and the wire mesh and X-ray options drive the
 * switch. The control is created lazily, on first need, after a one-time probe. A failed probe or
 * a later context failure marks the preview unavailable, reports it once and falls back to the
 * software view. PerformanceMode is read by the draw threads, so it changes only under a pause,
 * and it is cleared while the OpenGL preview is shown. ProbeContext and ReportUnavailable are
 * hooks, set here to the real probe and a message dialog.
 */
#include "app/ui/PreviewActions.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "app/ui/OpenGLView.h"
#include "control/ActionStates.h"
#include "control/CameraAnimation.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/RenderPass.h"
#include "control/StoredSettings.h"
#include "control/WindowPorts.h"
#include "editors/widgets/DisabledHint.h"
#include "qtsupport/WaitCursor.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"

namespace cx {

namespace {

// PerformanceMode is read by the draw threads: written under a pause.
void SetPerformanceMode(TDocument& doc, bool on)
{
    // Returns before pausing when the value is already set, so repeated calls do not stop the draw
    // threads.
    if (doc.Settings.PerformanceMode == on) return;
    PauseGuard pause(doc, false, true);
    doc.Settings.PerformanceMode = on;
}

} // namespace

TPreviewActions::TPreviewActions(TDocument& doc, QMainWindow* window, QWidget* viewHost,
                                 QWidget* softwareView)
    : QObject(window), doc_(doc), window_(window), viewHost_(viewHost), softwareView_(softwareView)
{
    acUseOpenGL = new QAction("Use OpenGL", window);
    acUseOpenGL->setObjectName("acUseOpenGL");
    acUseOpenGL->setToolTip("Use OpenGL when in performance mode");
    acUseOpenGL->setCheckable(true);
    // Starts from the stored MainState value; acUseOpenGLExecute writes it back on each click.
    acUseOpenGL->setChecked(MainState.UseOpenGL);
    connect(acUseOpenGL, &QAction::triggered, this, [this] { acUseOpenGLExecute(); });
    acViewMesh = new QAction("Wire mesh", window);
    acViewMesh->setObjectName("acViewMesh");
    acViewMesh->setToolTip("Show model in wiremesh mode");
    acViewMesh->setCheckable(true);
    connect(acViewMesh, &QAction::triggered, this, [this] { ViewOptionChanged(); });
    acGLXray = new QAction("XRay", window);
    acGLXray->setObjectName("acGLXray");
    acGLXray->setToolTip("Show model in X-ray mode");
    acGLXray->setCheckable(true);
    connect(acGLXray, &QAction::triggered, this, [this] { ViewOptionChanged(); });

    // the window's "Options" menu, or one of its own
    QMenu* options = nullptr;
    for (QAction* a : window->menuBar()->actions())
        if (a->menu() && a->text() == "Options") options = a->menu();
    if (!options) {
        options = window->menuBar()->addMenu("Options");
        options->setObjectName("mnuOptions");
    }
    // a greyed item says why in its tooltip
    options->setToolTipsVisible(true);
    options->addAction(acUseOpenGL);
    QMenu* view = options->addMenu("OpenGL View...");
    view->setObjectName("mnuOpenGLView");
    view->addAction(acViewMesh);
    view->addAction(acGLXray);

    chlPerfMode = new QCheckBox("Performance mode");
    chlPerfMode->setObjectName("chlPerfMode");
    chlPerfMode->setToolTip("Basic rendering while navigating");
    connect(chlPerfMode, &QCheckBox::toggled, this, [this] { chlPerfModeChange(); });
    // The box goes into the toolbar named "toolbar"; without one it is parented to the window but
    // hidden, so chlPerfModeChange can still read it.
    if (QToolBar* tb = window->findChild<QToolBar*>("toolbar")) {
        // before the space that pushes the size button to the right
        QAction* before = nullptr;
        // If the spacer is found, the last action whose widget is the spacer is the insertion
        // point; otherwise the box is appended.
        if (QWidget* spacer = tb->findChild<QWidget*>("toolbarSpacer"))
            for (QAction* a : tb->actions())
                if (tb->widgetForAction(a) == spacer) before = a;
        if (before)
            tb->insertWidget(before, chlPerfMode);
        else
            tb->addWidget(chlPerfMode);
    } else {
        chlPerfMode->setParent(window);
        chlPerfMode->hide();
    }

    // The hooks are public members: a caller can replace the message dialog or the probe.
    ReportUnavailable = [](const std::string& text) {
        MainWindow().ShowMessageDialog(text, mtInformation, mbOK);
    };
    ProbeContext = [](std::string& why, int& samples) { return ProbePreviewContext(why, samples); };
}

TPreviewActions::~TPreviewActions()
{
    shown_ = false;
    // Undoes the capture registration that EnsureControl made for the control.
    if (control_) InstallPreviewCapture(nullptr);
}

bool TPreviewActions::EnsureControl()
{
    // Once the control exists it answers for itself: a context that failed later makes this false.
    if (control_) return !control_->ContextFailed();
    if (unavailable_) return false;
    // The probe runs at most once per object; a failure sets unavailable_, so later calls return
    // false without probing again.
    if (!probed_) {
        probed_ = true;
        std::string why;
        int samples = 0;
        // A missing ProbeContext hook counts as a failure, with an empty reason.
        if (!ProbeContext || !ProbeContext(why, samples)) {
            Unavailable(why);
            return false;
        }
        control_ = new TOpenGLControl(doc_, viewHost_, samples);
        // The control starts hidden, with the software view's geometry; ShowPreview swaps the two.
        control_->setGeometry(softwareView_->geometry());
        control_->hide();
        control_->WireMeshChecked = [this] { return acViewMesh->isChecked(); };
        control_->XRayChecked = [this] { return acGLXray->isChecked(); };
        // Reached from initializeGL's deferred call when the context proves unsuitable after
        // showing, so the software view comes back.
        control_->OnContextFailed = [this](const std::string& reason) {
            Unavailable(reason);
            ShowPreview(false);
        };
        InstallPreviewCapture(control_);
        if (ControlMade) ControlMade(control_);
    }
    return control_ != nullptr;
}

void TPreviewActions::Unavailable(const std::string& why)
{
    unavailable_ = true;
    // The message appears at most once per object, however often this is reached.
    if (reported_) return;
    reported_ = true;
    if (ReportUnavailable)
        ReportUnavailable("The OpenGL preview is not available on this system (" + why +
                          "). The render view is used instead.");
}

void TPreviewActions::ShowPreview(bool show)
{
    // Without a control, a request to show the preview falls back to the software view.
    if (show && control_) {
        softwareView_->hide();
        control_->show();
        control_->raise();
        shown_ = true;
    } else {
        shown_ = false;
        if (control_) control_->hide();
        softwareView_->show();
    }
}

void TPreviewActions::chlPerfModeChange()
{
    const bool ticked = chlPerfMode->isChecked();
    // With OpenGL on and a usable control, ticking shows the preview with basic rendering off.
    // Unticking returns to the software view; if basic rendering is on, or a restart waits while
    // no draw thread runs, it is cleared and the view redrawn.
    if (MainState.UseOpenGL && EnsureControl()) {
        if (ticked) {
            SetPerformanceMode(doc_, false);
            // Held to the end of the branch, while showing and repainting the control.
            TQtWaitCursor wait;
            ShowPreview(true);
            // repaint paints at once instead of waiting for the event loop.
            control_->repaint();
        } else {
            ShowPreview(false);
            if (doc_.Settings.PerformanceMode ||
                (doc_.State.RestartPending.load() > 0 &&
                 RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0)) {
                SetPerformanceMode(doc_, false);
                RedrawPreview(doc_);
            }
        }
        return;
    }
    // Without OpenGL (or without a context for it) the box asks the
    // engine's basic rendering in the software view.
    SetPerformanceMode(doc_, ticked);
    ShowPreview(false);
    RedrawPreview(doc_);
}

void TPreviewActions::acUseOpenGLExecute()
{
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0) doc_.State.RestartPending = 1;
    MainState.UseOpenGL = acUseOpenGL->isChecked();
    WriteStored("UseOpenGL", MainState.UseOpenGL.load());
    // With OpenGL on, basic rendering is off; with it off, it follows the box. Box ticked and
    // OpenGL turned off gives PerformanceMode true.
    SetPerformanceMode(doc_, MainState.UseOpenGL ? false : chlPerfMode->isChecked());
    // Re-run for a ticked box so that the view matches the new choice: preview shown or software
    // view.
    if (chlPerfMode->isChecked()) chlPerfModeChange();
    UpdateActionStates(doc_);
}

void TPreviewActions::ViewOptionChanged()
{
    // Wire mesh and X-ray only affect the preview while it is shown; otherwise nothing is
    // repainted.
    if (MainState.UseOpenGL && shown_) Invalidate();
}

void TPreviewActions::PlaceView(int left, int top, int width, int height)
{
    if (control_) control_->setGeometry(left, top, width, height);
}

void TPreviewActions::Invalidate()
{
    // Widgets may only be touched on the main thread, so a call from another thread is posted
    // there.
    if (!MainThread().IsMainThread()) {
        // dropped when the actions are gone before the window's thread runs it
        QMetaObject::invokeMethod(
            this, [this] { Invalidate(); }, Qt::QueuedConnection);
        return;
    }
    // update only schedules a paint, so several calls before the next event loop pass merge into
    // one.
    if (control_ && shown_) control_->update();
}

} // namespace cx
