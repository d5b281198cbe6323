#include "scene/LoadFinish.h"

#include <gtest/gtest.h>

#include <cmath>

#include "SceneFixture.h"
#include "scene/Global.h"
#include "scene/ModelReader.h"
#include "scene/RunState.h"
#include "scene/Surface.h"

using namespace cx;

namespace {

class LoadFinishTest : public cx::testing::SceneFixture
{
  protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        SectionPlanes.clear();
        RootSections = false;
        StopRequested = false;
        GlobalMaterialsFolder.clear();
    }
    void TearDown() override
    {
        SectionPlanes.clear();
        RootSections = false;
        StopRequested = false;
        SceneFixture::TearDown();
    }
    // A face as the model reader leaves it: its own corners, three normals
    // and six texture coordinates, with the arrays grown ahead of the counts.
    void AddFace(TVec3 a, TVec3 b, TVec3 c, TMaterial* front, bool withNormals = true)
    {
        const int32_t i = AddTriangle(a, b, c, front);
        TTriangle& t = Triangles[i];
        state.VertexCount += 3;
        if (!withNormals) return;
        for (int k = 0; k < 3; ++k) {
            t.NormalIndex[k] = state.NormalCount++;
            Normals.push_back(t.Normal);
            t.FrontUV[k] = state.TexCoordCount++;
            TexCoords.push_back(TVec2{0, 0});
        }
        for (int k = 0; k < 3; ++k) {
            t.BackUV[k] = state.TexCoordCount++;
            TexCoords.push_back(TVec2{0, 0});
        }
    }
    void GrowAhead()
    {
        Vertices.resize(Vertices.size() + 30);
        Normals.resize(Normals.size() + 30);
        TexCoords.resize(TexCoords.size() + 60);
    }
    static TSectionPlanes Plane(TVec3 p, int32_t parent)
    {
        TSectionPlanes s;
        s.Plane = p;
        s.ParentIndex = parent;
        return s;
    }

    ModelReadState state;
};

} // namespace

TEST_F(LoadFinishTest, StopLeavesAnEmptyScene)
{
    AddMaterial("wood");
    AddFace(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), Materials[2]);
    StopRequested = true;
    FinishModelLoad(state);
    EXPECT_EQ(Triangles.Count(), 0);
    ASSERT_EQ(Materials.Count(), 2);
    EXPECT_EQ(Materials[0], DefaultFrontMaterial);
    EXPECT_EQ(Materials[1], DefaultBackMaterial);
    EXPECT_TRUE(Vertices.empty() && Normals.empty() && TexCoords.empty() && FrontTangents.empty());
    EXPECT_EQ(state.VertexCount + state.NormalCount + state.TexCoordCount, 0);
    EXPECT_EQ(ModelTriangleCount, 0);
    EXPECT_EQ(ModelVertexCount, 0);
}

TEST_F(LoadFinishTest, FinishedSceneFromAModelWithNormals)
{
    TMaterial* wood = AddMaterial("wood");
    TMaterial* lamp = AddMaterial("Emitter lamp"); // named like an emitter: becomes one
    AddFace(Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(0, 0, -10), wood);
    AddFace(Vec3(0, 20, 0), Vec3(0, 20, -2), Vec3(2, 20, 0), lamp);
    Triangles[1].GroupId = 3;
    GrowAhead();
    const int64_t builds = TangentBuildCount();

    FinishModelLoad(state);

    EXPECT_EQ(Vertices.size(), 6u);
    EXPECT_EQ(Normals.size(), 6u);
    EXPECT_EQ(TexCoords.size(), 12u);
    // nothing changed the coordinates as read: no second copy is kept
    EXPECT_TRUE(OriginalTexCoords.empty());
    EXPECT_FALSE(NoNormals);
    EXPECT_EQ(ModelTriangleCount, 2);
    EXPECT_EQ(ModelVertexCount, 6);
    EXPECT_EQ(SceneBounds.Min, Vec3(0, 0, -10));
    EXPECT_EQ(SceneBounds.Max, Vec3(10, 20, 0));
    EXPECT_FLOAT_EQ(wood->FaceArea, 50);
    // the frames are built once; no material reads them, so none are kept
    EXPECT_TRUE(FrontTangents.empty() && BackTangents.empty());
    EXPECT_EQ(TangentBuildCount(), builds + 1);
    EXPECT_TRUE(lamp->Emitting);
    EXPECT_EQ(Lights.LightCount, 1);
    EXPECT_EQ(Triangles[1].Light, &Lights.Items[0]);
    EXPECT_TRUE(ModelHasLights);
}

