// The OpenGL preview's model copy, its update bits and its matrices, without
// OpenGL.
#include "control/GLModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/GLView.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// Sets up default materials and makes the memory check read memoryLoad through a provider. The
// check interval is zero, so changing memoryLoad inside a test is seen by the next build, as the
// low-memory test needs.
class GLModelTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        CreateDefaultMaterials(doc.Scene);
        SetMemoryLoadProvider([this] { return memoryLoad; });
        SetMemoryCheckInterval(0);
        CheckMemory(doc.Session().Control);
    }
    // Removes the provider, whose lambda captures this fixture, before the fixture is destroyed.
    void TearDown() override { SetMemoryLoadProvider(nullptr); }

    // The scene's material list takes ownership. The raw pointer stays valid because the object
    // itself moved into the list. ListIndex records its slot there.
    TMaterial* Material(const char* name, TVec3 color, float transparency = 0)
    {
        auto m = std::make_unique<TMaterial>(name);
        m->Color = color;
        m->Transparency = transparency;
        TMaterial* p = m.get();
        p->ListIndex = doc.Scene.Materials.Add(std::move(m));
        return p;
    }

    // A texture entry for the material (the picture itself is not looked at).
    void Texture(TMaterial* m)
    {
        // FileName is "t" plus the current texture count, so each entry gets its own name.
        // TextureIndex and TextureImage both point at the entry just appended.
        TTextureRec rec;
        rec.FileName = "t" + std::to_string(doc.Scene.Textures.size());
        rec.Image = std::make_unique<TXKTSingleImage>(2, 2);
        doc.Scene.Textures.push_back(std::move(rec));
        m->TextureIndex = int32_t(doc.Scene.Textures.size()) - 1;
        m->TextureImage = doc.Scene.Textures.back().Image.get();
        m->HasTexture = true;
    }

    // Appends three fresh vertices, (x,0,0), (x+1,0,0) and (x,1,0), so a triangle's corners can be
    // found by their x. The triangle's Index is set to the slot Add returned. A nonzero kind marks
    // a placed instance.
    int32_t Tri(float x, TMaterial* front, TMaterial* back = nullptr, int32_t kind = 0)
    {
        const int32_t v = int32_t(doc.Scene.Vertices.size());
        doc.Scene.Vertices.push_back(Vec3(x, 0, 0));
        doc.Scene.Vertices.push_back(Vec3(x + 1, 0, 0));
        doc.Scene.Vertices.push_back(Vec3(x, 1, 0));
        TTriangle t(doc.Scene, v, v + 1, v + 2, front);
        if (back) t.BackMaterial = back;
        t.InstanceKind = kind;
        const int32_t i = doc.Scene.Triangles.Add(t);
        doc.Scene.Triangles[i].Index = i;
        return i;
    }

    test_support::TProcessStateScope processState_{doc};
    TGLModel& gl = doc.GLModel();
    // A load of 20 lets builds run. The low-memory test raises it to 95.
    int32_t memoryLoad = 20;
};

TEST_F(GLModelTest, ArraysFollowTheTexturePairGroupsAndLeaveOutInstances)
{
    TMaterial* plain = Material("plain", Vec3(0.2f, 0.4f, 0.6f));
    TMaterial* wood = Material("wood", Vec3(0.5f, 0.3f, 0.1f));
    Texture(wood);
    // Triangles are grouped by their pair of front and back textures.
    Tri(0, plain);              // group 0
    Tri(10, wood);              // group 1
    Tri(20, plain, nullptr, 2); // a placed instance: not in the arrays
    Tri(30, plain);             // group 0 again
    // Instance kind 2 is left out, so 9 positions remain. The plain group's triangles keep their
    // scene order (x 0, then x 30) and fill slots 0 to 5. The wood triangle follows at slot 6.
    // Positions[4] is the second corner of the x 30 triangle, so its x is 31. The w of 1 makes
    // each position a homogeneous point.
    ASSERT_TRUE(BuildGLModel(doc, false));

    ASSERT_EQ(doc.Scene.ViewportIndexLists.size(), 2u);
    ASSERT_EQ(gl.Positions.size(), 9u); // three listed triangles
    // group 0 (triangles 0 and 3) first, then group 1
    EXPECT_EQ(gl.Positions[0].x, 0);
    EXPECT_EQ(gl.Positions[3].x, 30);
    EXPECT_EQ(gl.Positions[6].x, 10);
    EXPECT_EQ(gl.Positions[4].x, 31);
    EXPECT_EQ(gl.Positions[5].w, 1);
    ASSERT_EQ(gl.Groups.size(), 2u);
    EXPECT_EQ(gl.Groups[0].First, 0);
    EXPECT_EQ(gl.Groups[0].Count, 6);
    EXPECT_EQ(gl.Groups[1].First, 6);
    EXPECT_EQ(gl.Groups[1].Count, 3);
    // An untextured side uses GLWhiteTexture. The first texture entry is 0.
    EXPECT_EQ(gl.Groups[0].FrontTexture, GLWhiteTexture);
    EXPECT_EQ(gl.Groups[1].FrontTexture, 0);
    // the back of every triangle is the default back material: white texture
    EXPECT_EQ(gl.Groups[1].BackTexture, GLWhiteTexture);
}

