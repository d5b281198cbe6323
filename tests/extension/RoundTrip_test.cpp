// Writer to reader: host models exported by the extension and loaded by the
// renderer's own model reader, checking what arrives in the scene store.

#include <gtest/gtest.h>

#include <cmath>

#include "codecs/VecImage.h"
#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "scene/SunState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/extension/ExtensionFixture.h"

namespace {

namespace ext = cx::ext;
namespace fs = std::filesystem;
using cx::TVec3;

// Checks each component on its own with EXPECT_NEAR, so a wrong vector reports every bad axis and
// the test goes on; the default tolerance of 1e-4 allows for float rounding through the written
// text and the reader.
void ExpectVec(const TVec3& v, float x, float y, float z, float eps = 1e-4f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// The fixture pairs the extension's host and export tools with a renderer document `doc`; `scene`
// and `processState_` are the renderer's side, which loads what the export wrote.
class RoundTripTest : public cx::test_support::TSceneDocumentTestOf<ext::testing::ExtensionTest>
{
  protected:
    // Loads with the renderer's reader; the error text, "" when it loaded.
    std::string Load(const std::string& path)
    {
        // The whole result is kept in `read_`, so the tests can check its notes, unit and camera
        // after the call; only the error text is returned.
        read_ = cx::LoadModel(doc, scene, processState_.Control(), path);
        // the renderer runs in a process of its own: what it read is no
        // file the export's run reads
        cx::ForgetRunInputs();
        // An empty string means the model loaded, which is why callers write ASSERT_EQ(Load(...),
        // "").
        return read_.Error;
    }

    // Writes a 4 by 4 picture of one colour under the test folder, for materials to name as their
    // texture.
    void WritePicture(const std::string& name, uint32_t argb)
    {
        cx::TXKTSingleImage img(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                img.SetPixel32(x, y, argb);
        // Creates any folders named in `name` first, so a name with subfolders can be saved too.
        fs::create_directories((dir_ / name).parent_path());
        img.SaveToFile((dir_ / name).string());
    }

    // the renderer's side starts from its start values, with a scene of its own
    cx::test_support::TProcessStateScope processState_{doc};
    cx::TScene scene;
    cx::TModelRead read_; // what the last reading had to tell
};

// The host model covers every part the round trip checks: unit 2, a dated shadow setting,
// background, ground, fog and face colours, two pages, three materials (one textured, one half
// see-through, one with a non-ASCII name), a template and a placed definition linked by the key
// "42", a root section plane, a moved group with its own plane, and three root faces.
const char* const Villa = R"({
  "path": "C:/Models/Villa.skp",
  "view": {"width": 1024, "height": 640},
  "camera": {"fov": 50, "eye": [100, -200, 60], "direction": [1, 0, 0]},
  "options": {
    "UnitsOptions": {"LengthUnit": 2},
    "ShadowOptions": {"DisplayShadows": true, "ShadowTime_time_t": 1782050400, "TZOffset": 5.5,
                      "Latitude": 12.5, "Longitude": -45.25},
    "RenderingOptions": {"BackgroundColor": [10, 20, 30], "GroundColor": [40, 50, 60], "DrawGround": true,
                         "DisplayFog": true, "FogColor": [70, 80, 90], "FogStartDist": 100, "FogEndDist": 900,
                         "FaceFrontColor": [250, 240, 230], "FaceBackColor": [11, 22, 33]}
  },
  "pages": [
    {"name": "Vorderseite Süd", "camera": {"fov": 30, "eye": [1, 2, 3], "direction": [0, 0, 1]},
     "shadow": {"ShadowTime_time_t": 951782400, "TZOffset": -3.5, "Latitude": 1, "Longitude": 2, "DaylightSavings": true}},
    {"name": "Back", "camera": {"fov": 60, "eye": [4, 5, 6], "direction": [1, 0, 0]}}
  ],
  "materials": {
    "Brick": {"color": [200, 100, 50], "texture": "brick.png"},
    "Glass": {"color": [0, 128, 255], "opacity": 0.5},
    "Grün": {"color": [0, 255, 0]}
  },
  "definitions": {
    "Tree": {"attributes": {"Candelorix": {"InstanceTemplate": "42"}},
             "entities": {"faces": [{"points": [[0,0,0],[10,0,0],[0,0,10]]}]}},
    "TreeAt": {"attributes": {"Candelorix": {"InstanceObject": "42", "Scale": "2 2 2", "rotmtx": "0 1 0 -1 0 0 0 0 1"}},
               "entities": {"faces": [{"points": [[0,0,0],[10,0,0],[0,0,10]]}]}}
  },
  "entities": {
    "section_planes": [[0, 0, 1, -50]],
    "instances": [
      {"definition": "Tree"},
      {"definition": "TreeAt", "transform": [2,0,0,0, 0,2,0,0, 0,0,2,0, 500,0,0,1]},
      {"definition": "TreeAt", "transform": [0,2,0,0, -2,0,0,0, 0,0,2,0, 0,500,0,1]}],
    "groups": [{"name": "Cut", "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 100,0,0,1],
                "entities": {"section_planes": [[1, 0, 0, -10]],
                             "faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}],
    "faces": [
      {"points": [[0,0,0],[4,0,0],[4,0,3],[0,0,3]], "front": "Brick", "back": "Glass",
       "uv_front": [[0,0],[1,0],[1,0.75],[0,0.75]]},
      {"points": [[0,0,5],[1,0,5],[1,1,5]], "front": "Grün"},
      {"points": [[0,0,7],[1,0,7],[1,1,7]], "front": "Brick"}]
  }})";

TEST_F(RoundTripTest, WholeModelArrivesInTheSceneStore)
{
    // Two distinct colours, so the two Brick textures written by the export can be told apart.
    WritePicture("brick.png", 0xFF8040C0u);
    WritePicture("brick2.png", 0xFF102030u);
    LoadHost(Villa);
    // The host gives the last face an image of its own: the material's second block.
    auto hostDocument = std::make_shared<ext::testing::TWrappedDocument>(host_->Application()->Document());
    auto lastFace = hostDocument->inner->Model()->Entities()->Face(2);
    auto writer =
        std::make_shared<ext::testing::TOwnImageWriter>(hostDocument->inner->TextureWriter(), lastFace.get());
    writer->ownImage = Path("brick2.png");
    hostDocument->writer = writer;
    // The returned handle is what ExportApplication takes; it stands for the wrapped application,
    // not the plain host.
    const int64_t handle =
        ext::RegisterHostApplication(std::make_shared<ext::testing::TWrappedApplication>(hostDocument));
    // The export returns the text it wrote, and "!EOF" appears in it only when the file was
    // written to its end.
    const std::string text = ExportApplication(handle, "villa.cmz");
    ASSERT_NE(text.find("!EOF"), std::string::npos);

    ASSERT_EQ(Load(Path("villa.cmz")), "");
    EXPECT_TRUE(scene.IsOwnModelFormat);
    EXPECT_TRUE(read_.Notes.Empty());

    // Geometry: Tree, two placements, the group, a quad cut in two, two triangles.
    ASSERT_EQ(scene.Triangles.Count(), 8);
    const cx::TTriangle& quad0 = scene.Triangles[4];
    const cx::TTriangle& quad1 = scene.Triangles[5];
    // Host corners (x, y, z) arrive as (x, z, -y) with their texture
    // coordinates; the normal (0, -1, 0) as (0, 0, 1).
    struct Corner
    {
        float x, y, z, u, v;
    };
    // Host corners mapped by (x, z, -y): for example, host (4, 0, 3) becomes (4, 3, 0), keeping
    // its texture coordinate (1, 0.75).
    const Corner corners[] = {{0, 0, 0, 0, 0}, {4, 0, 0, 1, 0}, {4, 3, 0, 1, 0.75f}, {0, 3, 0, 0, 0.75f}};
    // Each of the quad's six triangle corners must match exactly one of the four corners above, so
    // `found` must reach 6 (2 triangles × 3 corners).
    int found = 0;
    for (const cx::TTriangle* t : {&quad0, &quad1}) {
        ExpectVec(t->Normal, 0, 0, 1); // wound the way the normals point
        for (int k = 0; k < 3; ++k) {
            const TVec3& p = scene.Vertices[t->VertexIndex[k]];
            ExpectVec(scene.Normals[t->NormalIndex[k]], 0, 0, 1);
            for (const Corner& c : corners)
                if (std::fabs(p.x - c.x) < 1e-5f && std::fabs(p.y - c.y) < 1e-5f &&
                    std::fabs(p.z - c.z) < 1e-5f) {
                    ++found;
                    EXPECT_NEAR(scene.TexCoords[t->FrontUV[k]].u, c.u, 1e-6);
                    EXPECT_NEAR(scene.TexCoords[t->FrontUV[k]].v, c.v, 1e-6);
                    EXPECT_EQ(scene.TexCoords[t->BackUV[k]].u, 0); // the glass has no texture
                }
        }
    }
    EXPECT_EQ(found, 6);

    // Materials: the two defaults, then the blocks in the order the faces met them.
    ASSERT_EQ(scene.Materials.Count(), 6);
    cx::TMaterial* brick = scene.Materials[2];
    cx::TMaterial* glass = scene.Materials[3];
    cx::TMaterial* gruen = scene.Materials[4];
    cx::TMaterial* brick1 = scene.Materials[5];
    EXPECT_EQ(brick->Name, "Brick");
    EXPECT_EQ(glass->Name, "Glass");
    EXPECT_EQ(gruen->Name, "Grün");
    EXPECT_EQ(brick1->Name, "Brick_1");
    EXPECT_EQ(brick1->AliasOf, 0);
    EXPECT_TRUE(brick->IsAliasTarget);
    ExpectVec(brick->TrueColor, 200 / 255.0f, 100 / 255.0f, 50 / 255.0f);
    // A see-through colour folds into a lighter one.
    ExpectVec(glass->Color, 0.5f, (128 / 255.0f) * 0.5f + 0.5f, 1.0f);
    EXPECT_GE(brick->TextureIndex, 0);
    EXPECT_GE(brick1->TextureIndex, 0);
    EXPECT_NE(brick->TextureIndex, brick1->TextureIndex);
    EXPECT_EQ(quad0.FrontMaterial, brick);
    EXPECT_EQ(quad0.BackMaterial, glass);
    EXPECT_EQ(scene.Triangles[6].FrontMaterial, gruen);
    // Face 6 names only a front material, so its back falls to the default, which takes
    // FaceBackColor.
    EXPECT_EQ(scene.Triangles[6].BackMaterial, scene.DefaultBackMaterial);
    EXPECT_EQ(scene.Triangles[7].FrontMaterial, brick1);
    // The Tree face names no material and so takes the default front material, whose colour comes
    // from FaceFrontColor.
    EXPECT_EQ(scene.Triangles[0].FrontMaterial, scene.DefaultFrontMaterial);
    ExpectVec(scene.DefaultFrontMaterial->Color, 250 / 255.0f, 240 / 255.0f, 230 / 255.0f);
    ExpectVec(scene.DefaultBackMaterial->Color, 11 / 255.0f, 22 / 255.0f, 33 / 255.0f);

    // Settings.
    ASSERT_TRUE(read_.Unit);
    // The unit arrives as the host's LengthUnit value unchanged.
    EXPECT_EQ(*read_.Unit, 2);
    EXPECT_FLOAT_EQ(read_.Camera.View.FOV, 50);
    // The eye (100, -200, 60) maps by (x, z, -y) to (100, 60, 200). The direction does not arrive
    // as a vector: host (1, 0, 0) becomes (0, -90, 0).
    ExpectVec(read_.Camera.View.Origin, 100, 60, 200);
    ExpectVec(read_.Camera.View.Direction, 0, -90, 0);
    EXPECT_EQ(scene.BaseViewWidth, 1024);
    EXPECT_EQ(scene.BaseViewHeight, 640);
    EXPECT_TRUE(doc.Settings.ModelShadowsOn);
    EXPECT_EQ(doc.Sun.Year, 2014);
    EXPECT_EQ(doc.Sun.Month, 6);
    EXPECT_EQ(doc.Sun.Day, 21);
    EXPECT_EQ(doc.Sun.Hour, 14);
    EXPECT_EQ(doc.Sun.Minute, 0);
    EXPECT_FLOAT_EQ(doc.Sun.Zone, 5.5f);
    EXPECT_DOUBLE_EQ(doc.Sun.Latitude, 12.5f);
    EXPECT_DOUBLE_EQ(doc.Sun.Longitude, -45.25f);
    EXPECT_FALSE(doc.Settings.NoGround);
    ExpectVec(doc.Settings.GroundColor, 40 / 255.0f, 50 / 255.0f, 60 / 255.0f);
    EXPECT_TRUE(doc.Settings.FogEnabled);
    ExpectVec(doc.Settings.FogColor, 70 / 255.0f, 80 / 255.0f, 90 / 255.0f);
    EXPECT_FLOAT_EQ(doc.Settings.FogStartDist, 100);
    EXPECT_FLOAT_EQ(doc.Settings.FogEndDist, 900);
    // The host path's forward slashes arrive as backslashes, and the textures folder is named
    // after the output file `villa.cmz`.
    EXPECT_EQ(scene.FileOrigin, "C:\\Models\\Villa.skp");
    EXPECT_EQ(scene.TexturesPath, "villa_textures\\");

    // Scenes, their names as the host names them.
    ASSERT_EQ(scene.Scenes.size(), 2u);
    EXPECT_EQ(scene.Scenes[0].Name, "Vorderseite Süd");
    // The page camera uses the same mapping: (1, 2, 3) becomes (1, 3, -2).
    ExpectVec(scene.Scenes[0].CameraOrigin, 1, 3, -2);
    ExpectVec(scene.Scenes[0].CameraDirection, -90, -90, 0);
    EXPECT_FLOAT_EQ(scene.Scenes[0].FOV, 30);
    EXPECT_TRUE(scene.Scenes[0].SunOn);
    // The page time 951782400 splits to 29 February 2000, 00:00, with no zone applied, as
    // SplitUnixTime does.
    EXPECT_EQ(scene.Scenes[0].Month, 2);
    EXPECT_EQ(scene.Scenes[0].Day, 29);
    EXPECT_EQ(scene.Scenes[0].Hour, 0);
    EXPECT_EQ(scene.Scenes[0].DST, 1);
    EXPECT_FLOAT_EQ(scene.Scenes[0].Zone, -3.5f);
    EXPECT_FLOAT_EQ(scene.Scenes[0].Latitude, 1);
    EXPECT_FLOAT_EQ(scene.Scenes[0].Longitude, 2);
    EXPECT_EQ(scene.Scenes[1].Name, "Back");
    EXPECT_FALSE(scene.Scenes[1].SunOn);
    EXPECT_FLOAT_EQ(scene.Scenes[1].FOV, 60);

    // Section planes: the root plane over everything, the group's inside it.
    ASSERT_EQ(scene.SectionPlanes.size(), 2u);
    EXPECT_TRUE(scene.SectionPlanes[0].IsRoot);
    ExpectVec(scene.SectionPlanes[0].Plane, 0, 1, 0);
    EXPECT_FLOAT_EQ(scene.SectionPlanes[0].Plane.w, -50);
    EXPECT_FALSE(scene.SectionPlanes[1].IsRoot);
    EXPECT_EQ(scene.SectionPlanes[1].ParentIndex, 0);
    ExpectVec(scene.SectionPlanes[1].Plane, 1, 0, 0);
    // written in the group's own frame, moved by the reader to its geometry (x from 100)
    EXPECT_FLOAT_EQ(scene.SectionPlanes[1].Plane.w, -110);
    // The group's triangle belongs to the group's plane (index 1), and the root quad belongs to
    // the root plane (index 0).
    EXPECT_EQ(scene.Triangles[3].SectionIndex, 1);
    EXPECT_EQ(scene.Triangles[4].SectionIndex, 0);

    // Instancing: the template and its two placements, matched by key.
    EXPECT_EQ(scene.Triangles[0].InstanceKind, 1);
    EXPECT_EQ(scene.Triangles[0].InstanceKey, 42);
    EXPECT_EQ(scene.Triangles[1].InstanceKind, 2);
    EXPECT_EQ(scene.Triangles[2].InstanceKey, 42);
    EXPECT_EQ(scene.Triangles[4].InstanceKind, 0);
    // One matrix per placement. The second placement's transform has the columns (0,2,0),
    // (-2,0,0), (0,0,2), written in that order.
    ASSERT_EQ(scene.Instances.Matrices.size(), 2u);
    const float second[9] = {0, 2, 0, -2, 0, 0, 0, 0, 2}; // host columns, in the order written
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(scene.Instances.Matrices[1].m[i], second[i]) << i;
    // The reciprocal of the attribute Scale "2 2 2", and below it the orientation copied from
    // rotmtx.
    ExpectVec(scene.Instances.ReciprocalScales[0], 0.5f, 0.5f, 0.5f);
    const float rot[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(scene.Instances.Orientations[0].m[i], rot[i]) << i;
    // BuildInstances groups the triangles by kind and key: one template, and both placements point
    // to it at index 0.
    cx::BuildInstances(scene);
    ASSERT_EQ(scene.Instances.Templates.size(), 1u);
    ASSERT_EQ(scene.Instances.Objects.size(), 2u);
    EXPECT_EQ(scene.Instances.Objects[0].TemplateIndex, 0);
    EXPECT_EQ(scene.Instances.Objects[1].TemplateIndex, 0);
}

TEST_F(RoundTripTest, InstanceNamesThatAreNoNumbersStillMatch)
{
    // Export writes `model.cmz` when no file name is given, which is the file loaded below.
    const std::string text = Export(R"({"definitions": {
        "Palm": {"attributes": {"Candelorix": {"InstanceTemplate": "Palm tree"}},
                 "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}},
        "PalmAt": {"attributes": {"Candelorix": {"InstanceObject": "Palm tree"}},
                   "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}},
      "entities": {"instances": [{"definition": "Palm"}, {"definition": "PalmAt"}]}})");
    ASSERT_EQ(Load(Path("model.cmz")), "");
    ASSERT_EQ(scene.Triangles.Count(), 2);
    EXPECT_EQ(scene.Triangles[0].InstanceKind, 1);
    EXPECT_EQ(scene.Triangles[1].InstanceKind, 2);
    EXPECT_EQ(scene.Triangles[0].InstanceKey, scene.Triangles[1].InstanceKey);
    cx::BuildInstances(scene);
    ASSERT_EQ(scene.Instances.Objects.size(), 1u);
    EXPECT_EQ(scene.Instances.Objects[0].TemplateIndex, 0);
}

// A cancelled export, at any stage, leaves the earlier model file and its
// textures byte for byte, and the renderer still opens the earlier model.
TEST_F(RoundTripTest, CancelledFilesAreRefusedCleanly)
{
    // The earlier export uses `b.png` and the later one `a.png`, so a texture overwritten by the
    // cancelled run would differ from `earlierTexture`.
    WritePicture("a.png", 0xFFFF0000u);
    WritePicture("b.png", 0xFF0000FFu);
    const std::string earlier = Export(R"({"materials": {"A": {"texture": "b.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "A"},
                             {"points": [[0,0,1],[1,0,1],[1,1,1]], "front": "A"}]}})",
                                       "cancelled.cmz");
    ASSERT_NE(earlier.find("!EOF"), std::string::npos);
    // The saved texture is named after material A, not after its source file `b.png`.
    const std::string earlierTexture = ReadFile(Path("cancelled_textures/A.png"));
    ASSERT_FALSE(earlierTexture.empty());

    // 2000 faces alternating between A and B make the export go through the "50.0%" progress
    // label, and A's texture gives it a texture stage to cancel in.
    std::string model = R"({"materials": {"A": {"texture": "a.png"}, "B": {}}, "entities": {"faces": [)";
    for (int i = 0; i < 2000; ++i)
        model += std::string(i ? "," : "") + R"({"points": [[0,0,0],[1,0,0],[1,1,0]], "front": ")" +
                 (i % 2 ? "B" : "A") + "\"}";
    model += "]}}";
    for (const char* label : {"Exporting faces: 50.0%", "Writing texture 1 of 1 : A.png"}) {
        SCOPED_TRACE(label);
        // Presses cancel once, when the status shows the chosen label. The ExportCancel check
        // stops a second press on later pumps.
        windows_.onPump = [&] {
            if (windows_.status->label == label && !ext::ExtensionState.ExportCancel)
                windows_.form->Button1Click();
        };
        Export(model, "cancelled.cmz");
        // Cleared so later exports in this test run to their end.
        windows_.onPump = nullptr;
        EXPECT_TRUE(ext::ExtensionState.ExportCancel);
        // Both files must match the earlier bytes, and the reader must still find the earlier two
        // triangles.
        EXPECT_EQ(ReadFile(Path("cancelled.cmz")), earlier);
        EXPECT_EQ(ReadFile(Path("cancelled_textures/A.png")), earlierTexture);
        ASSERT_EQ(Load(Path("cancelled.cmz")), "");
        EXPECT_EQ(scene.Triangles.Count(), 2);
    }
}

