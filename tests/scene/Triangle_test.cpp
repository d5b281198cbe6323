#include "scene/Triangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "scene/Global.h"
#include "scene/Material.h"

using namespace cx;

namespace {

class TriangleTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ResetMaterials();
        CreateDefaultMaterials();
        ResetSceneStore();
    }
    void TearDown() override
    {
        ResetSceneStore();
        ResetMaterials();
    }
    // Appends three corners and a triangle on them.
    int32_t AddTriangle(TVec3 a, TVec3 b, TVec3 c, TMaterial* front = nullptr)
    {
        const int32_t v = int32_t(Vertices.size());
        Vertices.push_back(a);
        Vertices.push_back(b);
        Vertices.push_back(c);
        TTriangle t(v, v + 1, v + 2, front);
        const int32_t i = Triangles.Add(t);
        Triangles[i].Index = i;
        return i;
    }
    TMaterial* AddMaterial(int32_t textureIndex)
    {
        std::string name = "m";
        name += std::to_string(Materials.Count());
        auto m = std::make_unique<TMaterial>(name);
        m->TextureIndex = textureIndex;
        TMaterial* p = m.get();
        p->ListIndex = Materials.Add(std::move(m));
        return p;
    }
};

} // namespace

TEST_F(TriangleTest, ConstructionFromThreeCorners)
{
    TMaterial* front = AddMaterial(-1);
    const int32_t i = AddTriangle(Vec3(0, 0, 0), Vec3(2, 0, 0), Vec3(0, 3, 1), front);
    const TTriangle& t = Triangles[i];
    EXPECT_EQ(t.FrontMaterial, front);
    EXPECT_EQ(t.BackMaterial, DefaultBackMaterial);
    EXPECT_TRUE(t.HasFront);
    EXPECT_EQ(t.Light, nullptr);
    EXPECT_EQ(t.InstanceKind, 0);
    EXPECT_TRUE(t.Color == Vec3(1, 1, 1, 0));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(t.FrontUV[k], -1);
        EXPECT_EQ(t.BackUV[k], -1);
        EXPECT_EQ(t.NormalIndex[k], -1);
        EXPECT_EQ(t.VertexIndex[k], k);
    }
    EXPECT_TRUE(t.Min() == Vec3(0, 0, 0));
    EXPECT_TRUE(t.Max() == Vec3(2, 3, 1));
    EXPECT_TRUE(t.Edge01() == Vec3(2, 0, 0));
    EXPECT_TRUE(t.Edge02() == Vec3(0, 3, 1));
    EXPECT_TRUE(t.Edge12() == Vec3(-2, 3, 1));
    // E01 x E02 = (0, -2, 6)
    EXPECT_FLOAT_EQ(t.Area(), float(std::sqrt(40.0) / 2));
    EXPECT_FLOAT_EQ(t.InvArea(), 1 / t.Area());
    EXPECT_NEAR(t.Normal.y, -2 / std::sqrt(40.0), 1e-6);
    EXPECT_NEAR(t.Normal.z, 6 / std::sqrt(40.0), 1e-6);
    EXPECT_EQ(t.Normal.w, 0.0f);

    TTriangle none(0, 1, 2, nullptr);
    EXPECT_FALSE(none.HasFront);
}

TEST_F(TriangleTest, AreaThresholds)
{
    // Right triangles with legs 1 and 2a have area a.
    struct Case
    {
        float area, invArea;
    } cases[] = {{5e-7f, 1.0f}, {1e-6f, 1e6f}, {2.0f, 0.5f}, {0.0f, 1.0f}};
    for (const auto& c : cases) {
        const int32_t i = AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 2 * c.area, 0));
        EXPECT_FLOAT_EQ(Triangles[i].Area(), c.area);
        EXPECT_FLOAT_EQ(Triangles[i].InvArea(), c.invArea) << c.area;
    }
    // two equal corners: zero normal, all four lanes
    const int32_t d = AddTriangle(Vec3(1, 1, 1), Vec3(1, 1, 1), Vec3(4, 5, 6));
    EXPECT_EQ(Triangles[d].Area(), 0.0f);
    EXPECT_EQ(Triangles[d].InvArea(), 1.0f);
    EXPECT_TRUE(Triangles[d].Normal == Vec3(0, 0, 0, 0));
}

TEST_F(TriangleTest, CornerIndicesAreChecked)
{
    Vertices.resize(3);
    EXPECT_THROW(TTriangle(0, 1, 3, nullptr), std::out_of_range);
    EXPECT_THROW(TTriangle(-1, 1, 2, nullptr), std::out_of_range);
    try {
        TTriangle(0, 7, 2, nullptr);
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "List index (7) out of bounds");
    }
    EXPECT_THROW(Triangles.At(0), std::out_of_range);
}

