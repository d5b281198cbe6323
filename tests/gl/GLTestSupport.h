// Support of the OpenGL preview tests: whether an X server is there, a
// context of the preview's kind with a plain framebuffer to draw into and
// read back, the GL state a paint must leave as it found it, and tiny
// hand-built scenes.
#pragma once

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/gl/GLPreview.h"
#include "maths/XKTVectors.h"

namespace cx {
class TMaterial;
}

namespace cx::gltest {

// Empty when the tests can draw; else why not (no X server could be started).
std::string NoDisplayReason();

// The tests' application on the X server (made on first use), and the units
// started on the test's document as the program starts them.
void EnsureApp(TDocument& doc);

// Puts every process-wide unit the preview reads back to its start and
// makes an empty scene with the default materials; the config folder is a
// fresh temporary one.
void ResetWorld(TDocument& doc);
// The start of a test of the whole main window: the application, a reset
// world, and no one-time warning that would wait for a click.
void StartWindowTest(TDocument& doc);
void RemoveConfigDir();

struct TRGB
{
    int r = 0, g = 0, b = 0;
};

// A compatibility-profile context on an offscreen surface, drawing into a
// plain (single-sample) framebuffer of the view size.
class TGLTestContext
{
  public:
    // A preview of the document's scene.
    TGLTestContext(TDocument& doc, int width, int height);
    ~TGLTestContext();
    bool Valid() const { return valid_; }
    QOpenGLContext& Context() { return context_; }
    TGLPreview& Preview() { return *preview_; }
    void NewPreview();

    // One paint into the framebuffer.
    TGLPaintResult Paint(bool wireMesh = false, bool xray = false);
    // Pixel (x, y) of the picture, row 0 at the top.
    TRGB Pixel(int x, int y);
    uint32_t Framebuffer() const;
    // The picture as a PNG file (to look at a failing test).
    void Save(const std::string& fileName);
    int Width() const { return width_; }
    int Height() const { return height_; }

  private:
    TDocument& doc_;
    int width_, height_;
    bool valid_ = false;
    QOpenGLContext context_;
    QOffscreenSurface surface_;
    std::unique_ptr<QOpenGLFramebufferObject> fbo_;
    std::unique_ptr<TGLPreview> preview_;
};

// The GL state that a paint has to give back (names and values, in one
// comparable list), read with the context current.
std::vector<std::pair<std::string, std::vector<double>>> StateSnapshot(uint32_t framebuffer);
// The names whose values differ (empty when none).
std::string StateDifferences(const std::vector<std::pair<std::string, std::vector<double>>>& a,
                             const std::vector<std::pair<std::string, std::vector<double>>>& b);

// ---- scenes
TMaterial* AddMaterial(TDocument& doc, const std::string& name, TVec3 color);
int32_t AddTriangle(TDocument& doc, TVec3 a, TVec3 b, TVec3 c, TMaterial* front, TMaterial* back = nullptr);
// A square in the z = const plane facing +z (towards a camera on +z), half size h.
void QuadFacingZ(TDocument& doc, float z, float h, TMaterial* m, float cx = 0, float cy = 0);
// A horizontal square at height y facing up, half size h.
void QuadFacingUp(TDocument& doc, float y, float h, TMaterial* m, float cx = 0, float cz = 0);
// Texture coordinates (0,0) (1,0) (1,1) (0,1) on the last quad's corners.
void MapLastQuad(TDocument& doc);
// A texture entry of the picture, given to the material.
void GiveTexture(TDocument& doc, TMaterial* m, int width, int height,
                 const std::vector<std::array<uint8_t, 4>>& rgbaRows);

// The camera at `eye` with view angles and field of view, at the view size.
void PlaceCamera(TDocument& doc, TVec3 eye, TVec3 angles, float fov, int width, int height);
// The sun at the given angles (degrees), the sky model and colours with it.
void PlaceSun(TDocument& doc, double elevation, double azimuth);
// Window pixel of a world point under the last paint's matrices.
bool ProjectToPixel(const TGLPreview& preview, TVec3 p, int width, int height, int& x, int& y);

inline int Sum(const TRGB& c)
{
    return c.r + c.g + c.b;
}

} // namespace cx::gltest

// Skips the test when it cannot draw.
#define CX_REQUIRE_GL()                                                                                      \
    do {                                                                                                     \
        const std::string why_ = ::cx::gltest::NoDisplayReason();                                            \
        if (!why_.empty()) GTEST_SKIP() << "OpenGL preview tests skipped: " << why_;                         \
    } while (0)
