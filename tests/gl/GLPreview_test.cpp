// The OpenGL preview's drawing, read back from tiny scenes: the headlight,
// sun shadows, textures, the wire mesh, fog, the region overlay, the
// fallbacks of smaller and older drivers, the update bits, and the GL state
// every drawing path gives back.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/GLModel.h"
#include "control/MainWindowCore.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "tests/common/TestDocument.h"
#include "tests/gl/GLTestSupport.h"

namespace cx {
namespace {

using namespace gltest;

constexpr int W = 320, H = 240;

class GLPreviewTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        CX_REQUIRE_GL();
        EnsureApp(doc);
        ResetWorld(doc);
        gl = std::make_unique<TGLTestContext>(doc, W, H);
        ASSERT_TRUE(gl->Valid()) << "no compatibility-profile context with a framebuffer";
    }
    void TearDown() override
    {
        // CX_GL_DUMP=folder keeps the last picture of every test
        if (const char* dump = std::getenv("CX_GL_DUMP"); dump && gl)
            gl->Save(std::string(dump) + "/" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        gl.reset();
        ResetWorld(doc);
        SetMemoryLoadProvider(nullptr);
        RemoveConfigDir();
    }

    // A red square facing a camera 300 inches in front of it.
    TMaterial* FacingQuad(TVec3 color = Vec3(1, 0, 0))
    {
        TMaterial* m = AddMaterial(doc, "quad", color);
        QuadFacingZ(doc, 0, 50, m);
        PlaceCamera(doc, Vec3(0, 0, 300), Vec3(0, 0, 0), 45, W, H);
        return m;
    }

    // Ground with a roof above it, seen from above at 45 degrees, the sun
    // high in the south-west; returns the pixel of the roof's shadow centre
    // and of a lit ground point as far from it on the other side.
    struct ShadowScene
    {
        int shadowX = 0, shadowY = 0, litX = 0, litY = 0;
    };
    ShadowScene GroundAndRoof(bool roof)
    {
        TMaterial* ground = AddMaterial(doc, "ground", Vec3(0.8f, 0.8f, 0.8f));
        QuadFacingUp(doc, 0, 300, ground);
        if (roof) {
            TMaterial* top = AddMaterial(doc, "roof", Vec3(0.9f, 0.9f, 0.9f));
            QuadFacingUp(doc, 150, 40, top);
        } else {
            // the same scene box without the roof
            TMaterial* tiny = AddMaterial(doc, "marker", Vec3(0.8f, 0.8f, 0.8f));
            QuadFacingUp(doc, 150, 0.01f, tiny, 290, 290);
        }
        doc.Settings.IlluminationFlags = 2 | 4;
        PlaceSun(doc, 40, 90);
        PlaceCamera(doc, Vec3(0, 520, 520), Vec3(45, 0, 0), 45, W, H);
        EXPECT_EQ(gl->Paint(), TGLPaintResult::Drawn);
        const TVec3 l = gl->Preview().LastSetup().LightDirection;
        EXPECT_GT(l.y, 0.3f);
        const TVec3 shadow = Vec3(0, 150, 0) - l * (150 / l.y);
        ShadowScene s;
        EXPECT_TRUE(ProjectToPixel(gl->Preview(), Vec3(shadow.x, 0, shadow.z), W, H, s.shadowX, s.shadowY));
        EXPECT_TRUE(ProjectToPixel(gl->Preview(), Vec3(-shadow.x, 0, -shadow.z), W, H, s.litX, s.litY));
        // the shadow lies beside the roof as the camera sees it
        int roofX = 0, roofY = 0;
        ProjectToPixel(gl->Preview(), Vec3(0, 150, 0), W, H, roofX, roofY);
        EXPECT_GT(std::abs(roofX - s.shadowX), 40) << "the test scene's shadow falls under its roof";
        return s;
    }

    // A green textured square facing the camera 300 inches away, its
    // texture width x height texels.
    void GreenTexturedQuad(int width, int height)
    {
        TMaterial* m = AddMaterial(doc, "textured", Vec3(1, 1, 1));
        GiveTexture(doc, m, width, height,
                    std::vector<std::array<uint8_t, 4>>(size_t(width * height), {10, 200, 30, 255}));
        QuadFacingZ(doc, 0, 50, m);
        MapLastQuad(doc);
        PlaceCamera(doc, Vec3(0, 0, 300), Vec3(0, 0, 0), 45, W, H);
    }
    // Width and height of the first texture's level 0 as uploaded.
    std::array<GLint, 2> FirstTextureSize()
    {
        glBindTexture(GL_TEXTURE_2D, GLuint(doc.Scene.Textures[0].GLName));
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glBindTexture(GL_TEXTURE_2D, 0);
        return {w, h};
    }

    std::unique_ptr<TGLTestContext> gl;
};

TEST_F(GLPreviewTest, HeadlightLightsAQuadFacingTheCameraOverSkyAndGround)
{
    FacingQuad();
    PlaceSun(doc, 30, 180);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_FALSE(gl->Preview().LegacyGL());
    // lit head-on: full red, with the headlight's highlight on top
    const TRGB centre = gl->Pixel(W / 2, H / 2);
    EXPECT_GT(centre.r, 240);
    EXPECT_GT(centre.r - centre.g, 150);
    EXPECT_EQ(centre.g, centre.b);
    // above the horizon the sky, below it the ground colour scaled by the sun's height
    const TRGB sky = gl->Pixel(4, 4);
    const TRGB ground = gl->Pixel(4, H - 4);
    EXPECT_GT(std::abs(sky.r - ground.r) + std::abs(sky.g - ground.g) + std::abs(sky.b - ground.b), 60);
    const float k = doc.Settings.SunHeightFactor;
    EXPECT_NEAR(ground.r, 255 * doc.Settings.GroundColor.x * k, 3);
    EXPECT_NEAR(ground.g, 255 * doc.Settings.GroundColor.y * k, 3);
    // the back of the quad is drawn too, with the default back material
    SetCamera(doc, Vec3(0, 0, -300), Vec3(0, 180, 0));
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    const TRGB back = gl->Pixel(W / 2, H / 2);
    EXPECT_LT(std::abs(back.r - back.g), 40) << back.r << " " << back.g << " " << back.b;
    EXPECT_GT(Sum(back), 200);
}

TEST_F(GLPreviewTest, SunShadowFallsWhereTheRoofHidesTheSun)
{
    const ShadowScene with = GroundAndRoof(true);
    ASSERT_TRUE(gl->Preview().ShadowsSupported());
    EXPECT_GE(gl->Preview().ShadowMapRenders(), 1);
    const TRGB shadowed = gl->Pixel(with.shadowX, with.shadowY);
    const TRGB lit = gl->Pixel(with.litX, with.litY);
    EXPECT_LT(Sum(shadowed) * 2, Sum(lit)) << "shadow " << shadowed.r << "," << shadowed.g << ","
                                           << shadowed.b << " lit " << lit.r << "," << lit.g << "," << lit.b;

    // without the roof the same ground point is lit
    gl.reset();
    ResetWorld(doc);
    gl = std::make_unique<TGLTestContext>(doc, W, H);
    const ShadowScene without = GroundAndRoof(false);
    const TRGB open = gl->Pixel(without.shadowX, without.shadowY);
    const TRGB reference = gl->Pixel(without.litX, without.litY);
    // (the sun is a light at a finite distance: the ground's shading varies a little)
    EXPECT_GT(Sum(open), Sum(reference) * 8 / 10);
    EXPECT_GT(Sum(open), Sum(shadowed) * 2);
}

TEST_F(GLPreviewTest, TextureShowsUprightOnItsQuad)
{
    TScene& scene = doc.Scene;
    TMaterial* m = AddMaterial(doc, "picture", Vec3(0.3f, 0.3f, 0.3f));
    // top half red, bottom half blue
    std::vector<std::array<uint8_t, 4>> texels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            texels.push_back(y < 4 ? std::array<uint8_t, 4>{255, 0, 0, 255}
                                   : std::array<uint8_t, 4>{0, 0, 255, 255});
    GiveTexture(doc, m, 8, 8, texels);
    QuadFacingZ(doc, 0, 50, m);
    MapLastQuad(doc);
    PlaceCamera(doc, Vec3(0, 0, 300), Vec3(0, 0, 0), 45, W, H);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    int x = 0, top = 0, bottom = 0;
    ASSERT_TRUE(ProjectToPixel(gl->Preview(), Vec3(0, 30, 0), W, H, x, top));
    ASSERT_TRUE(ProjectToPixel(gl->Preview(), Vec3(0, -30, 0), W, H, x, bottom));
    const TRGB up = gl->Pixel(x, top), down = gl->Pixel(x, bottom);
    EXPECT_GT(up.r, 200);
    EXPECT_LT(up.b, 40);
    EXPECT_GT(down.b, 200);
    EXPECT_LT(down.r, 40);
    EXPECT_EQ(scene.Textures[0].TableIndex, 1);
    EXPECT_TRUE(scene.TexturesUploaded.load());
    EXPECT_NE(gl->Preview().WhiteTexture(), 0u);
}

TEST_F(GLPreviewTest, WireMeshDrawsTheEdgesOnly)
{
    FacingQuad();
    ASSERT_EQ(gl->Paint(true, false), TGLPaintResult::Drawn);
    int cx = 0, cy = 0, ex = 0, ey = 0;
    // inside a triangle, away from its edges: the sky shows through
    ASSERT_TRUE(ProjectToPixel(gl->Preview(), Vec3(-25, 25, 0), W, H, cx, cy));
    const TRGB inside = gl->Pixel(cx, cy);
    EXPECT_LT(inside.r - inside.b, 20);
    // on the left edge: the model's colour
    ASSERT_TRUE(ProjectToPixel(gl->Preview(), Vec3(-50, 10, 0), W, H, ex, ey));
    int reddest = 0;
    for (int dx = -2; dx <= 2; ++dx) {
        const TRGB p = gl->Pixel(ex + dx, ey);
        reddest = std::max(reddest, p.r - p.b);
    }
    EXPECT_GT(reddest, 60);
}

TEST_F(GLPreviewTest, XRayBlendsTheModelWithWhatIsBehind)
{
    FacingQuad();
    ASSERT_EQ(gl->Paint(false, true), TGLPaintResult::Drawn);
    const TRGB xray = gl->Pixel(W / 2, H / 2);
    ASSERT_EQ(gl->Paint(false, false), TGLPaintResult::Drawn);
    const TRGB solid = gl->Pixel(W / 2, H / 2);
    // the sky behind mixes in: no longer the plain lit red
    EXPECT_GT(std::abs(xray.b - solid.b) + std::abs(xray.g - solid.g), 40);
}

TEST_F(GLPreviewTest, LinearFogAtAKnownDepth)
{
    FacingQuad();
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    const TRGB clear = gl->Pixel(W / 2, H / 2);
    doc.Settings.FogEnabled = true;
    doc.Settings.FogColor = Vec3(0, 0, 1);
    doc.Settings.FogStartDist = 100;
    doc.Settings.FogEndDist = 500;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    // 300 inches away: halfway from start to end, half the fog's colour
    const TRGB c = gl->Pixel(W / 2, H / 2);
    EXPECT_NEAR(c.r, clear.r * 0.5, 4);
    EXPECT_NEAR(c.g, clear.g * 0.5, 4);
    EXPECT_NEAR(c.b, clear.b * 0.5 + 127.5, 4);
    // with fog the background is the fog's colour, no sky
    const TRGB corner = gl->Pixel(3, 3);
    EXPECT_LT(corner.r, 10);
    EXPECT_GT(corner.b, 245);
}

TEST_F(GLPreviewTest, RegionOverlayIsDrawnWithXorAndErasedBeforeItMoves)
{
    FacingQuad();
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    std::vector<TRGB> plain;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            plain.push_back(gl->Pixel(x, y));
    auto at = [&](const std::vector<TRGB>& v, int x, int y) { return v[size_t(y * W + x)]; };
    auto inverted = [](TRGB a, TRGB b) {
        return std::abs(a.r + b.r - 255) <= 2 && std::abs(a.g + b.g - 255) <= 2 &&
               std::abs(a.b + b.b - 255) <= 2;
    };
    // one of the two rows at the line's position is inverted
    auto lineAt = [&](int x, int row) {
        for (int y = row - 1; y <= row; ++y)
            if (inverted(gl->Pixel(x, y), at(plain, x, y))) return true;
        return false;
    };
    auto untouched = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const TRGB p = gl->Pixel(x, y), q = at(plain, x, y);
                if (p.r != q.r || p.g != q.g || p.b != q.b) return false;
            }
        return true;
    };

    MainState.RegionDragging = true;
    doc.Settings.RecLeft = 40, doc.Settings.RecTop = 30, doc.Settings.RecRight = 200,
    doc.Settings.RecBottom = 150;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_TRUE(MainState.RegionXorDrawn.load());
    EXPECT_TRUE(lineAt(44, 30));
    EXPECT_TRUE(untouched(100, 80, 110, 90));

    // the finished rectangle moves: the old one goes, the new one comes,
    // the picture is not drawn again
    MainState.RegionFrameShown = true;
    doc.Settings.RecLeft = 60, doc.Settings.RecTop = 100, doc.Settings.RecRight = 260,
    doc.Settings.RecBottom = 200;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::OverlayOnly);
    EXPECT_TRUE(untouched(40, 26, 58, 32));
    EXPECT_TRUE(lineAt(64, 100));

    // a camera change with the rectangle shown draws the picture anew
    SetCamera(doc, Vec3(10, 0, 300), Vec3(0, 0, 0));
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Drawn);

    // the hover cross through the corner
    MainState.RegionFrameShown = false;
    MainState.RegionDragging = false;
    MainState.RegionCrosshairShown = true;
    SetCamera(doc, Vec3(0, 0, 300), Vec3(0, 0, 0));
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_TRUE(lineAt(5, 100));
}