TEST_F(GLModelTest, ScenesOfInstancesOnlyListNothing)
{
    TMaterial* m = Material("m", Vec3(1, 1, 1));
    // Kinds 1 and 3, like kind 2 above, are kept out of the arrays and the groups.
    Tri(0, m, nullptr, 1);
    Tri(5, m, nullptr, 3);
    ASSERT_TRUE(BuildGLModel(doc, false));
    EXPECT_TRUE(gl.Positions.empty());
    EXPECT_TRUE(gl.Groups.empty());
}

TEST_F(GLModelTest, SideColoursFollowOwnColourTextureAndMaterial)
{
    TScene& scene = doc.Scene;
    // A transparency of 0.25 gives an alpha of 1 − 0.25 = 0.75. 0.5 gives 0.5.
    TMaterial* plain = Material("plain", Vec3(0.2f, 0.4f, 0.6f), 0.25f);
    TMaterial* textured = Material("tex", Vec3(0.9f, 0.1f, 0.1f), 0.5f);
    Texture(textured);
    const int32_t a = Tri(0, plain);
    const int32_t b = Tri(1, textured);
    const int32_t c = Tri(2, textured);
    // A negative fourth component marks a colour of the triangle's own.
    scene.Triangles[c].Color = Vec3(0.1f, 0.2f, 0.3f, -1); // own colour
    // -0 is not negative: no own colour
    scene.Triangles[a].Color = Vec3(0.7f, 0.7f, 0.7f, -0.0f);

    EXPECT_EQ(GLSideColor(doc, scene.Triangles[a], plain).x, 0.2f);
    EXPECT_EQ(GLSideColor(doc, scene.Triangles[a], plain).w, 0.75f);
    // A textured side gets white in its colour channels, so the texture is not tinted, and keeps
    // the material's alpha.
    const TVec4 tex = GLSideColor(doc, scene.Triangles[b], textured);
    EXPECT_EQ(tex.x, 1);
    EXPECT_EQ(tex.y, 1);
    EXPECT_EQ(tex.w, 0.5f);
    const TVec4 own = GLSideColor(doc, scene.Triangles[c], textured);
    EXPECT_EQ(own.x, 0.1f);
    EXPECT_EQ(own.z, 0.3f);
    EXPECT_EQ(own.w, 1); // opaque whatever the material
    // An own colour replaces the texture entirely: GLNoTexture.
    EXPECT_EQ(GLSideTexture(doc, scene.Triangles[c], textured), GLNoTexture);
    EXPECT_EQ(GLSideTexture(doc, scene.Triangles[b], textured), 0);
    EXPECT_EQ(GLSideTexture(doc, scene.Triangles[a], plain), GLWhiteTexture);
    // a side without material is a fixed opaque white
    EXPECT_EQ(GLSideColor(doc, scene.Triangles[a], nullptr).w, 1);
}

