/*
 * Gives the OpenGL preview tests their shared helpers: whether an X display can be drawn on, a
 * reset of the process-wide state and config folder, an offscreen compatibility context that
 * paints a TGLPreview into its own framebuffer and reads it back, a snapshot and comparison of GL
 * state, and builders of tiny scenes. A test first gets the application and a reset world
 * (StartWindowTest does both), then adds materials, triangles or quads, places camera and sun, and
 * paints through TGLTestContext. Each TGLTestContext method makes its context current before any
 * GL call, while StateSnapshot relies on the caller having done so.
 */
#include "tests/gl/GLTestSupport.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/GLModel.h"
#include "control/MainWindowCore.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/ProcessState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/Registry.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TestFolder.h"

namespace cx::gltest {

namespace {

// Tells the runner that the program started on its server (so a failing
// test is not taken for a server that could not start).
struct StartMarker
{
    // A namespace-scope object, so this runs during static initialisation of the test program,
    // before any test.
    StartMarker()
    {
        // Nothing is written when the variable is unset, so plain runs outside the runner leave no
        // file behind.
        if (const char* path = std::getenv("CX_GL_STARTED")) std::ofstream(path) << "started\n";
    }
} startMarker;

// Empty between tests; ResetWorld resets it before emplacing, so the earlier folder object is
// destroyed before the next one is made.
std::optional<test_support::TTestFolder> configFolder;

} // namespace

// CX_GL_NO_X, when set, wins as the reason; otherwise an unset or empty DISPLAY gives a reason,
// and an empty string means the tests can draw.
std::string NoDisplayReason()
{
    if (const char* why = std::getenv("CX_GL_NO_X")) return why;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "no X display; the tests' runner starts a virtual X server (ctest -L gl)";
    return {};
}

void EnsureApp(TDocument& doc)
{
    // Only set when unset, so a platform chosen by the caller is kept; it has to be in place
    // before the application object is made.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    testing_qt::App(doc);
}

void RemoveConfigDir()
{
    configFolder.reset();
}

void ResetWorld(TDocument& doc)
{
    // The old folder goes before the new one is emplaced, so at most one exists at a time.
    RemoveConfigDir();
    configFolder.emplace("cx-gl-test");
    ResetProcessState(doc, doc.Session().Control);
    CreateDefaultMaterials(doc.Scene);
    // the machine's own memory load must not stop a build
    SetMemoryLoadProvider([] { return 20; });
    SetMemoryCheckInterval(0);
    // Runs the check once now under the fixed provider.
    CheckMemory(doc.Session().Control);
    doc.Settings.IlluminationFlags = 4;
    doc.Settings.FogEnabled = false;
    doc.Settings.Stereo = false;
    doc.Camera.TwoPointPerspective = false;
    doc.Camera.ParallelProjection = false;
    doc.Settings.GroundColor = Vec3(0.4f, 0.5f, 0.35f);
}

void StartWindowTest(TDocument& doc)
{
    EnsureApp(doc);
    ResetWorld(doc);
    RegWriteBool("WarnSecCuts", false);
}

// ---------------------------------------------------------------- context

TGLTestContext::TGLTestContext(TDocument& doc, int width, int height)
    : doc_(doc), width_(width), height_(height)
{
    // The preview uses fixed-function calls (matrix stacks, lights, texture generation), hence a
    // compatibility profile; 24 depth bits are requested for depth testing.
    QSurfaceFormat f;
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setDepthBufferSize(24);
    context_.setFormat(f);
    // On failure the constructor returns with valid_ false and with neither framebuffer nor
    // preview made.
    if (!context_.create()) return;
    // The surface takes the format the context actually got, which may differ from the one
    // requested, so makeCurrent can pair them.
    surface_.setFormat(context_.format());
    surface_.create();
    if (!context_.makeCurrent(&surface_)) return;
    QOpenGLFramebufferObjectFormat ff;
    ff.setAttachment(QOpenGLFramebufferObject::Depth);
    // RGBA8 storage lets Pixel and Save read plain bytes per channel.
    ff.setInternalTextureFormat(GL_RGBA8);
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(width, height, ff);
    valid_ = fbo_->isValid();
    // The preview is made with this context current, so its GL objects belong to it.
    NewPreview();
}

TGLTestContext::~TGLTestContext()
{
    // GL objects can only be freed with their context current; when that fails nothing is released
    // here.
    if (valid_ && context_.makeCurrent(&surface_)) {
        // Released before the members are destroyed, because preview_ is destroyed after this
        // body, when the context need not be current any more.
        if (preview_) preview_->ReleaseGL();
        fbo_.reset();
        context_.doneCurrent();
    }
}

void TGLTestContext::NewPreview()
{
    // The old preview's GL objects are freed while the context is current; the replacement is then
    // built with the same context.
    context_.makeCurrent(&surface_);
    if (preview_) preview_->ReleaseGL();
    QOpenGLContext* ctx = &context_;
    // The resolver captures the context's address; it stays valid as long as this object lives,
    // since context_ is a member.
    preview_ = std::make_unique<TGLPreview>(
        doc_, [ctx](const char* name) { return reinterpret_cast<void*>(ctx->getProcAddress(name)); });
}

uint32_t TGLTestContext::Framebuffer() const
{
    // 0 when no framebuffer was made.
    return fbo_ ? fbo_->handle() : 0;
}

TGLPaintResult TGLTestContext::Paint(bool wireMesh, bool xray)
{
    context_.makeCurrent(&surface_);
    // Bound and also passed as the request's target, so the preview draws into this framebuffer.
    fbo_->bind();
    TGLPaintRequest r;
    r.wireMesh = wireMesh;
    r.xray = xray;
    r.framebuffer = fbo_->handle();
    return preview_->Paint(r);
}

TRGB TGLTestContext::Pixel(int x, int y)
{
    context_.makeCurrent(&surface_);
    fbo_->bind();
    uint8_t p[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL rows count from the bottom, so the row is flipped: with height 100, y = 0 reads GL row
    // 99; alignment 1 keeps a single 4-byte pixel packed, and alpha is dropped.
    glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return TRGB{p[0], p[1], p[2]};
}

void TGLTestContext::Save(const std::string& fileName)
{
    context_.makeCurrent(&surface_);
    // toImage reads the framebuffer back; the file type follows the name's extension.
    fbo_->toImage().save(QString::fromStdString(fileName));
}

// ---------------------------------------------------------------- state

std::vector<std::pair<std::string, std::vector<double>>> StateSnapshot(uint32_t framebuffer)
{
    // Entries go in a fixed order, so two snapshots compare position by position.
    std::vector<std::pair<std::string, std::vector<double>>> s;
    // Reads into a zeroed 16-slot buffer and keeps the first n values, for example 4 for the
    // colour write mask and 2 for the polygon mode.
    auto ints = [&](const char* name, GLenum what, int n = 1) {
        GLint v[16] = {};
        glGetIntegerv(what, v);
        s.emplace_back(name, std::vector<double>(v, v + n));
    };
    auto enabled = [&](const char* name, GLenum what) {
        s.emplace_back(name, std::vector<double>{double(glIsEnabled(what))});
    };
    // Looked up through the current context, so a context must be current or currentContext()
    // gives null.
    auto activeTexture = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(
        QOpenGLContext::currentContext()->getProcAddress("glActiveTexture"));
    auto clientActive = reinterpret_cast<PFNGLCLIENTACTIVETEXTUREARBPROC>(
        QOpenGLContext::currentContext()->getProcAddress("glClientActiveTexture"));

    // glGetError returns and clears one pending error flag, so taking a snapshot also consumes
    // that error.
    s.emplace_back("GL errors", std::vector<double>{double(glGetError())});
    ints("attribute stack", GL_ATTRIB_STACK_DEPTH);
    ints("client attribute stack", GL_CLIENT_ATTRIB_STACK_DEPTH);
    ints("model-view stack", GL_MODELVIEW_STACK_DEPTH);
    ints("projection stack", GL_PROJECTION_STACK_DEPTH);
    ints("matrix mode", GL_MATRIX_MODE);
    ints("framebuffer", GL_DRAW_FRAMEBUFFER_BINDING);
    // 1 when the draw binding just read equals the given framebuffer, else 0.
    s.emplace_back("framebuffer is the view's",
                   std::vector<double>{double(GLuint(s.back().second[0]) == framebuffer)});
    ints("read framebuffer", GL_READ_FRAMEBUFFER_BINDING);
    ints("draw buffer", GL_DRAW_BUFFER);
    ints("active texture", GL_ACTIVE_TEXTURE);
    ints("client active texture", GL_CLIENT_ACTIVE_TEXTURE);
    ints("colour writes", GL_COLOR_WRITEMASK, 4);
    ints("depth writes", GL_DEPTH_WRITEMASK);
    ints("polygon mode", GL_POLYGON_MODE, 2);
    ints("blend source", GL_BLEND_SRC);
    ints("blend destination", GL_BLEND_DST);
    ints("depth function", GL_DEPTH_FUNC);
    ints("alpha function", GL_ALPHA_TEST_FUNC);
    ints("shade model", GL_SHADE_MODEL);
    ints("cull face mode", GL_CULL_FACE_MODE);
    enabled("depth test", GL_DEPTH_TEST);
    enabled("blending", GL_BLEND);
    enabled("alpha test", GL_ALPHA_TEST);
    enabled("lighting", GL_LIGHTING);
    enabled("light 0", GL_LIGHT0);
    enabled("light 1", GL_LIGHT1);
    enabled("face culling", GL_CULL_FACE);
    enabled("polygon offset", GL_POLYGON_OFFSET_FILL);
    enabled("logic operation", GL_COLOR_LOGIC_OP);
    enabled("line stipple", GL_LINE_STIPPLE);
    enabled("normalisation", GL_NORMALIZE);
    enabled("vertex array", GL_VERTEX_ARRAY);
    enabled("normal array", GL_NORMAL_ARRAY);
    enabled("colour array", GL_COLOR_ARRAY);
    // Only units 0 and 3 are read; selecting them changes the active and client active units,
    // which is why both are set to unit 0 afterwards.
    for (GLenum unit : {0u, 3u}) {
        const std::string u = " (unit " + std::to_string(unit) + ")";
        activeTexture(GL_TEXTURE0 + unit);
        clientActive(GL_TEXTURE0 + unit);
        enabled(("2D texturing" + u).c_str(), GL_TEXTURE_2D);
        enabled(("texture coordinate array" + u).c_str(), GL_TEXTURE_COORD_ARRAY);
        enabled(("generated S" + u).c_str(), GL_TEXTURE_GEN_S);
        enabled(("generated T" + u).c_str(), GL_TEXTURE_GEN_T);
        enabled(("generated R" + u).c_str(), GL_TEXTURE_GEN_R);
        enabled(("generated Q" + u).c_str(), GL_TEXTURE_GEN_Q);
        ints(("texture matrix stack" + u).c_str(), GL_TEXTURE_STACK_DEPTH);
    }
    // back to where it was read from
    GLint active = 0;
    activeTexture(GL_TEXTURE0);
    clientActive(GL_TEXTURE0);
    (void)active;
    return s;
}

// Compares by index up to the shorter list and ignores any extra entries; each differing entry
// becomes "name: old values -> new values; ", with each value written by std::to_string to six
// decimals, such as "depth test: 1.000000 -> 0.000000; ".
std::string StateDifferences(const std::vector<std::pair<std::string, std::vector<double>>>& a,
                             const std::vector<std::pair<std::string, std::vector<double>>>& b)
{
    std::string out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i].second != b[i].second) {
            out += a[i].first + ":";
            for (double v : a[i].second)
                out += " " + std::to_string(v);
            out += " ->";
            for (double v : b[i].second)
                out += " " + std::to_string(v);
            out += "; ";
        }
    return out;
}

