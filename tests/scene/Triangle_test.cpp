/*
 * Tests of triangles in a scene, with the lists and scene-wide routines that read them. The
 * TriangleTest fixture owns a TScene that has its default materials. AddTriangle appends three
 * fresh corners to the scene's vertex array and a triangle on them, then stamps the triangle with
 * its list position. AddMaterial registers numbered materials with a chosen texture index. Each
 * test builds its geometry this way, then checks the triangle's own fields and derived values, or
 * a routine run over the whole scene, such as viewport index lists or the scene bounds written
 * into doc.Settings.
 */
#include "scene/Document.h"
#include "scene/Triangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

using namespace cx;

namespace {

class TriangleTest : public test_support::TSceneDocumentTest
{
  protected:
    // Default materials are made before each test, because a new triangle is expected to take
    // scene.DefaultBackMaterial as its back side.
    void SetUp() override { CreateDefaultMaterials(scene); }
    // Appends three corners and a triangle on them.
    int32_t AddTriangle(TVec3 a, TVec3 b, TVec3 c, TMaterial* front = nullptr)
    {
        // The first new corner's index is taken before the pushes, so the first triangle uses
        // corners 0, 1, 2 and the second uses 3, 4, 5.
        const int32_t v = int32_t(scene.Vertices.size());
        scene.Vertices.push_back(a);
        scene.Vertices.push_back(b);
        scene.Vertices.push_back(c);
        TTriangle t(scene, v, v + 1, v + 2, front);
        const int32_t i = scene.Triangles.Add(t);
        // Index can only be set after Add returns the copy's place in the list; RemoveIf is
        // expected to keep it equal to that place.
        scene.Triangles[i].Index = i;
        return i;
    }
    TMaterial* AddMaterial(int32_t textureIndex)
    {
        // Names follow the material count, so the materials are m0, m1 and so on; a texture index
        // of -1 gives an untextured material.
        std::string name = "m";
        name += std::to_string(scene.Materials.Count());
        auto m = std::make_unique<TMaterial>(name);
        m->TextureIndex = textureIndex;
        // The raw pointer is taken before the move, which leaves m empty and gives the list
        // ownership.
        TMaterial* p = m.get();
        p->ListIndex = scene.Materials.Add(std::move(m));
        return p;
    }

    // Declared before scene, so it is built before the scene and destroyed after it.
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
};

} // namespace

TEST_F(TriangleTest, ConstructionFromThreeCorners)
{
    TMaterial* front = AddMaterial(-1);
    const int32_t i = AddTriangle(Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(0, 3, 1), front);
    const TTriangle& t = scene.Triangles[i];
    EXPECT_EQ(t.FrontMaterial, front);
    EXPECT_EQ(t.BackMaterial, scene.DefaultBackMaterial);
    EXPECT_TRUE(t.HasFront);
    EXPECT_EQ(t.Light, nullptr);
    EXPECT_EQ(t.InstanceKind, 0);
    // A new triangle's colour is white with w left at 0.
    EXPECT_TRUE(t.Color == Vec3(1, 1, 1, 0));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t.FrontUV[k], -1);
        EXPECT_EQ(t.BackUV[k], -1);
        EXPECT_EQ(t.NormalIndex[k], -1);
        EXPECT_EQ(t.VertexIndex[k], k);
    }
    EXPECT_TRUE(t.Min(scene) == Vec3(0, 0, 0));
    EXPECT_TRUE(t.Max(scene) == Vec3(2, 3, 1));
    EXPECT_TRUE(t.Edge01(scene) == Vec3(2, 0, 0));
    EXPECT_TRUE(t.Edge02(scene) == Vec3(0, 3, 1));
    EXPECT_TRUE(t.Edge12(scene) == Vec3(-2, 3, 1));
    // E01 x E02 = (0, -2, 6)
    EXPECT_FLOAT_EQ(t.Area(scene), float(std::sqrt(40.0) / 2));
    EXPECT_FLOAT_EQ(t.InvArea(scene), 1 / t.Area(scene));
    // The normal is the unit cross product, (0, -2, 6) / sqrt(40), about (0, -0.316, 0.949), with
    // w kept at 0.
    EXPECT_NEAR(t.Normal.y, -2 / std::sqrt(40.0), 1e-6);
    EXPECT_NEAR(t.Normal.z, 6 / std::sqrt(40.0), 1e-6);
    EXPECT_EQ(t.Normal.w, 0.0f);

    // Without a front material, HasFront is false.
    TTriangle none(scene, 0, 1, 2, nullptr);
    EXPECT_FALSE(none.HasFront);
}