TEST_F(GLModelTest, MissingNormalsAndCoordinatesFallBack)
{
    TScene& scene = doc.Scene;
    TMaterial* m = Material("m", Vec3(1, 1, 1));
    scene.Normals.push_back(Vec3(1, 0, 0));
    scene.Normals.push_back(Vec3(0, 1, 0));
    scene.TexCoords.push_back(TVec2{0.25f, 0.5f});
    // The first triangle has no texture coordinate indices set. The cases below assume that means
    // none, so it falls back.
    const int32_t t = Tri(0, m);
    // first index missing: the face normal on all corners, though the others are valid
    scene.Triangles[t].NormalIndex[0] = -1;
    scene.Triangles[t].NormalIndex[1] = 0;
    scene.Triangles[t].NormalIndex[2] = 1;
    const int32_t u = Tri(5, m);
    scene.Triangles[u].NormalIndex[0] = 1;
    scene.Triangles[u].NormalIndex[1] = 1;
    scene.Triangles[u].NormalIndex[2] = 99; // out of range: that corner takes the face normal
    scene.Triangles[u].FrontUV[0] = 0;
    scene.Triangles[u].FrontUV[1] = 0;
    scene.Triangles[u].FrontUV[2] = 0;
    ASSERT_TRUE(BuildGLModel(doc, false));

    const TVec3 face = scene.Triangles[t].Normal;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(gl.Normals[size_t(k)].z, face.z);
        EXPECT_EQ(gl.Normals[size_t(k)].w, 1);
    }
    // Slot 3 is the second triangle's first corner, which uses normal index 1, (0,1,0). Each
    // normal's w is 1.
    EXPECT_EQ(gl.Normals[3].y, 1);
    // Slot 5 is that triangle's third corner, with index 99, so it takes the triangle's own face
    // normal.
    EXPECT_EQ(gl.Normals[5].z, scene.Triangles[u].Normal.z);
    // no coordinates: one texture corner each, the back turned the other way
    EXPECT_EQ(gl.FrontTexCoords[1].u, 1);
    EXPECT_EQ(gl.FrontTexCoords[1].v, 0);
    EXPECT_EQ(gl.FrontTexCoords[2].u, 0);
    EXPECT_EQ(gl.FrontTexCoords[2].v, 1);
    EXPECT_EQ(gl.BackTexCoords[1].u, 0);
    EXPECT_EQ(gl.BackTexCoords[1].v, 1);
    EXPECT_EQ(gl.BackTexCoords[2].u, 1);
    EXPECT_EQ(gl.BackTexCoords[2].v, 0);
    // Slot 4 is the second triangle's middle corner, which uses coordinate 0, (0.25, 0.5).
    EXPECT_EQ(gl.FrontTexCoords[4].u, 0.25f);
}

TEST_F(GLModelTest, ColourOnlyRebuildKeepsGeometryAndGrouping)
{
    TScene& scene = doc.Scene;
    TMaterial* m = Material("m", Vec3(0.1f, 0.2f, 0.3f));
    Tri(0, m);
    Tri(4, m);
    ASSERT_TRUE(BuildGLModel(doc, false));
    // The lists and the array's data pointer are kept to show the colours-only pass reuses both.
    const auto lists = scene.ViewportIndexLists;
    const TVec4* positions = gl.Positions.data();
    // the geometry moves in the store, the colour changes
    scene.Vertices[0].x = 99;
    m->Color = Vec3(0.9f, 0.8f, 0.7f);
    // Passing true rebuilds colours only. The array keeps its storage, the position stays at 0
    // although the vertex moved, and the grouping is unchanged. A full rebuild afterwards picks up
    // the moved vertex, 99.
    ASSERT_TRUE(BuildGLModel(doc, true));
    EXPECT_EQ(gl.Positions.data(), positions);
    EXPECT_EQ(gl.Positions[0].x, 0);
    EXPECT_EQ(scene.ViewportIndexLists, lists);
    EXPECT_EQ(gl.FrontColors[0].x, 0.9f);
    ASSERT_TRUE(BuildGLModel(doc, false));
    EXPECT_EQ(gl.Positions[0].x, 99);
}

TEST_F(GLModelTest, LowMemoryStopsTheBuildButAnEarlierStopDoesNot)
{
    TPassControl& control = doc.Session().Control;
    TMaterial* m = Material("m", Vec3(1, 1, 1));
    Tri(0, m);
    // the Stop button of an earlier render leaves StopRequested set
    control.StopRequested = true;
    // A StopRequested left over from before the build does not end it. The back coordinates are
    // filled too.
    EXPECT_TRUE(BuildGLModel(doc, false));
    EXPECT_EQ(gl.BackTexCoords.size(), 3u);

    control.StopRequested = false;
    // Reset empties the arrays, so the sizes below come from this build alone.
    gl.Reset();
    memoryLoad = 95;
    // At a load of 95 the build fails and sets StopRequested itself. The positions were already
    // sized to 3 and the normals never were.
    EXPECT_FALSE(BuildGLModel(doc, false));
    EXPECT_TRUE(control.StopRequested.load());
    // ended right after sizing the first array
    EXPECT_EQ(gl.Positions.size(), 3u);
    EXPECT_TRUE(gl.Normals.empty());
}

