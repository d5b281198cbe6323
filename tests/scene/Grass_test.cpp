#include "scene/Document.h"
#include "scene/Grass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formats/ModelReader.h"
#include "formats/ObjMtl.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Ports.h"
#include "scene/ReadNotes.h"
#include "scene/Scene.h"
#include "scene/Textures.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/RecordingPorts.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TestDocument.h"

namespace fs = std::filesystem;
using namespace cx;
using cx::test_support::TRecordingRaySceneOwner;

namespace {

class GrassTest : public test_support::TSceneDocumentTest
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("cx_grass_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        env_.Set("CANDELORIX_CONFIG_DIR", root_.c_str());
        InstallObjMtlReader();
        // a 20 x 20 inch floor (two triangles of 200 square inches, facing
        // up) in the material "lawn"
        std::ofstream(root_ / "floor.obj")
            << "v 0 0 0\nv 0 0 20\nv 20 0 20\nv 20 0 0\nvt 0 0\nvt 0 1\nvt 1 1\nvt 1 0\n"
               "usemtl lawn\nf 1/1 2/2 3/3 4/4\n";
        LoadModel(doc, scene, processState_.Control(), (root_ / "floor.obj").string());
        ASSERT_EQ(scene.Triangles.Count(), 2);
        ASSERT_EQ(scene.ModelTriangleCount, 2);
        ASSERT_EQ(scene.Triangles[0].Normal.y, 1);
        lawn_ = scene.Triangles[0].FrontMaterial;
        ASSERT_EQ(lawn_->Name, "lawn");
        // grass on the top side only: 400 square inches
        for (int32_t i = 0; i < 2; ++i)
            scene.Triangles[i].BackMaterial = scene.DefaultBackMaterial;
        lawn_->FaceArea = 400;
        CreateGrassSettings(*lawn_, doc.ModelUnit.load());
        TGrassSettings& g = *lawn_->GrassSettings;
        g = TGrassSettings{};
        g.BladesPerSqFt = 0.05f; // 10 blades per triangle (no unit conversion in inches)
        g.BladeLengthMin = 2;
        g.BladeLengthMax = 3;
        g.BaseWidthMin = 0.1f;
        g.BaseWidthMax = 0.2f;
        g.Sections = 1;
    }
    void TearDown() override { fs::remove_all(root_); }

    TGrassSettings& Settings() { return *lawn_->GrassSettings; }
    int32_t Blades() const { return scene.Triangles.Count() - scene.ModelTriangleCount; }
    // The grass removed and grown again as planned; what the run had to tell
    // in notes_, the calls of its counts hook in countsChanged_.
    void Grow(const std::function<void()>& countsChanged = {})
    {
        countsChanged_ = 0;
        notes_ = GrowGrass(doc.Settings, scene, processState_.Control(),
                           PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed), [&] {
                               ++countsChanged_;
                               if (countsChanged) countsChanged();
                           });
    }
    TReadNotes notes_;
    int32_t countsChanged_ = 0;

    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    fs::path root_;
    TMaterial* lawn_ = nullptr;
};

TEST(RotateAboutAxis, RightHandRuleAndTinyAngles)
{
    struct Row
    {
        double angle;
        TVec3 axis, v, expected;
    };
    const Row rows[] = {
        {90, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}},     {-90, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, -1, 0, 0}},
        {180, {0, 1, 0, 0}, {1, 2, 3, 0}, {-1, 2, -3, 0}},  {0.005, {0, 0, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}},
        {-0.009, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}}, {90, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
    };
    for (const Row& r : rows) {
        TVec3 v = r.v;
        RotateAboutAxisDegrees(r.angle, r.axis, v);
        EXPECT_NEAR(v.x, r.expected.x, 1e-6);
        EXPECT_NEAR(v.y, r.expected.y, 1e-6);
        EXPECT_NEAR(v.z, r.expected.z, 1e-6);
    }
}