TEST_F(TriangleTest, AreaThresholds)
{
    // Right triangles with legs 1 and 2a have area a.
    struct Case
    {
        float area, invArea;
    } cases[] = {{5e-7f, 1.0f}, {1e-6f, 1e6f}, {2.0f, 0.5f}, {0.0f, 1.0f}};
    // At 5e-7 the area is below the cutoff and InvArea falls back to 1. At exactly 1e-6 it is
    // 1/1e-6 = 1e6, at 2 it is 0.5, and a flat triangle gives 1 rather than infinity.
    for (const auto& c : cases) {
        const int32_t i = AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 2 * c.area, 0));
        EXPECT_FLOAT_EQ(scene.Triangles[i].Area(scene), c.area);
        EXPECT_FLOAT_EQ(scene.Triangles[i].InvArea(scene), c.invArea) << c.area;
    }
    // two equal corners: zero normal, all four lanes
    const int32_t d = AddTriangle(Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(4, 5, 6));
    EXPECT_EQ(scene.Triangles[d].Area(scene), 0.0f);
    EXPECT_EQ(scene.Triangles[d].InvArea(scene), 1.0f);
    EXPECT_TRUE(scene.Triangles[d].Normal == Vec3(0, 0, 0, 0));
}

TEST_F(TriangleTest, CornerIndicesAreChecked)
{
    // Only indices 0 to 2 are valid here, so 3 and -1 are refused, and the message names the bad
    // index.
    scene.Vertices.resize(3);
    EXPECT_THROW(TTriangle(scene, 0, 1, 3, nullptr), std::out_of_range);
    EXPECT_THROW(TTriangle(scene, -1, 1, 2, nullptr), std::out_of_range);
    try {
        TTriangle(scene, 0, 7, 2, nullptr);
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "List index (7) out of bounds");
    }
    // At on an empty triangle list is also bounds-checked.
    EXPECT_THROW(scene.Triangles.At(0), std::out_of_range);
}

TEST_F(TriangleTest, ListKeepsAddressesAndRenumbers)
{
    scene.Vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    // across several of the steps in which the list takes memory (2 MB)
    const int32_t n = 3 * ((2 << 20) / int32_t(sizeof(TTriangle))) + 5;
    // Each Add stores a copy of base, and GroupId records the order in which the copies were
    // added.
    TTriangle base(scene, 0, 1, 2, nullptr);
    base.GroupId = 0;
    scene.Triangles.Add(base);
    TTriangle* first = &scene.Triangles[0];
    for (int32_t i = 1; i < n; ++i) {
        base.GroupId = i;
        EXPECT_EQ(scene.Triangles.Add(base), i);
    }
    EXPECT_EQ(first, &scene.Triangles[0]); // appending never moved the first triangle
    EXPECT_EQ(&scene.Triangles[n - 1], scene.Triangles.Data() + (n - 1)); // one after the other
    EXPECT_EQ(scene.Triangles.Count(), n);
    EXPECT_EQ(scene.Triangles[n - 1].GroupId, n - 1);
    EXPECT_EQ(scene.Triangles.Last().GroupId, n - 1);

    // Dropping odd GroupIds keeps every even one; for n = 7 that leaves 0, 2, 4, 6, that is (7 +
    // 1) / 2 = 4, each renumbered to its new position.
    scene.Triangles.RemoveIf([](const TTriangle& t) { return t.GroupId % 2 == 1; });
    ASSERT_EQ(scene.Triangles.Count(), (n + 1) / 2);
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i) {
        ASSERT_EQ(scene.Triangles[i].Index, i);
        ASSERT_EQ(scene.Triangles[i].GroupId, 2 * i);
    }
    // Truncate keeps the first ten, so the next Add lands at 10; base still carries GroupId n - 1
    // from the last loop step.
    scene.Triangles.Truncate(10);
    EXPECT_EQ(scene.Triangles.Count(), 10);
    EXPECT_EQ(scene.Triangles.Add(base), 10);
    EXPECT_EQ(scene.Triangles[10].GroupId, n - 1);
    scene.Triangles.Clear();
    EXPECT_TRUE(scene.Triangles.Empty());
    // a cleared list starts again, reserved ahead or not
    scene.Triangles.Reserve(3);
    EXPECT_TRUE(scene.Triangles.Empty());
    EXPECT_EQ(scene.Triangles.Add(base), 0);
    EXPECT_EQ(scene.Triangles[0].GroupId, n - 1);
}

TEST_F(TriangleTest, VertexArrayIsContiguousAndAligned)
{
    // The ray kernel reads positions in place as x, y, z with a 16-byte stride.
    scene.Vertices.resize(7);
    static_assert(sizeof(TVec3) == 16 && alignof(TVec3) == 16);
    // The static_assert fixes size and alignment at compile time; this checks that the storage
    // itself starts on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(scene.Vertices.data()) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<const char*>(&scene.Vertices[1]) -
                  reinterpret_cast<const char*>(&scene.Vertices[0]),
              16);
}

TEST_F(TriangleTest, GetTriangleVertices)
{
    const int32_t i = AddTriangle(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9));
    TVec3 a, b, c;
    GetTriangleVertices(scene, scene.Triangles[i], a, b, c);
    EXPECT_TRUE(a == Vec3(1, 2, 3) && b == Vec3(4, 5, 6) && c == Vec3(7, 8, 9));
}