TEST_F(RoundTripTest, BundledSampleExportsAndOpens)
{
    // Replaces the fixture's host with the bundled sample, which is registered directly without
    // the wrapping used above.
    host_ = cx::host::TJsonHost::LoadFile(std::string(CX_SOURCE_DIR) + "/samples/house.json");
    const int64_t handle = ext::RegisterHostApplication(host_->Application());
    const std::string text = ExportApplication(handle, "house.cmz");
    ASSERT_NE(text.find("!EOF"), std::string::npos);
    // No "message:" events, meaning the export raised no message.
    EXPECT_TRUE(events_.With("message:").empty());
    // The material "Oak Floor" gets a texture file whose space became an underscore, the rule
    // TextureFileName applies.
    EXPECT_TRUE(fs::exists(Path("house_textures/Oak_Floor.png")));

    ASSERT_EQ(Load(Path("house.cmz")), "");
    EXPECT_TRUE(read_.Notes.Empty());
    EXPECT_GT(scene.Triangles.Count(), 100);
    EXPECT_EQ(scene.Scenes.size(), 2u);
    ASSERT_TRUE(read_.Unit);
    EXPECT_EQ(*read_.Unit, 3);
    EXPECT_TRUE(doc.Settings.ModelShadowsOn);
    // Passes when any material named "Oak Floor" arrived with a texture index.
    bool textured = false;
    for (int32_t i = 0; i < scene.Materials.Count(); ++i)
        textured =
            textured || (scene.Materials[i]->Name == "Oak Floor" && scene.Materials[i]->TextureIndex >= 0);
    EXPECT_TRUE(textured);
}

} // namespace