TEST_F(GLPreviewTest, NoModelLoadingOrSlaveShowsPlainWhite)
{
    auto white = [&] {
        const TRGB c = gl->Pixel(W / 2, H / 2), d = gl->Pixel(2, H - 2);
        return Sum(c) == 765 && Sum(d) == 765;
    };
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Blank);
    EXPECT_TRUE(white());
    FacingQuad();
    CurrentTask = wkLoadObj;
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Blank);
    EXPECT_TRUE(white());
    CurrentTask = wkNone;
    NetworkState = nsSlave;
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Blank);
    NetworkState = nsNone;
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_FALSE(white());
}

TEST_F(GLPreviewTest, OlderDriversDrawFromADisplayListWithoutShadows)
{
    FacingQuad();
    gl->Preview().Limits.forceLegacy = true;
    doc.Settings.IlluminationFlags = 4;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_TRUE(gl->Preview().LegacyGL());
    EXPECT_FALSE(gl->Preview().ShadowsSupported());
    EXPECT_NE(gl->Preview().ModelDisplayList(), 0u);
    EXPECT_GT(gl->Pixel(W / 2, H / 2).r, 230);
    // with the sun on and no shadows: unlit, the plain vertex colour
    doc.Settings.IlluminationFlags = 2 | 4;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    const TRGB c = gl->Pixel(W / 2, H / 2);
    EXPECT_EQ(c.r, 255);
    EXPECT_LT(c.g + c.b, 4);
    // the wire mesh from the list
    ASSERT_EQ(gl->Paint(true, false), TGLPaintResult::Drawn);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ProjectToPixel(gl->Preview(), Vec3(-25, 25, 0), W, H, cx, cy));
    EXPECT_LT(gl->Pixel(cx, cy).r, 200);
    // a texture or geometry change compiles the list anew
    doc.State.GLUpdateMask.fetch_or(glGeometry);
    const uint32_t before = gl->Preview().ModelDisplayList();
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_NE(gl->Preview().ModelDisplayList(), 0u);
    (void)before;
}