TEST_F(TriangleTest, ViewportIndexListsGroupByTexturePair)
{
    TMaterial* plain = AddMaterial(-1);
    TMaterial* wood = AddMaterial(0);
    TMaterial* stone = AddMaterial(1);
    struct Tri
    {
        TMaterial* front;
        TMaterial* back;
        int32_t kind;
    } tris[] = {
        {plain, nullptr, 0}, {wood, nullptr, 0}, {plain, nullptr, 0}, {wood, stone, 0},
        {wood, nullptr, 2},  {wood, nullptr, 0}, {plain, nullptr, 1}, {wood, stone, 0},
    };
    for (const auto& t : tris) {
        const int32_t i = AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), t.front);
        if (t.back) scene.Triangles[i].BackMaterial = t.back;
        scene.Triangles[i].InstanceKind = t.kind;
    }
    // Lists group triangles by the texture pair of front and back: plain over the default back
    // gives 0 and 2, wood over the default back gives 1 and 5, and wood over stone gives 3 and 7.
    // Triangles 4 and 6, with a non-zero InstanceKind, fall in no list.
    BuildViewportIndexLists(scene);
    const std::vector<std::vector<int32_t>> want = {{0, 2}, {1, 5}, {3, 7}};
    EXPECT_EQ(scene.ViewportIndexLists, want);

    // One untextured material on both sides: one list of every plain triangle.
    scene.Clear();
    for (int k = 0; k < 4; ++k)
        AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), plain);
    BuildViewportIndexLists(scene);
    EXPECT_EQ(scene.ViewportIndexLists, (std::vector<std::vector<int32_t>>{{0, 1, 2, 3}}));
}

TEST_F(TriangleTest, ResetRestoresAnimationStartValues)
{
    scene.SceneTransitionTime = 9;
    scene.SceneDelayTime = 2;
    scene.SceneLinearPaths = true;
    scene.ArcMult = 3;
    scene.AnimationStartScene = 4;
    scene.Scenes.push_back({});
    scene.Edges.push_back({});
    scene.Clear();
    EXPECT_TRUE(scene.Scenes.empty() && scene.Edges.empty());
    EXPECT_FLOAT_EQ(scene.SceneTransitionTime, 9); // a model load keeps them
    // Unlike Clear, Reset puts the animation settings back to their start values.
    scene.Reset();
    EXPECT_FLOAT_EQ(scene.SceneTransitionTime, 4.0f);
    EXPECT_FLOAT_EQ(scene.SceneDelayTime, 0.0f);
    EXPECT_FALSE(scene.SceneLinearPaths);
    EXPECT_FLOAT_EQ(scene.ArcMult, 1.0f);
    EXPECT_EQ(scene.AnimationStartScene, 0);
}

TEST_F(TriangleTest, SceneBounds)
{
    // An empty scene leaves the box inverted, with min at +inf and max at -inf, and its centre is
    // NaN.
    ComputeSceneBounds(doc.Settings, scene);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(doc.Settings.SceneBounds.Min.x, inf);
    EXPECT_EQ(doc.Settings.SceneBounds.Max.y, -inf);
    EXPECT_TRUE(std::isnan(doc.Settings.SceneBounds.Center.x));

    // every kind of geometry counts
    AddTriangle(Vec3(1, 2, 3), Vec3(4, 2, 3), Vec3(1, 6, 3));
    // An instanced triangle, InstanceKind 2, still counts toward the bounds, although it is left
    // out of viewport lists.
    const int32_t inst = AddTriangle(Vec3(-1, 5, 0), Vec3(0, 5, 0), Vec3(0, 5, 9));
    scene.Triangles[inst].InstanceKind = 2;
    ComputeSceneBounds(doc.Settings, scene);
    // Min takes x -1 and z 0 from the instance and y 2 from the first triangle. Max is (4, 6, 9),
    // so the size is (5, 4, 9), the diagonal is sqrt(122), about 11.05, and the centre y is (2 +
    // 6) / 2 = 4.
    EXPECT_TRUE(doc.Settings.SceneBounds.Min == Vec3(-1, 2, 0));
    EXPECT_TRUE(doc.Settings.SceneBounds.Max == Vec3(4, 6, 9));
    EXPECT_FLOAT_EQ(doc.Settings.SceneBounds.Center.y, 4);
    EXPECT_FLOAT_EQ(doc.Settings.SceneBounds.Diagonal, std::sqrt(25.0f + 16 + 81));
    // the ground box reaches down to y = 0
    EXPECT_FLOAT_EQ(doc.Settings.SceneGroundBounds.Min.y, 0);
    // The ground box keeps the scene's x range but stretches y from 0 to 6, giving size 6 and
    // centre 3.
    EXPECT_FLOAT_EQ(doc.Settings.SceneGroundBounds.Min.x, -1);
    EXPECT_FLOAT_EQ(doc.Settings.SceneGroundBounds.Size.y, 6);
    EXPECT_FLOAT_EQ(doc.Settings.SceneGroundBounds.Center.y, 3);
}
