// OpenGL preview benchmark: frame times of the preview's paint for each
// model given (the bundled sample without arguments), on an X server with
// the driver it offers. Without a display it starts itself again under
// xvfb-run with Mesa's software driver; without xvfb-run it says so and
// ends.
//
//   preview_bench [MODEL...] [--width W --height H] [--frames N] [--samples S]
//
// For each model: the first paint (the copy, the textures and the shadow map
// built), then N frames of a turning camera with the sun's shadows (the
// shadow map stays), N with the headlight, and N with the shadow map drawn
// anew every frame (a sun change). Each figure is the median frame time in
// milliseconds, the paint and its multisample resolve finished (glFinish).
// Multisampling as the preview asks for it (none on a software driver), or
// S samples per pixel. The goal: the sample's navigation frames with
// shadows under 16 ms.

#include <unistd.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/gl/GLPreview.h"
#include "bench/BenchClock.h"
#include "bench/BenchDocument.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/GLModel.h"
#include "control/ModelLoad.h"
#include "control/RenderUnits.h"
#include "control/ZoomExtents.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;

namespace {

using bench::Clock;

double Median(const std::vector<double>& v)
{
    return bench::Summary(v).median;
}

struct Options
{
    std::vector<std::string> models;
    int width = 960, height = 600, frames = 40, samples = -1; // samples -1: as the preview
};

// Starts the benchmark again on a virtual X server; returns only on failure.
void RunUnderXvfb(char** argv)
{
    std::vector<char*> args;
    static char xvfb[] = "xvfb-run", a[] = "-a", s[] = "-s", screen[] = "-screen 0 1600x1000x24";
    args.insert(args.end(), {xvfb, a, s, screen});
    for (char** p = argv; *p; ++p)
        args.push_back(*p);
    args.push_back(nullptr);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    execvp("xvfb-run", args.data());
}

class Bench
{
  public:
    Bench(TDocument& doc, const Options& o) : doc_(doc), o_(o) {}

    bool Init()
    {
        QSurfaceFormat f;
        f.setProfile(QSurfaceFormat::CompatibilityProfile);
        f.setDepthBufferSize(24);
        context_.setFormat(f);
        if (!context_.create()) return false;
        surface_.setFormat(context_.format());
        surface_.create();
        if (!context_.makeCurrent(&surface_)) return false;
        int maxSamples = 0;
        context_.extraFunctions()->glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
        // as the preview asks for them, unless told
        samples_ = o_.samples >= 0 ? std::min(o_.samples, maxSamples)
                                   : PreviewSampleCount(reinterpret_cast<const char*>(
                                                            context_.functions()->glGetString(GL_RENDERER)),
                                                        maxSamples);
        QOpenGLFramebufferObjectFormat ms;
        ms.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
        ms.setSamples(samples_);
        target_ = std::make_unique<QOpenGLFramebufferObject>(o_.width, o_.height, ms);
        resolved_ = std::make_unique<QOpenGLFramebufferObject>(o_.width, o_.height);
        std::printf("driver: %s, %s; %d samples per pixel; view %dx%d\n",
                    reinterpret_cast<const char*>(context_.functions()->glGetString(GL_RENDERER)),
                    reinterpret_cast<const char*>(context_.functions()->glGetString(GL_VERSION)), samples_,
                    o_.width, o_.height);
        return target_->isValid() && resolved_->isValid();
    }

    // One paint as the control does it: drawn, resolved, finished.
    double Frame(TGLPreview& preview)
    {
        const auto t0 = Clock::now();
        target_->bind();
        TGLPaintRequest r;
        r.framebuffer = target_->handle();
        preview.Paint(r);
        QOpenGLFramebufferObject::blitFramebuffer(resolved_.get(), target_.get());
        context_.functions()->glFinish();
        return bench::Ms(Clock::now() - t0);
    }