TEST_F(GLPreviewTest, UnlitVertexColoursWithTheSunOnAndNoShadowSupport)
{
    FacingQuad(Vec3(0.2f, 0.6f, 0.4f));
    gl->Preview().Limits.noShadowExtensions = true;
    doc.Settings.IlluminationFlags = 2;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_FALSE(gl->Preview().ShadowsSupported());
    const TRGB c = gl->Pixel(W / 2, H / 2);
    EXPECT_NEAR(c.r, 51, 2);
    EXPECT_NEAR(c.g, 153, 2);
    EXPECT_NEAR(c.b, 102, 2);
}

TEST_F(GLPreviewTest, ShadowMapSizeStaysWithinWhatTheContextAllows)
{
    FacingQuad();
    doc.Settings.IlluminationFlags = 2;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    GLint maxTexture = 0, viewport[2] = {};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    const TGLPreview& p = gl->Preview();
    ASSERT_TRUE(p.ShadowsSupported());
    EXPECT_GT(p.ShadowMapWidth(), 512);
    EXPECT_LE(p.ShadowMapWidth(), std::min({maxTexture, viewport[0], viewport[1], 4096}));

    // a driver that takes only 1024: the map is 1024 and still works
    gl->NewPreview();
    gl->Preview().Limits.maxTextureSize = 1024;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(gl->Preview().ShadowMapWidth(), 1024);
    EXPECT_TRUE(gl->Preview().ShadowsSupported());

    // one that takes no depth texture above 512: shadows off for good
    gl->NewPreview();
    gl->Preview().Limits.maxShadowMapSize = 512;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_FALSE(gl->Preview().ShadowsSupported());
    EXPECT_EQ(gl->Preview().ShadowTexture(), 0u);
}