// ---------------------------------------------------------------- scenes

TMaterial* AddMaterial(TDocument& doc, const std::string& name, TVec3 color)
{
    // The list takes ownership; the returned pointer points at the object it now holds.
    auto m = std::make_unique<TMaterial>(name);
    TMaterial* p = m.get();
    p->Color = color;
    p->TrueColor = color;
    p->ListIndex = doc.Scene.Materials.Add(std::move(m));
    return p;
}

int32_t AddTriangle(TDocument& doc, TVec3 a, TVec3 b, TVec3 c, TMaterial* front, TMaterial* back)
{
    TScene& scene = doc.Scene;
    // Each triangle gets three new vertices of its own, none shared; v is the index of the first.
    const int32_t v = int32_t(scene.Vertices.size());
    scene.Vertices.push_back(a);
    scene.Vertices.push_back(b);
    scene.Vertices.push_back(c);
    TTriangle t(scene, v, v + 1, v + 2, front);
    t.HasFront = true;
    // The back material is only set when one is given.
    if (back) t.BackMaterial = back;
    const int32_t i = scene.Triangles.Add(t);
    // The triangle stores its own position in the list, taken from the index Add returns.
    scene.Triangles[i].Index = i;
    return i;
}

void QuadFacingZ(TDocument& doc, float z, float h, TMaterial* m, float cx, float cy)
{
    // Corners go counter-clockwise as seen from +z: with h = 1 at the origin, a (-1,-1), b (1,-1),
    // c (1,1), d (-1,1); both triangles are split along a-c and keep that winding.
    const TVec3 a = Vec3(cx - h, cy - h, z), b = Vec3(cx + h, cy - h, z), c = Vec3(cx + h, cy + h, z),
                d = Vec3(cx - h, cy + h, z);
    AddTriangle(doc, a, b, c, m);
    AddTriangle(doc, a, c, d, m);
}

