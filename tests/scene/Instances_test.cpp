/*
 * Tests BuildInstances, which turns tagged triangles into templates and placed objects. Each
 * tagged triangle carries a kind, a key and the reader's ordinal. Kind 1 marks a template, and
 * kinds 2 and 3 mark an instance scope. Placement data sits in parallel arrays, and the k-th AddGm
 * call serves the k-th object. The build centres each placed template on its box, gives each
 * object a combined matrix (the orientation's transpose times the placement) and its inverse,
 * centres the object's bounds on its copy, and sets the kind to 0 on scopes that cannot be placed.
 * Count is always the number of templates plus the number of objects.
 */
#include "scene/Instances.h"

#include <gtest/gtest.h>

#include "SceneFixture.h"

using namespace cx;

namespace {

class InstancesTest : public cx::testing::SceneFixture
{
  protected:
    // A triangle of a scope: kind, key and the reader's ordinal.
    int32_t AddScoped(TVec3 a, TVec3 b, TVec3 c, int32_t kind, int32_t key, int32_t ordinal)
    {
        // AddTriangle returns the new triangle's index, so the instance fields can be set on the
        // stored triangle.
        const int32_t i = AddTriangle(a, b, c);
        scene.Triangles[i].InstanceKind = kind;
        scene.Triangles[i].InstanceKey = key;
        scene.Triangles[i].InstanceIndex = ordinal;
        return i;
    }
    // This pushes one entry onto each of the three parallel arrays, so they stay equal in length.
    void AddGm(const TMatrix3x3& placement, const TMatrix3x3& orientation = TMatrix3x3::Identity())
    {
        scene.Instances.Matrices.push_back(placement);
        scene.Instances.ReciprocalScales.push_back(TVec3{});
        scene.Instances.Orientations.push_back(orientation);
    }
    void ExpectVec(const TVec3& a, const TVec3& b)
    {
        EXPECT_NEAR(a.x, b.x, 1e-5f);
        EXPECT_NEAR(a.y, b.y, 1e-5f);
        EXPECT_NEAR(a.z, b.z, 1e-5f);
    }
    void ExpectMatrix(const TMatrix3x3& a, const TMatrix3x3& b)
    {
        // All nine elements are checked, with a tighter tolerance than the vectors.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(a[i], b[i], 1e-6f) << "element " << i;
    }
};

// Rotation by 90 degrees about the file's z (up) axis, as "gm" carries it.
const TMatrix3x3 RotZ90{{0, 1, 0, -1, 0, 0, 0, 0, 1}};

} // namespace