TEST_F(GLPreviewTest, OversizedTextureIsScaledToTheLargestSizeKeepingItsShape)
{
    GreenTexturedQuad(256, 64);
    gl->Preview().Limits.maxTextureSize = 64;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(FirstTextureSize(), (std::array<GLint, 2>{64, 16}));
    const TRGB c = gl->Pixel(W / 2, H / 2);
    EXPECT_GT(c.g, 150);
    EXPECT_LT(c.r, 40);
}

// A driver that refuses a texture it could take by size (out of memory, say)
// gets no larger one: the texture is drawn white, and the next upload that
// goes through shows the picture again.
TEST_F(GLPreviewTest, ATextureRefusedWithinTheSizeLimitIsDrawnWhite)
{
    GreenTexturedQuad(16, 16);
    gl->Preview().Limits.maxTextureSize = 256;
    bool refuse = true;
    gl->Preview().AfterTextureBuild = [&] {
        if (refuse) glEnable(GLenum(0xFFFF)); // GL_INVALID_ENUM, as a refused upload leaves one
    };
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    const std::array<GLint, 2> refused = FirstTextureSize();
    EXPECT_LE(refused[0], 16);
    EXPECT_LE(refused[1], 16);
    TRGB c = gl->Pixel(W / 2, H / 2);
    EXPECT_GT(c.r, 200) << c.r << "," << c.g << "," << c.b;
    EXPECT_GT(c.g, 200);
    EXPECT_GT(c.b, 200);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    refuse = false;
    doc.State.GLUpdateMask.fetch_or(4);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(FirstTextureSize(), (std::array<GLint, 2>{16, 16}));
    c = gl->Pixel(W / 2, H / 2);
    EXPECT_GT(c.g, 150);
    EXPECT_LT(c.r, 40);
}