TEST_F(GrassTest, OneSectionBladesStandOnTheirTriangles)
{
    Grow();
    ASSERT_EQ(Blades(), 20); // exactly 10 per triangle, one triangle per blade
    EXPECT_EQ(int32_t(scene.Vertices.size()), scene.ModelVertexCount + 3 * 20);
    EXPECT_EQ(scene.Normals.size(), scene.Vertices.size());
    for (int32_t i = scene.ModelTriangleCount; i < scene.Triangles.Count(); ++i) {
        const TTriangle& t = scene.Triangles[i];
        EXPECT_EQ(t.Index, i);
        EXPECT_EQ(t.FrontMaterial, lawn_);
        EXPECT_EQ(t.BackMaterial, lawn_);
        EXPECT_EQ(t.Color.w, -1);
        EXPECT_EQ(t.GroupId, scene.Triangles[0].GroupId);
        const TVec3& r = scene.Vertices[size_t(t.VertexIndex[0])];
        const TVec3& l = scene.Vertices[size_t(t.VertexIndex[1])];
        const TVec3& tip = scene.Vertices[size_t(t.VertexIndex[2])];
        // root on the floor, inside it; width and length within their ranges
        EXPECT_NEAR(r.y, 0, 1e-5);
        EXPECT_NEAR(l.y, 0, 1e-5);
        const float px = (r.x + l.x) / 2, pz = (r.z + l.z) / 2;
        EXPECT_GE(px, -1e-4f);
        EXPECT_LE(px, 20 + 1e-4f);
        EXPECT_GE(pz, -1e-4f);
        EXPECT_LE(pz, 20 + 1e-4f);
        const float w = Length(r - l);
        EXPECT_GE(w, 0.1f - 1e-5f);
        EXPECT_LE(w, 0.2f + 1e-5f);
        // no tilt or gravity: straight up
        EXPECT_NEAR(tip.x, px, 1e-4);
        EXPECT_NEAR(tip.z, pz, 1e-4);
        EXPECT_GE(tip.y, 2 - 1e-5f);
        EXPECT_LE(tip.y, 3 + 1e-5f);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(t.NormalIndex[k], t.VertexIndex[k]);
    }
    EXPECT_FALSE(Settings().Regenerate);
}

