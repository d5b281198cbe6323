#pragma once
// What the editors do with the mouse pointer itself: hide it while a slider
// is dragged, move it (to the screen centre and back), and keep it inside a
// colour strip while it is dragged along. Behind an interface, because some
// platforms cannot move the pointer (Wayland, the offscreen platform of the
// tests): the drag arithmetic uses only the positions the mouse events
// report, so it works whether a move took effect or not.

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace cx {

class IPointerControl
{
  public:
    virtual ~IPointerControl() = default;
    virtual void HideCursor() = 0;
    virtual void ShowCursor() = 0;
    // Screen position of the pointer, and a move there.
    virtual QPoint Position() = 0;
    virtual void SetPosition(const QPoint& screen) = 0;
    // Centre of the screen that shows `near` (the primary one without it).
    virtual QPoint ScreenCentre(QWidget* near) = 0;
    // Captures the mouse for `control` and keeps the pointer inside it;
    // Release undoes both.
    virtual void Confine(QWidget* control) = 0;
    virtual void ReleaseConfine() = 0;
};

// The one in use: the desktop's unless a test installs its own (nullptr
// installs the desktop's again).
IPointerControl& PointerControl();
void InstallPointerControl(IPointerControl* control);

// The desktop's: an override cursor, QCursor positions and the mouse grab.
class TDesktopPointerControl : public IPointerControl
{
  public:
    void HideCursor() override;
    void ShowCursor() override;
    QPoint Position() override;
    void SetPosition(const QPoint& screen) override;
    QPoint ScreenCentre(QWidget* near) override;
    void Confine(QWidget* control) override;
    void ReleaseConfine() override;

  private:
    int hidden_ = 0;
    QPointer<QWidget> confined_;
};

// A stand-in for tests: keeps a position of its own, moves it when asked, and
// records every call ("hide", "show", "move x,y", "confine name", "release").
class TRecordingPointerControl : public IPointerControl
{
  public:
    QPoint position{400, 300};
    QPoint centre{960, 540};
    bool hidden = false;
    QPointer<QWidget> confined;
    std::vector<std::string> calls;

    void HideCursor() override;
    void ShowCursor() override;
    QPoint Position() override { return position; }
    void SetPosition(const QPoint& screen) override;
    QPoint ScreenCentre(QWidget*) override { return centre; }
    void Confine(QWidget* control) override;
    void ReleaseConfine() override;
};

} // namespace cx
