/*
 * Checks FinishModelLoad, which turns the raw output of a model read into a usable scene. The
 * fixture's ModelReadState ties the document, scene and pass control together, and AddFace repeats
 * the reader's bookkeeping by bumping the vertex, normal and coordinate counts while pushing
 * matching entries. The tests then check the arrays trimmed to those counts, bounds, normals and
 * coordinates made for models without them, material fix-ups, lights and section-plane boxes. A
 * stop request instead empties the scene.
 */
#include "formats/LoadFinish.h"
#include "scene/Document.h"

#include <gtest/gtest.h>

#include <cmath>

#include "SceneFixture.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "scene/Global.h"
#include "scene/Surface.h"

using namespace cx;

namespace {

class LoadFinishTest : public cx::testing::SceneFixture
{
  protected:
    // A face as the model reader leaves it: its own corners, three normals
    // and six texture coordinates, with the arrays grown ahead of the counts.
    void AddFace(TVec3 a, TVec3 b, TVec3 c, TMaterial* front, bool withNormals = true)
    {
        // AddTriangle stores the corners; here only the count follows them.
        const int32_t i = AddTriangle(a, b, c, front);
        TTriangle& t = scene.Triangles[i];
        state.VertexCount += 3;
        if (!withNormals) return;
        for (int k = 0; k < 3; ++k) {
            // Each corner takes the next normal index with a copy of the face normal, and its
            // front coordinate; the three back coordinates follow, so one face uses 3 normals and
            // 6 coordinates.
            t.NormalIndex[k] = state.NormalCount++;
            scene.Normals.push_back(t.Normal);
            t.FrontUV[k] = state.TexCoordCount++;
            scene.TexCoords.push_back(TVec2{0, 0});
        }
        for (int k = 0; k < 3; ++k) {
            t.BackUV[k] = state.TexCoordCount++;
            scene.TexCoords.push_back(TVec2{0, 0});
        }
    }
    void GrowAhead()
    {
        // Spare entries past the counts, as a reader leaves after growing its arrays ahead; the
        // finish must cut them back, to 6, 6 and 12 for two faces.
        scene.Vertices.resize(scene.Vertices.size() + 30);
        scene.Normals.resize(scene.Normals.size() + 30);
        scene.TexCoords.resize(scene.TexCoords.size() + 60);
    }
    TSectionPlanes Plane(TVec3 p, int32_t parent)
    {
        TSectionPlanes s;
        s.Plane = p;
        s.ParentIndex = parent;
        return s;
    }

    // Base-class members are built before this one, so doc, scene and processState_ already exist
    // when the state takes them.
    ModelReadState state{doc, scene, processState_.Control()};
};

} // namespace

// With StopRequested set, the finish discards the model: triangles, arrays and counts go to zero
// and only the two default materials remain, at indices 0 and 1.
TEST_F(LoadFinishTest, StopLeavesAnEmptyScene)
{
    AddMaterial("wood");
    // Materials[2] is "wood", after the two defaults the scene starts with.
    AddFace(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), scene.Materials[2]);
    processState_.Control().StopRequested = true;
    FinishModelLoad(state);
    EXPECT_EQ(scene.Triangles.Count(), 0);
    ASSERT_EQ(scene.Materials.Count(), 2);
    EXPECT_EQ(scene.Materials[0], scene.DefaultFrontMaterial);
    EXPECT_EQ(scene.Materials[1], scene.DefaultBackMaterial);
    EXPECT_TRUE(scene.Vertices.empty() && scene.Normals.empty() && scene.TexCoords.empty() &&
                scene.FrontTangents.empty());
    EXPECT_EQ(state.VertexCount + state.NormalCount + state.TexCoordCount, 0);
    EXPECT_EQ(scene.ModelTriangleCount, 0);
    EXPECT_EQ(scene.ModelVertexCount, 0);
}

