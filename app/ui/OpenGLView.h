// The OpenGL preview control (OpenGLControl1): a QOpenGLWidget with a
// compatibility-profile context. It only owns the context and shows the
// picture; the drawing is TGLPreview's (app/gl). It also uploads changed
// material textures for the editors and paints single frames for the
// video export.
#pragma once

#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include <functional>
#include <memory>
#include <string>

#include "app/gl/GLPreview.h"
#include "control/CameraAnimation.h"
#include "qtsupport/WaitCursor.h"
#include "scene/Textures.h"

namespace cx {

struct TDocument;

// The preview's surface: compatibility profile (the fixed-function
// pipeline), depth buffer, `samples` samples per pixel (0: none).
QSurfaceFormat PreviewSurfaceFormat(int samples);

// Whether a context with the fixed-function pipeline can be made here, and
// the multisampling to ask for (32 halved until the driver takes it). On
// failure `why` says what is missing.
bool ProbePreviewContext(std::string& why, int& samples);

class TOpenGLControl : public QOpenGLWidget, public ITexturePreview, public IPreviewCapture
{
    Q_OBJECT
  public:
    // The preview of `doc`.
    TOpenGLControl(TDocument& doc, QWidget* parent, int samples);
    ~TOpenGLControl() override;

    // The preview's paint handler (not the pass start StartPass,
    // nor the software view's OpenGLControl1Paint2): draws with the context
    // current into the control's framebuffer.
    void OpenGLControlPaint();

    // The drawing, once the context exists (null before, or when it failed).
    TGLPreview* Preview() const { return preview_.get(); }
    TGLPaintResult LastResult() const { return lastResult_; }
    bool ContextFailed() const { return failed_; }

    // The states of "Wire mesh" and "XRay", read at every paint.
    std::function<bool()> WireMeshChecked;
    std::function<bool()> XRayChecked;
    // The context turned out unsuitable (after the control was shown).
    std::function<void(const std::string& why)> OnContextFailed;

    void UploadMaterialTexture(const TMaterial& m, TTextureRec& entry) override;
    bool PaintAndCapture(int32_t width, int32_t height, TXKTSingleImage& image) override;

  protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

  private:
    void ContextAboutToGo();

    TDocument& doc_;
    std::unique_ptr<TGLPreview> preview_;
    TGLPaintResult lastResult_ = TGLPaintResult::Blank;
    bool failed_ = false;
    TBusyCursor busy_; // the preview's long uploads
};

} // namespace cx
