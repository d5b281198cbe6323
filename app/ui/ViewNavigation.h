// The mouse in the main window's views: look around, orbit, pan and zoom
// with the wheel, the hover read-out and the sun placed by a click; and the
// toolbar's camera part: "Last Cam", "Next Cam", "Drop Camera", the saved
// views with their add button and menus, and "Lock camera". The maths is
// in control/Navigation.h; this maps the toolkit's events onto it.
#pragma once

#include <QObject>
#include <QPoint>

#include <cstdint>
#include <optional>
#include <string>

#include "control/MainWindowCore.h"
#include "control/Navigation.h"
#include "control/Picking.h"
#include "control/SavedViews.h"
#include "control/ViewControl.h"

class QAction;
class QCheckBox;
class QMainWindow;
class QMenu;
class QMouseEvent;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QWheelEvent;
class QWidget;

namespace cx {

struct TDocument;

class TViewNavigation : public QObject, public IViewControlWindow, public ISavedViewMenus
{
    Q_OBJECT
  public:
    // Moves the camera of `doc` and changes its render region.
    TViewNavigation(TDocument& doc, QMainWindow* window);
    ~TViewNavigation() override;

    // The toolbar's camera buttons, placed where they belong in `bar`
    // ("Zoom Extents" between "Next Cam" and "Drop Camera").
    void AddToToolBar(QToolBar* bar, QAction* zoomExtents);
    // The hint bar under the views.
    void SetHintBar(QStatusBar* bar) { hintBar_ = bar; }
    // A view whose mouse events navigate (the software view, the preview).
    void AttachView(QWidget* view);
    // Both saved-view menus again from the model's views.
    void RebuildSceneMenus();
    // The ports back to the core are dropped (closing).
    void Detach();

    QAction* acPrevCam = nullptr;
    QAction* acNextCam = nullptr;
    QAction* acDropCamera = nullptr;
    QAction* acScenes = nullptr;
    QToolButton* sbScenes = nullptr;
    QToolButton* addViewButton = nullptr;
    QCheckBox* lockCameraCheck = nullptr; // "Lock camera"
    QMenu* pmScenes = nullptr;
    QMenu* pmDelScene = nullptr;
    QTimer* historyTimer = nullptr; // the camera goes into the history 500 ms after a move

    // The questions of "add a view" (tests answer them).
    TSavedViewPrompts Prompts;

    // A drag camera waits for the view to show the one before it.
    bool CameraPending() const { return pendingCamera_.has_value(); }

    // Drag state, read by tests.
    uint32_t DragShift = 0;
    QPoint DragStart;
    TTriangle* PickedTriangle = nullptr;
    TVec3 PickedPoint{};
    TVec3 PickedRayDirection{};

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What the camera actions and the saved views ask of the window.
    void RestartHistoryTimer() override;
    void HistoryChanged() override;
    bool TakeSunPickMode() override;
    void SunPlaced() override;
    void RebuildMenus() override { RebuildSceneMenus(); }

    void MouseDown(QWidget* view, QMouseEvent* e);
    void MouseMove(QWidget* view, QMouseEvent* e);
    void MouseUp(QWidget* view, QMouseEvent* e);
    void MouseWheel(QWidget* view, QWheelEvent* e);
    void Hint(const std::string& text);
    void SetViewCursor(QWidget* view, TViewCursor cursor);
    TPick PickAt(int x, int y, bool keepRay);
    void StartHistoryTimer();
    // Moves the camera, or leaves it for when the view shows the last one.
    void ApplyDragCamera(const TCameraPose& camera);
    // The waiting drag camera, now.
    void ApplyPendingCamera();
    // While the pointer drags the camera, the software view's passes are the
    // engine's quick preview, so that the view follows the pointer; the
    // render at full quality comes back where the drag ends.
    void BeginDragPreview();
    bool EndDragPreview(); // false: no preview was on

    TDocument& doc_;
    QMainWindow* window_;
    QStatusBar* hintBar_ = nullptr;
    TCameraPose dragStartPose_;
    QWidget* grabbedBy_ = nullptr; // the view that took the mouse at a non-left press
    bool applyingCamera_ = false;
    // the button was released over a waiting camera: it is taken at once,
    // not after the pass of the one before it
    bool takeOnRelease_ = false;
    std::optional<TCameraPose> pendingCamera_; // the latest drag camera not yet applied
    std::optional<TCameraPose> dragApplied_;   // the last camera the drag applied
    QTimer* dragTimer_ = nullptr;              // applies the waiting camera once the view is ready
    bool dragPreview_ = false;                 // the drag's passes are previews
    bool ownPreview_ = false;                  // the preview setting the drag found (the user's)
};

// The shift set of a mouse event from the toolkit's buttons and keys.
uint32_t ShiftSetOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers keys);

} // namespace cx
