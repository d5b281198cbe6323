/*
 * Builds the camera toolbar (previous and next camera, drop camera, saved-view menus, lock camera)
 * and filters the mouse and wheel events of the views attached to it, turning them into camera
 * moves, picks, sun placement, background offsets and render-region edits. Drags are coalesced:
 * MouseMove computes a pose from the pose at drag start and hands it to ApplyDragCamera, which
 * takes it only once the view shows the current camera; otherwise it waits in pendingCamera_ and a
 * 5 ms timer retries it, dropping it if something else moved the camera. In the software view a
 * drag turns performance mode on as a preview, and the release restores it. Each camera move
 * restarts a 500 ms history timer.
 */
#include "app/ui/ViewNavigation.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QEvent>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QWidget>

#include <utility>

#include "app/ui/MainWindow.h"
#include "app/ui/PreviewActions.h"
#include "control/ActionStates.h"
#include "control/EditorModes.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/Picking.h"
#include "control/RenderPass.h"
#include "control/ViewControl.h"
#include "control/Worker.h"
#include "editors/core/FrameLogic.h"
#include "editors/widgets/DisabledHint.h"
#include "editors/widgets/Fog.h"
#include "editors/widgets/MaterialEditor.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/StaticBgnd.h"
#include "editors/widgets/SunSky.h"
#include "qtsupport/QtText.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"