TEST_F(GLModelTest, ReleaseMarksEverythingStale)
{
    TMaterial* m = Material("m", Vec3(1, 1, 1));
    Tri(0, m);
    ASSERT_TRUE(BuildGLModel(doc, false));
    gl.Built = true;
    doc.State.GLUpdateMask = glMaterials;
    // Releasing clears Built and the index lists. Whatever bits were set, the mask reads 28: bits
    // 4, 8 and 16. The table below turns these into a texture upload with a rebuild, a geometry
    // rebuild, and a shadow-map release.
    ReleaseGLModelData(doc);
    EXPECT_FALSE(gl.Built.load());
    EXPECT_EQ(doc.State.GLUpdateMask.load(), 28);
    EXPECT_TRUE(doc.Scene.ViewportIndexLists.empty());
    DeleteModelDisplayList(doc);
    EXPECT_TRUE(gl.DisplayListStale.load());
}

TEST(GLUpdatePlan, BitsAskForTheirWork)
{
    struct Case
    {
        int32_t mask;
        bool release, shadow, geometry, upload, rebuild, coloursOnly, dropList;
    };
    // Per bit, as read from these rows: 1 releases the model, uploads textures and rebuilds. 2
    // alone rebuilds colours only. 4 uploads and rebuilds. 8 rebuilds geometry. 16 releases the
    // shadow map. Every row except 0 and 16 drops the display list. Bit 2 together with another
    // bit loses its colours-only meaning.
    const Case cases[] = {
        {0, false, false, false, false, false, false, false},
        {2, false, false, false, false, true, true, false || true},
        {6, false, false, false, true, true, false, true},
        {4, false, false, false, true, true, false, true},
        {8, false, false, true, false, false, false, true},
        {12, false, false, true, true, true, false, true},
        {16, false, true, false, false, false, false, false},
        {18, false, true, false, true, true, false, true}, // 2 with another bit: everything
        {28, false, true, true, true, true, false, true},
        {1, true, false, false, true, true, false, true},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE puts the mask into any failure message for this case.
        const TGLUpdatePlan p = PlanGLUpdate(c.mask);
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(p.releaseModel, c.release);
        EXPECT_EQ(p.releaseShadowMap, c.shadow);
        EXPECT_EQ(p.rebuildGeometry, c.geometry);
        EXPECT_EQ(p.uploadTextures, c.upload);
        EXPECT_EQ(p.rebuild, c.rebuild);
        EXPECT_EQ(p.coloursOnly, c.coloursOnly);
        EXPECT_EQ(p.deleteDisplayList, c.dropList);
    }
}

TEST(GLTextureFallback, LargerSideBecomesTheMaximumAndTheOtherIsTruncated)
{
    int32_t w = 0, h = 0;
    // The larger side becomes the maximum and the other side is scaled by maximum ÷ larger side,
    // then truncated. For example, 3000 × 4096 ÷ 10000 = 1228.8, which becomes 1228.
    FallbackTextureSize(10000, 3000, 4096, w, h);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 1228); // 3000 * 0.4096 = 1228.8
    FallbackTextureSize(3000, 9000, 2048, w, h);
    EXPECT_EQ(h, 2048);
    EXPECT_EQ(w, 682); // 3000 * 0.22755... = 682.67
    FallbackTextureSize(8000, 8000, 1024, w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 1024);
    // 1 × 512 ÷ 100000 = 0.00512 would truncate to 0, so it is held at 1.
    FallbackTextureSize(100000, 1, 512, w, h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 1); // never below one texel
}

// ---------------------------------------------------------------- matrices

class GLViewTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        // a scene box 200 wide around (0, 50, 0)
        doc.Scene.Vertices = {Vec3(-100, 0, -100), Vec3(100, 100, 100), Vec3(0, 0, 100)};
        TTriangle t(doc.Scene, 0, 1, 2, nullptr);
        doc.Scene.Triangles.Add(t);
        ComputeSceneBounds(doc.Settings, doc.Scene);
        UpdateViewGeometry(doc.Camera, 400, 300);
        doc.Camera.FOV = 40;
        ApplyFieldOfView(doc.Camera);
    }
    test_support::TProcessStateScope processState_{doc};
};

