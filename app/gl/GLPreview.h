// The OpenGL preview's drawing with the fixed-function pipeline: the GL
// state, the textures of the texture table, the shadow map of the sun, and
// the paint itself (sky, model with a headlight or with sun shadows, wire
// mesh, X-ray, fog, stereo halves, the render-region overlay). No widget
// code: the control that owns the context (app/ui/OpenGLView) makes it
// current, hands over its framebuffer and shows the result.
//
// Everything runs on the main thread with the preview's context current.
// The model copy it draws is the document's (control/GLModel.h); the scene
// store is read only while the worker leaves it alone (WithStableScene).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "control/GLView.h"
#include "scene/Textures.h"

namespace cx {

struct TDocument;

// What the driver offers, as the last probe found it.
struct TGLDriverInfo
{
    int32_t major = 0, minor = 0;
    int32_t maxTextureSize = 0;
    int32_t maxShadowMapSize = 0; // the largest shadow map the context can take and draw into
    float maxAnisotropy = 0;
};

// Limits below the driver's own, for tests that stand in for a smaller or
// older driver.
struct TGLPreviewLimits
{
    bool forceLegacy = false;        // draw as for a driver without the 3.1 entry points
    bool noShadowExtensions = false; // as for a driver without depth textures
    int32_t maxTextureSize = 0;      // 0: the driver's
    // A shadow map of the driver's largest texture size (16384 squared is a
    // gigabyte of depth) costs far more than it shows.
    int32_t maxShadowMapSize = 4096;
};

// One paint's inputs besides the document and the process-wide state.
struct TGLPaintRequest
{
    bool wireMesh = false;    // "Wire mesh" is ticked
    bool xray = false;        // "XRay" is ticked
    uint32_t framebuffer = 0; // the control's framebuffer: where "the default framebuffer" is
    float pixelScale = 1;     // device pixels per view pixel
};

// The region tool's figure as last drawn with XOR.
struct TRegionFigure
{
    bool crosshair = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum class TGLPaintResult {
    Busy,        // a paint was already running
    Blank,       // no model to show (or it is being loaded): plain white
    Stopped,     // the copy could not be built (low memory); nothing new drawn
    Drawn,       // sky and model (and the overlay when it is shown)
    OverlayOnly, // only the region figure changed, drawn over the last picture
};

// Samples per pixel the preview's surface asks for: 32, halved until the
// driver takes it; none on a software rasteriser, where every sample is
// shaded on the processor (four samples make each frame about four times
// slower, too slow to navigate with).
int32_t PreviewSampleCount(const char* renderer, int32_t maxSamples);

class TGLPreview : public ITexturePreview
{
  public:
    using ProcResolver = std::function<void*(const char*)>;
    // Draws `doc`; `resolve` finds the context's entry points (null when
    // missing).
    TGLPreview(TDocument& doc, ProcResolver resolve);
    ~TGLPreview() override;
    TGLPreview(const TGLPreview&) = delete;
    TGLPreview& operator=(const TGLPreview&) = delete;

    // The paint handler's drawing (OpenGLControlPaint), context current.
    TGLPaintResult Paint(const TGLPaintRequest& request);
    // Frees every GL name of the preview while its context is still current
    // (before the context goes); the copy is uploaded anew by the next paint.
    void ReleaseGL();
    // The control's framebuffer was made anew (resize): the last picture is
    // gone, so the next paint draws everything.
    void FramebufferRecreated();

    // A material's changed texture picture into its uploaded texture.
    void UploadMaterialTexture(const TMaterial& m, TTextureRec& entry) override;

    // Busy cursor while the copy is built (true) and back (false).
    std::function<void(bool busy)> SetBusyCursor;
    // Called after every model pass (tests raise a stop there).
    std::function<void()> AfterModelPass;
    // Called after each texture's mipmap build, before its error is read
    // (tests raise a GL error there, as a driver that refuses the upload).
    std::function<void()> AfterTextureBuild;
    TGLPreviewLimits Limits;

