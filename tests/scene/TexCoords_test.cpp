#include "scene/TexCoords.h"

#include <gtest/gtest.h>

#include <cmath>

#include "SceneFixture.h"
#include "scene/ModelUnit.h"
#include "scene/Surface.h"

using namespace cx;

namespace {

class TexCoordsTest : public cx::testing::SceneFixture
{
  protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        doc.ModelUnit = muInch;
    }
    void TearDown() override
    {
        doc.ModelUnit = muInch;
        SceneFixture::TearDown();
    }
    // A triangle with six texture coordinates of its own (front then back),
    // all as the model gave them, and its corner normals.
    int32_t AddMapped(TVec3 a, TVec3 b, TVec3 c, TMaterial* front, TMaterial* back, TVec2 uv = TVec2{0, 0})
    {
        const int32_t i = AddTriangle(a, b, c, front, back);
        TTriangle& t = scene.Triangles[i];
        const int32_t base = int32_t(scene.TexCoords.size());
        for (int k = 0; k < 3; ++k) {
            t.FrontUV[k] = base + k;
            t.BackUV[k] = base + 3 + k;
            t.NormalIndex[k] = int32_t(scene.Normals.size());
            scene.Normals.push_back(t.Normal);
        }
        for (int k = 0; k < 6; ++k) {
            scene.TexCoords.push_back(uv);
            scene.OriginalTexCoords.push_back(uv);
        }
        scene.NoNormals = false;
        return i;
    }
    void ExpectUV(const TVec2& a, float u, float v)
    {
        EXPECT_NEAR(a.u, u, 1e-5f);
        EXPECT_NEAR(a.v, v, 1e-5f);
    }
};

} // namespace

TEST_F(TexCoordsTest, MaterialExtentsCountEverySide)
{
    TMaterial* m = AddMaterial("m");
    AddTriangle(Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(0, 2, 0), m, m); // area 2, both sides
    AddTriangle(Vec3(5, 1, 1), Vec3(6, 1, 1), Vec3(5, 2, 1), m);    // area 0.5, default back
    ComputeMaterialExtents(scene);
    EXPECT_FLOAT_EQ(m->FaceArea, 4.5f);
    EXPECT_EQ(m->BoxMin, Vec3(0, 0, 0));
    EXPECT_EQ(m->BoxMax, Vec3(6, 2, 1));
    EXPECT_FLOAT_EQ(scene.DefaultBackMaterial->FaceArea, 0.5f);
    EXPECT_TRUE(std::isinf(scene.DefaultFrontMaterial->BoxMin.x));
}

TEST_F(TexCoordsTest, PlanarCoordinatesByDominantAxis)
{
    // Each face has its corner 0 at the material's box minimum plus (24, 12, 36)
    // inches: d = (2, 1, 3) texture units.
    struct Case
    {
        const char* what;
        TVec3 a, b, c; // corner 0 first; the winding sets the normal
        float u, v;
    } cases[] = {
        {"facing +y", Vec3(24, 12, 36), Vec3(30, 12, 36), Vec3(24, 12, 30), 3, -2},
        {"facing -y", Vec3(24, 12, 36), Vec3(24, 12, 30), Vec3(30, 12, 36), 3, 2},
        {"facing +x", Vec3(24, 12, 36), Vec3(24, 12, 30), Vec3(24, 18, 36), -3, 1},
        {"facing -x", Vec3(24, 12, 36), Vec3(24, 18, 36), Vec3(24, 12, 30), 3, 1},
        {"facing +z", Vec3(24, 12, 36), Vec3(30, 12, 36), Vec3(24, 18, 36), -2, 1},
        {"facing -z", Vec3(24, 12, 36), Vec3(24, 18, 36), Vec3(30, 12, 36), 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScene();
        TMaterial* m = AddMaterial("m");
        AddMapped(c.a, c.b, c.c, m, m);
        // the box minimum at the origin
        AddMapped(Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0), scene.DefaultFrontMaterial, m);
        ComputeMaterialExtents(scene);
        RecreateUVs(scene, *m, true, doc.ModelUnit.load());
        ExpectUV(scene.OriginalTexCoords[0], c.u, c.v);
        ExpectUV(scene.TexCoords[0], c.u, c.v);
        ExpectUV(scene.TexCoords[3], 1 - c.u, c.v); // the back side mirrors u
        EXPECT_TRUE(m->UVsRecreated);
        EXPECT_FALSE(m->RecreateUV);
    }
}

TEST_F(TexCoordsTest, ModelCoordinatesAndPicturesDecide)
{
    TMaterial* m = AddMaterial("m");
    AddMapped(Vec3(24, 0, 12), Vec3(30, 0, 0), Vec3(0, 0, 0), m, nullptr, TVec2{0.3f, 0.7f});
    AddMapped(Vec3(24, 0, 12), Vec3(30, 0, 0), Vec3(0, 0, 0), m, nullptr);
    ComputeMaterialExtents(scene);

    // no picture and no force: nothing happens
    RecreateUVs(scene, *m, false, doc.ModelUnit.load());
    ExpectUV(scene.TexCoords[6], 0, 0);
    EXPECT_FALSE(m->UVsRecreated);

    // with a picture only the face without model coordinates gets new ones
    TXKTSingleImage picture(2, 2);
    m->TextureImage = &picture;
    RecreateUVs(scene, *m, false, doc.ModelUnit.load());
    ExpectUV(scene.TexCoords[0], 0.3f, 0.7f);
    ExpectUV(scene.TexCoords[6], 1, -2);
    m->TextureImage = nullptr;

    // force overrides the model's coordinates
    RecreateUVs(scene, *m, true, doc.ModelUnit.load());
    ExpectUV(scene.TexCoords[0], 1, -2);

    // in feet one texture unit spans 12 feet: 24 inches are 1/6 of it
    doc.ModelUnit = muFeet;
    RecreateUVs(scene, *m, true, doc.ModelUnit.load());
    ExpectUV(scene.TexCoords[0], 1.0f / 12, -2.0f / 12);
}

