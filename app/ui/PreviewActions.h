// Switching between the software render view and the OpenGL preview: the
// "Performance mode" box on the toolbar, "Use OpenGL" and the preview's
// view options "Wire mesh" and "XRay". The preview control is made the
// first time it is asked for, and only when a context with the
// fixed-function pipeline can be made; otherwise the program says so once
// and keeps the software view.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QCheckBox;
class QMainWindow;
class QWidget;

namespace cx {

struct TDocument;

class TOpenGLControl;

class TPreviewActions : public QObject
{
    Q_OBJECT
  public:
    // The preview joins `viewHost` beside `softwareView`; the actions join
    // `window`'s menu bar and toolbar.
    TPreviewActions(TDocument& doc, QMainWindow* window, QWidget* viewHost, QWidget* softwareView);
    ~TPreviewActions() override;

    QAction* acUseOpenGL = nullptr;   // "Use OpenGL"
    QAction* acViewMesh = nullptr;    // "Wire mesh"
    QAction* acGLXray = nullptr;      // "XRay"
    QCheckBox* chlPerfMode = nullptr; // "Performance mode"

    // The preview control, once made.
    TOpenGLControl* PreviewControl() const { return control_; }
    // The preview is the view shown (any thread).
    bool PreviewShown() const { return shown_.load(); }
    // Bounds of the preview inside the view area (the software view's).
    void PlaceView(int left, int top, int width, int height);
    // Ask the preview for a paint (any thread).
    void Invalidate();

    // The handlers of the box and of "Use OpenGL".
    void chlPerfModeChange();
    void acUseOpenGLExecute();
    // "Wire mesh" and "XRay": the preview repaints while it is shown.
    void ViewOptionChanged();

    // Says once why no preview can be shown (tests answer it).
    std::function<void(const std::string& text)> ReportUnavailable;
    // Whether the preview's context can be made here (tests stand in).
    std::function<bool(std::string& why, int& samples)> ProbeContext;
    // The control was just made (the window binds its mouse handlers to it).
    std::function<void(QWidget* control)> ControlMade;

  private:
    // The control, made on first use; false when no suitable context exists.
    bool EnsureControl();
    void Unavailable(const std::string& why);
    void ShowPreview(bool show);

    TDocument& doc_;
    QMainWindow* window_;
    QWidget* viewHost_;
    QWidget* softwareView_;
    TOpenGLControl* control_ = nullptr;
    bool probed_ = false;
    bool unavailable_ = false;
    bool reported_ = false;
    std::atomic<bool> shown_{false};
};

} // namespace cx