TEST_F(GLViewTest, PreviewProjectsPointsWhereTheRenderSeesThem)
{
    // Each pair is an eye position and a second vector passed to SetCamera. The second vector
    // varies the view direction.
    const TVec3 cameras[][2] = {
        {Vec3(0, 50, 600), Vec3(0, 0, 0)},
        {Vec3(300, 400, 500), Vec3(30, 25, 0)},
        {Vec3(-500, 80, -200), Vec3(-10, 240, 0)},
    };
    const TVec3 points[] = {Vec3(0, 50, 0), Vec3(40, 10, -30), Vec3(-60, 90, 70)};
    for (const auto& cam : cameras) {
        SetCamera(doc, cam[0], cam[1]);
        const TGLViewSetup s = ComputeGLViewSetup(doc);
        const TGLMatrix pv = MultiplyGL(s.Projection, s.View);
        for (const TVec3& p : points) {
            float rx = 0, ry = 0;
            WorldToScreen(doc, p, rx, ry);
            const TVec4 c = TransformGL(pv, p);
            ASSERT_GT(c.w, 0);
            // Device x in −1..1 maps to 0..400. y is flipped because screen rows grow downward.
            // Agreement within 0.05 pixel ties the preview's matrices to the renderer's
            // WorldToScreen.
            const float gx = (c.x / c.w + 1) * 0.5f * 400, gy = (1 - c.y / c.w) * 0.5f * 300;
            EXPECT_NEAR(gx, rx, 0.05f);
            EXPECT_NEAR(gy, ry, 0.05f);
            // A depth strictly inside −1..1 keeps each point between the near and far planes.
            EXPECT_GT(c.z / c.w, -1);
            EXPECT_LT(c.z / c.w, 1);
        }
    }
}

TEST_F(GLViewTest, FarGrowsWithTheEyeOutsideTheBoxAndNearIsAFiveHundredTwelfth)
{
    const float diagonal = doc.Settings.SceneBounds.Diagonal;
    SetCamera(doc, Vec3(0, 50, 0), Vec3(0, 0, 0));
    TGLViewSetup s = ComputeGLViewSetup(doc);
    // Both cases fit Far = diagonal plus the eye's distance from the box centre: 0 here and 400
    // below. Near is always Far ÷ 512.
    EXPECT_FLOAT_EQ(s.Far, diagonal);
    EXPECT_FLOAT_EQ(s.Near, diagonal / 512);
    SetCamera(doc, Vec3(0, 50, 400), Vec3(0, 0, 0));
    s = ComputeGLViewSetup(doc);
    EXPECT_FLOAT_EQ(s.Far, diagonal + 400);
    EXPECT_FLOAT_EQ(s.Near, s.Far / 512);
}

