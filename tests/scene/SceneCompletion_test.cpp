// The scene completion through whole loads: small model files written from
// the file format, loaded with LoadModel and completed as the worker does
// after a load (scene bounds, light list, instances).

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/KeyValue.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TestDocument.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

std::string CompletionNum(float v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 7);
    return std::string(buf, r.ptr);
}

std::string CompletionTriple(const TVec3& v)
{
    return CompletionNum(v.x) + "/" + CompletionNum(v.y) + "/" + CompletionNum(v.z);
}

// One face line: positions (y up, inches), the face normal at every corner,
// front and back texture coordinates, then "front/back".
std::string Face(TVec3 a, TVec3 b, TVec3 c, int front = 0, int back = 0)
{
    const TVec3 n = Normalize(Cross(b - a, c - a));
    std::string s = "f ";
    const TVec3 p[3] = {a, b, c};
    const char* uv[3] = {"0/0/1", "1/0/1", "0/1/1"};
    for (int k = 0; k < 3; ++k)
        s += CompletionTriple(p[k]) + " " + CompletionTriple(n) + " " + uv[k] + " " + uv[k] + " ";
    return s + std::to_string(front) + "/" + std::to_string(back) + "\n";
}

std::string CompletionBlock(const std::string& name, const std::vector<std::string>& keys)
{
    std::string s = "[Material Begin]\n  Name " + name + "\n";
    for (const auto& k : keys)
        s += "  " + k + "\n";
    return s + "[end]\n\n";
}

const char* const CompletionHeader = "[Candelorix v4.00+]\n\n# Exported by the test host\n\n";

class SceneCompletionTest : public test_support::TSceneDocumentTest
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "cx-completion-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        env_.Set("CANDELORIX_CONFIG_DIR", dir.c_str());
        SetSystemSeparators(".", ",");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        const fs::path p = fs::path(dir) / name;
        fs::create_directories(p.parent_path());
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        std::ofstream(p, std::ios::binary) << crlf;
        return p.string();
    }
    // Loads and completes the scene as the worker does after a load.
    void LoadAndComplete(const std::string& path)
    {
        LoadModel(doc, scene, processState_.Control(), path);
        ComputeSceneBounds(doc.Settings, scene);
        BuildLightList(scene);
        BuildInstances(scene);
    }
    void ExpectVec(const TVec3& a, const TVec3& b, float tol = 1e-4f)
    {
        EXPECT_NEAR(a.x, b.x, tol);
        EXPECT_NEAR(a.y, b.y, tol);
        EXPECT_NEAR(a.z, b.z, tol);
    }

    std::string dir;
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
};

} // namespace