TEST_F(LoadFinishTest, FinishedSceneFromAModelWithNormals)
{
    TMaterial* wood = AddMaterial("wood");
    TMaterial* lamp = AddMaterial("Emitter lamp"); // named like an emitter: becomes one
    AddFace(Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(0, 0, -10), wood);
    AddFace(Vec3(0, 20, 0), Vec3(0, 20, -2), Vec3(2, 20, 0), lamp);
    scene.Triangles[1].GroupId = 3;
    GrowAhead();
    // Read before the call so the test can show exactly one tangent build.
    const int64_t builds = TangentBuildCount();

    FinishModelLoad(state);

    EXPECT_EQ(scene.Vertices.size(), 6u);
    EXPECT_EQ(scene.Normals.size(), 6u);
    EXPECT_EQ(scene.TexCoords.size(), 12u);
    // nothing changed the coordinates as read: no second copy is kept
    EXPECT_TRUE(scene.OriginalTexCoords.empty());
    EXPECT_FALSE(scene.NoNormals);
    EXPECT_EQ(scene.ModelTriangleCount, 2);
    EXPECT_EQ(scene.ModelVertexCount, 6);
    // The six corners span x 0 to 10, y 0 to 20 and z -10 to 0.
    EXPECT_EQ(doc.Settings.SceneBounds.Min, Vec3(0, 0, -10));
    EXPECT_EQ(doc.Settings.SceneBounds.Max, Vec3(10, 20, 0));
    // Wood's single face is half of 10 by 10, so 50.
    EXPECT_FLOAT_EQ(wood->FaceArea, 50);
    // the frames are built once; no material reads them, so none are kept
    EXPECT_TRUE(scene.FrontTangents.empty() && scene.BackTangents.empty());
    EXPECT_EQ(TangentBuildCount(), builds + 1);
    EXPECT_TRUE(lamp->Emitting);
    EXPECT_EQ(scene.Lights.LightCount, 1);
    EXPECT_EQ(scene.Triangles[1].Light, &scene.Lights.Items[0]);
    EXPECT_TRUE(doc.Settings.ModelHasLights);
}

TEST_F(LoadFinishTest, ModelWithoutNormalsGetsFaceNormalsAndDefaultCoordinates)
{
    // Both faces skip normals and coordinates, so the finish must create them.
    AddFace(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1), scene.DefaultFrontMaterial, false);
    AddFace(Vec3(0, 0, 0), Vec3(0, 0, -1), Vec3(1, 0, 0), scene.DefaultFrontMaterial, false);
    FinishModelLoad(state);
    EXPECT_FALSE(scene.NoNormals);
    ASSERT_EQ(scene.Normals.size(), 6u);
    ASSERT_EQ(scene.TexCoords.size(), 12u);
    const TTriangle& t = scene.Triangles[1];
    const TVec2 front[3] = {{0, 0}, {0, 1}, {1, 0}}, back[3] = {{1, 1}, {1, 0}, {0, 1}};
    // Indices follow face order: triangle 1 takes normals 3 to 5 and coordinates 6 to 11 after
    // triangle 0's. Its corners (0,0,0), (0,0,-1) and (1,0,0) wind to the normal (0,-1,0).
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t.FrontUV[k], 6 + k);
        EXPECT_EQ(t.BackUV[k], 9 + k);
        EXPECT_EQ(t.NormalIndex[k], 3 + k);
        EXPECT_EQ(scene.TexCoords[size_t(t.FrontUV[k])], front[k]);
        EXPECT_EQ(scene.TexCoords[size_t(t.BackUV[k])], back[k]);
        EXPECT_EQ(scene.Normals[size_t(t.NormalIndex[k])], Vec3(0, -1, 0));
    }

    // an empty model keeps NoNormals
    ResetScene();
    // The state is rebuilt so its counts match the reset scene.
    state = ModelReadState(doc, scene, processState_.Control());
    FinishModelLoad(state);
    EXPECT_TRUE(scene.NoNormals);
    EXPECT_EQ(scene.Lights.LightCount, 0);
    EXPECT_FALSE(doc.Settings.ModelHasLights);
}