// Each blade against what its settings and the texel under its root give,
// worked out here. With a range's two ends equal, a blade's width is that
// width and its tip stands that length straight above its root (no tilt, no
// gravity), both in the model's unit turned into inches; its colour is the
// texel of the floor's texture under its root (column trunc(W u), row
// H - 1 - trunc(H v), with u = x / 20 and v = z / 20 on this floor); a
// length taken by luminance is lMin + (lMax - lMin) t, t the root texel's
// luminance between the texture's least and greatest (or its complement,
// taller where darker).
TEST_F(GrassTest, EachBladeHasTheSizeAndColourItsSettingsAndRootTexelGive)
{
    constexpr int W = 8, H = 4;
    TXKTSingleImage picture(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            picture.SetPixel32(x, y,
                               0xFF000000u | uint32_t(20 + 29 * x) << 16 | uint32_t(30 + 60 * y) << 8 |
                                   uint32_t(200 - 9 * (x + y)));
    picture.SaveToFile((root_ / "lawn.png").string());
    std::string error;
    ASSERT_TRUE(
        LoadTexture(scene, processState_.Control(), *lawn_, (root_ / "lawn.png").string(), error, false))
        << error;
    const TXKTSingleImage& texture = *lawn_->TextureImage;
    auto texel = [&](int x, int y) {
        const TVec4 c = texture.GetTexel(x, y);
        return std::array<float, 3>{c.x, c.y, c.z};
    };
    auto luminance = [](const std::array<float, 3>& c) {
        return std::clamp(0.212671 * c[0] + 0.71516 * c[1] + 0.072169 * c[2], 0.0, 1.0);
    };
    double least = 1, greatest = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            least = std::min(least, luminance(texel(x, y)));
            greatest = std::max(greatest, luminance(texel(x, y)));
        }
    ASSERT_LT(least, greatest - 0.1);

    struct Case
    {
        const char* name;
        TModelUnit unit;
        double inchesPerUnit;
        int32_t lengthBy;
        float width, lengthMin, lengthMax;
    } cases[] = {
        {"inches", muInch, 1.0, 0, 0.15f, 2.5f, 2.5f},
        {"centimetres", muCentimeter, 1.0 / 2.54, 0, 0.4f, 6.0f, 6.0f},
        {"taller where lighter", muInch, 1.0, 1, 0.15f, 2.0f, 3.0f},
        {"taller where darker", muFeet, 12.0, 2, 0.0125f, 0.2f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.ModelUnit = c.unit;
        TGrassSettings& g = Settings();
        g.BaseWidthMin = g.BaseWidthMax = c.width;
        g.BladeLengthMin = c.lengthMin;
        g.BladeLengthMax = c.lengthMax;
        g.BladeLengthRnd = c.lengthBy;
        // about ten blades a triangle in any unit
        g.BladesPerSqFt = float(0.05 * c.inchesPerUnit * c.inchesPerUnit);
        Grow();
        ASSERT_GE(Blades(), 10);
        const double width = c.width * c.inchesPerUnit;
        int checked = 0;
        for (int32_t i = scene.ModelTriangleCount; i < scene.Triangles.Count(); ++i) {
            const TTriangle& t = scene.Triangles[i];
            const TVec3& r = scene.Vertices[size_t(t.VertexIndex[0])];
            const TVec3& l = scene.Vertices[size_t(t.VertexIndex[1])];
            const TVec3& tip = scene.Vertices[size_t(t.VertexIndex[2])];
            // (within the rounding of corners some 20 inches out)
            EXPECT_NEAR(Length(r - l), width, 5e-5) << "blade " << i;
            // the texel under the root, unless the root lies on a texel's edge
            const double x = (r.x + l.x) / 2.0, z = (r.z + l.z) / 2.0;
            const double cu = W * x / 20.0, cv = H * z / 20.0;
            if (std::fabs(cu - std::round(cu)) < 1e-3 || std::fabs(cv - std::round(cv)) < 1e-3) continue;
            const int col = int(std::trunc(cu)), row = H - 1 - int(std::trunc(cv));
            const std::array<float, 3> under = texel(col, row);
            EXPECT_FLOAT_EQ(t.Color.x, under[0]) << "blade " << i;
            EXPECT_FLOAT_EQ(t.Color.y, under[1]) << "blade " << i;
            EXPECT_FLOAT_EQ(t.Color.z, under[2]) << "blade " << i;
            double k = (luminance(under) - least) / (greatest - least);
            if (c.lengthBy == 2) k = (1.0 - luminance(under) - least) / (greatest - least);
            const double length =
                c.lengthBy == 0
                    ? c.lengthMin * c.inchesPerUnit
                    : (c.lengthMin + (c.lengthMax - c.lengthMin) * std::clamp(k, 0.0, 1.0)) * c.inchesPerUnit;
            EXPECT_NEAR(tip.y, length, 1e-4 * length) << "blade " << i;
            ++checked;
        }
        EXPECT_GE(checked, Blades() / 2);
    }
}

TEST_F(GrassTest, BladesAreStripsOfTwoSectionsMinusOneSharingCorners)
{
    Settings().Sections = 3;
    Settings().TiltMin = 10;
    Settings().TiltMax = 30;
    Settings().GravityMinX = -20;
    Settings().GravityMaxX = 20;
    Grow();
    EXPECT_EQ(Blades(), 20 * 5);
    // corners: 2 at the root, then 2 per section and the tip's own one
    EXPECT_EQ(int32_t(scene.Vertices.size()), scene.ModelVertexCount + 20 * (2 + 2 * 2 + 1));
    const TTriangle& a = scene.Triangles[scene.ModelTriangleCount];
    const TTriangle& b = scene.Triangles[scene.ModelTriangleCount + 1];
    EXPECT_EQ(a.VertexIndex[0], b.VertexIndex[0]); // R shared
    EXPECT_EQ(a.VertexIndex[2], b.VertexIndex[1]); // L' shared
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
        for (int k = 0; k < 3; ++k) {
            const TVec3& p = scene.Vertices[size_t(scene.Triangles[i].VertexIndex[k])];
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        }
}

TEST_F(GrassTest, SameSeedSameGrassOtherSeedOtherGrass)
{
    Settings().Sections = 2;
    Settings().GravityPull = true;
    Settings().GravityMinX = 5;
    Settings().GravityMaxX = 40;
    Settings().TipCutOff = 30;
    Grow();
    const std::vector<TVec3> first(scene.Vertices.begin(), scene.Vertices.end());
    const int32_t count = scene.Triangles.Count();
    Grow();
    ASSERT_EQ(scene.Triangles.Count(), count);
    ASSERT_EQ(scene.Vertices.size(), first.size());
    EXPECT_EQ(std::memcmp(first.data(), scene.Vertices.data(), first.size() * sizeof(TVec3)), 0);
    doc.GrassRandomSeed = 12345;
    Grow();
    EXPECT_TRUE(scene.Vertices.size() != first.size() ||
                std::memcmp(first.data(), scene.Vertices.data(), first.size() * sizeof(TVec3)) != 0);
}

TEST_F(GrassTest, TipCutOffRules)
{
    // 0 never cuts; 100 cuts every blade of more than one section before its
    // tip; one section is never cut
    struct Row
    {
        int32_t sections;
        float cut;
    };
    for (const Row r : {Row{4, 0}, Row{4, 100}, Row{1, 100}}) {
        SCOPED_TRACE(std::to_string(r.sections) + " sections, cut " + std::to_string(r.cut));
        Settings().Sections = r.sections;
        Settings().TipCutOff = r.cut;
        Grow();
        if (r.cut == 0 || r.sections == 1) {
            EXPECT_EQ(Blades(), 20 * (2 * r.sections - 1));
        } else {
            EXPECT_EQ(Blades() % 2, 0); // whole sections only
            EXPECT_LT(Blades(), 20 * 6 + 1);
            EXPECT_GE(Blades(), 20 * 2);
        }
    }
}

TEST_F(GrassTest, BackSideGrowsAlongTheFlippedNormal)
{
    for (int32_t i = 0; i < scene.ModelTriangleCount; ++i) {
        scene.Triangles[i].BackMaterial = lawn_;
        scene.Triangles[i].FrontMaterial = scene.DefaultFrontMaterial;
    }
    Grow();
    ASSERT_EQ(Blades(), 20);
    for (int32_t i = scene.ModelTriangleCount; i < scene.Triangles.Count(); ++i)
        EXPECT_LT(scene.Vertices[size_t(scene.Triangles[i].VertexIndex[2])].y, -1.9f);
}

TEST_F(GrassTest, LengthByLuminanceWithoutTextureIsTheMiddleLength)
{
    Settings().BladeLengthRnd = 1;
    Grow();
    for (int32_t i = scene.ModelTriangleCount; i < scene.Triangles.Count(); ++i)
        EXPECT_NEAR(scene.Vertices[size_t(scene.Triangles[i].VertexIndex[2])].y, 2.5f, 1e-4);
}

TEST_F(GrassTest, ZeroOrJunkSectionsGrowOneSectionBlades)
{
    for (int32_t s : {0, -3}) {
        Settings().Sections = s;
        Settings().TipCutOff = 50;
        Grow();
        EXPECT_EQ(Blades(), 20);
        for (const TVec3& p : scene.Vertices)
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
}

// A large plan comes with its question; planning changes nothing.
TEST_F(GrassTest, LargePlansAskFirstAndPlanningChangesNothing)
{
    TScopedSeparators separators(".", ",");
    Grow();
    const int32_t before = scene.Triangles.Count();
    Settings().BladesPerSqFt = 2500; // 1,000,000 blades of one triangle
    const TGrassPlan plan = PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed);
    EXPECT_EQ(scene.Triangles.Count(), before);
    EXPECT_EQ(plan.Blades, 1000000);
    EXPECT_EQ(plan.Polygons, 1000000);
    EXPECT_EQ(GrassQuestion(plan), "1,000,000 blades (1,000,000 poly) will be generated. \r\nAbout " +
                                       FormatByteSize(int64_t(624) * 1000000) + " needed. Continue?");
    // just below the mark: no question
    Settings().BladesPerSqFt = 2499.99f;
    Settings().Sections = 1;
    int64_t blades = 0, polys = 0;
    EstimateGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed, blades, polys);
    EXPECT_EQ(polys, 999996);
    EXPECT_EQ(GrassQuestion(PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed)), "");
    // a density no scene could hold: counted in 64 bits, never negative
    Settings().BladesPerSqFt = 3e30f;
    Settings().Sections = 1000000;
    EstimateGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed, blades, polys);
    EXPECT_GT(polys, 0);
}

