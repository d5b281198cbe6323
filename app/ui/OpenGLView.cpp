/*
 * Creates and drives the OpenGL preview widget. A one-time probe first checks, on an offscreen
 * surface, that a compatibility-profile context of version 1.3 or later can be made, and picks a
 * sample count. TOpenGLControl then builds its TGLPreview in initializeGL and hands each paint to
 * it with the current wire mesh and X-ray states. It frees the preview's GL resources whenever its
 * context goes away. A context found unsuitable after the widget is shown is reported later
 * through OnContextFailed. The control also uploads material textures with its context made
 * current and reads back one painted frame for capture.
 */
#include "app/ui/OpenGLView.h"

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QTimer>

#include <cmath>
#include <cstring>

#include "codecs/VecImage.h"

namespace cx {

namespace {

#ifndef GL_MAX_SAMPLES
constexpr unsigned kGLMaxSamples = 0x8D57;
#else
constexpr unsigned kGLMaxSamples = GL_MAX_SAMPLES;
#endif

// Why the context cannot run the preview, or nothing.
std::string Unsuitable(const QOpenGLContext& context)
{
    // An empty result means the context is suitable; the first failing check's reason is the one
    // returned.
    if (!context.isValid()) return "no OpenGL context could be made";
    if (context.isOpenGLES()) return "OpenGL ES has no fixed-function pipeline";
    const QSurfaceFormat f = context.format();
    if (f.profile() == QSurfaceFormat::CoreProfile)
        return "the driver gives only a core-profile context, without the fixed-function pipeline";
    // Version 1.2 fails (major 1, minor 2 < 3); 1.3 and 2.0 pass.
    if (f.majorVersion() < 1 || (f.majorVersion() == 1 && f.minorVersion() < 3))
        return "OpenGL 1.3 or later is needed";
    return {};
}

} // namespace

QSurfaceFormat PreviewSurfaceFormat(int samples)
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setDepthBufferSize(24);
    f.setStencilBufferSize(8);
    // Values 0 and 1 leave the format's default, so no multisampling is requested.
    if (samples > 1) f.setSamples(samples);
    return f;
}

bool ProbePreviewContext(std::string& why, int& samples)
{
    samples = 0;
    if (!QGuiApplication::instance()) {
        why = "no application window system";
        return false;
    }
    QOpenGLContext context;
    // The probe asks for no samples, so multisampling cannot fail it; the count is chosen
    // afterwards from what the driver reports.
    context.setFormat(PreviewSurfaceFormat(0));
    if (!context.create()) {
        why = "no OpenGL context could be made";
        return false;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    // A context must be current on some surface before its version and GL strings can be read; an
    // offscreen surface needs no visible window.
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        why = "the OpenGL context could not be made current";
        return false;
    }
    why = Unsuitable(context);
    if (why.empty()) {
        int maxSamples = 0;
        // The driver's sample limit and renderer name are passed to PreviewSampleCount, which
        // decides the count the control will request.
        context.functions()->glGetIntegerv(kGLMaxSamples, &maxSamples);
        samples = PreviewSampleCount(
            reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER)), maxSamples);
    }
    // Released whether the checks passed or not; the context and surface themselves are destroyed
    // at the end of the scope.
    context.doneCurrent();
    return why.empty();
}

TOpenGLControl::TOpenGLControl(TDocument& doc, QWidget* parent, int samples)
    : QOpenGLWidget(parent), doc_(doc)
{
    setObjectName("OpenGLControl1");
    // Must be set before the widget is first shown: the format is fixed once Qt creates the
    // context for initializeGL.
    setFormat(PreviewSurfaceFormat(samples));
    // The picture stays in the framebuffer between paints: the region
    // figure is drawn over it with XOR.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setGeometry(0, 0, 1, 1);
}

TOpenGLControl::~TOpenGLControl()
{
    // Unregistered first, so no editor upload reaches this control while it is being destroyed.
    InstallTexturePreview(nullptr);
    if (preview_) {
        // The preview's GL objects can only be freed with this widget's context current.
        makeCurrent();
        ContextAboutToGo();
        doneCurrent();
    }
}