TEST_F(TexCoordsTest, CoordinatesAsReadAreKeptBeforeTheFirstChange)
{
    // As after a load: the coordinates as read, no copy of them. The first
    // transform or projection keeps them first, so that later transforms
    // still start from them and the unchanged sides keep theirs.
    struct Case
    {
        const char* what;
        bool project;
    } cases[] = {{"transform", false}, {"planar projection", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScene();
        TMaterial* m = AddMaterial("m");
        TMaterial* other = AddMaterial("other");
        AddMapped(Vec3(24, 0, 12), Vec3(30, 0, 0), Vec3(0, 0, 0), m, nullptr, TVec2{1, 0});
        AddMapped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), other, nullptr, TVec2{0.25f, 0.5f});
        scene.OriginalTexCoords.clear();
        ComputeMaterialExtents(scene);
        m->TextureWidthMult = 2;
        if (c.project)
            RecreateUVs(scene, *m, true, doc.ModelUnit.load());
        else
            ApplyTextureTransform(scene, *m);
        ASSERT_EQ(scene.OriginalTexCoords.size(), scene.TexCoords.size());
        if (!c.project) ExpectUV(scene.OriginalTexCoords[0], 1, 0);
        ExpectUV(scene.OriginalTexCoords[6], 0.25f, 0.5f);
        const TVec2 once = scene.TexCoords[0];
        ApplyTextureTransform(scene, *m);
        ExpectUV(scene.TexCoords[0], once.u, once.v); // not scaled twice
        ExpectUV(scene.TexCoords[6], 0.25f, 0.5f);
    }
}

TEST_F(TexCoordsTest, TextureTransform)
{
    TMaterial* m = AddMaterial("m");
    AddMapped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), m, m, TVec2{1, 0});
    m->TextureWidthMult = 2;
    m->TextureHeightMult = 1;
    m->TextureRotation = 90;
    ApplyTextureTransform(scene, *m);
    ExpectUV(scene.TexCoords[0], 0, 0.5f);
    ExpectUV(scene.TexCoords[3], 0, -0.5f);
    EXPECT_FALSE(m->RecreateUV);
    // the source stays as read, so a second transform is not applied on top
    ExpectUV(scene.OriginalTexCoords[0], 1, 0);
    ApplyTextureTransform(scene, *m);
    ExpectUV(scene.TexCoords[0], 0, 0.5f);

    // offsets are subtracted after the scale
    m->TextureRotation = 0;
    m->TexturePosX = 0.25f;
    m->TexturePosY = -1;
    ApplyTextureTransform(scene, *m);
    ExpectUV(scene.TexCoords[0], 0.25f, 1);

    // a multiplier of 0 from a damaged file leaves the scale alone
    m->TexturePosX = m->TexturePosY = 0;
    m->TextureWidthMult = 0;
    ApplyTextureTransform(scene, *m);
    ExpectUV(scene.TexCoords[0], 1, 0);
}

TEST_F(TexCoordsTest, AliasesShareTheTransform)
{
    TMaterial* target = AddMaterial("target"); // list index 2: model material 1
    TMaterial* alias = AddMaterial("alias");
    EXPECT_FALSE(IsAliasOf(*alias, target->ListIndex));
    alias->AliasOf = 0;
    alias->IsAliasTarget = true;
    EXPECT_TRUE(IsAliasOf(*alias, target->ListIndex));

    AddMapped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), alias, nullptr, TVec2{1, 1});
    target->TextureWidthMult = 4;
    ApplyTextureTransform(scene, *target);
    ExpectUV(scene.TexCoords[0], 0.25f, 1);

    // a target without faces of its own has no box: its planar coordinates
    // start at the origin instead of going infinite
    ComputeMaterialExtents(scene);
    RecreateUVs(scene, *target, true, doc.ModelUnit.load());
    EXPECT_TRUE(std::isfinite(scene.TexCoords[0].u) && std::isfinite(scene.TexCoords[0].v));
}

TEST_F(TexCoordsTest, BatchGivesTheSameCoordinates)
{
    TMaterial* a = AddMaterial("a");
    TMaterial* b = AddMaterial("b");
    TMaterial* alias = AddMaterial("alias of a");
    alias->AliasOf = a->ListIndex - 2;
    alias->IsAliasTarget = true;
    a->TextureRotation = 30;
    b->TextureWidthMult = 3;
    for (int i = 0; i < 12; ++i) {
        const float f = float(i);
        TMaterial* front = i % 3 == 0 ? a : i % 3 == 1 ? b : alias;
        TMaterial* back = i % 2 ? a : nullptr;
        AddMapped(Vec3(f, 0, 0), Vec3(f + 2, f, 1), Vec3(0, f, f + 3), front, back);
    }
    ComputeMaterialExtents(scene);
    const std::vector<TVec2> start = scene.OriginalTexCoords;
    auto run = [&] {
        scene.TexCoords = scene.OriginalTexCoords = start;
        for (TMaterial* m : {a, b})
            RecreateUVs(scene, *m, true, doc.ModelUnit.load());
        b->TexturePosX = 0.5f;
        ApplyTextureTransform(scene, *b);
        b->TexturePosX = 0;
        return scene.TexCoords;
    };
    const std::vector<TVec2> plain = run();
    std::vector<TVec2> batched;
    {
        TexCoordBatch batch;
        batched = run();
    }
    ASSERT_EQ(plain.size(), batched.size());
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(plain[i], batched[i]) << i;
    EXPECT_NE(plain, start);
}
