/*
 * Checks BuildLightList, which gathers emitting and portal triangles into scene.Lights, groups
 * them by GroupId into lights with area, box and power, and links each collected triangle to its
 * light. The fixture adds half-unit right triangles with a chosen front and back material and
 * group, and makes emitter materials through MakeEmitter. The tests cover which face settings are
 * collected, order inside and across groups, area units, counts and their status text, stale links
 * after a rebuild, and a large unsorted list.
 */
#include "scene/Lights.h"

#include <gtest/gtest.h>

#include "SceneFixture.h"
#include "scene/KeyValue.h"
#include "tests/common/Emitters.h"

using namespace cx;

namespace {

class LightsTest : public cx::testing::SceneFixture
{
  protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Set after the fixture's own SetUp so every test runs with '.' decimals.
        SetSystemSeparators(".", ",");
    }
    // A unit right triangle (area 0.5) at height y.
    int32_t AddFlat(float y, TMaterial* front, TMaterial* back = nullptr, int32_t group = 0)
    {
        // Corners (0,y,0), (1,y,0) and (0,y,1); the returned index lets tests address the triangle
        // after more are added.
        const int32_t i = AddTriangle(Vec3(0, y, 0), Vec3(1, y, 0), Vec3(0, y, 1), front, back);
        scene.Triangles[i].GroupId = group;
        return i;
    }
    TMaterial* Emitter(const std::string& name, int32_t face, float power = 35, bool on = true)
    {
        // face picks the emitting side; the cases below treat 0 as front, 1 as back and 2 as both.
        return cx::testing::MakeEmitter(AddMaterial(name), face, power, on);
    }
};

} // namespace

// A front material is collected when it emits to the front or both ways, and a back material when
// it emits to the back or both ways. Opposite-only emitters and a plain triangle are skipped, and
// a front portal is collected without emitting.
TEST_F(LightsTest, WhichTrianglesEmit)
{
    struct Case
    {
        const char* what;
        bool frontEmits;
        int32_t frontFace;
        bool backEmits;
        int32_t backFace;
        bool frontPortal;
        bool collected;
    };
    const Case cases[] = {
        {"front emits to the front", true, 0, false, 0, false, true},
        {"front emits both ways", true, 2, false, 0, false, true},
        {"front emits to the back only", true, 1, false, 0, false, false},
        {"back emits to the back", false, 0, true, 1, false, true},
        {"back emits both ways", false, 0, true, 2, false, true},
        {"back emits to the front only", false, 0, true, 0, false, false},
        {"front is a portal", false, 0, false, 0, true, true},
        {"plain", false, 0, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts empty, so the single triangle is index 0 and its light is Items[0].
        ResetScene();
        TMaterial* f = AddMaterial("front");
        TMaterial* b = AddMaterial("back");
        f->Emitting = c.frontEmits;
        f->EmittingFace = c.frontFace;
        f->IsPortal = c.frontPortal;
        b->Emitting = c.backEmits;
        b->EmittingFace = c.backFace;
        AddFlat(0, f, b, 4);
        BuildLightList(scene);
        EXPECT_EQ(scene.Lights.EmitterTriangleCount, c.collected ? 1 : 0);
        EXPECT_EQ(scene.Lights.LightCount, c.collected ? 1 : 0);
        EXPECT_EQ(scene.Triangles[0].Light, c.collected ? &scene.Lights.Items[0] : nullptr);
    }
}

TEST_F(LightsTest, GroupsInGroupOrderWithTheExchangeSortsOrderInside)
{
    // Groups 7, 3, 7, 3 in list order. The exchange sort leaves B, D, C, A
    // (a stable sort would give B, D, A, C), and a group's first triangle
    // decides its power.
    const int32_t a = AddFlat(0, Emitter("a", 0, 10), nullptr, 7);
    const int32_t b = AddFlat(1, Emitter("b", 0, 20), nullptr, 3);
    const int32_t c = AddFlat(2, Emitter("c", 0, 30), nullptr, 7);
    const int32_t d = AddFlat(3, Emitter("d", 0, 40), nullptr, 3);
    BuildLightList(scene);
    ASSERT_EQ(scene.Lights.Emitters.size(), 4u);
    EXPECT_EQ(scene.Lights.Emitters[0], &scene.Triangles[b]);
    EXPECT_EQ(scene.Lights.Emitters[1], &scene.Triangles[d]);
    EXPECT_EQ(scene.Lights.Emitters[2], &scene.Triangles[c]);
    EXPECT_EQ(scene.Lights.Emitters[3], &scene.Triangles[a]);
    // Lights follow ascending group: group 3 comes first with power 20 from b, then group 7 with
    // power 30 from c, which sorts ahead of a.
    ASSERT_EQ(scene.Lights.Items.size(), 2u);
    EXPECT_FLOAT_EQ(scene.Lights.Items[0].Power, 20);
    EXPECT_FLOAT_EQ(scene.Lights.Items[1].Power, 30);
    EXPECT_EQ(scene.Lights.Items[1].TriangleCount, 2);
    EXPECT_EQ(scene.Triangles[a].Light, &scene.Lights.Items[1]);
    EXPECT_EQ(scene.Triangles[d].Light, &scene.Lights.Items[0]);
}

TEST_F(LightsTest, AreaFloorsPowerAndBox)
{
    // one triangle of 0.5 square inches lit from its back material
    TMaterial* plain = AddMaterial("plain");
    AddFlat(2, plain, Emitter("back", 1, 12), 1);
    // two triangles of 8 square inches with a front emitter
    TMaterial* big = Emitter("big", 0, 50);
    AddTriangle(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 0, 4), big);
    AddTriangle(Vec3(0, 0, 0), Vec3(0, 4, 0), Vec3(0, 0, -4), big);
    // AddTriangle sets no group, so the large faces are put in group 2 by hand after the small
    // one's group 1, and Items follow that order.
    scene.Triangles[1].GroupId = 2;
    scene.Triangles[2].GroupId = 2;
    BuildLightList(scene);
    ASSERT_EQ(scene.Lights.Items.size(), 2u);
    const TLight& small = scene.Lights.Items[0];
    // The 0.5 square-inch area is raised to 1; AreaM2 then uses 0.00064516 square metres per
    // square inch and AreaFt2 is 1/144.
    EXPECT_FLOAT_EQ(small.Area, 1);
    EXPECT_FLOAT_EQ(small.AreaM2, 0.00064516f);
    EXPECT_FLOAT_EQ(small.AreaFt2, 1.0f / 144);
    EXPECT_FLOAT_EQ(small.InvAreaFt2, 144);
    EXPECT_FLOAT_EQ(small.Power, 12);
    const TLight& large = scene.Lights.Items[1];
    // The two 8-square-inch faces sum to 16, and their box spans both, from (0,0,-4) to (4,4,4).
    EXPECT_FLOAT_EQ(large.Area, 16);
    EXPECT_FLOAT_EQ(large.Power, 50);
    EXPECT_EQ(large.Box.Min, Vec3(0, 0, -4));
    EXPECT_EQ(large.Box.Max, Vec3(4, 4, 4));
    EXPECT_FLOAT_EQ(large.Box.Center.y, 2);
}