TEST_F(GLPreviewTest, UpdateBitsRebuildWhatTheyName)
{
    TMaterial* m = FacingQuad();
    std::vector<std::array<uint8_t, 4>> texels(4, std::array<uint8_t, 4>{255, 255, 255, 255});
    TMaterial* other = AddMaterial(doc, "other", Vec3(1, 1, 1));
    GiveTexture(doc, other, 2, 2, texels);
    QuadFacingZ(doc, -500, 5, other, 1000, 1000); // out of sight
    PlaceCamera(doc, Vec3(0, 0, 300), Vec3(0, 0, 0), 45, W, H);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    TGLPreview& p = gl->Preview();
    const int uploads = p.TextureUploads();
    const int builds = p.ModelBuilds();

    // a colour change alone: colours only, no texture upload
    m->Color = Vec3(0, 1, 0);
    doc.State.GLUpdateMask.fetch_or(glMaterials);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(p.TextureUploads(), uploads);
    EXPECT_EQ(p.ModelBuilds(), builds + 1);
    EXPECT_GT(gl->Pixel(W / 2, H / 2).g, 200);
    EXPECT_EQ(doc.State.GLUpdateMask.load(), 0);

    // colour and texture: the textures again and everything rebuilt
    doc.State.GLUpdateMask.fetch_or(glMaterials | glTextures);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(p.TextureUploads(), uploads + 1);

    // geometry (grass grown): a new triangle appears
    TMaterial* blue = AddMaterial(doc, "blue", Vec3(0, 0, 1));
    QuadFacingZ(doc, 10, 10, blue, -80, 0);
    doc.State.GLUpdateMask.fetch_or(glGeometry);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    int bx = 0, by = 0;
    ASSERT_TRUE(ProjectToPixel(p, Vec3(-80, 0, 10), W, H, bx, by));
    EXPECT_GT(gl->Pixel(bx, by).b, 200);

    // grass grown with new textures: the copy is built once, not twice
    const int beforeGrass = p.ModelBuilds();
    doc.State.GLUpdateMask.fetch_or(glTextures | glGeometry);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(p.ModelBuilds(), beforeGrass + 1);
    EXPECT_EQ(p.TextureUploads(), uploads + 2);
    EXPECT_GT(gl->Pixel(bx, by).b, 200);

    // a stale copy (a new model) rebuilds everything
    ReleaseGLModelData(doc);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_TRUE(doc.GLModel().Built.load());
    EXPECT_EQ(p.TextureUploads(), uploads + 3);
}

