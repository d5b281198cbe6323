/*
 * Draws the fixed-function OpenGL preview of the document's scene, with Paint as the entry. Under
 * WithStableScene it either clears to white or sets the context up once (driver probe, textures,
 * shadow map, model copy), applies pending update bits, and draws sky plus model. The model is lit
 * by a headlight or, with the sun on and shadow support, through a depth map rendered from the
 * sun, a dim pass and a shadow-tested sun pass. Drivers below 3.1 draw from a compiled display
 * list instead of vertex arrays. A dashed region figure is XORed over the result, reusing the
 * picture when a TPictureKey of its inputs is unchanged.
 */
#include "app/gl/GLPreview.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "control/GLModel.h"
#include "control/MainWindowCore.h"
#include "control/SunSky.h"
#include "control/Worker.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Triangle.h"

namespace cx {

// Entry points beyond OpenGL 1.1, found through the context.
struct TGLPreview::Procs
{
    // Each stays null when there is no resolver or the driver lacks the name; ProbeDriver treats
    // any null entry as a legacy driver, and calls through ActiveTexture, ClientActiveTexture and
    // DeleteFramebuffers check for null first.
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTexture = nullptr;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
};

// The inputs of the last full picture that a region-only paint compares.
struct TGLPreview::TPictureKey
{
    TGLMatrix projection{}, left{}, right{};
    int32_t width = 0, height = 0;
    bool wire = false, xray = false, stereo = false, fog = false;
    float fogColor[3] = {}, fogStart = 0, fogEnd = 0;
    int32_t illumination = 0;
    double elevation = 0, azimuth = 0;
    float ground[3] = {}, sun[3] = {}, heightFactor = 0;