// Grass that would need more memory than the machine can give is refused
// before anything is asked or allocated, by the material's name; the other
// grass materials grow as usual.
TEST_F(GrassTest, GrassBeyondTheFreeMemoryIsRefusedByName)
{
    TScopedSeparators separators(".", ",");
    // the second triangle in a grass material of its own, 10 blades
    scene.Materials.Add(std::make_unique<TMaterial>("moss"));
    TMaterial* moss = scene.Materials[scene.Materials.Count() - 1];
    scene.Triangles[1].FrontMaterial = moss;
    lawn_->FaceArea = 200;
    moss->FaceArea = 200;
    CreateGrassSettings(*moss, doc.ModelUnit.load());
    *moss->GrassSettings = Settings();
    auto grown = [&](const TMaterial* m) {
        int32_t n = 0;
        for (int32_t i = scene.ModelTriangleCount; i < scene.Triangles.Count(); ++i)
            n += scene.Triangles[i].FrontMaterial == m;
        return n;
    };
    struct Case
    {
        float lawnDensity;
        int64_t freeBytes;
        bool lawnGrows;
    };
    // 100 lawn blades need 62,400 bytes, the moss's 10 another 6,240
    const Case cases[] = {{0.5f, 62400 + 6240, true},
                          {0.5f, 62399, false},
                          {5000, int64_t(100) << 20, false}, // a million blades, 624 MB: no question either
                          {3e30f, 0, false}};                // the machine's own memory
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lawnDensity);
        if (c.freeBytes > 0)
            SetAvailableMemoryProvider([&c] { return c.freeBytes; });
        else
            SetAvailableMemoryProvider(nullptr);
        Settings().BladesPerSqFt = c.lawnDensity;
        const TGrassPlan plan = PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed);
        EXPECT_EQ(GrassQuestion(plan), "");
        EXPECT_TRUE(GrowGrass(doc.Settings, scene, processState_.Control(), plan).Empty());
        EXPECT_EQ(grown(moss), 10);
        if (c.lawnGrows) {
            EXPECT_EQ(grown(lawn_), 100);
            EXPECT_TRUE(plan.Refused.empty());
            EXPECT_EQ(plan.RefusedMessage, "");
            continue;
        }
        EXPECT_EQ(grown(lawn_), 0);
        EXPECT_TRUE(Settings().Regenerate); // no blades were made for it
        EXPECT_EQ(plan.Refused, std::vector<const TMaterial*>{lawn_});
        EXPECT_NE(plan.RefusedMessage.find("\"lawn\""), std::string::npos) << plan.RefusedMessage;
        EXPECT_EQ(plan.RefusedMessage.find("\"moss\""), std::string::npos) << plan.RefusedMessage;
    }
    SetAvailableMemoryProvider(nullptr);
}