TEST_F(SceneCompletionTest, ComponentTemplatesAndPlacements)
{
    // The definition (key 7): two faces around (10, 2, 0).
    const TVec3 def[6] = {Vec3(9, 1, -1), Vec3(11, 1, -1), Vec3(9, 3, -1),
                          Vec3(11, 3, 1), Vec3(9, 3, 1),   Vec3(11, 1, 1)};
    const TVec3 center = Vec3(10, 2, 0);
    // Placement 1 turns 90 degrees about the host's up axis and stands at
    // (100, 0, 50): a centred point (x, y, z) lands at (z, y, -x), by hand.
    auto place1 = [](TVec3 p) { return Vec3(p.z + 100, p.y, -p.x + 50); };
    // Placement 2 doubles the size with the same turn given as its own
    // orientation ("go"), so what is left is the turn back, at (-20, 4, 0):
    // (x, y, z) lands at (-2z, 2y, 2x).
    auto place2 = [](TVec3 p) { return Vec3(-2 * p.z - 20, 2 * p.y + 4, 2 * p.x); };

    std::string text = CompletionHeader;
    text += "g 1 table\ngt 1 7\ngc 0 0 0\n" + Face(def[0], def[1], def[2]) + Face(def[3], def[4], def[5]);
    text += "g 2 table\ngt 2 7\ngm 0 1 0 -1 0 0 0 0 1\ngl 1 1 1\n";
    text += Face(place1(def[0] - center), place1(def[1] - center), place1(def[2] - center));
    text += Face(place1(def[3] - center), place1(def[4] - center), place1(def[5] - center));
    text += "g 3 table\ngt 3 7\ngm 2 0 0 0 2 0 0 0 2\ngl 0.5 0.5 0.5\ngo 0 1 0 -1 0 0 0 0 1\n";
    text += Face(place2(def[0] - center), place2(def[1] - center), place2(def[2] - center));
    text += Face(place2(def[3] - center), place2(def[4] - center), place2(def[5] - center));
    // a definition nobody places, and plain geometry
    text += "g 4 shelf\ngt 1 9\ngc 0 0 0\n" + Face(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    text += "g 5 \ngt 0 0\n" + Face(Vec3(0, 0, 0), Vec3(0, 0, -5), Vec3(5, 0, 0));
    text += "\n!EOF\n";
    LoadAndComplete(Write("components.cmz", text));

    ASSERT_EQ(scene.Triangles.Count(), 8);
    ASSERT_EQ(scene.Instances.Templates.size(), 1u);
    ASSERT_EQ(scene.Instances.Objects.size(), 2u);
    EXPECT_EQ(scene.Instances.Count, 3);
    EXPECT_EQ(scene.Instances.Templates[0].Key, 7);
    ExpectVec(scene.Instances.Templates[0].CenterOffset, center);
    ExpectVec(scene.Instances.Objects[0].Bounds.Center, Vec3(100, 0, 50));
    ExpectVec(scene.Instances.Objects[1].Bounds.Center, Vec3(-20, 4, 0));
    EXPECT_EQ(scene.Instances.Objects[1].ReciprocalScale, Vec3(0.5f, 0.5f, 0.5f));
    // the unplaced definition is plain geometry where it was read
    EXPECT_EQ(scene.Triangles[6].InstanceKind, 0);
    EXPECT_EQ(scene.Vertices[size_t(scene.Triangles[6].VertexIndex[1])], Vec3(1, 0, 0));

    for (int32_t i = 0; i < 2; ++i) {
        const TTriangle& t = scene.Triangles[i];
        EXPECT_EQ(t.InstanceKind, 1);
        EXPECT_EQ(t.InstanceIndex, 0);
        for (int c = 0; c < 3; ++c) {
            const TVec3 local = scene.Vertices[size_t(t.VertexIndex[c])];
            ExpectVec(local, def[3 * i + c] - center);
            for (int32_t k = 0; k < 2; ++k) {
                const TInstanceObject& o = scene.Instances.Objects[size_t(k)];
                EXPECT_EQ(o.TemplateIndex, 0);
                TVec3 placed;
                TransformVectorSwapYZ(placed, local, o.CombinedMatrix);
                placed += o.Bounds.Center;
                const TTriangle& copy = scene.Triangles[2 + 2 * k + i];
                EXPECT_EQ(copy.InstanceIndex, k);
                ExpectVec(placed, scene.Vertices[size_t(copy.VertexIndex[c])]);
            }
        }
    }
}

TEST_F(SceneCompletionTest, LightGroupsFromAModel)
{
    std::string text = CompletionHeader;
    // materials 1 lamp (power 50), 2 named like an emitter, 3 a portal by
    // name, 4 plain
    text += CompletionBlock("Lamp", {"Kd 1 1 0.8", "se 1", "sp 50"});
    text += CompletionBlock("Emitter strip", {"Kd 1 1 1"});
    text += CompletionBlock("Portal north", {"Kd 1 1 1"});
    text += CompletionBlock("Plaster", {"Kd 0.9 0.9 0.9"});
    // group 1: two lamp faces of 2 and 6 square inches
    text += "g 1 lamp\n" + Face(Vec3(0, 10, 0), Vec3(2, 10, 0), Vec3(0, 10, -2), 1, 1);
    text += Face(Vec3(5, 10, 0), Vec3(8, 10, 0), Vec3(5, 10, -4), 1, 1);
    // group 2: a strip of a quarter square inch: the area floor of 1
    text += "g 2 strip\n" + Face(Vec3(0, 5, 0), Vec3(0.5f, 5, 0), Vec3(0, 5, -1), 2, 0);
    // group 3: the portal, 24 square inches
    text += "g 3 window\n" + Face(Vec3(0, 0, 20), Vec3(8, 0, 20), Vec3(0, 6, 20), 3, 0);
    // group 4: walls
    text += "g 4 walls\n" + Face(Vec3(0, 0, 0), Vec3(0, 0, -5), Vec3(5, 0, 0), 4, 4);
    text += "\n!EOF\n";
    LoadAndComplete(Write("lights.cmz", text));

    EXPECT_EQ(scene.Lights.EmitterTriangleCount, 4);
    ASSERT_EQ(scene.Lights.LightCount, 3);
    EXPECT_EQ(scene.Lights.PortalCount, 1);
    EXPECT_EQ(scene.Lights.LightsOnCount, 2);
    EXPECT_TRUE(doc.Settings.ModelHasLights);
    const TLight& lamp = scene.Lights.Items[0];
    EXPECT_EQ(lamp.TriangleCount, 2);
    EXPECT_FLOAT_EQ(lamp.Area, 8);
    EXPECT_FLOAT_EQ(lamp.AreaM2, 8 * 0.00064516f);
    EXPECT_FLOAT_EQ(lamp.AreaFt2, 8.0f / 144);
    EXPECT_FLOAT_EQ(lamp.Power, 50);
    ExpectVec(lamp.Box.Min, Vec3(0, 10, -4));
    ExpectVec(lamp.Box.Max, Vec3(8, 10, 0));
    const TLight& strip = scene.Lights.Items[1];
    EXPECT_FLOAT_EQ(strip.Area, 1);
    EXPECT_FLOAT_EQ(strip.Power, 35);
    const TLight& portal = scene.Lights.Items[2];
    EXPECT_FLOAT_EQ(portal.Area, 24);
    EXPECT_TRUE(portal.LightTriangles[0]->FrontMaterial->IsPortal);
    EXPECT_EQ(scene.Triangles[4].Light, nullptr);
    EXPECT_EQ(LightCountText(scene.Lights), "1 portal(s)  +  2/2 light(s)");
}

TEST_F(SceneCompletionTest, FinishedSceneWithALibraryMaterial)
{
    // the library: Tiles.txt with an embedded picture and a blue colour
    const fs::path lib = fs::path(dir) / "Favorite Materials";
    doc.Settings.GlobalMaterialsFolder = (lib / "Global").string() + "/";
    doc.Settings.MaterialTexturesFolder = (lib / "Textures").string() + "/";
    doc.Settings.MaterialNormalMapsFolder = (lib / "Normal Maps").string() + "/";
    TXKTSingleImage picture(48, 48);
    uint32_t s = 2463534242u;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            picture.SetPixel32(x, y, (s & 0x007F7F00u) | 0xFF0000FFu); // red and green at most half
        }
    Write("Favorite Materials/Global/Tiles.txt",
          "# Standard material\nColor = r:0 g:0 b:1\nReflection = 0.25\nBumpLevel = 0.5\nTexture Data = " +
              ImageToBase64Png(picture) + "\n");

    std::string text = CompletionHeader;
    text += CompletionBlock("Tiles floor", {"Kd 0.5 0.5 0.5"});
    text += CompletionBlock("Glass", {"Kd 0.8 0.9 1", "d 0.2"});
    text += "g 1 floor\n" + Face(Vec3(0, 0, 0), Vec3(48, 0, 0), Vec3(0, 0, -48), 1, 0);
    text += Face(Vec3(48, 0, 0), Vec3(48, 0, -48), Vec3(0, 0, -48), 1, 0);
    text += "g 2 pane\n" + Face(Vec3(0, 0, 10), Vec3(10, 0, 10), Vec3(0, 10, 10), 2, 2);
    text += "\n!EOF\n";
    const std::string path = Write("house.cmz", text);
    LoadAndComplete(path);

    ASSERT_EQ(scene.Materials.Count(), 4);
    TMaterial* tiles = scene.Materials[2];
    EXPECT_EQ(tiles->Name, "Tiles floor");
    ASSERT_TRUE(tiles->HasTexture);
    EXPECT_FLOAT_EQ(tiles->Reflection, 0.25f);
    EXPECT_EQ(tiles->DefinitionFileName, (lib / "Global" / "Tiles.txt").string());
    // tinted by blue minus the block colour (0.5 grey): red and green, at
    // most half in the picture, are gone, blue stays full
    const TColorFPRec texel = tiles->TextureImage->GetPixelFP(7, 9);
    EXPECT_FLOAT_EQ(texel.R, 0);
    EXPECT_FLOAT_EQ(texel.B, 1);

    // the finished store
    EXPECT_EQ(scene.ModelTriangleCount, 3);
    EXPECT_EQ(scene.ModelVertexCount, 9);
    EXPECT_EQ(scene.Vertices.size(), 9u);
    EXPECT_EQ(scene.Normals.size(), 9u);
    EXPECT_EQ(scene.OriginalTexCoords.size(), scene.TexCoords.size());
    // the library's relief makes the floor's front sides read tangent frames:
    // its corners have them, the pane's (no relief) the zero frame, and no
    // back side reads any
    ASSERT_FLOAT_EQ(tiles->BumpLevel, 0.5f);
    ASSERT_EQ(scene.FrontTangents.size(), scene.Vertices.size());
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(LengthSq(scene.FrontTangents[size_t(i)]) > 0.5f, i < 6) << i;
    EXPECT_TRUE(scene.BackTangents.empty());
    EXPECT_FLOAT_EQ(doc.Settings.SceneBounds.Max.x, 48);
    EXPECT_FLOAT_EQ(doc.Settings.SceneBounds.Min.z, -48);
    EXPECT_FLOAT_EQ(tiles->FaceArea, 2 * 1152);
    // the untextured see-through glass is given its shine
    EXPECT_FLOAT_EQ(scene.Materials[3]->Shininess, 1.034f);
    EXPECT_EQ(scene.Lights.LightCount, 0);
    EXPECT_FALSE(doc.Settings.ModelHasLights);
}