void TOpenGLControl::ContextAboutToGo()
{
    if (!preview_) return;
    preview_->ReleaseGL();
    // With preview_ reset, later paints clear to white and UploadMaterialTexture returns at once.
    preview_.reset();
    InstallTexturePreview(nullptr);
}

void TOpenGLControl::initializeGL()
{
    QOpenGLContext* ctx = context();
    const std::string why = ctx ? Unsuitable(*ctx) : std::string("no OpenGL context could be made");
    if (!why.empty()) {
        // failed_ makes PaintAndCapture refuse and lets TPreviewActions see the failure through
        // ContextFailed.
        failed_ = true;
        // not from inside the widget's own set-up
        QTimer::singleShot(0, this, [this, why] {
            if (OnContextFailed) OnContextFailed(why);
        });
        return;
    }
    failed_ = false;
    // The resolver keeps the raw context pointer; the preview is released in ContextAboutToGo
    // before that context is destroyed.
    preview_ = std::make_unique<TGLPreview>(
        doc_, [ctx](const char* name) { return reinterpret_cast<void*>(ctx->getProcAddress(name)); });
    preview_->SetBusyCursor = [this](bool busy) { busy_.Set(busy); };
    // Qt can destroy a QOpenGLWidget's context while the widget lives, for example when it moves
    // to another top-level window; the GL objects are freed then, and initializeGL runs again for
    // the new context.
    connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        ContextAboutToGo();
        doneCurrent();
    });
    // Registered only once a preview exists, so uploads from the editors reach a control that can
    // handle them.
    InstallTexturePreview(this);
}

void TOpenGLControl::resizeGL(int, int)
{
    // a new framebuffer: the XOR figure and the last picture are gone
    if (preview_) preview_->FramebufferRecreated();
}

void TOpenGLControl::paintGL()
{
    OpenGLControlPaint();
}

void TOpenGLControl::OpenGLControlPaint()
{
    QOpenGLFunctions* f = context() ? context()->functions() : nullptr;
    if (!preview_) {
        if (f) {
            // Without a preview (context unsuitable or not yet made) the view is plain white.
            f->glClearColor(1, 1, 1, 1);
            f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        return;
    }
    TGLPaintRequest request;
    request.wireMesh = WireMeshChecked && WireMeshChecked();
    request.xray = XRayChecked && XRayChecked();
    request.framebuffer = defaultFramebufferObject();
    request.pixelScale = float(devicePixelRatioF());
    // Kept for LastResult; it stays Blank until the first paint that has a preview.
    lastResult_ = preview_->Paint(request);
}

void TOpenGLControl::UploadMaterialTexture(const TMaterial& m, TTextureRec& entry)
{
    if (!preview_) return;
    makeCurrent();
    preview_->UploadMaterialTexture(m, entry);
    doneCurrent();
    update();
}

bool TOpenGLControl::PaintAndCapture(int32_t width, int32_t height, TXKTSingleImage& image)
{
    // A hidden or failed control cannot paint, so capture fails at once.
    if (width <= 0 || height <= 0 || failed_ || !isVisible()) return false;
    // one paint into the control's framebuffer, read back top row first
    const QImage grabbed = grabFramebuffer();
    if (!preview_ || grabbed.isNull()) return false;
    const double scale = devicePixelRatioF();
    // The requested size in device pixels: at a scale of 1.5, a 640x360 frame needs 960x540.
    const int pw = int(std::lround(width * scale)), ph = int(std::lround(height * scale));
    if (grabbed.width() < pw || grabbed.height() < ph) return false;
    // the picture's viewport sits at the framebuffer's bottom left
    QImage frame = grabbed.copy(0, grabbed.height() - ph, pw, ph);
    // On a scaled display the device-pixel crop is resized back to the requested size.
    if (pw != width || ph != height)
        frame = frame.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // a video frame is opaque; in memory RGB32 is B, G, R, 255
    frame = frame.convertToFormat(QImage::Format_RGB32);
    image = TXKTSingleImage(width, height, TImageFormat::A8R8G8B8);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.ScanLine(y), frame.constScanLine(y), size_t(width) * 4);
    return true;
}

} // namespace cx
