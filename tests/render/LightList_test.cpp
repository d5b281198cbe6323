// The light list the estimators sample, as the engine reads it: which
// triangles emit or are portals, how they group, and each group's kind,
// power and area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/Emitters.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

class LightList : public TinyScene
{
  protected:
    TMaterial* Emitting(const std::string& name, float power, int32_t face, bool enabled = true)
    {
        return MakeEmitter(AddMaterial(name), face, power, enabled);
    }
    // a right triangle of legs a at height y in group g
    int32_t Piece(float y, float a, TMaterial* front, int32_t group, TMaterial* back = nullptr)
    {
        return AddTriangle(Vec3(0, y, 0), Vec3(a, y, 0), Vec3(0, y, a), front, group, back);
    }
};

// A front that is a portal makes a portal group whatever it emits; a front
// that emits on its front or a back that emits on its back makes a light,
// its power the front's when the front emits, else the back's; a side that
// emits only away from where it faces makes none. A group's first triangle
// decides its kind; its area is its triangles' (at least a square inch).
TEST_F(LightList, EachGroupTakesItsKindAndPowerFromItsFirstTriangle)
{
    TMaterial* plain = AddMaterial("plain");
    TMaterial* portal = AddMaterial("portal");
    portal->IsPortal = true;
    TMaterial* front = Emitting("front", 12.0f, 0);
    TMaterial* backOnly = Emitting("back lamp", 30.0f, 1);
    TMaterial* off = Emitting("switched off", 5.0f, 0, false);
    Piece(0, 4, portal, 3);          // a portal group
    Piece(1, 4, plain, 5, backOnly); // lit by its back: power 30
    Piece(2, 4, backOnly, 6);        // a front that emits only on its back: none
    Piece(3, 4, front, 7, backOnly); // the front's power: 12
    Piece(4, 0.5f, off, 9);          // switched off, an eighth of a square inch
    Piece(5, 4, front, 5);           // joins group 5 after its first
    Build();
    const TLights& l = scene.Lights;
    ASSERT_EQ(l.LightCount, 4);
    EXPECT_EQ(l.EmitterTriangleCount, 5);
    EXPECT_EQ(l.PortalCount, 1);
    EXPECT_EQ(l.LightsOnCount, 2) << "the portal and the switched-off lamp are not lights that are on";
    struct Expected
    {
        int32_t triangles;
        float power, area;
    } expected[] = {{1, 1.0f, 8.0f}, {2, 30.0f, 16.0f}, {1, 12.0f, 8.0f}, {1, 5.0f, 1.0f}};
    for (size_t i = 0; i < 4; ++i) {
        const TLight& g = l.Items[i];
        EXPECT_EQ(g.TriangleCount, expected[i].triangles) << "group " << i;
        EXPECT_FLOAT_EQ(g.Power, expected[i].power) << "group " << i;
        EXPECT_FLOAT_EQ(g.Area, expected[i].area) << "group " << i;
        EXPECT_FLOAT_EQ(g.AreaM2, expected[i].area * 0.0254f * 0.0254f) << "group " << i;
        for (const TTriangle* t : g.LightTriangles)
            EXPECT_EQ(t->Light, &g) << "group " << i;
    }
}

// Groups come out in the order of their numbers and a group's triangles in
// the order a pairwise exchange sort leaves them; a list too long for that
// sort (more than 20000 emitters out of order) is sorted stably instead.
TEST_F(LightList, GroupsAreSortedByNumberLongListsStably)
{
    TMaterial* lamp = Emitting("lamp", 35.0f, 0);
    constexpr int32_t kCount = 20004;
    for (int32_t i = 0; i < kCount; ++i)
        Piece(static_cast<float>(i) * 0.01f, 2, lamp, (kCount - i) % 3); // out of order: 1, 0, 2, ...
    Build();
    const TLights& l = scene.Lights;
    ASSERT_EQ(l.LightCount, 3);
    int32_t seen = 0;
    for (int32_t g = 0; g < 3; ++g) {
        const TLight& light = l.Items[static_cast<size_t>(g)];
        for (size_t k = 0; k < light.LightTriangles.size(); ++k) {
            const TTriangle* t = light.LightTriangles[k];
            ASSERT_EQ(t->GroupId, g);
            // stably: a group's triangles in the order they were added
            if (k > 0) {
                ASSERT_GT(t->Index, light.LightTriangles[k - 1]->Index) << "group " << g;
            }
            ++seen;
        }
    }
    EXPECT_EQ(seen, kCount);
}

} // namespace
} // namespace cx::testing