    // Snapshots everything the full picture depends on; Paint compares a fresh snapshot with the
    // stored one to tell whether an XOR of the region figure alone can update the screen.
    static TPictureKey Now(const TDocument& doc, const TGLViewSetup& s, bool wire, bool xray)
    {
        TPictureKey k;
        k.projection = s.Projection;
        k.left = s.LeftView;
        k.right = s.RightView;
        k.width = doc.Camera.ViewWidth;
        k.height = doc.Camera.ViewHeight;
        k.wire = wire;
        k.xray = xray;
        k.stereo = doc.Settings.Stereo;
        k.fog = doc.Settings.FogEnabled;
        k.fogColor[0] = doc.Settings.FogColor.x, k.fogColor[1] = doc.Settings.FogColor.y,
        k.fogColor[2] = doc.Settings.FogColor.z;
        k.fogStart = doc.Settings.FogStartDist;
        k.fogEnd = doc.Settings.FogEndDist;
        k.illumination = doc.Settings.IlluminationFlags;
        k.elevation = doc.Sun.SolarElevation;
        k.azimuth = doc.Sun.SolarAzimuth;
        k.ground[0] = doc.Settings.GroundColor.x, k.ground[1] = doc.Settings.GroundColor.y,
        k.ground[2] = doc.Settings.GroundColor.z;
        k.sun[0] = doc.Settings.SunColor.x, k.sun[1] = doc.Settings.SunColor.y,
        k.sun[2] = doc.Settings.SunColor.z;
        k.heightFactor = doc.Settings.SunHeightFactor;
        return k;
    }
    // member by member: the padding between them holds no value to compare
    bool operator==(const TPictureKey& o) const = default;
};

namespace {

// Texture unit of the shadow depth texture; the model's own textures stay on unit 0.
constexpr uint32_t ShadowUnit = 3;

// Matches whole names in the space-separated list: GL_ARB_shadow is not found inside
// GL_ARB_shadow_ambient, since the character after a match must be a space or the end. A null list
// gives false.
bool HasExtension(const char* all, const char* name)
{
    if (!all) return false;
    const size_t n = std::strlen(name);
    for (const char* p = all; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

void ClearErrors()
{
    // Reads pending errors so the next glGetError reports only the call that follows; the cap of
    // 32 ends the loop should errors keep coming.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void SetNicestHints()
{
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
}

void SetLight(GLenum light, GLenum what, float r, float g, float b, float a)
{
    const GLfloat v[4] = {r, g, b, a};
    glLightfv(light, what, v);
}

void SetMaterial(GLenum what, float r, float g, float b, float a)
{
    const GLfloat v[4] = {r, g, b, a};
    glMaterialfv(GL_FRONT_AND_BACK, what, v);
}

// The preview's stop test: a stop raised since the paint began ends it; a
// stop left set from before (the Stop button after a render) does not, or
// the preview would stay empty until the next render.
bool StopRaisedSince(const TPassControl& control, bool stopAtStart)
{
    return control.StopRequested && !stopAtStart;
}

// Tasks during which the worker loads or builds the scene; Paint shows white while one runs.
bool IsModelTask(int32_t task)
{
    return task == wkLoadObj || task == wkLoadNetObj || task == wkBuildKDTree || task == wkSetupScene;
}

} // namespace

// Renderer names containing a known software rasterizer get no multisampling. Otherwise the count
// halves from 32 until it fits: maxSamples 12 gives 16, then 8; 0 or 1 gives 0, since one sample
// means none.
int32_t PreviewSampleCount(const char* renderer, int32_t maxSamples)
{
    if (renderer)
        for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "SwiftShader"})
            if (std::strstr(renderer, software)) return 0;
    int32_t samples = 32;
    while (samples > 1 && samples > maxSamples)
        samples /= 2;
    return samples > 1 ? samples : 0;
}

TGLPreview::TGLPreview(TDocument& doc, ProcResolver resolve)
    : doc_(doc), resolve_(std::move(resolve)), procs_(std::make_unique<Procs>())
{
    // a new context holds none of the copy's names
    doc_.GLModel().Built = false;
}

TGLPreview::~TGLPreview() = default;

bool TGLPreview::StopRaised() const
{
    return StopRaisedSince(doc_.Session().Control, stopAtStart_);
}

void TGLPreview::ActiveTexture(uint32_t unit)
{
    if (procs_->ActiveTexture) procs_->ActiveTexture(GL_TEXTURE0 + unit);
}

void TGLPreview::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Sizes arrive in logical units and are scaled to device pixels, then truncated: with scale
    // 1.5 a width of 801 gives 1201.
    const float s = pixelScale_;
    glViewport(TruncToInt(double(float(x) * s)), TruncToInt(double(float(y) * s)),
               TruncToInt(double(float(width) * s)), TruncToInt(double(float(height) * s)));
}

void TGLPreview::LoadMatrices(const TGLMatrix& projection, const TGLMatrix& view)
{
    glMatrixMode(GL_PROJECTION);
    // glLoadMatrixf reads its 16 values column by column, so each TGLMatrix is transposed before
    // loading.
    glLoadMatrixf(TransposeGL(projection).data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(TransposeGL(view).data());
}

void TGLPreview::ClearWhite()
{
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The white screen holds no picture, so the next region paint must draw in full.
    pictureValid_ = false;
}

// ---------------------------------------------------------------- paint

TGLPaintResult TGLPreview::Paint(const TGLPaintRequest& request)
{
    // A nested call while a paint runs returns Busy and draws nothing. The request's settings are
    // kept in members for the drawing methods; a scale of 0 or less counts as 1.
    if (painting_) return TGLPaintResult::Busy;
    painting_ = true;
    wireMesh_ = request.wireMesh;
    xray_ = request.xray;
    framebuffer_ = request.framebuffer;
    pixelScale_ = request.pixelScale > 0 ? request.pixelScale : 1;
    // Remembered so that only a stop raised during this paint ends it.
    stopAtStart_ = doc_.Session().Control.StopRequested;

    // names the texture table dropped off this thread
    for (int32_t name : TakeTexturesToDelete()) {
        const GLuint n = GLuint(name);
        glDeleteTextures(1, &n);
    }

    TGLPaintResult result = TGLPaintResult::Blank;
    // The model is read only while the worker leaves the scene store alone;
    // while it loads or builds, the preview shows plain white.
    const bool ran = WithStableScene([&] {
        // A network slave, an empty scene or a scene task under way shows white and reports Blank.
        if (IsNetworkSlave() || doc_.Scene.Triangles.Empty() || IsModelTask(CurrentTask.load())) {
            ClearWhite();
            result = TGLPaintResult::Blank;
            return;
        }
        // First paint, or after ReleaseGL or a released model copy: probe the driver, set the
        // state, upload textures, make the shadow map and build the copy. Pending update bits are
        // dropped first, since this full setup covers them.
        if (!doc_.GLModel().Built || !glStateReady_) {
            if (SetBusyCursor) SetBusyCursor(true);
            doc_.State.GLUpdateMask.exchange(0);
            InitGLState(true);
            UploadTextures();
            CreateShadowMap();
            const bool built = BuildModel(false);
            if (SetBusyCursor) SetBusyCursor(false);
            // A stopped build reports Stopped and leaves Built false, so the next paint tries the
            // full setup again; a valid previous picture stays on screen.
            if (!built) {
                if (!pictureValid_) ClearWhite();
                result = TGLPaintResult::Stopped;
                return;
            }
            // The legacy display list was compiled from the old data and is compiled again when
            // next drawn.
            DeleteModelDisplayList();
            doc_.GLModel().Built = true;
        } else {
            InitGLState(false);
        }
        if (doc_.GLModel().DisplayListStale.exchange(false)) DeleteModelDisplayList();
        // Update bits set since the last paint are taken in one exchange; a stopped rebuild ends
        // the paint without drawing.
        if (!ApplyUpdateMask(doc_.State.GLUpdateMask.exchange(0))) {
            result = TGLPaintResult::Stopped;
            return;
        }

        setup_ = ComputeGLViewSetup(doc_);
        // Linear fog between the start and end distances, in the fog colour.
        if (doc_.Settings.FogEnabled) {
            const GLfloat c[4] = {doc_.Settings.FogColor.x, doc_.Settings.FogColor.y,
                                  doc_.Settings.FogColor.z, 1};
            glEnable(GL_FOG);
            glFogi(GL_FOG_MODE, GL_LINEAR);
            glFogfv(GL_FOG_COLOR, c);
            glFogf(GL_FOG_START, doc_.Settings.FogStartDist);
            glFogf(GL_FOG_END, doc_.Settings.FogEndDist);
        } else {
            glDisable(GL_FOG);
        }

        const TPictureKey key = TPictureKey::Now(doc_, setup_, wireMesh_, xray_);
        if (MainState.RegionCrosshairShown || MainState.RegionDragging) {
            // The finished rectangle alone changes nothing else: XOR it over
            // the picture that is there. Anything else draws the picture anew.
            const bool overlayOnly =
                MainState.RegionFrameShown && pictureValid_ && picture_ && *picture_ == key;
            if (!overlayOnly) {
                DrawGLModel(request);
                // A fresh picture carries no figure, so DrawRegionOverlay must not XOR an old one
                // away.
                MainState.RegionXorDrawn = false;
            }
            DrawRegionOverlay();
            result = overlayOnly ? TGLPaintResult::OverlayOnly : TGLPaintResult::Drawn;
        } else {
            DrawGLModel(request);
            MainState.RegionXorDrawn = false;
            result = TGLPaintResult::Drawn;
        }
        // Only a full draw stores the key; an overlay-only paint keeps the key its picture was
        // drawn with.
        if (result == TGLPaintResult::Drawn) {
            picture_ = std::make_unique<TPictureKey>(key);
            pictureValid_ = true;
        }
    });
    // The scene was busy: the preview shows white and reports Blank.
    if (!ran) ClearWhite();
    glFlush();
    painting_ = false;
    return result;
}

// Turns the update bits into a plan and carries it out in order: release the copy, mark the shadow
// map stale, rebuild geometry, then re-upload textures and rebuild the colours or the whole copy.
// Returns false when a build stops.
bool TGLPreview::ApplyUpdateMask(int32_t mask)
{
    if (mask == 0) return true;
    const TGLUpdatePlan plan = PlanGLUpdate(mask);
    // The busy cursor shows only for steps that rebuild or release, and only when a cursor hook is
    // set.
    const bool busy = (plan.releaseModel || plan.releaseShadowMap || plan.rebuild) && SetBusyCursor;
    if (busy) SetBusyCursor(true);
    bool ok = true;
    if (plan.releaseModel) {
        // the copy goes; the rebuild below makes it again
        doc_.GLModel().Built = false;
        // With Built false the next paint runs the full setup, whatever is rebuilt below.
        doc_.Scene.ViewportIndexLists.clear();
    }
    // A stale shadow map is drawn again, not made again: its size is the
    // driver's and every settings change marks it stale.
    if (plan.releaseShadowMap) doc_.State.SkyDirty = true;
    if (plan.rebuildGeometry) {
        DeleteModelDisplayList();
        ok = BuildModel(false);
    }
    // Skipped after a failed geometry build.
    if (ok && plan.rebuild) {
        if (plan.uploadTextures) UploadTextures();
        // the copy is built from the materials, not from the uploaded
        // names: a geometry rebuild above has built it already
        if (!plan.rebuildGeometry) ok = BuildModel(plan.coloursOnly);
        // The display list holds the old colours and textures, so it goes after any rebuild.
        DeleteModelDisplayList();
    }
    if (busy) SetBusyCursor(false);
    // Any applied update may change the picture, so the next region paint redraws it in full.
    pictureValid_ = false;
    return ok;
}

bool TGLPreview::BuildModel(bool coloursOnly)
{
    ++modelBuilds_;
    return BuildGLModel(doc_, coloursOnly);
}

// ---------------------------------------------------------------- state

void TGLPreview::ProbeDriver()
{
    // Without a resolver every entry point stays null, which makes the driver legacy below.
    auto find = [this](const char* name) { return resolve_ ? resolve_(name) : nullptr; };
    Procs& p = *procs_;
    p.ActiveTexture = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(find("glActiveTexture"));
    p.ClientActiveTexture = reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(find("glClientActiveTexture"));
    p.GenFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(find("glGenFramebuffers"));
    p.DeleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(find("glDeleteFramebuffers"));
    p.BindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(find("glBindFramebuffer"));
    p.FramebufferTexture2D = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(find("glFramebufferTexture2D"));
    p.CheckFramebufferStatus =
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(find("glCheckFramebufferStatus"));

    driver_ = TGLDriverInfo{};
    // Leading digits give the major and those after the first dot the minor: "4.6.0 vendor text"
    // gives 4.6 and "2.1 vendor text" gives 2.1. A null string leaves 0.0.
    if (const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION))) {
        // "major.minor[.release] vendor text"
        const char* c = version;
        while (*c >= '0' && *c <= '9')
            driver_.major = driver_.major * 10 + (*c++ - '0');
        if (*c == '.')
            for (++c; *c >= '0' && *c <= '9'; ++c)
                driver_.minor = driver_.minor * 10 + (*c - '0');
    }
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    // A positive cap in Limits lowers the driver's size: driver 16384 with cap 4096 gives 4096; a
    // cap of 0 keeps the driver's.
    driver_.maxTextureSize = Limits.maxTextureSize > 0 ? std::min<int32_t>(maxTexture, Limits.maxTextureSize)
                                                       : int32_t(maxTexture);
    // The shadow map is drawn into with a viewport of its size: it may not
    // exceed the largest viewport, nor the cap.
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    // Textures up to 16384 with viewports up to 8192, for example, give 8192.
    driver_.maxShadowMapSize = std::min({driver_.maxTextureSize, int32_t(viewport[0]), int32_t(viewport[1])});
    if (Limits.maxShadowMapSize > 0)
        driver_.maxShadowMapSize = std::min(driver_.maxShadowMapSize, Limits.maxShadowMapSize);

    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    anisotropy_ = HasExtension(extensions, "GL_EXT_texture_filter_anisotropic") ||
                  HasExtension(extensions, "GL_ARB_texture_filter_anisotropic");
    // The driver's anisotropy limit is read only when one of the two extensions is listed.
    if (anisotropy_) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &driver_.maxAnisotropy);
    // Errors left by the queries must not be taken for the failure of a later call.
    ClearErrors();

    // Drivers below 3.1, or without the framebuffer and multitexture entry
    // points, draw the model from a display list and show no shadows.
    const bool modern = driver_.major > 3 || (driver_.major == 3 && driver_.minor >= 1);
    legacyGL_ = Limits.forceLegacy || !modern || !p.ActiveTexture || !p.ClientActiveTexture ||
                !p.GenFramebuffers || !p.DeleteFramebuffers || !p.BindFramebuffer ||
                !p.FramebufferTexture2D || !p.CheckFramebufferStatus;
    // Shadows need both depth texture extensions and no Limits switch against them; legacy drivers
    // lose them again in InitGLState.
    shadowsSupported_ = !Limits.noShadowExtensions && HasExtension(extensions, "GL_ARB_depth_texture") &&
                        HasExtension(extensions, "GL_ARB_shadow");
}