// Of these cases, shininess becomes 1.034 only for transparency 0.8 with no refraction index and
// no emission; an index, half transparency or emission leaves 0.25. Only the glossy material gets
// new planar coordinates, seen as a nonzero entry at index 1.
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
        ResetScene();
        state = ModelReadState(doc, scene, processState_.Control());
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
            EXPECT_NE(scene.TexCoords[1], (TVec2{0, 0}));
        }
    }
}

TEST_F(LoadFinishTest, SectionPlaneBoxesNestAndMove)
{
    // plane 0 (root) holds plane 1, which holds plane 2; plane 3 has no faces
    scene.SectionPlanes = {Plane(Vec3(0, 1, 0, -5), -1), Plane(Vec3(1, 0, 0, 0), 0),
                           Plane(Vec3(0, 0, 1, 2), 1), Plane(Vec3(0, 1, 0, 7), 0)};
    scene.RootSections = true;
    scene.SectionPlanes[0].IsRoot = true;
    AddFace(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 2, 0), scene.DefaultFrontMaterial);
    scene.Triangles[0].SectionIndex = 1;
    AddFace(Vec3(10, 5, -3), Vec3(12, 5, -3), Vec3(10, 6, -1), scene.DefaultFrontMaterial);
    scene.Triangles[1].SectionIndex = 2;
    AddFace(Vec3(-8, -1, 9), Vec3(-7, -1, 9), Vec3(-8, 0, 9), scene.DefaultFrontMaterial);
    scene.Triangles[2].SectionIndex = -1;

    FinishModelLoad(state);

    // A plane's box covers its own faces and those of planes nested under it, so plane 0's box
    // holds both faces and plane 1's reaches z -3 from plane 2's face. The face with SectionIndex
    // -1 belongs to none, so (-8,-1,9) widens no box.
    EXPECT_EQ(scene.SectionPlanes[0].Bounds.Min, Vec3(0, 0, -3));
    EXPECT_EQ(scene.SectionPlanes[0].Bounds.Max, Vec3(12, 6, 0));
    EXPECT_EQ(scene.SectionPlanes[1].Bounds.Min, Vec3(0, 0, -3));
    EXPECT_EQ(scene.SectionPlanes[2].Bounds.Min, Vec3(10, 5, -3));
    EXPECT_EQ(scene.SectionPlanes[2].Bounds.Max, Vec3(12, 6, -1));
    // the root plane stays; the others move to (min x, min y, max z) of their box
    EXPECT_FLOAT_EQ(scene.SectionPlanes[0].Plane.w, -5);
    // A moved plane's w becomes its old w minus n·p, with p the (min x, min y, max z) corner;
    // plane 1's box gives p = (0,0,0).
    EXPECT_FLOAT_EQ(scene.SectionPlanes[1].Plane.w, 0 - 0);    // n . (0, 0, 0)
    EXPECT_FLOAT_EQ(scene.SectionPlanes[2].Plane.w, 2 - (-1)); // n . (10, 5, -1)
    // an empty group keeps its plane instead of turning NaN
    EXPECT_FLOAT_EQ(scene.SectionPlanes[3].Plane.w, 7);
    // Plane 3 has parent 0 and no faces, and is not turned into a root.
    EXPECT_FALSE(scene.SectionPlanes[3].IsRoot);

    // without a root-sections block every plane is a root and none moves
    ResetScene();
    state = ModelReadState(doc, scene, processState_.Control());
    scene.SectionPlanes = {Plane(Vec3(0, 1, 0, -5), -1), Plane(Vec3(0, 0, 1, 2), 0)};
    // With RootSections false each plane becomes a root, so plane 1 keeps w 2 although it has a
    // face.
    scene.RootSections = false;
    AddFace(Vec3(10, 5, -3), Vec3(12, 5, -3), Vec3(10, 6, -1), scene.DefaultFrontMaterial);
    scene.Triangles[0].SectionIndex = 1;
    FinishModelLoad(state);
    EXPECT_TRUE(scene.SectionPlanes[0].IsRoot && scene.SectionPlanes[1].IsRoot);
    EXPECT_FLOAT_EQ(scene.SectionPlanes[1].Plane.w, 2);
}