    // State for the control and for tests.
    bool GLStateReady() const { return glStateReady_; }
    bool LegacyGL() const { return legacyGL_; }
    bool ShadowsSupported() const { return shadowsSupported_; }
    const TGLDriverInfo& Driver() const { return driver_; }
    uint32_t ShadowTexture() const { return shadowTexture_; }
    uint32_t ShadowFramebuffer() const { return shadowFramebuffer_; }
    int32_t ShadowMapWidth() const { return shadowMapWidth_; }
    int32_t ShadowMapHeight() const { return shadowMapHeight_; }
    uint32_t WhiteTexture() const { return whiteTexture_; }
    uint32_t ModelDisplayList() const { return modelDisplayList_; }
    const TGLViewSetup& LastSetup() const { return setup_; }
    // How often the textures were uploaded, the copy built and the shadow
    // map made and drawn (tests).
    int32_t TextureUploads() const { return textureUploads_; }
    int32_t ModelBuilds() const { return modelBuilds_; }
    int32_t ShadowMapRenders() const { return shadowMapRenders_; }
    int32_t ShadowMapsMade() const { return shadowMapsMade_; }

  private:
    struct Procs;

    void InitGLState(bool probe);
    void ProbeDriver();
    void UploadTextures();
    uint32_t CreateWhiteTexture();
    uint32_t UploadTexture(const TTextureRec& entry);
    void SendPicture(const TXKTSingleImage& picture);
    void DeleteModelDisplayList();
    void DeleteTextureNames();
    bool BuildModel(bool coloursOnly);
    bool ApplyUpdateMask(int32_t mask);

    void DrawGLModel(const TGLPaintRequest& request);
    bool DrawPlainViews(const TGLPaintRequest& request);
    bool DrawShadowedViews(const TGLPaintRequest& request);
    bool RenderShadowMap(const TGLPaintRequest& request);
    bool DrawLitShadowPass();
    void DrawPreviewSky();
    void DrawModelPass();
    void DrawModelPassOnce();
    void DrawModelArrays();
    void DrawModelLegacy();
    void DrawModelDisplayList();
    void CompileModelDisplayList();
    void CreateShadowMap();
    void ReleaseShadowMap();
    void DrawRegionOverlay();
    void DrawRegionFigure(const TRegionFigure& figure);
    // Drawing in the view's own square (-1..1), unlit, without depth or
    // blending, the matrices pushed; inside a pushed attribute set.
    void BeginFlatDrawing();
    void EndFlatDrawing();
    void SetHeadlight();
    void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    void LoadMatrices(const TGLMatrix& projection, const TGLMatrix& view);
    void ActiveTexture(uint32_t unit);
    uint32_t SideTextureName(int32_t slot) const;
    void BindSideTexture(int32_t slot);
    bool StopRaised() const;
    void ClearWhite();

    TDocument& doc_; // the open model it draws
    ProcResolver resolve_;
    std::unique_ptr<Procs> procs_;
    TGLDriverInfo driver_;
    bool painting_ = false; // PreviewPainting
    bool glStateReady_ = false;
    bool legacyGL_ = false;
    bool shadowsSupported_ = false;
    bool anisotropy_ = false;
    bool wireMesh_ = false; // ShowWireMesh of this paint
    bool xray_ = false;     // XRayView of this paint
    bool stopAtStart_ = false;
    float pixelScale_ = 1;
    uint32_t framebuffer_ = 0;
    uint32_t whiteTexture_ = 0;
    uint32_t modelDisplayList_ = 0;
    uint32_t shadowTexture_ = 0;
    uint32_t shadowFramebuffer_ = 0;
    int32_t shadowMapWidth_ = 0, shadowMapHeight_ = 0;
    TGLViewSetup setup_;
    // What the last full picture in the framebuffer was drawn from, so that
    // a paint that only moves the region figure may draw the figure alone.
    struct TPictureKey;
    std::unique_ptr<TPictureKey> picture_;
    bool pictureValid_ = false;
    TRegionFigure previousFigure_;
    int32_t textureUploads_ = 0;
    int32_t modelBuilds_ = 0;
    int32_t shadowMapRenders_ = 0;
    int32_t shadowMapsMade_ = 0;
};

} // namespace cx