void QuadFacingUp(TDocument& doc, float y, float h, TMaterial* m, float cx, float cz)
{
    // seen from above: a (-x, +z) ... counter-clockwise about +y
    const TVec3 a = Vec3(cx - h, y, cz + h), b = Vec3(cx + h, y, cz + h), c = Vec3(cx + h, y, cz - h),
                d = Vec3(cx - h, y, cz - h);
    // The same a-c split as QuadFacingZ, which MapLastQuad depends on.
    AddTriangle(doc, a, b, c, m);
    AddTriangle(doc, a, c, d, m);
}

// Takes the last two triangles to be a quad's a-b-c and a-c-d halves, so it needs at least two
// triangles and has to be called right after a quad is made.
void MapLastQuad(TDocument& doc)
{
    TScene& scene = doc.Scene;
    const int32_t first = int32_t(scene.TexCoords.size());
    scene.TexCoords.push_back(TVec2{0, 0});
    scene.TexCoords.push_back(TVec2{1, 0});
    scene.TexCoords.push_back(TVec2{1, 1});
    scene.TexCoords.push_back(TVec2{0, 1});
    TTriangle& t1 = scene.Triangles[scene.Triangles.Count() - 2];
    TTriangle& t2 = scene.Triangles[scene.Triangles.Count() - 1];
    // Index patterns of the quad's split, so corner a gets (0,0), b (1,0), c (1,1) and d (0,1) on
    // both halves.
    const int32_t q1[3] = {0, 1, 2}, q2[3] = {0, 2, 3};
    for (int k = 0; k < 3; ++k) {
        t1.FrontUV[k] = first + q1[k];
        t2.FrontUV[k] = first + q2[k];
    }
}