TEST_F(InstancesTest, TemplateAndTwoPlacementsLandWhereTheirCopiesAre)
{
    // The definition: two triangles around (10, 2, 0), box (9..11, 1..3, -1..1).
    const TVec3 def[6] = {Vec3(9, 1, -1), Vec3(11, 1, -1), Vec3(9, 3, -1),
                          Vec3(11, 3, 1), Vec3(9, 3, 1),   Vec3(11, 1, 1)};
    AddScoped(def[0], def[1], def[2], 1, 7, 0);
    AddScoped(def[3], def[4], def[5], 1, 7, 0);
    // Placement 0 rotates 90 degrees about the file's z axis (the scene's y)
    // and stands at (100, 0, 50): a centred point (x, y, z) goes to
    // (z, y, -x) + (100, 0, 50), by hand.
    auto place0 = [](TVec3 p) { return Vec3(p.z + 100, p.y, -p.x + 50); };
    // Placement 1 doubles the size, orientation the identity, at (-20, 4, 0).
    auto place1 = [](TVec3 p) { return Vec3(2 * p.x - 20, 2 * p.y + 4, 2 * p.z); };
    // This is the centre of the definition's box: x from 9 to 11 gives 10, y from 1 to 3 gives 2,
    // and z from -1 to 1 gives 0.
    const TVec3 center = Vec3(10, 2, 0);
    // Each copy is the centred definition moved by hand, tagged with kind 2, the same key 7 and
    // ordinal k.
    for (int k = 0; k < 2; ++k) {
        TVec3 c0[6];
        for (int i = 0; i < 6; ++i)
            c0[i] = k == 0 ? place0(def[i] - center) : place1(def[i] - center);
        AddScoped(c0[0], c0[1], c0[2], 2, 7, k);
        AddScoped(c0[3], c0[4], c0[5], 2, 7, k);
    }
    // The first matrix serves ordinal 0 and the second serves ordinal 1.
    AddGm(RotZ90);
    TMatrix3x3 twice{{2, 0, 0, 0, 2, 0, 0, 0, 2}};
    AddGm(twice);

    BuildInstances(scene);

    ASSERT_EQ(scene.Instances.Templates.size(), 1u);
    ASSERT_EQ(scene.Instances.Objects.size(), 2u);
    // The count is 1 template plus 2 objects, which makes 3.
    EXPECT_EQ(scene.Instances.Count, 3);
    EXPECT_EQ(scene.Instances.Templates[0].Key, 7);
    ExpectVec(scene.Instances.Templates[0].CenterOffset, center);
    for (const TInstanceObject& o : scene.Instances.Objects) {
        EXPECT_EQ(o.TemplateIndex, 0);
        EXPECT_EQ(o.TemplateKey, 7);
    }
    ExpectMatrix(scene.Instances.Objects[0].CombinedMatrix, RotZ90);
    ExpectMatrix(scene.Instances.Objects[1].CombinedMatrix, twice);
    // The inverse of a uniform scale by 2 is a uniform scale by 0.5.
    ExpectMatrix(scene.Instances.Objects[1].InverseCombinedMatrix,
                 TMatrix3x3{{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}});
    // The copies are centred on their placement's translation; for example, place0 sends the
    // centred box centre (0, 0, 0) to (100, 0, 50).
    ExpectVec(scene.Instances.Objects[0].Bounds.Center, Vec3(100, 0, 50));
    ExpectVec(scene.Instances.Objects[1].Bounds.Center, Vec3(-20, 4, 0));

    // The template's vertices are centred, and each placement maps them onto
    // its own copy through the file-frame matrix, converted once.
    for (int32_t i = 0; i < 2; ++i) {
        const TTriangle& t = scene.Triangles[i];
        EXPECT_EQ(t.InstanceIndex, 0);
        for (int c = 0; c < 3; ++c) {
            // After the build the template vertex is shifted by the centre; for example, (9, 1,
            // -1) becomes (-1, -1, -1).
            const TVec3 local = scene.Vertices[size_t(t.VertexIndex[c])];
            ExpectVec(local, def[3 * i + c] - center);
            for (int32_t k = 0; k < 2; ++k) {
                const TInstanceObject& o = scene.Instances.Objects[size_t(k)];
                TVec3 placed;
                // The file-frame matrix is applied with y and z swapped, then the object's centre
                // is added, which rebuilds the copy's vertex.
                TransformVectorSwapYZ(placed, local, o.CombinedMatrix);
                placed += o.Bounds.Center;
                // The copy triangles follow the two template triangles at indices 2 to 5, two per
                // placement.
                const TTriangle& copy = scene.Triangles[2 + 2 * k + i];
                EXPECT_EQ(copy.InstanceIndex, k);
                ExpectVec(placed, scene.Vertices[size_t(copy.VertexIndex[c])]);
            }
        }
    }
}

TEST_F(InstancesTest, CombinedMatrixIsInverseOrientationTimesPlacement)
{
    AddScoped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), 1, 3, 0);
    AddScoped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), 2, 3, 0);
    const TMatrix3x3 placement{{2, 0, 0, 0, 1, 0, 0, 0, 1}};
    AddGm(placement, RotZ90);
    BuildInstances(scene);
    ASSERT_EQ(scene.Instances.Objects.size(), 1u);
    const TInstanceObject& o = scene.Instances.Objects[0];
    ExpectMatrix(o.PlacementMatrix, placement);
    ExpectMatrix(o.OrientationMatrix, RotZ90);
    // transpose(RotZ90) x diag(2, 1, 1), by hand
    ExpectMatrix(o.CombinedMatrix, TMatrix3x3{{0, -1, 0, 2, 0, 0, 0, 0, 1}});
    TMatrix3x3 product;
    // Multiplying by the inverse must give the identity.
    Multiply3x3(product, o.CombinedMatrix, o.InverseCombinedMatrix);
    ExpectMatrix(product, TMatrix3x3::Identity());
}