// The ray-kernel scene points into the store: growing frees it after the
// removal of the old grass, before new blades grow; planning (and asking)
// frees nothing.
TEST_F(GrassTest, FreesTheRaySceneBetweenRemovalAndGrowth)
{
    Grow();
    ASSERT_GT(Blades(), 0);
    TRecordingRaySceneOwner owner(scene);
    InstallRaySceneOwner(&owner);
    Grow();
    EXPECT_GT(Blades(), 0);
    Settings().BladesPerSqFt = 2500; // large enough to ask
    PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed);
    InstallRaySceneOwner(nullptr);
    EXPECT_EQ(owner.seen, std::vector<int32_t>{scene.ModelTriangleCount});
    EXPECT_EQ(countsChanged_, 1); // once the old grass was gone
}

TEST_F(GrassTest, StopDuringGenerationLeavesNoGrassAndClearsTheFlags)
{
    TPassControl& control = processState_.Control();
    Grow();
    ASSERT_GT(Blades(), 0);
    // the user's stop, right after the old grass is removed
    Grow([&] { control.StopRequested = true; });
    EXPECT_EQ(scene.Triangles.Count(), scene.ModelTriangleCount);
    EXPECT_EQ(int32_t(scene.Vertices.size()), scene.ModelVertexCount);
    EXPECT_EQ(scene.Normals.size(), scene.Vertices.size());
    EXPECT_FALSE(control.StopRequested);
    EXPECT_FALSE(control.AbortRequested);
}

TEST_F(GrassTest, WithoutGrassMaterialsEarlierGrassIsRemoved)
{
    Grow();
    ASSERT_GT(Blades(), 0);
    FreeGrassSettings(*lawn_);
    Grow();
    EXPECT_EQ(scene.Triangles.Count(), scene.ModelTriangleCount);
    EXPECT_EQ(int32_t(scene.Vertices.size()), scene.ModelVertexCount);
}

} // namespace