// rgbaRows is row-major with width * height entries: in a 2 x 2 picture, pixel (1,1) is entry 3.
void GiveTexture(TDocument& doc, TMaterial* m, int width, int height,
                 const std::vector<std::array<uint8_t, 4>>& rgbaRows)
{
    TScene& scene = doc.Scene;
    auto image = std::make_unique<TXKTSingleImage>(width, height, TImageFormat::A8R8G8B8);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const auto& c = rgbaRows[size_t(y * width + x)];
            // Channels are stored in B, G, R, A byte order in each scanline.
            row[4 * x + 0] = c[2];
            row[4 * x + 1] = c[1];
            row[4 * x + 2] = c[0];
            row[4 * x + 3] = c[3];
        }
    }
    image->UpdateSize();
    TTextureRec rec;
    // Named after the count before the push, so the first texture is "texture0" and names never
    // repeat within a scene.
    rec.FileName = "texture" + std::to_string(scene.Textures.size());
    rec.Image = std::move(image);
    scene.Textures.push_back(std::move(rec));
    m->TextureIndex = int32_t(scene.Textures.size()) - 1;
    // The image sits behind a unique_ptr inside the record, so this pointer stays valid when the
    // vector grows and moves its records.
    m->TextureImage = scene.Textures.back().Image.get();
    m->TextureWidth = width;
    m->TextureHeight = height;
    m->HasTexture = true;
}

void PlaceCamera(TDocument& doc, TVec3 eye, TVec3 angles, float fov, int width, int height)
{
    // The bounds come from the current scene, so the scene should be built before the camera is
    // placed.
    ComputeSceneBounds(doc.Settings, doc.Scene);
    UpdateViewGeometry(doc.Camera, width, height);
    doc.Camera.FOV = fov;
    ApplyFieldOfView(doc.Camera);
    SetCamera(doc, eye, angles);
}

void PlaceSun(TDocument& doc, double elevation, double azimuth)
{
    // Takes the sun position straight from the given angles; the position is then computed before
    // the sky colours that depend on it.
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarElevation = elevation;
    doc.Sun.SolarAzimuth = azimuth;
    doc.Settings.UsePhysicalSky = true;
    ComputeSunPosition(doc);
    UpdateSunSkyColors(doc);
}

bool ProjectToPixel(const TGLPreview& preview, TVec3 p, int width, int height, int& x, int& y)
{
    const TGLViewSetup& s = preview.LastSetup();
    // The world point is taken to clip space with Projection times View from the last paint.
    const TVec4 c = TransformGL(MultiplyGL(s.Projection, s.View), p);
    // A point at or behind the eye (w not above 0, NaN included) gives false with x and y
    // untouched.
    if (!(c.w > 0)) return false;
    const float nx = c.x / c.w, ny = c.y / c.w;
    // Normalised device coordinates go to window pixels with y flipped so row 0 is the top: with
    // width 200, nx = 0 gives x = 100; ny = 1 gives y = 0.
    x = int(std::floor((nx + 1) * 0.5f * float(width)));
    y = int(std::floor((1 - ny) * 0.5f * float(height)));
    // x and y are set even when the result is false because the point falls outside the view.
    return x >= 0 && x < width && y >= 0 && y < height;
}

} // namespace cx::gltest