TEST_F(LightsTest, CountsAndStatusText)
{
    // Before any build every count in the text is zero.
    EXPECT_EQ(LightCountText(scene.Lights), "0 portal(s)  +  0/0 light(s)");

    TMaterial* portal = AddMaterial("portal");
    portal->IsPortal = true;
    portal->Emitting = true; // a portal never counts as a light that is on
    AddFlat(0, portal, nullptr, 1);
    AddFlat(1, Emitter("on1", 0), nullptr, 2);
    AddFlat(2, Emitter("on2", 2), nullptr, 3);
    AddFlat(3, Emitter("off", 0, 35, false), nullptr, 4);
    // lit from the back only, while the front material is not switched on
    TMaterial* dark = AddMaterial("dark");
    dark->EmitterEnabled = false;
    AddFlat(4, dark, Emitter("backlit", 1), 5);
    BuildLightList(scene);
    // LightCount 5 includes the portal, which the text's 4 leaves out. Only on1 and on2 are on:
    // "off" is switched off and the backlit triangle's front material is disabled.
    EXPECT_EQ(scene.Lights.LightCount, 5);
    EXPECT_EQ(scene.Lights.PortalCount, 1);
    EXPECT_EQ(scene.Lights.LightsOnCount, 2);
    EXPECT_EQ(LightCountText(scene.Lights), "1 portal(s)  +  2/4 light(s)");
}

TEST_F(LightsTest, RebuildLeavesNoStaleLinks)
{
    TMaterial* lamp = Emitter("lamp", 0);
    AddFlat(0, lamp, nullptr, 1);
    AddFlat(1, lamp, nullptr, 2);
    BuildLightList(scene);
    ASSERT_NE(scene.Triangles[0].Light, nullptr);
    // After the material stops emitting, a rebuild must clear Light on both triangles rather than
    // leave pointers into the old list.
    lamp->Emitting = false;
    BuildLightList(scene);
    EXPECT_EQ(scene.Lights.LightCount, 0);
    EXPECT_EQ(scene.Triangles[0].Light, nullptr);
    EXPECT_EQ(scene.Triangles[1].Light, nullptr);
}

TEST_F(LightsTest, HugeUnsortedEmitterListsStayFast)
{
    // emitters appended out of group order (as grown grass would), far more
    // than a quadratic sort could take
    TMaterial* lamp = Emitter("lamp", 2);
    // The triangles share three vertices; GroupId runs 0, 499, 498 and so on, descending modulo
    // 500, giving 500 groups of 120.
    const int32_t n = 60000;
    scene.Vertices.push_back(Vec3(0, 0, 0));
    scene.Vertices.push_back(Vec3(1, 0, 0));
    scene.Vertices.push_back(Vec3(0, 0, 1));
    for (int32_t i = 0; i < n; ++i) {
        TTriangle t(scene, 0, 1, 2, lamp);
        t.GroupId = (n - i) % 500;
        // Add returns the new index, and Index records the append order.
        scene.Triangles[scene.Triangles.Add(t)].Index = i;
    }
    BuildLightList(scene);
    EXPECT_EQ(scene.Lights.LightCount, 500);
    EXPECT_EQ(scene.Lights.EmitterTriangleCount, n);
    // ASSERT stops at the first misordered pair instead of reporting thousands.
    for (size_t k = 1; k < scene.Lights.Emitters.size(); ++k)
        ASSERT_LE(scene.Lights.Emitters[k - 1]->GroupId, scene.Lights.Emitters[k]->GroupId);
    EXPECT_EQ(scene.Lights.Items[0].TriangleCount, n / 500);
}