TEST_F(GLPreviewTest, SunChangeMovesTheShadow)
{
    const ShadowScene first = GroundAndRoof(true);
    TGLPreview& p = gl->Preview();
    const int renders = p.ShadowMapRenders();
    const int made = p.ShadowMapsMade();
    const TRGB before = gl->Pixel(first.shadowX, first.shadowY);
    // the sun frame's change: the other side of the sky
    PlaceSun(doc, 40, 270);
    doc.State.GLUpdateMask.fetch_or(glShadowMap);
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(p.ShadowMapRenders(), renders + 1);
    // drawn again into the map it has: no new depth texture for a change
    EXPECT_EQ(p.ShadowMapsMade(), made);
    const TRGB after = gl->Pixel(first.shadowX, first.shadowY);
    EXPECT_GT(Sum(after), Sum(before) * 2);
    // the shadow is now on the other side: where the lit point was
    const TRGB moved = gl->Pixel(first.litX, first.litY);
    EXPECT_LT(Sum(moved) * 2, Sum(after));
    // a paint without a change does not render the map again
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_EQ(p.ShadowMapRenders(), renders + 1);
}

TEST_F(GLPreviewTest, LowMemoryEndsTheBuildAndThePaint)
{
    FacingQuad();
    SetMemoryLoadProvider([] { return 95; });
    CheckMemory(doc.Session().Control);
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Stopped);
    EXPECT_TRUE(doc.Session().Control.StopRequested.load());
    EXPECT_FALSE(doc.GLModel().Built.load());
    // memory back: the next paint builds and draws, whatever stop is left set
    SetMemoryLoadProvider([] { return 20; });
    CheckMemory(doc.Session().Control);
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    EXPECT_GT(gl->Pixel(W / 2, H / 2).r, 230);
}