void TGLPreview::InitGLState(bool probe)
{
    if (probe) ProbeDriver();
    // Checked on every call, so a legacy driver draws no shadows even right after a probe.
    if (legacyGL_) shadowsSupported_ = false;
    ActiveTexture(0);
    glDisable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
    glClearDepth(1);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    SetNicestHints();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glColor4f(1, 1, 1, 1);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    // Paint runs the full setup again while this is false.
    glStateReady_ = true;
}

// ---------------------------------------------------------------- textures

uint32_t TGLPreview::CreateWhiteTexture()
{
    // A 32 x 32 opaque white texture; each call makes a new name, which DeleteTextureNames frees.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    if (anisotropy_ && driver_.maxAnisotropy > 1)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, driver_.maxAnisotropy);
    // opaque white reads the same either way up
    const std::vector<uint8_t> white(32 * 32 * 4, 255);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 32, 0, GL_BGRA, GL_UNSIGNED_BYTE, white.data());
    return name;
}

void TGLPreview::SendPicture(const TXKTSingleImage& picture)
{
    // 32-bit B, G, R, A with the picture's top row last (texture rows start
    // at the bottom); the table's picture stays as it is.
    TXKTSingleImage copy;
    copy.Assign(&picture);
    if (copy.Format() != TImageFormat::A8R8G8B8) copy.ConvertTo(TImageFormat::A8R8G8B8);
    // With no driver size known the limit is 1024.
    const int32_t limit = driver_.maxTextureSize > 0 ? driver_.maxTextureSize : 1024;
    // Larger than the driver takes: scaled so that its larger side fits
    // (the driver would refuse it whole).
    if (copy.Width() > limit || copy.Height() > limit) {
        int32_t w = 0, h = 0;
        FallbackTextureSize(copy.Width(), copy.Height(), limit, w, h);
        copy.Resize(w, h, TResizeFilter::Bicubic);
    }
    copy.FlipVertical();
    ClearErrors();
    // Builds the whole mipmap chain for the bound texture; the hook runs before the error check,
    // so an error it leaves counts as a refusal.
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, copy.Width(), copy.Height(), GL_BGRA, GL_UNSIGNED_BYTE,
                      copy.Bits());
    if (AfterTextureBuild) AfterTextureBuild();
    if (glGetError() == GL_NO_ERROR) return;
    // Refused within the driver's size (out of memory, a driver fault):
    // scaling it up to the largest size would only ask for more, so the
    // texture is drawn white. A 1 x 1 level is a whole mipmap chain.
    ClearErrors();
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, white);
    ClearErrors();
}