TEST_F(GLViewTest, SceneShrunkToAPointStillHasADepthRange)
{
    TScene& scene = doc.Scene;
    scene.Vertices = {Vec3(5, 5, 5), Vec3(5, 5, 5), Vec3(5, 5, 5)};
    ComputeSceneBounds(doc.Settings, scene);
    // Zero bounds give a zero diagonal. Far is still at least 1, and no matrix gets an infinity or
    // NaN, even with the eye exactly on the point.
    for (const TVec3& eye : {Vec3(5, 5, 5), Vec3(5, 5, 100)}) {
        SetCamera(doc, eye, Vec3(0, 0, 0));
        const TGLViewSetup s = ComputeGLViewSetup(doc);
        EXPECT_GE(s.Far, 1.0f);
        EXPECT_FLOAT_EQ(s.Near, s.Far / 512);
        for (const TGLMatrix* m : {&s.Projection, &s.View, &s.LightProjection, &s.LightView, &s.TexGenPlanes})
            for (float v : *m)
                ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(GLViewTest, StraightDownStillHasAView)
{
    // These angles point the view straight down, where an up axis along the view direction would
    // make a look-at matrix degenerate. The View's first row, with length above 0.5, shows a
    // usable side axis was found.
    SetCamera(doc, Vec3(0, 500, 0), Vec3(90, 30, 0));
    const TGLViewSetup s = ComputeGLViewSetup(doc);
    for (float v : s.View)
        ASSERT_TRUE(std::isfinite(v));
    // the scene centre lies ahead, in the middle of the picture
    const TVec4 c = TransformGL(MultiplyGL(s.Projection, s.View), Vec3(0, 50, 0));
    ASSERT_GT(c.w, 0);
    EXPECT_NEAR(c.x / c.w, 0, 1e-3);
    EXPECT_NEAR(c.y / c.w, 0, 1e-3);
    EXPECT_GT(std::fabs(s.View[0]) + std::fabs(s.View[1]) + std::fabs(s.View[2]), 0.5f);
}

TEST_F(GLViewTest, StereoHalvesUseHalfTheAspectAndEyesApart)
{
    doc.Settings.Stereo = true;
    doc.Camera.DistanceBetweenEyes = 10;
    SetCamera(doc, Vec3(0, 50, 600), Vec3(0, 0, 0));
    const TGLViewSetup s = ComputeGLViewSetup(doc);
    // Each stereo half gets half the width: aspect 0.5 × 400 ÷ 300.
    EXPECT_FLOAT_EQ(s.Projection[0], GLPerspectiveMatrix(doc, 0.5f * 400 / 300, s.Near, s.Far)[0]);
    // the two views see the same point ten inches apart
    const TVec4 l = TransformGL(s.LeftView, Vec3(0, 50, 0));
    const TVec4 r = TransformGL(s.RightView, Vec3(0, 50, 0));
    // The two eye views place the same point apart in x by DistanceBetweenEyes, here 10.
    EXPECT_NEAR(std::fabs(l.x - r.x), 10, 1e-3);
    doc.Settings.Stereo = false;
}

TEST_F(GLViewTest, SunLightSitsOnTheSunsSideAndItsPlanesMapTheSceneIntoTheMap)
{
    // With DirectSunAngles the sun comes from the elevation and azimuth set here, which
    // ComputeSkyCoefficients applies before the view is computed.
    doc.Settings.DirectSunAngles = true;
    doc.Sun.SolarElevation = 40;
    doc.Sun.SolarAzimuth = 120;
    ComputeSkyCoefficients(doc);
    SetCamera(doc, Vec3(0, 50, 600), Vec3(0, 0, 0));
    const TGLViewSetup s = ComputeGLViewSetup(doc);
    const TVec3 centre = Vec3(doc.Settings.SceneBounds.Center.x, doc.Settings.SceneBounds.Center.y,
                              doc.Settings.SceneBounds.Center.z);
    // The light sits 1.5 scene diagonals from the box centre. Its direction's y is sin 40° ≈
    // 0.643.
    EXPECT_NEAR(Distance(s.SunLightPosition, centre), 1.5f * doc.Settings.SceneBounds.Diagonal, 0.01f);
    EXPECT_GT(s.LightDirection.y, 0.5f); // 40 degrees up
    EXPECT_NEAR(s.LightDirection.y, std::sin(40 * DegToRadFactor), 0.02);
    // every corner of the box lands inside the shadow map's texture square
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i pick the x, y and z extreme of the box.
        const TVec3 p = Vec3(i & 1 ? -100.f : 100.f, i & 2 ? 0.f : 100.f, i & 4 ? -100.f : 100.f);
        const TVec4 t = TransformGL(s.TexGenPlanes, p);
        EXPECT_GT(t.x / t.w, 0);
        EXPECT_LT(t.x / t.w, 1);
        EXPECT_GT(t.y / t.w, 0);
        EXPECT_LT(t.y / t.w, 1);
    }
    doc.Settings.DirectSunAngles = false;
}

TEST(GLRegionFigure, CrossAndRectangleInDeviceCoordinates)
{
    // A cross at (100, 50) in a 400 × 200 window. The vertical line's x is 100 ÷ 400 × 2 − 1 =
    // −0.5 and runs from −1 to 1. The horizontal line's y is 1 − 50 ÷ 200 × 2 = 0.5.
    auto cross = RegionFigureLines(true, 100, 50, 0, 0, 400, 200);
    ASSERT_EQ(cross.size(), 2u);
    EXPECT_FLOAT_EQ(cross[0].x0, -0.5f);
    EXPECT_FLOAT_EQ(cross[0].y0, -1);
    EXPECT_FLOAT_EQ(cross[0].y1, 1);
    EXPECT_FLOAT_EQ(cross[1].y0, 0.5f);
    // A rectangle covering the whole window runs from the top-left corner (−1, 1) to (1, −1).
    auto rect = RegionFigureLines(false, 0, 0, 400, 200, 400, 200);
    ASSERT_EQ(rect.size(), 4u);
    EXPECT_FLOAT_EQ(rect[0].x0, -1);
    EXPECT_FLOAT_EQ(rect[0].y0, 1);
    EXPECT_FLOAT_EQ(rect[1].x1, 1);
    EXPECT_FLOAT_EQ(rect[1].y1, -1);
}

} // namespace
} // namespace cx