TEST_F(TriangleTest, ListKeepsAddressesAndRenumbers)
{
    Vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    // across several of the steps in which the list takes memory (2 MB)
    const int32_t n = 3 * ((2 << 20) / int32_t(sizeof(TTriangle))) + 5;
    TTriangle base(0, 1, 2, nullptr);
    base.GroupId = 0;
    Triangles.Add(base);
    TTriangle* first = &Triangles[0];
    for (int32_t i = 1; i < n; ++i) {
        base.GroupId = i;
        EXPECT_EQ(Triangles.Add(base), i);
    }
    EXPECT_EQ(first, &Triangles[0]);                          // appending never moved the first triangle
    EXPECT_EQ(&Triangles[n - 1], Triangles.Data() + (n - 1)); // one after the other
    EXPECT_EQ(Triangles.Count(), n);
    EXPECT_EQ(Triangles[n - 1].GroupId, n - 1);
    EXPECT_EQ(Triangles.Last().GroupId, n - 1);

    Triangles.RemoveIf([](const TTriangle& t) { return t.GroupId % 2 == 1; });
    ASSERT_EQ(Triangles.Count(), (n + 1) / 2);
    for (int32_t i = 0; i < Triangles.Count(); ++i) {
        ASSERT_EQ(Triangles[i].Index, i);
        ASSERT_EQ(Triangles[i].GroupId, 2 * i);
    }
    Triangles.Truncate(10);
    EXPECT_EQ(Triangles.Count(), 10);
    EXPECT_EQ(Triangles.Add(base), 10);
    EXPECT_EQ(Triangles[10].GroupId, n - 1);
    Triangles.Clear();
    EXPECT_TRUE(Triangles.Empty());
    // a cleared list starts again, reserved ahead or not
    Triangles.Reserve(3);
    EXPECT_TRUE(Triangles.Empty());
    EXPECT_EQ(Triangles.Add(base), 0);
    EXPECT_EQ(Triangles[0].GroupId, n - 1);
}

TEST_F(TriangleTest, VertexArrayIsContiguousAndAligned)
{
    // The ray kernel reads positions in place as x, y, z with a 16-byte stride.
    Vertices.resize(7);
    static_assert(sizeof(TVec3) == 16 && alignof(TVec3) == 16);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Vertices.data()) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<const char*>(&Vertices[1]) - reinterpret_cast<const char*>(&Vertices[0]), 16);
}

TEST_F(TriangleTest, GetTriangleVertices)
{
    const int32_t i = AddTriangle(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9));
    TVec3 a, b, c;
    GetTriangleVertices(Triangles[i], a, b, c);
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
        if (t.back) Triangles[i].BackMaterial = t.back;
        Triangles[i].InstanceKind = t.kind;
    }
    BuildViewportIndexLists();
    const std::vector<std::vector<int32_t>> want = {{0, 2}, {1, 5}, {3, 7}};
    EXPECT_EQ(ViewportIndexLists, want);

    // One untextured material on both sides: one list of every plain triangle.
    ResetSceneStore();
    for (int k = 0; k < 4; ++k)
        AddTriangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), plain);
    BuildViewportIndexLists();
    EXPECT_EQ(ViewportIndexLists, (std::vector<std::vector<int32_t>>{{0, 1, 2, 3}}));
}

TEST_F(TriangleTest, ResetRestoresAnimationStartValues)
{
    SceneTransitionTime = 9;
    SceneDelayTime = 2;
    SceneLinearPaths = true;
    ArcMult = 3;
    AnimationStartScene = 4;
    Scenes.push_back({});
    Edges.push_back({});
    ClearSceneStore();
    EXPECT_TRUE(Scenes.empty() && Edges.empty());
    EXPECT_FLOAT_EQ(SceneTransitionTime, 9); // a model load keeps them
    ResetSceneStore();
    EXPECT_FLOAT_EQ(SceneTransitionTime, 4.0f);
    EXPECT_FLOAT_EQ(SceneDelayTime, 0.0f);
    EXPECT_FALSE(SceneLinearPaths);
    EXPECT_FLOAT_EQ(ArcMult, 1.0f);
    EXPECT_EQ(AnimationStartScene, 0);
}

TEST_F(TriangleTest, SceneBounds)
{
    ComputeSceneBounds();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(SceneBounds.Min.x, inf);
    EXPECT_EQ(SceneBounds.Max.y, -inf);
    EXPECT_TRUE(std::isnan(SceneBounds.Center.x));

    // every kind of geometry counts
    AddTriangle(Vec3(1, 2, 3), Vec3(4, 2, 3), Vec3(1, 6, 3));
    const int32_t inst = AddTriangle(Vec3(-1, 5, 0), Vec3(0, 5, 0), Vec3(0, 5, 9));
    Triangles[inst].InstanceKind = 2;
    ComputeSceneBounds();
    EXPECT_TRUE(SceneBounds.Min == Vec3(-1, 2, 0));
    EXPECT_TRUE(SceneBounds.Max == Vec3(4, 6, 9));
    EXPECT_FLOAT_EQ(SceneBounds.Center.y, 4);
    EXPECT_FLOAT_EQ(SceneBounds.Diagonal, std::sqrt(25.0f + 16 + 81));
    // the ground box reaches down to y = 0
    EXPECT_FLOAT_EQ(SceneGroundBounds.Min.y, 0);
    EXPECT_FLOAT_EQ(SceneGroundBounds.Min.x, -1);
    EXPECT_FLOAT_EQ(SceneGroundBounds.Size.y, 6);
    EXPECT_FLOAT_EQ(SceneGroundBounds.Center.y, 3);
}