uint32_t TGLPreview::UploadTexture(const TTextureRec& entry)
{
    // Name 0 means no texture: SideTextureName binds 0 for it.
    if (!entry.Image || entry.Image->Empty()) return 0; // drawn with the white texture
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Trilinear filtering over the mipmaps that SendPicture builds, with repeating coordinates for
    // tiled textures.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    if (anisotropy_ && driver_.maxAnisotropy > 0)
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, driver_.maxAnisotropy);
    SendPicture(*entry.Image);
    return name;
}

// Deletes every uploaded name and marks each entry not uploaded; entries holding 0 or the
// not-uploaded mark have nothing to delete.
void TGLPreview::DeleteTextureNames()
{
    TScene& scene = doc_.Scene;
    for (auto& t : scene.Textures) {
        if (t.GLName != GLNameNotUploaded && t.GLName > 0) {
            const GLuint n = GLuint(t.GLName);
            glDeleteTextures(1, &n);
        }
        t.GLName = GLNameNotUploaded;
    }
    if (whiteTexture_) {
        glDeleteTextures(1, &whiteTexture_);
        whiteTexture_ = 0;
    }
    scene.TexturesUploaded = false;
}

// Replaces all texture names: old ones and the white texture are deleted first, then each table
// entry gets a fresh name and a TableIndex counted from 1.
void TGLPreview::UploadTextures()
{
    TScene& scene = doc_.Scene;
    ++textureUploads_;
    ActiveTexture(0);
    DeleteTextureNames();
    whiteTexture_ = CreateWhiteTexture();
    for (size_t i = 0; i < scene.Textures.size(); ++i) {
        scene.Textures[i].GLName = int32_t(UploadTexture(scene.Textures[i]));
        scene.Textures[i].TableIndex = int32_t(i) + 1;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    scene.TexturesUploaded = true;
}

// Makes a name for the entry if it has none, then replaces the picture under that name with the
// material's. A material without a picture, or an entry whose upload gave no name, changes
// nothing.
void TGLPreview::UploadMaterialTexture(const TMaterial& m, TTextureRec& entry)
{
    if (!m.TextureImage || m.TextureImage->Empty()) return;
    ActiveTexture(0);
    if (entry.GLName == GLNameNotUploaded || entry.GLName <= 0) {
        entry.GLName = int32_t(UploadTexture(entry));
        if (entry.GLName <= 0) return;
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(entry.GLName));
    SendPicture(*m.TextureImage);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Gives 0, which unbinds texturing for the side, for a slot outside the table, an entry not
// uploaded, or one without a picture.
uint32_t TGLPreview::SideTextureName(int32_t slot) const
{
    TScene& scene = doc_.Scene;
    // White modulates nothing: an untextured side draws with no texture at
    // all, which looks the same and spares the texture lookups (with the
    // driver's anisotropic filtering they are most of a software driver's
    // frame).
    if (slot >= 0 && size_t(slot) < scene.Textures.size()) {
        const int32_t n = scene.Textures[size_t(slot)].GLName;
        if (n > 0 && n != GLNameNotUploaded) return uint32_t(n);
    }
    return 0;
}

void TGLPreview::BindSideTexture(int32_t slot)
{
    glBindTexture(GL_TEXTURE_2D, SideTextureName(slot));
}

// ---------------------------------------------------------------- shadow map

void TGLPreview::ReleaseShadowMap()
{
    // Deletes the depth texture and framebuffer and marks the map stale, so DrawShadowedViews
    // makes and renders one again when next needed.
    if (shadowTexture_) {
        glDeleteTextures(1, &shadowTexture_);
        shadowTexture_ = 0;
    }
    if (shadowFramebuffer_) {
        if (procs_->DeleteFramebuffers) procs_->DeleteFramebuffers(1, &shadowFramebuffer_);
        shadowFramebuffer_ = 0;
    }
    doc_.State.SkyDirty = true;
}

void TGLPreview::CreateShadowMap()
{
    // Starts from nothing, and without shadow support stops there.
    ReleaseShadowMap();
    if (!shadowsSupported_) return;
    Procs& p = *procs_;
    int32_t size = driver_.maxShadowMapSize;
    p.GenFramebuffers(1, &shadowFramebuffer_);
    glGenTextures(1, &shadowTexture_);
    ActiveTexture(ShadowUnit);
    glBindTexture(GL_TEXTURE_2D, shadowTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Sampling compares each fragment's depth with the stored one and gives an intensity of 1 or
    // 0, which the sun pass's alpha test reads.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);

    // The largest size the driver takes, halved after each refusal; a depth
    // texture it takes but cannot draw into counts as refused.
    bool made = false;
    // A maximum of 8192 refused at 8192 and 4096, for example, is made at 2048. Sizes of 512 and
    // below are never tried, so a maximum of 512 or less ends with no shadows.
    while (size > 512 && !made) {
        ClearErrors();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                     nullptr);
        if (glGetError() == GL_NO_ERROR) {
            p.BindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer_);
            p.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture_, 0);
            glDrawBuffer(GL_NONE);
            glReadBuffer(GL_NONE);
            made = p.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            // The paint's own framebuffer is bound again whether or not this size worked.
            p.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        }
        if (!made) size /= 2;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    ActiveTexture(0);
    ClearErrors();
    // A failure turns shadows off until the next driver probe sets the flag again.
    if (!made) {
        ReleaseShadowMap();
        shadowsSupported_ = false;
        shadowMapWidth_ = shadowMapHeight_ = 0;
        return;
    }
    shadowMapWidth_ = shadowMapHeight_ = size;
    ++shadowMapsMade_;

    // Vertex colours feed ambient and diffuse, with a white highlight, for the lit passes.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    SetMaterial(GL_SPECULAR, 1, 1, 1, 1);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 128);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A new map is empty, so it must be rendered before it is read.
    doc_.State.SkyDirty = true;
}

// ---------------------------------------------------------------- drawing

void TGLPreview::DrawGLModel(const TGLPaintRequest& request)
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Illumination flag bit 2 turns the sun on; shadows draw only with it, with driver support,
    // and with neither wire nor xray mode on.
    const bool sun = (doc_.Settings.IlluminationFlags & 2) != 0;
    if (shadowsSupported_ && sun && !wireMesh_ && !xray_)
        DrawShadowedViews(request);
    else
        DrawPlainViews(request);
    // every way out of the two paths comes back here
    glPopAttrib();
    // The clear colours leave the ground without alpha; the picture is
    // opaque (it is shown over the window and saved as it is).
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    // Only alpha is written, set to 1 across the whole picture; the colours stay.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glPopAttrib();
}