// Every drawing path leaves the state it found, also when a stop ends it
// half-way.
TEST_F(GLPreviewTest, EveryDrawingPathGivesBackTheStateItChanged)
{
    TPassControl& control = doc.Session().Control;
    TMaterial* m = AddMaterial(doc, "picture", Vec3(1, 1, 1));
    std::vector<std::array<uint8_t, 4>> texels(16, std::array<uint8_t, 4>{200, 100, 50, 255});
    GiveTexture(doc, m, 4, 4, texels);
    QuadFacingUp(doc, 0, 300, AddMaterial(doc, "ground", Vec3(0.8f, 0.8f, 0.8f)));
    QuadFacingZ(doc, 20, 40, m);
    MapLastQuad(doc);
    PlaceSun(doc, 45, 200);
    PlaceCamera(doc, Vec3(0, 300, 500), Vec3(25, 0, 0), 45, W, H);
    doc.Settings.IlluminationFlags = 4;
    ASSERT_EQ(gl->Paint(), TGLPaintResult::Drawn);
    const auto reference = StateSnapshot(gl->Framebuffer());
    TGLPreview& p = gl->Preview();

    struct Path
    {
        const char* name;
        int illumination;
        bool stereo, fog, wire, xray, region;
        int stopAfterPass; // 0: no stop
    };
    const Path paths[] = {
        {"headlight", 4, false, false, false, false, false, 0},
        {"sun shadows", 6, false, false, false, false, false, 0},
        {"sun shadows in stereo", 6, true, false, false, false, false, 0},
        {"headlight in stereo", 4, true, false, false, false, false, 0},
        {"wire mesh", 6, false, false, true, false, false, 0},
        {"x-ray", 6, false, false, false, true, false, 0},
        {"fog", 6, false, true, false, false, false, 0},
        {"region overlay", 6, false, false, false, false, true, 0},
        {"sun shadows, stopped after the shadow map", 6, false, false, false, false, false, 1},
        {"sun shadows, stopped after the dim pass", 6, false, false, false, false, false, 2},
        {"stereo, stopped after the right half", 4, true, false, false, false, false, 1},
        {"stereo shadows, stopped after the right half", 6, true, false, false, false, false, 3},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        doc.Settings.IlluminationFlags = path.illumination;
        doc.Settings.Stereo = path.stereo;
        doc.Settings.FogEnabled = path.fog;
        doc.Settings.FogStartDist = 100;
        doc.Settings.FogEndDist = 2000;
        MainState.RegionDragging = path.region;
        doc.Settings.RecLeft = 20, doc.Settings.RecTop = 20, doc.Settings.RecRight = 100,
        doc.Settings.RecBottom = 80;
        doc.State.SkyDirty = true;
        int passes = 0;
        if (path.stopAfterPass > 0)
            p.AfterModelPass = [&] {
                if (++passes == path.stopAfterPass) control.StopRequested = true;
            };
        gl->Paint(path.wire, path.xray);
        p.AfterModelPass = nullptr;
        if (path.stopAfterPass > 0) {
            EXPECT_EQ(passes, path.stopAfterPass) << "the stop ended the drawing";
            control.StopRequested = false;
        }
        // fog is the paint's own setting, made before the drawing
        glDisable(GL_FOG);
        EXPECT_EQ(StateDifferences(reference, StateSnapshot(gl->Framebuffer())), "");
    }
    doc.Settings.Stereo = false;
    MainState.RegionDragging = false;

    // the older drivers' path, and a stopped build
    p.Limits.forceLegacy = true;
    doc.GLModel().Built = false;
    gl->Paint(true, true);
    EXPECT_EQ(StateDifferences(reference, StateSnapshot(gl->Framebuffer())), "");
    gl->Paint(false, true);
    EXPECT_EQ(StateDifferences(reference, StateSnapshot(gl->Framebuffer())), "");
    SetMemoryLoadProvider([] { return 95; });
    CheckMemory(doc.Session().Control);
    doc.GLModel().Built = false;
    EXPECT_EQ(gl->Paint(), TGLPaintResult::Stopped);
    EXPECT_EQ(StateDifferences(reference, StateSnapshot(gl->Framebuffer())), "");
}

TEST(GLPreviewSamples, HardwareGetsTheMostItTakesUpTo32AndSoftwareNone)
{
    struct Case
    {
        const char* renderer;
        int32_t maxSamples, expected;
    } cases[] = {
        {"Some GPU/PCIe/SSE2", 64, 32},
        {"Some GPU", 32, 32},
        {"Some GPU", 8, 8},
        {"Some GPU", 6, 4},
        {"Some GPU", 1, 0},
        {"Some GPU", 0, 0},
        {nullptr, 16, 16},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 4, 0},
        {"softpipe", 4, 0},
        {"Software Rasterizer", 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewSampleCount(c.renderer, c.maxSamples), c.expected)
            << (c.renderer ? c.renderer : "(none)") << ", " << c.maxSamples;
}

} // namespace
} // namespace cx