TEST_F(InstancesTest, ScopeEdgeCases)
{
    struct Case
    {
        const char* what;
        int32_t templateKey; // -1: no template scope
        int32_t instanceKey; // -1: no instance scope
        int32_t gmLines;
        bool singular;
        size_t templates;
        int32_t templateIndex;     // of object 0
        int32_t templateKindAfter; // of the template triangle
        int32_t instanceKindAfter; // of the instance triangle
    };
    // Read along a row, an unmatched template loses kind 1, and so does a placement whose key has
    // no template. A missing or singular matrix leaves the template in place, but gives the object
    // template index -1 and puts its triangle back to kind 0.
    const Case cases[] = {
        {"placed template", 5, 5, 1, false, 1, 0, 1, 2},
        {"template nobody places", 5, -1, 0, false, 0, -1, 0, -1},
        {"placement of no template renders in place", 5, 6, 1, false, 0, -1, 0, 0},
        {"placement without a matrix line", 5, 5, 0, false, 1, -1, 1, 0},
        {"singular placement", 5, 5, 1, true, 1, -1, 1, 0},
        {"no scopes at all", -1, -1, 0, false, 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetScene();
        const TVec3 a = Vec3(1, 2, 3), b = Vec3(3, 2, 3), d = Vec3(1, 4, 3);
        int32_t ti = -1, ii = -1;
        if (c.templateKey >= 0) ti = AddScoped(a, b, d, 1, c.templateKey, 0);
        if (c.instanceKey >= 0) ii = AddScoped(a, b, d, 2, c.instanceKey, 0);
        // An untagged triangle is always present, so plain geometry sits beside the scopes.
        AddTriangle(a, b, d);
        for (int32_t g = 0; g < c.gmLines; ++g)
            AddGm(c.singular ? TMatrix3x3{} : TMatrix3x3::Identity());
        BuildInstances(scene);
        EXPECT_EQ(scene.Instances.Templates.size(), c.templates);
        EXPECT_EQ(scene.Instances.Objects.size(), size_t(c.instanceKey >= 0 ? 1 : 0));
        EXPECT_EQ(scene.Instances.Count,
                  int32_t(scene.Instances.Templates.size() + scene.Instances.Objects.size()));
        if (!scene.Instances.Objects.empty()) {
            EXPECT_EQ(scene.Instances.Objects[0].TemplateIndex, c.templateIndex);
        }
        if (ti >= 0) {
            EXPECT_EQ(scene.Triangles[ti].InstanceKind, c.templateKindAfter);
            // plain geometry keeps its place; only placed templates are centred
            const TVec3 p = scene.Vertices[size_t(scene.Triangles[ti].VertexIndex[0])];
            // Vertex a = (1, 2, 3) is centred on the box of a, b and d, whose centre is (2, 3, 3),
            // so it becomes (-1, -1, 0).
            ExpectVec(p, c.templateKindAfter == 1 ? Vec3(-1, -1, 0) : a);
        }
        if (ii >= 0) {
            EXPECT_EQ(scene.Triangles[ii].InstanceKind, c.instanceKindAfter);
            // Instance triangles keep their vertices in every case.
            ExpectVec(scene.Vertices[size_t(scene.Triangles[ii].VertexIndex[0])], a);
        }
        // Even when the placement is singular, the stored matrices must contain no NaN or
        // infinity.
        for (const TInstanceObject& o : scene.Instances.Objects)
            for (int i = 0; i < 9; ++i)
                EXPECT_TRUE(std::isfinite(o.CombinedMatrix[i]) && std::isfinite(o.InverseCombinedMatrix[i]));
    }
}

TEST_F(InstancesTest, ScopesSharingAnOrdinalFormOneObject)
{
    AddScoped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), 1, 2, 0);
    // two instance scopes with no "gt" line between them: one ordinal
    AddScoped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), 2, 2, 4);
    // It shares ordinal 4 with the scope before it, so the object's box spans both: (0, 0, 0) to
    // (11, 1, 0).
    AddScoped(Vec3(10, 0, 0), Vec3(11, 0, 0), Vec3(10, 1, 0), 2, 2, 4);
    // a later ordinal is a new object
    AddScoped(Vec3(0, 5, 0), Vec3(1, 5, 0), Vec3(0, 6, 0), 3, 2, 5);
    AddGm(TMatrix3x3::Identity());
    AddGm(TMatrix3x3::Identity());
    BuildInstances(scene);
    ASSERT_EQ(scene.Instances.Objects.size(), 2u);
    EXPECT_EQ(scene.Instances.Objects[0].Bounds.Min, Vec3(0, 0, 0));
    EXPECT_EQ(scene.Instances.Objects[0].Bounds.Max, Vec3(11, 1, 0));
    // The reader's ordinals 4 and 5 are rewritten to the object indices 0 and 1.
    EXPECT_EQ(scene.Triangles[1].InstanceIndex, 0);
    EXPECT_EQ(scene.Triangles[2].InstanceIndex, 0);
    EXPECT_EQ(scene.Triangles[3].InstanceIndex, 1);
    EXPECT_EQ(scene.Triangles[3].InstanceKind, 3);
}