bool TGLPreview::DrawPlainViews(const TGLPaintRequest&)
{
    // Draws the sky, then the model once or, in stereo, the right half before the left; a stop
    // raised between the halves leaves the left half with sky only.
    DrawPreviewSky();
    ActiveTexture(0);
    if (doc_.Settings.Stereo) {
        // An odd width loses its last column: 1001 gives two halves of 500.
        const int32_t half = doc_.Camera.ViewWidth / 2;
        SetViewport(half, 0, half, doc_.Camera.ViewHeight);
        LoadMatrices(setup_.Projection, setup_.RightView);
        DrawModelPass();
        if (StopRaised()) return false;
        SetViewport(0, 0, half, doc_.Camera.ViewHeight);
        LoadMatrices(setup_.Projection, setup_.LeftView);
        DrawModelPass();
    } else {
        SetViewport(0, 0, doc_.Camera.ViewWidth, doc_.Camera.ViewHeight);
        LoadMatrices(setup_.Projection, setup_.View);
        DrawModelPass();
    }
    return !StopRaised();
}

bool TGLPreview::RenderShadowMap(const TGLPaintRequest&)
{
    Procs& p = *procs_;
    // Renders depth only, from the sun's view, into the shadow framebuffer, with colour writes,
    // lighting and normalising off.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    p.BindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer_);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    p.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowTexture_, 0);
    glClear(GL_DEPTH_BUFFER_BIT);
    LoadMatrices(setup_.LightProjection, setup_.LightView);
    glViewport(0, 0, shadowMapWidth_, shadowMapHeight_);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_NORMALIZE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // The offset pushes the stored depths back a little, so lit surfaces don't fail the comparison
    // against themselves.
    glPolygonOffset(1.1f, 4.0f);
    // The casters' own textures go to the shadow unit, where texturing is
    // off: only the colours' alpha decides what casts a shadow.
    ActiveTexture(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    ActiveTexture(ShadowUnit);
    DrawModelPass();
    ++shadowMapRenders_;
    ActiveTexture(0);
    // the shadow texture is read on the shadow unit; the passes rebind it
    p.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glPopAttrib();
    return !StopRaised();
}

bool TGLPreview::DrawShadowedViews(const TGLPaintRequest& request)
{
    // A missing map is made first; if that fails, both names stay 0 and the map render below is
    // skipped.
    if (!shadowTexture_ || !shadowFramebuffer_) {
        CreateShadowMap();
        doc_.State.SkyDirty = true;
    }
    glAlphaFunc(GL_GEQUAL, 0.5f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    ActiveTexture(ShadowUnit);
    glDisable(GL_TEXTURE_2D);
    ActiveTexture(0);
    // (the sky clears the picture below, after the shadow map)

    bool ok = true;
    // The map is rendered only when stale; a stopped render leaves it stale, so the next paint
    // renders it again.
    if (doc_.State.SkyDirty && shadowTexture_ && shadowFramebuffer_) {
        ok = RenderShadowMap(request);
        if (ok) doc_.State.SkyDirty = false;
    }
    if (ok) {
        glShadeModel(GL_SMOOTH);
        glEnable(GL_LIGHTING);
        glEnable(GL_COLOR_MATERIAL);
        glEnable(GL_NORMALIZE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        DrawPreviewSky();
        // Stereo draws the right half first; a stop there skips the left half.
        if (doc_.Settings.Stereo) {
            const int32_t half = doc_.Camera.ViewWidth / 2;
            SetViewport(half, 0, half, doc_.Camera.ViewHeight);
            LoadMatrices(setup_.Projection, setup_.RightView);
            ok = DrawLitShadowPass();
            if (ok) {
                SetViewport(0, 0, half, doc_.Camera.ViewHeight);
                LoadMatrices(setup_.Projection, setup_.LeftView);
                ok = DrawLitShadowPass();
            }
        } else {
            SetViewport(0, 0, doc_.Camera.ViewWidth, doc_.Camera.ViewHeight);
            LoadMatrices(setup_.Projection, setup_.View);
            ok = DrawLitShadowPass();
        }
    }
    // texturing, the coordinate generation, lighting and the alpha test
    // off on both units: DrawGLModel's pop restores the rest
    for (uint32_t unit : {ShadowUnit, 0u}) {
        ActiveTexture(unit);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glDisable(GL_TEXTURE_GEN_Q);
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    return ok;
}

// Two passes over the model: a dim one with both lights at 0.15 grey and no highlight, then the
// sun pass, whose shadow comparison and alpha test keep only the fragments the sun reaches.
bool TGLPreview::DrawLitShadowPass()
{
    // the dim pass: everything as if in shadow
    const GLfloat spot[4] = {doc_.Settings.SunDirection.x, doc_.Settings.SunDirection.y,
                             doc_.Settings.SunDirection.z, 1};
    const GLfloat position[4] = {setup_.SunLightPosition.x, setup_.SunLightPosition.y,
                                 setup_.SunLightPosition.z, 1};
    glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, spot);
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    for (GLenum light : {GL_LIGHT0, GL_LIGHT1}) {
        SetLight(light, GL_DIFFUSE, 0.15f, 0.15f, 0.15f, 1);
        SetLight(light, GL_SPECULAR, 0, 0, 0, 1);
        SetLight(light, GL_AMBIENT, 0, 0, 0, 1);
    }
    ActiveTexture(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    SetMaterial(GL_SPECULAR, 0, 0, 0, 1);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10);
    SetMaterial(GL_AMBIENT, 0, 0, 0, 1);
    SetMaterial(GL_DIFFUSE, 0.15f, 0.15f, 0.15f, 1);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    glEnable(GL_LIGHTING);
    DrawModelPass();
    if (StopRaised()) return false;

    // the sun pass: only what the shadow comparison lets through is drawn
    // over the dim pass
    ActiveTexture(ShadowUnit);
    glBindTexture(GL_TEXTURE_2D, shadowTexture_);
    // With the sun at or below the horizon the sun pass keeps the dim pass's light and material
    // settings.
    if (doc_.Sun.SolarElevation > 0) {
        SetLight(GL_LIGHT1, GL_DIFFUSE, doc_.Settings.SunColor.x, doc_.Settings.SunColor.y,
                 doc_.Settings.SunColor.z, 1);
        SetLight(GL_LIGHT1, GL_SPECULAR, doc_.Settings.SunColor.x, doc_.Settings.SunColor.y,
                 doc_.Settings.SunColor.z, 1);
        SetMaterial(GL_DIFFUSE, doc_.Settings.SunColor.x, doc_.Settings.SunColor.y, doc_.Settings.SunColor.z,
                    1);
        SetMaterial(GL_SPECULAR, doc_.Settings.SunColor.x, doc_.Settings.SunColor.y, doc_.Settings.SunColor.z,
                    1);
    }
    // eye planes given under the view matrix act in world space
    const TGLMatrix& planes = setup_.TexGenPlanes;
    const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
    const GLenum gens[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};
    for (int i = 0; i < 4; ++i) {
        glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // Row i of the plane matrix, four floats, gives coordinate S, T, R or Q in turn.
        glTexGenfv(coords[i], GL_EYE_PLANE, &planes[size_t(4 * i)]);
        glEnable(gens[i]);
    }
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);
    // Fragments that fail the comparison sample 0 and fall under the 0.5 alpha threshold, so
    // shadowed areas keep the dim pass.
    glAlphaFunc(GL_GEQUAL, 0.5f);
    glEnable(GL_ALPHA_TEST);
    ActiveTexture(0);
    DrawModelPass();
    // Leaves the shadow unit active; DrawShadowedViews turns texturing off on both units
    // afterwards.
    ActiveTexture(ShadowUnit);
    return !StopRaised();
}

// Clears to the fog colour, or to the ground colour scaled by SunHeightFactor: ground (0.4, 0.6,
// 0.2) at 0.5 gives (0.2, 0.3, 0.1). Without fog, a gradient quad runs from the horizon colour at
// HorizonLevel up to the zenith colour at the top.
void TGLPreview::DrawPreviewSky()
{
    TVec3 zenith, horizon;
    ComputeSkyColors(doc_, zenith, horizon);
    ComputeHorizonLevel(doc_);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Alpha 0 here is made opaque at the end of DrawGLModel.
    if (doc_.Settings.FogEnabled)
        glClearColor(doc_.Settings.FogColor.x, doc_.Settings.FogColor.y, doc_.Settings.FogColor.z, 0);
    else
        glClearColor(doc_.Settings.GroundColor.x * doc_.Settings.SunHeightFactor,
                     doc_.Settings.GroundColor.y * doc_.Settings.SunHeightFactor,
                     doc_.Settings.GroundColor.z * doc_.Settings.SunHeightFactor, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!doc_.Settings.FogEnabled) {
        BeginFlatDrawing();
        glBegin(GL_QUADS);
        glColor3f(horizon.x, horizon.y, horizon.z);
        // Flat drawing loads identity matrices, so these are normalised device coordinates: x from
        // -1 to 1, y from the horizon level to the top edge.
        glVertex3f(-1, doc_.Camera.HorizonLevel, -1);
        glVertex3f(1, doc_.Camera.HorizonLevel, -1);
        glColor3f(zenith.x, zenith.y, zenith.z);
        glVertex3f(1, 1, -1);
        glVertex3f(-1, 1, -1);
        glEnd();
        EndFlatDrawing();
    }
    glPopAttrib();
}

// Sets identity matrices for drawing in device coordinates and must be paired with EndFlatDrawing,
// which pops them; the switched-off states are left to the caller's attribute push.
void TGLPreview::BeginFlatDrawing()
{
    ActiveTexture(0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    SetViewport(0, 0, doc_.Camera.ViewWidth, doc_.Camera.ViewHeight);
}

void TGLPreview::EndFlatDrawing()
{
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// A white diffuse headlight with a weak highlight on GL_LIGHT0; GL_LIGHT1, which the shadowed
// passes use for the sun, is switched off.
void TGLPreview::SetHeadlight()
{
    SetLight(GL_LIGHT0, GL_DIFFUSE, 1, 1, 1, 1);
    SetLight(GL_LIGHT0, GL_SPECULAR, 0.25f, 0.25f, 0.25f, 1);
    SetLight(GL_LIGHT0, GL_AMBIENT, 0, 0, 0, 1);
    glDisable(GL_LIGHT1);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
}

// The hook runs after every model pass, the shadow map render and both lit passes included.
void TGLPreview::DrawModelPass()
{
    DrawModelPassOnce();
    if (AfterModelPass) AfterModelPass();
}

void TGLPreview::DrawModelPassOnce()
{
    if (legacyGL_) {
        DrawModelLegacy();
        return;
    }
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    SetNicestHints();
    // The headlight lights the model only while the sun is off and neither wire nor xray mode is
    // on.
    const bool headlight = (doc_.Settings.IlluminationFlags & 2) == 0 && !wireMesh_ && !xray_;
    if (headlight) SetHeadlight();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // X-ray blends by the colour already there, with depth writes off; the arrays are drawn once
    // here and once more below with the same state.
    if (xray_) {
        SetHeadlight();
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR);
        glDepthMask(GL_FALSE);
        DrawModelArrays();
    }
    if (wireMesh_) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    DrawModelArrays();
    glPopAttrib();
}

void TGLPreview::DrawModelArrays()
{
    const TGLModel& model = doc_.GLModel();
    if (model.Groups.empty() || model.Positions.empty()) return;
    if (procs_->ClientActiveTexture) procs_->ClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_CULL_FACE);
    // Positions are four floats per vertex; normals are read as three floats from 16-byte records.
    glVertexPointer(4, GL_FLOAT, 0, model.Positions.data());
    glNormalPointer(GL_FLOAT, sizeof(TVec4), model.Normals.data());

    // Back sides first, culling front faces, then front sides culling back faces, each with its
    // own colours, coordinates and per-group texture. A group reaching past the arrays is skipped,
    // e.g. First 290 and Count 20 over 300 positions.
    auto drawSide = [&](bool front) {
        glCullFace(front ? GL_BACK : GL_FRONT);
        glColorPointer(4, GL_FLOAT, 0, (front ? model.FrontColors : model.BackColors).data());
        glTexCoordPointer(2, GL_FLOAT, 0, (front ? model.FrontTexCoords : model.BackTexCoords).data());
        const GLsizei total = GLsizei(model.Positions.size());
        for (const TGLGroup& g : model.Groups) {
            if (g.Count <= 0 || g.First + g.Count > total) continue;
            BindSideTexture(front ? g.FrontTexture : g.BackTexture);
            glDrawArrays(GL_TRIANGLES, g.First, g.Count);
        }
    };
    drawSide(false);
    drawSide(true);

    glDisable(GL_CULL_FACE);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void TGLPreview::DrawModelLegacy()
{
    // everything it switches is given back at its end, also on the early way out
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    SetNicestHints();
    if ((doc_.Settings.IlluminationFlags & 2) == 0 && !wireMesh_ && !xray_) SetHeadlight();
    bool done = false;
    // Wire mode draws lines; with xray also on, the filled xray pass follows over them.
    if (wireMesh_) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        DrawModelDisplayList();
        done = !xray_;
    }
    if (!done) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        if (xray_) {
            SetHeadlight();
            glEnable(GL_BLEND);
            glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR);
            glDepthMask(GL_FALSE);
        }
        DrawModelDisplayList();
    }
    glPopAttrib();
}