namespace cx {

namespace {

// The camera buttons' pictures, drawn here so that the program carries no
// outside art.
QIcon CameraIcon(int kind)
{
    // A kind outside 0 to 4 gives a transparent 32 by 32 icon.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(60, 90, 150);
    p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (kind) {
    case 0: // last camera: an arrow to the left
        p.drawLine(QPointF(25, 16), QPointF(8, 16));
        p.drawPolyline(QPolygonF() << QPointF(15, 9) << QPointF(8, 16) << QPointF(15, 23));
        break;
    case 1: // next camera: an arrow to the right
        p.drawLine(QPointF(7, 16), QPointF(24, 16));
        p.drawPolyline(QPolygonF() << QPointF(17, 9) << QPointF(24, 16) << QPointF(17, 23));
        break;
    case 2: // drop camera: an arrow down onto the ground
        p.drawLine(QPointF(16, 5), QPointF(16, 20));
        p.drawPolyline(QPolygonF() << QPointF(10, 14) << QPointF(16, 20) << QPointF(22, 14));
        p.setPen(QPen(QColor(90, 130, 60), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 27), QPointF(26, 27));
        break;
    case 3: // saved views: three frames
        p.setPen(QPen(ink, 2));
        p.setBrush(QColor(220, 230, 245));
        p.drawRect(QRectF(11, 5, 15, 11));
        p.drawRect(QRectF(8, 10, 15, 11));
        p.drawRect(QRectF(5, 15, 15, 11));
        break;
    case 4: // add a view: a frame with a plus
        p.setPen(QPen(ink, 2));
        p.setBrush(QColor(220, 230, 245));
        p.drawRect(QRectF(4, 8, 18, 14));
        p.setPen(QPen(QColor(46, 160, 67), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(25, 18), QPointF(25, 28));
        p.drawLine(QPointF(20, 23), QPointF(30, 23));
        break;
    }
    return QIcon(pm);
}

// A view name shown in a menu: '&' is no mnemonic there.
QString MenuCaption(const std::string& caption)
{
    QString s = Q(caption);
    // For example, the name "A&B" becomes "A&&B", which the menu shows as A&B.
    s.replace('&', "&&");
    return s;
}

// The settings frame open in the main window when it is a `Frame`.
template <class Frame> Frame* OpenFrameOf()
{
    // The result is null when there is no main window, no settings menu, or when the open frame is
    // of another type.
    auto* menu = frmMain ? frmMain->SettingsMenu() : nullptr;
    return menu ? qobject_cast<Frame*>(menu->OpenSettingsFrame()) : nullptr;
}

// The render-region tool works on the OpenGL preview only.
bool RegionToolActive()
{
    // All three must hold: the OpenGL flag is set, a preview exists, and it is the view shown.
    return MainState.UseOpenGL.load() && frmMain && frmMain->PreviewView() &&
           frmMain->PreviewView()->PreviewShown();
}

void RepaintPreview()
{
    // Does nothing when there is no main window or no preview.
    if (frmMain && frmMain->PreviewView()) frmMain->PreviewView()->Invalidate();
}

// The draw threads read the region: it changes between passes, and the
// render restarts with it.
template <class Change> void ChangeRegion(TDocument& doc, Change change)
{
    PauseGuard pause(doc, true, true);
    change();
    // The restart request is set before the guard goes out of scope, so it is in place together
    // with the new region.
    doc.State.RestartPending = 1;
}

bool SceneHasTriangles(const TScene& scene)
{
    bool has = false;
    // The triangle list is read only inside WithStableScene; the lambda writes its answer into the
    // captured flag.
    WithStableScene([&] { has = !scene.Triangles.Empty(); });
    return has;
}

} // namespace

// Folds Qt's modifiers and buttons into one ss bit set; Meta and keypad are ignored. For example,
// Alt with the left button held gives ssAlt|ssLeft. Called with a single button and no modifiers,
// it gives that button's bit alone.
uint32_t ShiftSetOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers keys)
{
    uint32_t s = 0;
    if (keys & Qt::ShiftModifier) s |= ssShift;
    if (keys & Qt::AltModifier) s |= ssAlt;
    if (keys & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

namespace {

// Whether the camera is where `pose` left it (nothing else moved it since).
bool CameraStandsAt(const TCameraState& camera, const TCameraPose& pose)
{
    // Coordinates are compared exactly, so any change at all, however small, counts as a move by
    // something else.
    auto same = [](const TVec3& a, const TVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    return same(camera.CameraOrigin, pose.Origin) && same(camera.CameraDirection, pose.Angles);
}

} // namespace

TViewNavigation::TViewNavigation(TDocument& doc, QMainWindow* window)
    : QObject(window), doc_(doc), window_(window)
{
    // All four actions start disabled.
    acPrevCam = new QAction(CameraIcon(0), "Last Cam", window);
    acPrevCam->setObjectName("acPrevCam");
    acPrevCam->setToolTip("Load previous camera position");
    acPrevCam->setEnabled(false);
    connect(acPrevCam, &QAction::triggered, this, [this] { acPrevCamExecute(doc_); });
    acNextCam = new QAction(CameraIcon(1), "Next Cam", window);
    acNextCam->setObjectName("acNextCam");
    acNextCam->setToolTip("Load next camera position");
    acNextCam->setEnabled(false);
    connect(acNextCam, &QAction::triggered, this, [this] { acNextCamExecute(doc_); });
    acDropCamera = new QAction(CameraIcon(2), "Drop Camera", window);
    acDropCamera->setObjectName("acDropCamera");
    acDropCamera->setToolTip(
        "Drop camera to eye height on the first object\r\nbelow the camera or on the ground plane.");
    acDropCamera->setEnabled(false);
    connect(acDropCamera, &QAction::triggered, this, [this] { acDropCameraExecute(doc_); });

    pmScenes = new QMenu(window);
    pmDelScene = new QMenu(window);
    acScenes = new QAction(CameraIcon(3), "Scenes", window);
    acScenes->setObjectName("acScenes");
    acScenes->setToolTip("Load camera position from a scene.\r\nRight click to delete a scene.");
    acScenes->setEnabled(false);
    connect(acScenes, &QAction::triggered, this, [this] { pmScenes->popup(QCursor::pos()); });

    historyTimer = new QTimer(this);
    historyTimer->setSingleShot(true);
    // Single-shot: each StartHistoryTimer restarts it, so HistoryTimerFired runs once, 500 ms
    // after the last camera move in a series.
    historyTimer->setInterval(500);
    connect(historyTimer, &QTimer::timeout, this, [this] { HistoryTimerFired(doc_); });
    dragTimer_ = new QTimer(this);
    // Repeats every 5 ms while a dragged pose waits, and stops itself once none is left.
    dragTimer_->setInterval(5);
    connect(dragTimer_, &QTimer::timeout, this, [this] {
        if (!pendingCamera_) {
            dragTimer_->stop();
            return;
        }
        // something else moved the camera meanwhile (a history step, a
        // saved view), or it may not move now (locked, a load begun): the
        // drag's camera is stale
        if (MainState.CameraLocked || !CameraMayMove(doc_, TCommand::Navigate) ||
            (dragApplied_ && !CameraStandsAt(doc_.Camera, *dragApplied_))) {
            pendingCamera_.reset();
            dragTimer_->stop();
            // A drag preview in force is ended and the view is drawn again without it.
            if (EndDragPreview()) RedrawPreview(doc_);
            return;
        }
        // Otherwise the pose keeps waiting for the next tick; a pose taken on release does not
        // wait for the view.
        if (takeOnRelease_ || ViewShowsCamera(doc_)) ApplyPendingCamera();
    });

    Prompts.AskName = [this](const std::string& proposed) -> std::optional<std::string> {
        bool ok = false;
        const QString name = QInputDialog::getText(
            window_, "Add Scene", "Enter a name for this scene:", QLineEdit::Normal, Q(proposed), &ok);
        // A cancelled dialog gives no name.
        if (!ok) return std::nullopt;
        return S(name);
    };
    Prompts.AskReplace = [](const std::string& question) {
        return MainWindow().ShowMessageDialog(question, mtConfirmation, mbYes | mbNo | mbCancel);
    };

    // Registers this object as the view-control window and the saved-view menu owner; Detach
    // clears both, and the destructor calls it.
    InstallViewControlWindow(this);
    InstallSavedViewMenus(this);
}

TViewNavigation::~TViewNavigation()
{
    Detach();
}

void TViewNavigation::Detach()
{
    InstallViewControlWindow(nullptr);
    InstallSavedViewMenus(nullptr);
}

void TViewNavigation::RestartHistoryTimer()
{
    StartHistoryTimer();
}

void TViewNavigation::HistoryChanged()
{
    UpdateActionStates(doc_);
}

bool TViewNavigation::TakeSunPickMode()
{
    // Reads and clears the flag, so sun picking lasts for one click: true is returned once, and
    // every later call returns false.
    return std::exchange(SunPickMode, false);
}

void TViewNavigation::SunPlaced()
{
    // The sun frame, when it is the one open, reloads its settings to show the new sun.
    if (auto* sun = OpenFrameOf<TfrmSunSky>()) sun->LoadFrameSettings();
}

void TViewNavigation::AddToToolBar(QToolBar* bar, QAction* zoomExtents)
{
    bar->addAction(acPrevCam);
    bar->addAction(acNextCam);
    if (zoomExtents) bar->addAction(zoomExtents);
    bar->addAction(acDropCamera);
    addViewButton = new QToolButton(bar);
    addViewButton->setObjectName("sbScenes1");
    addViewButton->setIcon(CameraIcon(4));
    addViewButton->setToolTip("Add a scene using the current \r\ncamera and sun position.");
    addViewButton->setAutoRaise(true);
    addViewButton->setEnabled(false);
    connect(addViewButton, &QToolButton::clicked, this, [this] { AddSavedView(doc_, Prompts); });
    bar->addWidget(addViewButton);
    sbScenes = new QToolButton(bar);
    sbScenes->setObjectName("sbScenes");
    sbScenes->setDefaultAction(acScenes);
    sbScenes->setAutoRaise(true);
    // A right click on the scenes button opens the delete menu at the click; a left click runs
    // acScenes, which opens the load menu.
    sbScenes->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sbScenes, &QToolButton::customContextMenuRequested, this,
            [this](const QPoint& at) { pmDelScene->popup(sbScenes->mapToGlobal(at)); });
    bar->addWidget(sbScenes);
    lockCameraCheck = new QCheckBox("Lock camera", bar);
    lockCameraCheck->setObjectName("chlPerfMode1");
    lockCameraCheck->setToolTip("Prevent mouse zooming, rotating and moving of the model.");
    // The checkbox writes the lock flag directly. MouseMove and MouseWheel return early while it
    // is set, and the drag timer drops any waiting pose.
    connect(lockCameraCheck, &QCheckBox::toggled, this, [](bool on) { MainState.CameraLocked = on; });
    bar->addWidget(lockCameraCheck);
}

void TViewNavigation::AttachView(QWidget* view)
{
    // Mouse tracking makes move events arrive with no button held, which the hover hints and the
    // region crosshair need.
    view->setMouseTracking(true);
    view->installEventFilter(this);
}

void TViewNavigation::RebuildSceneMenus()
{
    pmScenes->clear();
    pmDelScene->clear();
    // The group makes the load items' checks exclusive: checking one unchecks the rest.
    auto* group = new QActionGroup(pmScenes);
    for (const TSavedViewItem& item : SavedViewLoadItems(doc_)) {
        QAction* a = pmScenes->addAction(MenuCaption(item.Caption));
        a->setCheckable(true);
        group->addAction(a);
        // The tag is copied into the handler. Both menus call the same SavedViewClick, and only
        // the tag tells one item from another.
        const int32_t tag = item.Tag;
        connect(a, &QAction::triggered, this, [tag, this] { SavedViewClick(doc_, tag); });
    }
    for (const TSavedViewItem& item : SavedViewDeleteItems(doc_)) {
        QAction* a = pmDelScene->addAction(MenuCaption(item.Caption));
        const int32_t tag = item.Tag;
        connect(a, &QAction::triggered, this, [tag, this] { SavedViewClick(doc_, tag); });
    }
}

void TViewNavigation::Hint(const std::string& text)
{
    // With no hint bar, hints are dropped.
    if (hintBar_) hintBar_->showMessage(Q(text));
}

void TViewNavigation::SetViewCursor(QWidget* view, TViewCursor cursor)
{
    // vcPan and vcSizeAll share one shape; vcDefault and any other value unset the cursor, which
    // brings back the widget's own.
    switch (cursor) {
    case vcOrbit:
        view->setCursor(Qt::ClosedHandCursor);
        break;
    case vcPan:
        view->setCursor(Qt::SizeAllCursor);
        break;
    case vcLook:
        view->setCursor(Qt::OpenHandCursor);
        break;
    case vcCross:
        view->setCursor(Qt::CrossCursor);
        break;
    case vcSizeAll:
        view->setCursor(Qt::SizeAllCursor);
        break;
    default:
        view->unsetCursor();
        break;
    }
}

void TViewNavigation::StartHistoryTimer()
{
    historyTimer->start();
}

TPick TViewNavigation::PickAt(int x, int y, bool keepRay)
{
    TPick pick;
    PickPoint(doc_, x, y, pick);
    // A miss stores the origin as the picked point. The ray direction changes only on a hit, and
    // only when keepRay is false, so a pick made at drag start keeps the ray of the press.
    PickedTriangle = pick.Triangle;
    PickedPoint = pick.Hit ? pick.Point : Vec3(0, 0, 0);
    if (!keepRay && pick.Hit) PickedRayDirection = pick.RayDirection;
    return pick;
}

bool TViewNavigation::eventFilter(QObject* watched, QEvent* event)
{
    // Objects that are not widgets pass through. The wheel is consumed, so it scrolls nothing
    // behind the view; all other events go on to the widget.
    auto* view = qobject_cast<QWidget*>(watched);
    if (!view) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        MouseDown(view, static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseMove:
        MouseMove(view, static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease:
        MouseUp(view, static_cast<QMouseEvent*>(event));
        break;
    case QEvent::Wheel:
        MouseWheel(view, static_cast<QWheelEvent*>(event));
        return true;
    case QEvent::Enter:
        if (SunPickMode)
            SetViewCursor(view, vcCross);
        else if (BackgroundPositionMode)
            SetViewCursor(view, vcSizeAll);
        break;
    case QEvent::Leave:
        if (SunPickMode || BackgroundPositionMode) SetViewCursor(view, vcDefault);
        Hint(std::string());
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void TViewNavigation::MouseDown(QWidget* view, QMouseEvent* e)
{
    // (a drag that ended unseen, its release taken by another window)
    if (!pendingCamera_ && EndDragPreview()) RedrawPreview(doc_);
    // shift holds every button down plus the modifiers, while button holds only the button just
    // pressed. For example, a right press while the left is held gives shift ssLeft|ssRight and
    // button ssRight.
    const QPoint p = e->position().toPoint();
    const uint32_t shift = ShiftSetOf(e->buttons(), e->modifiers());
    const uint32_t button = ShiftSetOf(e->button(), Qt::NoModifier);
    if (BackgroundPositionMode) {
        // Adding the current offsets lets MouseMove compute the offset as DragStart minus the
        // pointer: with offset (10,0) and a press at (100,50), DragStart is (110,50), and moving
        // to (90,50) gives offset 20.
        DragStart = p + QPoint(doc_.Settings.WatermarkOffsetX, doc_.Settings.WatermarkOffsetY);
        return;
    }
    // A sun pick takes the whole click, and the flag is already cleared, so the next press
    // navigates.
    if (ViewControlWindow().TakeSunPickMode()) {
        SetViewCursor(view, vcDefault);
        PlaceSunAtPixel(doc_, float(p.x()), float(p.y()));
        return;
    }
    if (!MainState.NavigationEnabled) {
        // the camera may not move now: say why
        Hint(LastActionStates().WhyDisabled("NavigationEnabled"));
        return;
    }
    if (auto* editor = OpenFrameOf<TfrmMaterialEditor>()) {
        // The pick also updates the picked triangle and point that a drag from this press will
        // use.
        const TPick pick = PickAt(p.x(), p.y(), false);
        // a right click selects the material hit (the other side's with Shift)
        if (button == ssRight) {
            TMaterial* m = pick.Triangle ? PickedMaterial(doc_, pick, (shift & ssShift) != 0) : nullptr;
            if (m)
                editor->SelectMaterial(m);
            else
                editor->ClearSelection();
        }
    }
    // Presses other than the left grab the mouse, so the release reaches this view even outside
    // it; one view at a time holds the grab, and MouseUp releases it.
    if (button != ssLeft && !grabbedBy_) {
        view->grabMouse();
        grabbedBy_ = view;
    }
    const TPressLook look = PressLook(shift, button);
    SetViewCursor(view, look.Cursor);
    Hint(look.Hint);
    if (MainState.RegionCrosshairShown) {
        MainState.RegionXorDrawn = false;
        MainState.RegionCrosshairShown = false;
    }
    // A left press while a region is being dragged drops the region and switches its rendering
    // off.
    if (RegionToolActive() && MainState.RegionDragging && (shift & ssLeft)) {
        ChangeRegion(doc_, [this] { doc_.Settings.RenderSelection = false; });
        MainState.RegionFrameShown = false;
        MainState.RegionXorDrawn = false;
        MainState.RegionDragging = false;
        RepaintPreview();
    }
    // Only Alt with the left button alone starts a new region: the old rectangle is zeroed and the
    // drag is measured from here.
    if (shift == (ssAlt | ssLeft)) {
        doc_.State.KeepRenderBuffer = false;
        ChangeRegion(doc_, [this] {
            doc_.Settings.RenderSelection = false;
            doc_.Settings.RecLeft = doc_.Settings.RecTop = doc_.Settings.RecRight = doc_.Settings.RecBottom =
                0;
        });
        DragStart = p;
        MainState.RegionDragging = false;
        MainState.RegionFrameShown = false;
        MainState.RegionXorDrawn = false;
    } else if (!(shift & (ssShift | ssCtrl | ssAlt))) {
        DragShift = 0;
        PickAt(p.x(), p.y(), false);
    }
}

void TViewNavigation::MouseMove(QWidget* view, QMouseEvent* e)
{
    // Nothing happens while navigation is off, while the camera is locked, or when the scene has
    // no triangles.
    if (!MainState.NavigationEnabled || MainState.CameraLocked || !SceneHasTriangles(doc_.Scene)) return;
    int px = int(e->position().x()), py = int(e->position().y());
    const uint32_t shift = ShiftSetOf(e->buttons(), e->modifiers());
    if (BackgroundPositionMode) {
        // Closing the background frame ends positioning; otherwise a left drag moves the picture,
        // as worked in MouseDown.
        if (!OpenFrameOf<TfrmStaticBgnd>()) {
            BackgroundPositionMode = false;
        } else if (shift & ssLeft) {
            doc_.Settings.WatermarkOffsetX = DragStart.x() - px;
            doc_.Settings.WatermarkOffsetY = DragStart.y() - py;
            if (frmMain) frmMain->ShowBackgroundPreview();
        }
        return;
    }
    // no button held: a drag that ended unseen leaves no preview behind
    if (!(shift & (ssLeft | ssRight | ssMiddle)) && !pendingCamera_ && EndDragPreview()) RedrawPreview(doc_);
    // A change of buttons or modifiers restarts the drag from here. The base pose is the waiting
    // pose if there is one, otherwise the current camera, so deltas count from the change without
    // losing a pose not yet shown.
    if (shift != DragShift) {
        DragStart = QPoint(px, py);
        // from where the pointer has taken the camera, shown yet or not
        if (!pendingCamera_)
            dragApplied_ = TCameraPose{doc_.Camera.CameraOrigin, doc_.Camera.CameraDirection};
        dragStartPose_ =
            pendingCamera_.value_or(TCameraPose{doc_.Camera.CameraOrigin, doc_.Camera.CameraDirection});
        // The point is picked only on the first change away from no buttons; keepRay keeps the ray
        // of the press.
        if (DragShift == 0) PickAt(px, py, true);
        DragShift = shift;
    }
    // dx grows as the pointer moves left and dy as it moves down: from a start of (100,100) to the
    // pointer at (90,120), dx is 10 and dy is 20.
    const float dx = float(DragStart.x() - px);
    const float dy = float(py - DragStart.y());
    if (dx == 0 && dy == 0) return;

    if (RegionToolActive()) {
        // Alt alone, with no drag under way, sets the region's top-left corner at the pointer and
        // shows a crosshair there; stereo renders are left alone.
        if (shift == ssAlt && !MainState.RegionDragging) {
            if (doc_.Settings.Stereo) return;
            PickedTriangle = nullptr;
            ChangeRegion(doc_, [&] {
                doc_.Settings.RecLeft = px;
                doc_.Settings.RecTop = py;
            });
            Hint(RegionHoverHint(px, py));
            MainState.RegionCrosshairShown = true;
            MainState.RegionFrameShown = false;
            RepaintPreview();
            return;
        }
        if (MainState.RegionCrosshairShown) {
            MainState.RegionXorDrawn = false;
            MainState.RegionCrosshairShown = false;
        }
        // Alt with the left button spans the region from DragStart to the pointer, and
        // RenderSelection takes the rectangle's Kept result.
        if (shift == (ssAlt | ssLeft)) {
            if (doc_.Settings.Stereo) return;
            doc_.State.KeepRenderBuffer = false;
            PickedTriangle = nullptr;
            const TRegionRect r = RegionFromDrag(DragStart.x(), DragStart.y(), px, py, doc_.Camera.ViewWidth,
                                                 doc_.Camera.ViewHeight);
            ChangeRegion(doc_, [&] {
                doc_.Settings.RecLeft = r.Left;
                doc_.Settings.RecTop = r.Top;
                doc_.Settings.RecRight = r.Right;
                doc_.Settings.RecBottom = r.Bottom;
                doc_.Settings.RenderSelection = r.Kept;
            });
            MainState.RegionFrameShown = false;
            MainState.RegionDragging = true;
            Hint(RegionDragHint(r));
            RepaintPreview();
            return;
        }
        // Any other move under the region tool still repaints the preview.
        RepaintPreview();
    }

    // The mode comes from the buttons and modifiers, adjusted by whether the press hit a triangle.
    const TDragMode mode = EffectiveDragMode(DragModeOf(shift), PickedTriangle != nullptr);
    if (mode == TDragMode::Hover) {
        // The pointer is clamped into the view before picking, and the hint shows what lies under
        // it in the document's model unit.
        ClampToView(px, py, doc_.Camera.ViewWidth, doc_.Camera.ViewHeight);
        TPick pick;
        PickPoint(doc_, px, py, pick);
        Hint(HoverText(pick, doc_.ModelUnit.load(), px, py));
        return;
    }
    SetViewCursor(view, DragCursor(mode));
    Hint(DragHint(mode));
    TCameraPose camera;
    switch (mode) {
    case TDragMode::Look:
        camera = LookAround(dragStartPose_, dx, dy, doc_.Camera.CameraAxisLock);
        break;
    case TDragMode::OrbitOrigin:
        camera = Orbit(dragStartPose_, Vec3(0, 0, 0), dx, dy, doc_.Camera.CameraAxisLock);
        break;
    case TDragMode::OrbitCentre: {
        TVec3 c = doc_.Settings.SceneBounds.Center;
        c.w = 0;
        camera = Orbit(dragStartPose_, c, dx, dy, doc_.Camera.CameraAxisLock);
        break;
    }
    case TDragMode::OrbitPicked:
        camera = Orbit(dragStartPose_, PickedPoint, dx, dy, doc_.Camera.CameraAxisLock);
        break;
    case TDragMode::Pan: {
        // The pan depth comes from the press pick and the drag-start origin, so the pan scale
        // depends on how far the picked point lies.
        const double depth =
            PanDepth(doc_.Camera.CameraForward, PickedRayDirection, PickedPoint, dragStartPose_.Origin);
        camera = Pan(dragStartPose_, depth, dx, dy,
                     TViewShape{doc_.Camera.ViewWidth, doc_.Camera.ViewHeight, doc_.Camera.FocalDistance,
                                doc_.Camera.ViewAspectInv});
        break;
    }
    default:
        // Any other mode moves nothing.
        return;
    }
    // Every pose is computed from dragStartPose_ plus the whole delta, not step by step, so poses
    // dropped while waiting lose nothing.
    ApplyDragCamera(camera);
}

void TViewNavigation::ApplyDragCamera(const TCameraPose& camera)
{
    // The newest pose overwrites any pose still waiting.
    pendingCamera_ = camera;
    // A camera taken while the view still draws the one before would stop
    // that pass unseen: where passes take longer than the pointer between two
    // moves, the view would not change until the pointer rests. The latest
    // position waits for the view instead, and the ones it replaces are
    // dropped; taking a camera also runs the window's events, and a move
    // that comes then waits in the same way.
    if (applyingCamera_ || !ViewShowsCamera(doc_)) {
        dragTimer_->start();
        return;
    }
    ApplyPendingCamera();
}

void TViewNavigation::ApplyPendingCamera()
{
    // Taking a camera runs the window's events, which can call back here; the flag keeps that from
    // nesting.
    if (applyingCamera_ || !pendingCamera_) return;
    dragTimer_->stop();
    applyingCamera_ = true;
    // The guard clears the flag on every way out of this method.
    struct TDone
    {
        bool& flag;
        ~TDone() { flag = false; }
    } done{applyingCamera_};
    const TCameraPose next = *pendingCamera_;
    // The pose is cleared before the move, so a pose that arrives while MoveCamera runs events is
    // new, and the timer starts for it below.
    pendingCamera_.reset();
    // (the released position is drawn at full quality)
    if (!takeOnRelease_) BeginDragPreview();
    takeOnRelease_ = false;
    MoveCamera(doc_, TCommand::Navigate, next);
    // The pose actually taken is recorded, so the timer can tell when something else has moved the
    // camera since.
    dragApplied_ = TCameraPose{doc_.Camera.CameraOrigin, doc_.Camera.CameraDirection};
    if (pendingCamera_) dragTimer_->start();
    StartHistoryTimer();
}

void TViewNavigation::BeginDragPreview()
{
    // the OpenGL preview follows the pointer by itself
    if (dragPreview_ || !MainWindow().SoftwareViewVisible()) return;
    PauseGuard pause(doc_, true, true);
    // The user's own performance-mode setting is saved here and put back by EndDragPreview.
    ownPreview_ = doc_.Settings.PerformanceMode;
    doc_.Settings.PerformanceMode = true;
    dragPreview_ = true;
}

bool TViewNavigation::EndDragPreview()
{
    // Returns whether a preview was ended, so callers know to redraw.
    if (!dragPreview_) return false;
    dragPreview_ = false;
    // The pause runs the window's events: a waiting camera they would take
    // inside it could start no pass, and none would follow. It waits.
    const bool applying = std::exchange(applyingCamera_, true);
    {
        PauseGuard pause(doc_, true, true);
        doc_.Settings.PerformanceMode = ownPreview_;
        // the preview's samples are no render's
        doc_.State.KeepRenderBuffer = false;
    }
    applyingCamera_ = applying;
    return true;
}

void TViewNavigation::MouseUp(QWidget* view, QMouseEvent* e)
{
    // a click picks the focus distance for the effects frame
    if (e->button() == Qt::LeftButton) {
        if (auto* effects = OpenFrameOf<TfrmEffects>()) {
            // The focus distance is the length from the camera to the point picked at the press,
            // converted into the document's model unit; this runs even while navigation is off.
            TVec3 d = PickedPoint - doc_.Camera.CameraOrigin;
            d.w = 0;
            effects->SetFocusDistance(ConvertLength(Length(d), TModelUnit(0), doc_.ModelUnit.load()));
        }
    }
    if (!MainState.NavigationEnabled) return;
    if (BackgroundPositionMode) {
        // Any release ends background positioning.
        BackgroundPositionMode = false;
        // the new offsets are saved with the model settings, and a render
        // that goes on starts again with the picture in its new place
        if (OpenFrameOf<TfrmStaticBgnd>()) MarkSettingsChanged(doc_);
    }
    if (grabbedBy_) {
        // Releases the grab taken in MouseDown.
        grabbedBy_->releaseMouse();
        grabbedBy_ = nullptr;
    }
    SetViewCursor(view, vcDefault);
    // Where the pointer was released is where the drag ends: the pass still
    // drawing an earlier position is not waited for (on one core the last
    // position came a whole pass late).
    if (pendingCamera_) {
        takeOnRelease_ = true;
        // the released position is drawn as the render draws, not as a preview
        EndDragPreview();
        // While a camera is being applied, the timer takes the released pose afterwards;
        // takeOnRelease_ makes it apply without waiting for the view.
        if (applyingCamera_)
            dragTimer_->start();
        else
            ApplyPendingCamera();
    } else if (EndDragPreview()) {
        // the last position was taken as a preview: drawn again at full quality
        RedrawPreview(doc_);
    }
    if (RegionToolActive() && e->button() == Qt::LeftButton && MainState.RegionDragging) {
        // a rectangle of 9 pixels or less either way switches the region off
        doc_.State.KeepRenderBuffer = false;
        const bool kept = RegionKept(doc_.Settings.RecLeft, doc_.Settings.RecTop, doc_.Settings.RecRight,
                                     doc_.Settings.RecBottom);
        ChangeRegion(doc_, [this, kept] { doc_.Settings.RenderSelection = kept; });
        MainState.RegionDragging = kept;
        MainState.RegionFrameShown = kept;
    }
    // While a modifier is still held, DragShift is kept, so the next move does not restart the
    // drag.
    if (!(e->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))) DragShift = 0;
}

void TViewNavigation::MouseWheel(QWidget* view, QWheelEvent* e)
{
    if (!MainState.NavigationEnabled) {
        Hint(LastActionStates().WhyDisabled("NavigationEnabled"));
        return;
    }
    if (MainState.CameraLocked) return;
    const uint32_t shift = ShiftSetOf(e->buttons(), e->modifiers());
    // with Alt held the toolkit reports the wheel as a sideways one
    int32_t w = e->angleDelta().y();
    // With Alt the vertical delta is zero, so the sideways one is used instead; a wheel with no
    // delta does nothing.
    if (w == 0 && (shift & ssAlt)) w = e->angleDelta().x();
    if (w == 0) return;
    Hint(" Zoom at point: Ctrl+Shift=faster, Shift=fast, Ctrl=slow");
    doc_.State.KeepRenderBuffer = false;
    // Resetting DragShift makes the next move restart its drag from the zoomed camera.
    DragShift = 0;
    TPick pick;
    // With Alt held nothing is picked, so WheelEye gets a miss.
    if (!(shift & ssAlt)) PickPoint(doc_, int(e->position().x()), int(e->position().y()), pick);
    const TVec3 eye = WheelEye(doc_.Camera.CameraOrigin, doc_.Camera.CameraForward, pick.Hit,
                               pick.RayDirection, pick.Distance, w, WheelFactor(shift));
    // Only the eye moves; the view direction stays the same.
    MoveCamera(doc_, TCommand::Navigate, TCameraPose{eye, doc_.Camera.CameraDirection});
    StartHistoryTimer();
    (void)view;
}

} // namespace cx
