/*
 * Chooses the pointer control the editors use and implements the desktop and recording controls.
 * PointerControl() returns the installed control, or a desktop control created on first use;
 * InstallPointerControl swaps it, and nullptr goes back to the desktop one. The desktop control
 * counts the override cursors it set itself and keeps the grabbed widget in a QPointer. The
 * recording control keeps its state in public fields and appends one string to calls for each
 * call.
 */
#include "editors/widgets/PointerControl.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace cx {

namespace {

TDesktopPointerControl& Desktop()
{
    // A function-local static, built on the first call and shared by every later call that finds
    // no installed control.
    static TDesktopPointerControl desktop;
    return desktop;
}

IPointerControl* gPointer = nullptr;

} // namespace

IPointerControl& PointerControl()
{
    return gPointer ? *gPointer : Desktop();
}

void InstallPointerControl(IPointerControl* control)
{
    gPointer = control;
}

void TDesktopPointerControl::HideCursor()
{
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    // Counts the overrides pushed here, so ShowCursor pops no more than HideCursor pushed.
    ++hidden_;
}

void TDesktopPointerControl::ShowCursor()
{
    // only the overrides this control set are taken back
    if (hidden_ > 0) {
        --hidden_;
        QGuiApplication::restoreOverrideCursor();
    }
}

QPoint TDesktopPointerControl::Position()
{
    return QCursor::pos();
}

void TDesktopPointerControl::SetPosition(const QPoint& screen)
{
    QCursor::setPos(screen);
}

QPoint TDesktopPointerControl::ScreenCentre(QWidget* near)
{
    // A widget that is not on any screen falls back to the primary screen, like a null widget.
    QScreen* screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
    if (!screen) return QPoint(0, 0);
    const QRect g = screen->geometry();
    // Worked example: a screen with its left edge at 1920 and a size of 1920x1080 gives (2880,
    // 540).
    return QPoint(g.left() + g.width() / 2, g.top() + g.height() / 2);
}

void TDesktopPointerControl::Confine(QWidget* control)
{
    // Ends any earlier grab first, so at most one widget holds the grab through this control.
    ReleaseConfine();
    if (!control) return;
    confined_ = control;
    control->grabMouse();
}

void TDesktopPointerControl::ReleaseConfine()
{
    // The QPointer is null once the widget has been destroyed, so a destroyed widget is not
    // released.
    if (confined_) confined_->releaseMouse();
    confined_ = nullptr;
}

void TRecordingPointerControl::HideCursor()
{
    hidden = true;
    calls.push_back("hide");
}

void TRecordingPointerControl::ShowCursor()
{
    hidden = false;
    calls.push_back("show");
}

void TRecordingPointerControl::SetPosition(const QPoint& screen)
{
    position = screen;
    // For example, a move to (960, 540) is recorded as "move 960,540".
    calls.push_back("move " + std::to_string(screen.x()) + "," + std::to_string(screen.y()));
}

void TRecordingPointerControl::Confine(QWidget* control)
{
    confined = control;
    // A null control is recorded as "confine " with nothing after the space.
    calls.push_back("confine " + (control ? control->objectName().toStdString() : std::string()));
}

void TRecordingPointerControl::ReleaseConfine()
{
    confined = nullptr;
    calls.push_back("release");
}

} // namespace cx