// Compiles the scene's triangles into one list, back sides then front sides as in DrawModelArrays.
// A list name of 0 compiles nothing and draws nothing.
void TGLPreview::CompileModelDisplayList()
{
    TScene& scene = doc_.Scene;
    modelDisplayList_ = glGenLists(1);
    if (!modelDisplayList_) return;
    glNewList(modelDisplayList_, GL_COMPILE);
    glEnable(GL_CULL_FACE);
    const bool normals = !scene.Normals.empty();
    const bool coords = !scene.TexCoords.empty();
    auto side = [&](bool front) {
        // Corners without a valid coordinate index get these; the back side swaps the second and
        // third.
        static constexpr TVec2 frontDefault[3] = {{0, 0}, {1, 0}, {0, 1}};
        static constexpr TVec2 backDefault[3] = {{0, 0}, {0, 1}, {1, 0}};
        glCullFace(front ? GL_BACK : GL_FRONT);
        // ~0u matches no name, so the first triangle always binds; later ones bind only when the
        // name changes.
        GLuint bound = ~0u;
        for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
            const TTriangle& t = scene.Triangles[i];
            const TMaterial* m = front ? t.FrontMaterial : t.BackMaterial;
            const GLuint name = SideTextureName(GLSideTexture(doc_, t, m));
            if (name != bound) {
                glBindTexture(GL_TEXTURE_2D, name);
                bound = name;
            }
            const TVec4 c = GLSideColor(doc_, t, m);
            glColor4f(c.x, c.y, c.z, c.w);
            const int32_t* uv = front ? t.FrontUV : t.BackUV;
            // A side uses its own coordinates only when its first index is in range; each corner
            // is then checked again, falling back to the defaults.
            const bool ownUV = uv[0] >= 0 && size_t(uv[0]) < scene.TexCoords.size();
            const bool ownNormal = t.NormalIndex[0] >= 0 && size_t(t.NormalIndex[0]) < scene.Normals.size();
            glBegin(GL_TRIANGLES);
            for (int k = 0; k < 3; ++k) {
                if (normals) {
                    const int32_t n = t.NormalIndex[k];
                    const TVec3& v = ownNormal && n >= 0 && size_t(n) < scene.Normals.size()
                                         ? scene.Normals[size_t(n)]
                                         : t.Normal;
                    glNormal3f(v.x, v.y, v.z);
                }
                if (coords) {
                    const TVec2& c2 = ownUV && uv[k] >= 0 && size_t(uv[k]) < scene.TexCoords.size()
                                          ? scene.TexCoords[size_t(uv[k])]
                                          : (front ? frontDefault : backDefault)[k];
                    glTexCoord2f(c2.u, c2.v);
                }
                const TVec3& p = scene.Vertices[size_t(t.VertexIndex[k])];
                glVertex3f(p.x, p.y, p.z);
            }
            glEnd();
        }
    };
    side(false);
    side(true);
    glDisable(GL_CULL_FACE);
    glEndList();
}