    bool Run(const std::string& model)
    {
        doc_.GLModel().Reset();
        if (const TModelLoadResult r = LoadModelToRender(doc_, model); !r.Error.empty()) {
            std::fprintf(stderr, "%s\n", r.Error.c_str());
            return false;
        }
        UpdateViewGeometry(doc_.Camera, o_.width, o_.height);
        if (doc_.State.ZoomExtentsOnLoad) ZoomExtents(doc_, doc_.Scene, false);
        SetCamera(doc_, doc_.Camera.CameraOrigin, doc_.Camera.CameraDirection);
        const TVec3 eye = doc_.Camera.CameraOrigin, angles = doc_.Camera.CameraDirection;
        const TVec3 centre = doc_.Settings.SceneBounds.Center;

        // the camera turns about the scene centre, one degree a frame
        auto turn = [&](int i) {
            TVec3 d = eye - centre;
            const double a = i * DegToRadFactor;
            const float c = float(std::cos(a)), s = float(std::sin(a));
            d = Vec3(c * d.x + s * d.z, d.y, -s * d.x + c * d.z);
            SetCamera(doc_, centre + d, angles + Vec3(0, float(i), 0));
        };
        TGLPreview preview(doc_, [this](const char* name) {
            return reinterpret_cast<void*>(context_.getProcAddress(name));
        });
        doc_.Settings.IlluminationFlags = doc_.Settings.IlluminationFlags | 2;
        const double first = Frame(preview);
        std::printf("%s: %d triangles, %zu textures; shadow map %dx%d\n", model.c_str(),
                    doc_.Scene.Triangles.Count(), doc_.Scene.Textures.size(), preview.ShadowMapWidth(),
                    preview.ShadowMapHeight());
        std::printf("  first paint (copy, textures, shadow map): %.1f ms\n", first);

        std::vector<double> shadowed, headlight, sunMoving;
        for (int i = 0; i < o_.frames; ++i) {
            turn(i);
            shadowed.push_back(Frame(preview));
        }
        doc_.Settings.IlluminationFlags = doc_.Settings.IlluminationFlags & ~2;
        for (int i = 0; i < o_.frames; ++i) {
            turn(i);
            headlight.push_back(Frame(preview));
        }
        doc_.Settings.IlluminationFlags = doc_.Settings.IlluminationFlags | 2;
        for (int i = 0; i < std::max(3, o_.frames / 4); ++i) {
            doc_.State.SkyDirty = true;
            sunMoving.push_back(Frame(preview));
        }
        const double nav = Median(shadowed);
        std::printf("  navigating with sun shadows: %.2f ms a frame (%.0f frames/s)\n", nav, 1000 / nav);
        std::printf("  navigating with the headlight: %.2f ms a frame\n", Median(headlight));
        std::printf("  sun moving (shadow map drawn each frame): %.2f ms a frame\n", Median(sunMoving));
        preview.ReleaseGL();
        return true;
    }

    int Samples() const { return samples_; }

  private:
    TDocument& doc_;
    Options o_;
    QOpenGLContext context_;
    QOffscreenSurface surface_;
    std::unique_ptr<QOpenGLFramebufferObject> target_, resolved_;
    int samples_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        RunUnderXvfb(argv);
        std::printf("preview_bench: no display and no xvfb-run; nothing measured\n");
        return 0;
    }
    Options o;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (value && std::strcmp(argv[i], "--width") == 0)
            o.width = std::max(16, std::atoi(argv[++i]));
        else if (value && std::strcmp(argv[i], "--height") == 0)
            o.height = std::max(16, std::atoi(argv[++i]));
        else if (value && std::strcmp(argv[i], "--frames") == 0)
            o.frames = std::max(1, std::atoi(argv[++i]));
        else if (value && std::strcmp(argv[i], "--samples") == 0)
            o.samples = std::max(0, std::atoi(argv[++i])); // 0: none
        else
            o.models.push_back(argv[i]);
    }
    if (o.models.empty()) o.models.push_back(CX_SAMPLE_MODEL);

    QGuiApplication app(argc, argv);
    InitRenderUnits(doc);
    // a stop or low memory of this busy machine must not cut a build short
    SetMemoryLoadProvider([] { return 20; });
    Bench bench(doc, o);
    if (!bench.Init()) {
        std::printf("preview_bench: no OpenGL context with the fixed-function pipeline\n");
        return 1;
    }
    if (const char* threads = std::getenv("LP_NUM_THREADS"))
        std::printf("software driver threads: %s\n", threads);
    int failed = 0;
    for (const std::string& model : o.models)
        if (!bench.Run(model)) ++failed;
    FinalRenderUnits(doc);
    return failed ? 1 : 0;
}