TEST_F(InstancesTest, GrassOnComponentsMovesEveryVertexOnceAndAddsNoTemplate)
{
    // the model: a template (key 9) and one placement
    AddScoped(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 0, 4), 1, 9, 0);
    AddScoped(Vec3(50, 0, 0), Vec3(54, 0, 0), Vec3(50, 0, 4), 2, 9, 0);
    AddGm(TMatrix3x3::Identity());
    // The model counts are recorded before the grass is added, so the boxes come only from the
    // model's triangles.
    scene.ModelTriangleCount = scene.Triangles.Count();
    scene.ModelVertexCount = int32_t(scene.Vertices.size());
    // Grass grown before the instances are built: a blade of two triangles
    // sharing two corners, copying the template's fields, and one on the copy.
    const int32_t v = int32_t(scene.Vertices.size());
    scene.Vertices.push_back(Vec3(1, 0, 1));
    scene.Vertices.push_back(Vec3(1.2f, 0, 1));
    scene.Vertices.push_back(Vec3(1, 30, 1));
    scene.Vertices.push_back(Vec3(1.2f, 30, 1));
    // The two blades share corners v + 1 and v + 2, so a per-triangle shift would move those
    // twice.
    for (int k = 0; k < 2; ++k) {
        TTriangle t(scene, v + k, v + k + 1, v + k + 2, scene.DefaultFrontMaterial);
        t.InstanceKind = 1;
        t.InstanceKey = 9;
        t.InstanceIndex = 0;
        // The added triangle's Index is set to its own position in the list.
        scene.Triangles[scene.Triangles.Add(t)].Index = scene.Triangles.Count() - 1;
    }
    TTriangle onCopy(scene, v, v + 1, v + 2, scene.DefaultFrontMaterial);
    onCopy.InstanceKind = 2;
    onCopy.InstanceKey = 9;
    onCopy.InstanceIndex = 0;
    scene.Triangles.Add(onCopy);

    BuildInstances(scene);

    ASSERT_EQ(scene.Instances.Templates.size(), 1u);
    ASSERT_EQ(scene.Instances.Objects.size(), 1u);
    // the boxes come from the model's own triangles: grass moves nothing
    ExpectVec(scene.Instances.Templates[0].CenterOffset, Vec3(2, 0, 2));
    ExpectVec(scene.Instances.Objects[0].Bounds.Center, Vec3(52, 0, 2));
    // every shared blade corner moved exactly once
    ExpectVec(scene.Vertices[size_t(v)], Vec3(-1, 0, -1));
    ExpectVec(scene.Vertices[size_t(v + 1)], Vec3(-0.8f, 0, -1));
    ExpectVec(scene.Vertices[size_t(v + 2)], Vec3(-1, 30, -1));
    ExpectVec(scene.Vertices[size_t(v + 3)], Vec3(-0.8f, 30, -1));
    EXPECT_EQ(scene.Triangles[2].InstanceIndex, 0);
    EXPECT_EQ(scene.Triangles[3].InstanceIndex, 0);
    EXPECT_EQ(scene.Triangles[4].InstanceIndex, 0);

    // building again (a grass run after the build) moves nothing a second time
    BuildInstances(scene);
    ExpectVec(scene.Instances.Templates[0].CenterOffset, Vec3(2, 0, 2));
    ExpectVec(scene.Vertices[size_t(v)], Vec3(-1, 0, -1));
    // The first model vertex (0, 0, 0) still stands at (-2, 0, -2) and has not been shifted twice.
    ExpectVec(scene.Vertices[0], Vec3(-2, 0, -2));
}

TEST_F(InstancesTest, AnyInstanceOfKey)
{
    AddScoped(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), 2, 11, 0);
    AddGm(TMatrix3x3::Identity());
    BuildInstances(scene);
    // The call is true for key 11, which has an object but no template, and false for a key that
    // nothing uses.
    EXPECT_TRUE(AnyInstanceOfKey(scene.Instances, 11));
    EXPECT_FALSE(AnyInstanceOfKey(scene.Instances, 12));
}