TEST_F(LoadFinishTest, ModelWithoutNormalsGetsFaceNormalsAndDefaultCoordinates)
{
    AddFace(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), DefaultFrontMaterial, false);
    AddFace(Vec3(0, 0, 0), Vec3(0, 0, -1), Vec3(1, 0, 0), DefaultFrontMaterial, false);
    FinishModelLoad(state);
    EXPECT_FALSE(NoNormals);
    ASSERT_EQ(Normals.size(), 6u);
    ASSERT_EQ(TexCoords.size(), 12u);
    const TTriangle& t = Triangles[1];
    const TVec2 front[3] = {{0, 0}, {0, 1}, {1, 0}}, back[3] = {{1, 1}, {1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t.FrontUV[k], 6 + k);
        EXPECT_EQ(t.BackUV[k], 9 + k);
        EXPECT_EQ(t.NormalIndex[k], 3 + k);
        EXPECT_EQ(TexCoords[size_t(t.FrontUV[k])], front[k]);
        EXPECT_EQ(TexCoords[size_t(t.BackUV[k])], back[k]);
        EXPECT_EQ(Normals[size_t(t.NormalIndex[k])], Vec3(0, -1, 0));
    }

    // an empty model keeps NoNormals
    ResetAll();
    state = ModelReadState{};
    FinishModelLoad(state);
    EXPECT_TRUE(NoNormals);
    EXPECT_EQ(Lights.LightCount, 0);
    EXPECT_FALSE(ModelHasLights);
}

TEST_F(LoadFinishTest, UntexturedMaterialFixUp)
{
    struct Case
    {
        const char* what;
        float transparency, refraction, glossiness;
        bool textured, emitting;
        float shininess;
        bool recreated;
    } cases[] = {
        {"clear glass without index", 0.8f, 0, 0, false, false, 1.034f, false},
        {"glass with an index", 0.8f, 1.5f, 0, false, false, 0.25f, false},
        {"half transparent", 0.5f, 0, 0, false, false, 0.25f, false},
        {"emitting", 0.8f, 0, 0, false, true, 0.25f, false},
        {"glossy gets planar coordinates", 0, 0, 0.2f, false, false, 0.25f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetAll();
        state = ModelReadState{};
        TMaterial* m = AddMaterial("m");
        m->Transparency = c.transparency;
        m->Refraction = c.refraction;
        m->Glossiness = c.glossiness;
        m->Emitting = c.emitting;
        m->Shininess = 0.25f;
        AddFace(Vec3(0, 0, 0), Vec3(24, 0, 0), Vec3(0, 0, -24), m);
        FinishModelLoad(state);
        EXPECT_FLOAT_EQ(m->Shininess, c.shininess);
        EXPECT_EQ(m->UVsRecreated, c.recreated);
        if (c.recreated) {
            EXPECT_NE(TexCoords[1], (TVec2{0, 0}));
        }
    }
}

TEST_F(LoadFinishTest, SectionPlaneBoxesNestAndMove)
{
    // plane 0 (root) holds plane 1, which holds plane 2; plane 3 has no faces
    SectionPlanes = {Plane(Vec3(0, 1, 0, -5), -1), Plane(Vec3(1, 0, 0, 0), 0), Plane(Vec3(0, 0, 1, 2), 1),
                     Plane(Vec3(0, 1, 0, 7), 0)};
    RootSections = true;
    SectionPlanes[0].IsRoot = true;
    AddFace(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 2, 0), DefaultFrontMaterial);
    Triangles[0].SectionIndex = 1;
    AddFace(Vec3(10, 5, -3), Vec3(12, 5, -3), Vec3(10, 6, -1), DefaultFrontMaterial);
    Triangles[1].SectionIndex = 2;
    AddFace(Vec3(-8, -1, 9), Vec3(-7, -1, 9), Vec3(-8, 0, 9), DefaultFrontMaterial);
    Triangles[2].SectionIndex = -1;

    FinishModelLoad(state);

    EXPECT_EQ(SectionPlanes[0].Bounds.Min, Vec3(0, 0, -3));
    EXPECT_EQ(SectionPlanes[0].Bounds.Max, Vec3(12, 6, 0));
    EXPECT_EQ(SectionPlanes[1].Bounds.Min, Vec3(0, 0, -3));
    EXPECT_EQ(SectionPlanes[2].Bounds.Min, Vec3(10, 5, -3));
    EXPECT_EQ(SectionPlanes[2].Bounds.Max, Vec3(12, 6, -1));
    // the root plane stays; the others move to (min x, min y, max z) of their box
    EXPECT_FLOAT_EQ(SectionPlanes[0].Plane.w, -5);
    EXPECT_FLOAT_EQ(SectionPlanes[1].Plane.w, 0 - 0);    // n . (0, 0, 0)
    EXPECT_FLOAT_EQ(SectionPlanes[2].Plane.w, 2 - (-1)); // n . (10, 5, -1)
    // an empty group keeps its plane instead of turning NaN
    EXPECT_FLOAT_EQ(SectionPlanes[3].Plane.w, 7);
    EXPECT_FALSE(SectionPlanes[3].IsRoot);

    // without a root-sections block every plane is a root and none moves
    ResetAll();
    state = ModelReadState{};
    SectionPlanes = {Plane(Vec3(0, 1, 0, -5), -1), Plane(Vec3(0, 0, 1, 2), 0)};
    RootSections = false;
    AddFace(Vec3(10, 5, -3), Vec3(12, 5, -3), Vec3(10, 6, -1), DefaultFrontMaterial);
    Triangles[0].SectionIndex = 1;
    FinishModelLoad(state);
    EXPECT_TRUE(SectionPlanes[0].IsRoot && SectionPlanes[1].IsRoot);
    EXPECT_FLOAT_EQ(SectionPlanes[1].Plane.w, 2);
}