void TGLPreview::DrawModelDisplayList()
{
    // Compiled on first use after each delete.
    if (!modelDisplayList_) CompileModelDisplayList();
    if (modelDisplayList_) glCallList(modelDisplayList_);
}

void TGLPreview::DeleteModelDisplayList()
{
    if (modelDisplayList_) {
        glDeleteLists(modelDisplayList_, 1);
        modelDisplayList_ = 0;
    }
}

// ---------------------------------------------------------------- region overlay

void TGLPreview::DrawRegionFigure(const TRegionFigure& f)
{
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    for (const TGLLine& l : RegionFigureLines(f.crosshair, f.left, f.top, f.right, f.bottom,
                                              doc_.Camera.ViewWidth, doc_.Camera.ViewHeight)) {
        glVertex3f(l.x0, l.y0, -1);
        glVertex3f(l.x1, l.y1, -1);
    }
    glEnd();
}

// Drawing with XOR twice restores the pixels, so the previous figure is erased by drawing it
// again, and the current one is drawn and remembered for the next call.
void TGLPreview::DrawRegionOverlay()
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    BeginFlatDrawing();
    glDisable(GL_FOG);
    // hard lines: a smoothed or multisampled edge would not XOR back exactly
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_MULTISAMPLE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); // the picture stays opaque
    // Each of the pattern's 16 bits spans 2 pixels: 16 pixels drawn, then 16 left out.
    glLineStipple(2, 0x00FF);
    glEnable(GL_LINE_STIPPLE);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_XOR);
    // the figure drawn last goes by drawing it again, as it was drawn
    if (MainState.RegionXorDrawn) DrawRegionFigure(previousFigure_);
    previousFigure_ = TRegionFigure{MainState.RegionCrosshairShown.load(), doc_.Settings.RecLeft,
                                    doc_.Settings.RecTop, doc_.Settings.RecRight, doc_.Settings.RecBottom};
    MainState.RegionXorDrawn = true;
    DrawRegionFigure(previousFigure_);
    EndFlatDrawing();
    glPopAttrib();
}

// ---------------------------------------------------------------- lifetime

void TGLPreview::FramebufferRecreated()
{
    // A new framebuffer holds neither the old picture nor the XOR figure, so the next region paint
    // redraws and nothing is erased.
    pictureValid_ = false;
    MainState.RegionXorDrawn = false;
}

void TGLPreview::ReleaseGL()
{
    // Frees the context's names; with Built and glStateReady_ false, the next Paint runs the full
    // setup in a new context.
    DeleteModelDisplayList();
    DeleteTextureNames();
    const bool shadows = shadowsSupported_;
    ReleaseShadowMap();
    shadowsSupported_ = shadows;
    for (int32_t name : TakeTexturesToDelete()) {
        const GLuint n = GLuint(name);
        glDeleteTextures(1, &n);
    }
    doc_.GLModel().Built = false;
    glStateReady_ = false;
    pictureValid_ = false;
}

} // namespace cx
