// The model file reader: fixtures written from the model file format, loaded
// through LoadModel, checked against the store, the materials and the
// settings. Each test writes its files into its own temporary folder.

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Instances.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/ProcessState.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/NoFollowFolder.h"
#include "tests/common/BadSettingValues.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/RecordingPorts.h"
#include "tests/common/RoundTripValues.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TestDocument.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

namespace fs = std::filesystem;
using namespace cx;
using cx::test_support::Bits;
using cx::test_support::TRecordingRaySceneOwner;

namespace {

std::string Num(float v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

std::string Triple(const TVec3& v)
{
    return Num(v.x) + "/" + Num(v.y) + "/" + Num(v.z);
}

// One face line as the host writes it: per corner position, normal, front and
// back texture coordinates, then "front/back".
std::string FaceLine(const TVec3 (&p)[3], const TVec3 (&n)[3], int front, int back, float uvShift = 0)
{
    std::string s = "f ";
    for (int c = 0; c < 3; ++c)
        s += Triple(p[c]) + " " + Triple(n[c]) + " " + Num(0.25f * float(c) + uvShift) + "/" + Num(0.5f) +
             "/1 " + Num(1.0f - 0.25f * float(c)) + "/0/1 ";
    return s + std::to_string(front) + "/" + std::to_string(back);
}

// The triangle (0,0,0) (1,0,0) (0,0,1): its face normal points down (-y).
std::string FloorFace(float ny, int front, int back, float x0 = 0)
{
    TVec3 p[3] = {{x0, 0, 0, 0}, {x0 + 1, 0, 0, 0}, {x0, 0, 1, 0}};
    TVec3 n[3] = {{0, ny, 0, 0}, {0, ny, 0, 0}, {0, ny, 0, 0}};
    return FaceLine(p, n, front, back);
}

// The text up to (not including) the n-th blank.
std::string CutAfterBlanks(const std::string& s, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; ++i)
        at = s.find(' ', at) + 1;
    return s.substr(0, at - 1);
}

std::string Block(const std::string& name, const std::vector<std::string>& keys)
{
    std::string s = "[Material Begin]\n  Name " + name + "\n";
    for (const auto& k : keys)
        s += "  " + k + "\n";
    return s + "[end]\n\n";
}

void ExpectVec(const TVec3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

class ModelReaderTest : public test_support::TSceneDocumentTest
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("cx_model_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        env_.Set("CANDELORIX_CONFIG_DIR", dir_.c_str());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes text with the host's CR LF line ends.
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << crlf;
        return p.string();
    }

    void WritePicture(const std::string& name)
    {
        TXKTSingleImage img(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                img.SetPixel32(x, y, 0xFF204080u);
        fs::create_directories((dir_ / name).parent_path());
        img.SaveToFile((dir_ / name).string());
    }

    // Loads and returns the error text ("" when the load succeeded).
    std::string Load(const std::string& path, const TModelReadOptions& options = {})
    {
        progress_.progress.clear();
        progress_.statuses.clear();
        read_ = LoadModel(doc, scene, processState_.Control(), path, &progress_, options);
        return read_.Error;
    }

    // What the last load had to tell: its messages, then the files it could
    // not read.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> all = read_.Notes.Messages;
        all.insert(all.end(), read_.Notes.Problems.begin(), read_.Notes.Problems.end());
        return all;
    }
    // The render-size steps the last load asked for.
    std::vector<int32_t> ViewSizes() const
    {
        std::vector<int32_t> sizes;
        for (const TViewStep& step : read_.ViewSteps)
            if (step.Kind == TViewStep::RenderSize) sizes.push_back(step.ViewSize);
        return sizes;
    }
    // The unit the last load's comments named, -1 for none.
    int32_t Unit() const { return read_.Unit ? int32_t(*read_.Unit) : -1; }

    fs::path dir_;
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    test_support::TRecordingLoadProgress progress_;
    TModelRead read_;
};

const char* const Header = "[Candelorix v4.00+]\n\n# Exported by the test host\n\n";

// ---------------------------------------------------------------------------
// A whole file as the host writes it.

TEST_F(ModelReaderTest, WholeFileFromTheFormatLoadsEverything)
{
    WritePicture("house_textures/Brick.png");
    std::string text = Header;
    text += "# File Origin = C:/Users/x/House.skp\n"
            "# Textures Path = C:\\Users\\x\\house_textures\\\n"
            "# File units = inches to meters\n"
            "# view width = 800\n# view height = 600\n"
            "# Camera FOV = 42.5\n"
            "# Camera eye = x:1 y:2 z:3\n"
            "# Camera dir = x:0 y:1 z:0\n"
            "# Shadows = true\n# DST = false\n"
            "# Year = 2020\n# Month = 7\n# Day = 14\n# Hour = 9\n# Min = 30\n# Sec = 15\n"
            "# Zone = -3.5\n# Latitude = 48.2\n# Longitude = 16.37\n"
            "# BackgroundColor = r:10 g:20 b:30\n"
            "# HorizonColor = r:0 g:0 b:0\n"
            "# GroundColor = r:40 g:50 b:60\n"
            "# DrawGround = true\n"
            "# SkyColor = r:0 g:128 b:255\n"
            "# DrawHorizon = true\n"
            "# DisplayFog = true\n# FogColor = r:255 g:0 b:0\n# FogStartDist = 100\n# FogEndDist = 500\n"
            "# FaceFrontColor = r:255 g:255 b:255\n# FaceBackColor = r:0 g:0 b:255\n\n"
            "# Scene delay = 3\n"
            "# Scene 1 name = Front View\n"
            "# Scene 1 Camera eye = x:10 y:20 z:30\n"
            "# Scene 1 Camera dir = x:1 y:0 z:0\n"
            "# Scene 1 Camera FOV = 50\n"
            "# Scene 1 Shadow = yr:2019 mt:3 dy:21 hr:12 mn:5 sc:59 dst:1 tz:1 lat:51.5 lng:-0.12\n"
            "# Scene 2 name = Top\n"
            "# Scene 2 Camera eye = x:0 y:0 z:500\n"
            "# Scene 2 Camera dir = x:0 y:0 z:-1\n"
            "# Scene 2 Camera FOV = 35\n\n"
            "\n# root sections start\n\n# SectionPlane = x:0 y:-1 z:0 w:50 g:2\n\n# root sections end\n\n"
            "\n# SectionPlane = x:1 y:0 z:0 w:-5 g:0\n"
            "g 0 window\ngt 2 7\ngm 1 0 0 0 1 0 0 0 1\ngl 0.5 0.25 2\n";
    text += FloorFace(-1, 1, 2) + "\n";   // kept: its corner normals point down like its face normal
    text += FloorFace(1, 1, 2, 5) + "\n"; // reversed: corner normals point up
    text += "\nep\ng 1 \ngt 0 0\n";
    text += FloorFace(-1, 0, 0, 10) + "\n";
    text += "e 0/0/0 1/2/3\n\n\n";
    text += Block("Brick", {"Kd 0 0.501961 1", "map_Kd house_textures\\Brick.png"});
    text += Block("Glass", {"Kd 1 0 0", "d 0.25"});
    text += Block("Brick_1", {"as 0", "Kd 0.5 0.5 0.5"});
    text += "!EOF\n";
    std::string path = Write("house.cmz", text);

    ASSERT_EQ(Load(path), "");
    EXPECT_TRUE(Messages().empty()) << Messages().front();

    // geometry
    ASSERT_EQ(scene.Triangles.Count(), 3);
    EXPECT_EQ(scene.Vertices.size(), 9u);
    EXPECT_EQ(scene.Normals.size(), 9u);
    EXPECT_EQ(scene.TexCoords.size(), 18u);
    const TTriangle& kept = scene.Triangles[0];
    EXPECT_EQ(kept.VertexIndex[0], 0);
    EXPECT_EQ(kept.NormalIndex[2], 2);
    EXPECT_EQ(kept.FrontUV[1], 2); // front and back coordinates alternate per corner
    EXPECT_EQ(kept.BackUV[1], 3);
    ExpectVec(kept.Normal, 0, -1, 0);
    const TTriangle& turned = scene.Triangles[1];
    EXPECT_EQ(turned.VertexIndex[0], 5);
    EXPECT_EQ(turned.VertexIndex[2], 3);
    EXPECT_EQ(turned.NormalIndex[0], 5);
    EXPECT_EQ(turned.FrontUV[0], 10);
    EXPECT_EQ(turned.BackUV[2], 7);
    ExpectVec(turned.Normal, 0, 1, 0);
    EXPECT_NEAR(scene.TexCoords[size_t(turned.FrontUV[0])].u, 0.5f, 1e-6f);

    // scopes, instances, sections
    EXPECT_EQ(kept.GroupId, 1);
    EXPECT_EQ(kept.InstanceKind, 2);
    EXPECT_EQ(kept.InstanceKey, 7);
    EXPECT_EQ(kept.InstanceIndex, 0);
    EXPECT_EQ(kept.SectionIndex, 1);
    EXPECT_EQ(scene.Triangles[2].GroupId, 2);
    EXPECT_EQ(scene.Triangles[2].InstanceKind, 0);
    EXPECT_EQ(scene.Triangles[2].SectionIndex, 0);
    ASSERT_EQ(scene.Instances.Matrices.size(), 1u);
    EXPECT_EQ(scene.Instances.Matrices[0].m[4], 1.0f);
    ASSERT_EQ(scene.Instances.ReciprocalScales.size(), 1u);
    ExpectVec(scene.Instances.ReciprocalScales[0], 0.5f, 0.25f, 2);
    EXPECT_EQ(scene.Instances.Orientations[0].m[0], 1.0f);
    ASSERT_EQ(scene.Edges.size(), 1u);
    ExpectVec(scene.Edges[0].PointB, 1, 2, 3);

    ASSERT_EQ(scene.SectionPlanes.size(), 2u);
    EXPECT_TRUE(scene.RootSections);
    EXPECT_TRUE(scene.SectionPlanes[0].IsRoot);
    EXPECT_FALSE(scene.SectionPlanes[1].IsRoot);
    EXPECT_EQ(scene.SectionPlanes[0].ParentIndex, -1);
    EXPECT_EQ(scene.SectionPlanes[1].ParentIndex, 0);
    EXPECT_EQ(scene.SectionPlanes[0].ChildIndex, 1);
    EXPECT_EQ(scene.SectionPlanes[1].ChildIndex, -1); // closed by "ep"
    ExpectVec(scene.SectionPlanes[0].Plane, 0, -1, 0);
    EXPECT_EQ(scene.SectionPlanes[0].Plane.w, 50.0f);

    // materials: two defaults, then the blocks in file order
    ASSERT_EQ(scene.Materials.Count(), 5);
    TMaterial* brick = scene.Materials[2];
    TMaterial* glass = scene.Materials[3];
    EXPECT_EQ(brick->Name, "Brick");
    EXPECT_EQ(scene.Materials[4]->Name, "Brick_1");
    ExpectVec(brick->Color, 0, 0.501961f, 1);
    EXPECT_TRUE(brick->HasTexture);
    EXPECT_TRUE(brick->FromModel);
    EXPECT_EQ(scene.Textures.size(), 1u);
    ExpectVec(glass->Color, 1, 0.75f, 0.75f);
    EXPECT_EQ(glass->Transparency, 1.0f);
    EXPECT_EQ(scene.Materials[4]->AliasOf, 0);
    EXPECT_TRUE(brick->IsAliasTarget);
    EXPECT_EQ(kept.FrontMaterial, brick);
    EXPECT_EQ(kept.BackMaterial, glass);
    EXPECT_EQ(brick->UseCount, 2);
    EXPECT_EQ(scene.Triangles[2].FrontMaterial, scene.DefaultFrontMaterial);
    EXPECT_EQ(scene.Triangles[2].BackMaterial, scene.DefaultBackMaterial);
    ExpectVec(scene.DefaultBackMaterial->Color, 0, 0, 1);

    // settings, and the unit and the camera the file names, for the program
    EXPECT_EQ(Unit(), 4);
    EXPECT_EQ(scene.BaseViewWidth, 800);
    EXPECT_EQ(scene.BaseViewHeight, 600);
    EXPECT_FLOAT_EQ(read_.Camera.View.FOV, 42.5f);
    EXPECT_TRUE(read_.Camera.FieldOfViewGiven);
    ExpectVec(read_.Camera.View.Origin, 1, 3, -2);
    ExpectVec(read_.Camera.View.Direction, 0, 0, 0);
    EXPECT_TRUE(read_.Camera.PlaceGiven);
    EXPECT_TRUE(doc.Settings.ModelShadowsOn);
    EXPECT_EQ(doc.Sun.Year, 2014);
    EXPECT_EQ(doc.Sun.Month, 7);
    EXPECT_EQ(doc.Sun.Day, 14);
    EXPECT_EQ(doc.Sun.Hour, 9);
    EXPECT_EQ(doc.Sun.Minute, 30);
    EXPECT_EQ(doc.Sun.Second, 15);
    EXPECT_FLOAT_EQ(doc.Sun.Zone, -3.5f);
    EXPECT_NEAR(doc.Sun.Latitude, 48.2, 1e-5);
    EXPECT_NEAR(doc.Sun.Longitude, 16.37, 1e-5);
    ExpectVec(doc.Settings.GroundColor, 40 / 255.0f, 50 / 255.0f, 60 / 255.0f);
    EXPECT_FALSE(doc.Settings.NoGround);
    ExpectVec(doc.Settings.HorizonColor, 1, 1, 1);
    ExpectVec(doc.Settings.SkyColor, 0, 128 / 255.0f, 1);
    EXPECT_TRUE(doc.Settings.FogEnabled);
    ExpectVec(doc.Settings.FogColor, 1, 0, 0);
    EXPECT_EQ(doc.Settings.FogStartDist, 100.0f);
    EXPECT_EQ(doc.Settings.FogEndDist, 500.0f);
    EXPECT_EQ(scene.FileOrigin, "C:\\Users\\x\\House.skp"); // as written
    EXPECT_EQ(scene.TexturesPath, "house_textures\\");
    EXPECT_TRUE(scene.IsOwnModelFormat);

    // saved scenes
    EXPECT_EQ(scene.SceneTransitionTime, 3.0f);
    ASSERT_EQ(scene.Scenes.size(), 2u);
    EXPECT_EQ(scene.Scenes[0].Name, "Front View");
    ExpectVec(scene.Scenes[0].CameraOrigin, 10, 30, -20);
    ExpectVec(scene.Scenes[0].CameraDirection, 0, -90, 0);
    EXPECT_EQ(scene.Scenes[0].FOV, 50.0f);
    EXPECT_TRUE(scene.Scenes[0].SunOn);
    EXPECT_EQ(scene.Scenes[0].Year, 2014);
    EXPECT_EQ(scene.Scenes[0].Month, 3);
    EXPECT_EQ(scene.Scenes[0].Day, 21);
    EXPECT_EQ(scene.Scenes[0].Hour, 12);
    EXPECT_EQ(scene.Scenes[0].Minute, 5);
    EXPECT_EQ(scene.Scenes[0].Second, 0);
    EXPECT_EQ(scene.Scenes[0].DST, 1);
    EXPECT_EQ(scene.Scenes[0].Zone, 1.0f);
    EXPECT_NEAR(scene.Scenes[0].Longitude, -0.12f, 1e-6f);
    EXPECT_EQ(scene.Scenes[1].Name, "Top");
    ExpectVec(scene.Scenes[1].CameraOrigin, 0, 500, 0);
    ExpectVec(scene.Scenes[1].CameraDirection, 90, -90, 0);
    EXPECT_FALSE(scene.Scenes[1].SunOn);

    // the progress: status texts of both passes and a finished progress bar
    ASSERT_GE(progress_.statuses.size(), 2u);
    EXPECT_EQ(progress_.statuses[0], "Loading materials");
    EXPECT_EQ(progress_.statuses[1], "Loading model");
    ASSERT_FALSE(progress_.progress.empty());
    EXPECT_EQ(progress_.progress.back(), std::make_pair(100, 100));
    // the design view's size, then the fit of it (no export resolution)
    ASSERT_EQ(read_.ViewSteps.size(), 3u);
    EXPECT_EQ(read_.ViewSteps[0].Kind, TViewStep::SurfaceSize);
    EXPECT_EQ(read_.ViewSteps[1].Width, 800);
    EXPECT_EQ(read_.ViewSteps[1].Height, 600);
    EXPECT_EQ(ViewSizes(), std::vector<int32_t>{-1});
}

TEST_F(ModelReaderTest, BundledSampleLoads)
{
    ASSERT_EQ(Load(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"), "");
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_GT(scene.Triangles.Count(), 500);
    EXPECT_EQ(scene.Materials.Count(), 11);
    EXPECT_EQ(scene.Scenes.size(), 2u);
    EXPECT_EQ(scene.Textures.size(), 1u);
    EXPECT_EQ(scene.SectionPlanes.size(), 2u);
    EXPECT_TRUE(doc.Settings.ModelShadowsOn);
    EXPECT_EQ(Unit(), 3);
    for (int32_t i = 0; i < scene.Triangles.Count(); ++i)
        ASSERT_GT(scene.Triangles[i].Area(scene), 0.0f) << i;
}

// ---------------------------------------------------------------------------
// Face lines

struct FaceLineCase
{
    const char* what;
    std::string line;
    int triangles;     // triangles the line adds
    std::string error; // load error text, "" for none
};

TEST_F(ModelReaderTest, FaceLines)
{
    TVec3 p[3] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
    TVec3 zero[3] = {};
    std::string good = FloorFace(-1, 1, 0);
    const std::vector<FaceLineCase> cases = {
        {"plain", good, 1, ""},
        {"zero normals", FaceLine(p, zero, 0, 0), 1, ""},
        {"ends after the second corner", CutAfterBlanks(good, 1 + 8), 0, ""},
        {"third value of a texture triple missing",
         "f 0/0/0 0/1/0 0/0 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 1/0", 0, ""},
        {"material 2.5", FloorFace(-1, 1, 0).replace(FloorFace(-1, 1, 0).size() - 3, 3, "2.5/0"), 0, ""},
        {"material beyond the list", FloorFace(-1, 7, 0), 0, "List index (8) out of bounds"},
        {"back material beyond the list", FloorFace(-1, 0, 9), 0, "List index (10) out of bounds"},
        {"huge material number", FloorFace(-1, 2147483647, 0), 0, "List index (2147483648) out of bounds"},
        {"f and a digit", "f1/0/0" + good.substr(1), 0, ""},
        {"extra blank before 1.5", "f  " + FloorFace(-1, 1, 0, 1.5f).substr(2), 0, ""},
        {"extra blank before 15 reads 0.15", "f  " + FloorFace(-1, 1, 0, 15).substr(2), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = std::string(Header) + good + "\n" + c.line + "\n" + good + "\n\n" +
                           Block("Only", {"Kd 1 1 1"}) + "!EOF\n";
        std::string error = Load(Write("faces.cmz", text));
        EXPECT_EQ(error, c.error);
        if (!c.error.empty()) continue;
        ASSERT_EQ(scene.Triangles.Count(), 2 + c.triangles);
        // A dropped line leaves no entries: positions and normals stay paired.
        EXPECT_EQ(scene.Vertices.size(), size_t(3 * scene.Triangles.Count()));
        EXPECT_EQ(scene.Normals.size(), scene.Vertices.size());
        EXPECT_EQ(scene.TexCoords.size(), 2 * scene.Vertices.size());
        const TTriangle& last = scene.Triangles[scene.Triangles.Count() - 1];
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(last.VertexIndex[k], last.NormalIndex[k]);
    }
}

TEST_F(ModelReaderTest, FaceMaterialsAndLightGroups)
{
    std::string text =
        std::string(Header) + FloorFace(-1, 0, 0) + "\n" + FloorFace(-1, 3, 0) + "\n" + "g 11 room\n" +
        "g 12 V-Ray Rectangle Light\n" + FloorFace(-1, 0, 0) + "\n" + FloorFace(-1, 0, 0) + "\n" +
        "e 0/0/0 1/2/3\n" + FloorFace(-1, 0, 0) + "\n" // the flag ends at the edge
        + "g 13 V-Ray IES Light\n" + FloorFace(-1, 0, 0) + "\ne 1/1/1 2/2/2\n" + "g 14 after\n" +
        FloorFace(-1, 0, 0) + "\n\n" + Block("A", {}) + Block("B", {}) + Block("C", {"kd 1 0 0"}) + "!EOF\n";
    ASSERT_EQ(Load(Write("lights.cmz", text)), "");
    ASSERT_EQ(scene.Triangles.Count(), 6);
    EXPECT_EQ(scene.Triangles[0].FrontMaterial, scene.DefaultFrontMaterial);
    EXPECT_EQ(scene.Triangles[0].BackMaterial, scene.DefaultBackMaterial);
    EXPECT_EQ(scene.Triangles[1].FrontMaterial, scene.Materials[4]);
    EXPECT_EQ(scene.Triangles[1].BackMaterial, scene.DefaultBackMaterial);
    EXPECT_EQ(scene.Materials[4]->UseCount, 1);
    // group lines counted: room 1, the rectangle light 2
    TMaterial* light = scene.Triangles[2].FrontMaterial;
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->Name, "VRayLight2");
    EXPECT_EQ(scene.Triangles[2].BackMaterial, light);
    EXPECT_EQ(scene.Triangles[3].FrontMaterial, light); // found again by name
    EXPECT_TRUE(light->Emitting);
    EXPECT_TRUE(light->EmitterEnabled);
    EXPECT_EQ(light->Transparency, 1.0f);
    EXPECT_EQ(scene.Triangles[4].FrontMaterial, scene.DefaultFrontMaterial);
    // the IES group is skipped and not counted: "after" is group 3
    EXPECT_EQ(scene.Edges.size(), 1u);
    EXPECT_EQ(scene.Triangles[5].GroupId, 3);
}

// ---------------------------------------------------------------------------
// Material blocks

struct BlockCase
{
    const char* what;
    std::vector<std::string> keys;
    std::function<void(const TMaterial&)> check;
};

TEST_F(ModelReaderTest, MaterialBlockKeys)
{
    const std::vector<BlockCase> cases = {
        {"kd",
         {"  Kd 1 0.5 0"},
         [](const TMaterial& m) {
             ExpectVec(m.Color, 1, 0.5f, 0);
             ExpectVec(m.TrueColor, 1, 0.5f, 0);
             EXPECT_FLOAT_EQ(m.Luminance, 0.59375f);
         }},
        {"d on a plain material",
         {"Kd 1 0 0", "d 0.25"},
         [](const TMaterial& m) {
             ExpectVec(m.Color, 1, 0.75f, 0.75f);
             EXPECT_EQ(m.Transparency, 1.0f);
         }},
        {"d on an emitter",
         {"Kd 1 0 0", "se 1", "d 0.25"},
         [](const TMaterial& m) {
             ExpectVec(m.Color, 1, 0, 0);
             EXPECT_FLOAT_EQ(m.Transparency, 0.75f);
         }},
        {"ni 1", {"ni 1"}, [](const TMaterial& m) { EXPECT_EQ(m.Refraction, 0.0f); }},
        {"ni 1.5", {"ni 1,5"}, [](const TMaterial& m) { EXPECT_EQ(m.Refraction, 1.5f); }},
        {"ni just above air", {"ni 1.0002926"}, [](const TMaterial& m) { EXPECT_GT(m.Refraction, 1.0f); }},
        {"glossy, shiny, reflective",
         {"sg 0.3", "ss 0.4", "sr 0.5", "sy 1", "sb -2"},
         [](const TMaterial& m) {
             EXPECT_FLOAT_EQ(m.Glossiness, 0.3f);
             EXPECT_FLOAT_EQ(m.Shininess, 0.4f);
             EXPECT_FLOAT_EQ(m.Reflection, 0.5f);
             EXPECT_TRUE(m.AdditiveShininess);
             EXPECT_FLOAT_EQ(m.BumpLevel, -2.0f);
         }},
        {"beam 90",
         {"sa 90"},
         [](const TMaterial& m) {
             EXPECT_NEAR(m.ProjConeFactor, 0.2928932f, 1e-6f);
             EXPECT_FLOAT_EQ(m.ProjHalfAngleRatio, 0.5f);
             EXPECT_TRUE(m.Emitting);
         }},
        {"beam beyond its range is refused, not held",
         {"sa 400"},
         [](const TMaterial& m) {
             EXPECT_EQ(m.ProjAngle, 180.0f);
             EXPECT_EQ(m.ProjConeFactor, 1.0f);
             EXPECT_FALSE(m.Emitting);
         }},
        {"beam 0 changes nothing",
         {"sa 0", "sa -5"},
         [](const TMaterial& m) {
             EXPECT_FALSE(m.Emitting);
             EXPECT_EQ(m.ProjAngle, 180.0f);
         }},
        {"power",
         {"sp 50"},
         [](const TMaterial& m) {
             EXPECT_EQ(m.EmitterPower, 50.0f);
             EXPECT_TRUE(m.Emitting);
         }},
        {"power 0", {"sp 0"}, [](const TMaterial& m) { EXPECT_FALSE(m.Emitting); }},
        {"switched off, beam kind",
         {"so 0", "sz 2"},
         [](const TMaterial& m) {
             EXPECT_FALSE(m.EmitterEnabled);
             EXPECT_EQ(m.EmitterBeamKind, 2);
             EXPECT_TRUE(m.Emitting);
         }},
        {"a beam kind that is none",
         {"sz 1e30", "sz 2.9"},
         [](const TMaterial& m) { EXPECT_EQ(m.EmitterBeamKind, 0); }},
        {"diffused colour", {"df 16711680"}, [](const TMaterial& m) { ExpectVec(m.DiffusedColor, 0, 0, 1); }},
        {"background, environment",
         {"bg 1", "ev 1", "ep 2.5"},
         [](const TMaterial& m) {
             EXPECT_TRUE(m.IsBgnd);
             EXPECT_TRUE(m.IsEnv);
             EXPECT_EQ(m.EnvMapPower, 2.5f);
         }},
        {"grass",
         {"gr1 2", "gr6 45", "gr7 2.9", "gr12 -3", "gr13 50", "gr14 144000"},
         [](const TMaterial& m) {
             ASSERT_NE(m.GrassSettings, nullptr);
             EXPECT_EQ(m.GrassSettings->BladeLengthMin, 2.0f);
             EXPECT_EQ(m.GrassSettings->TiltMax, 45.0f);
             EXPECT_EQ(m.GrassSettings->GravityMinX, 2.9f);
             EXPECT_EQ(m.GrassSettings->GravityMaxZ, -3.0f);
             EXPECT_EQ(m.GrassSettings->TipCutOff, 50.0f);
             EXPECT_FLOAT_EQ(m.GrassSettings->BladesPerSqFt, 1000.0f);
         }},
        {"keys in any letter case, bad numbers refused",
         {"KD 0.5 0.5 0.5", "SR x"},
         [](const TMaterial& m) {
             ExpectVec(m.Color, 0.5f, 0.5f, 0.5f);
             EXPECT_EQ(m.Reflection, 0.0f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = std::string(Header) + FloorFace(-1, 1, 0) + "\n\n" + Block("M", c.keys) + "!EOF\n";
        ASSERT_EQ(Load(Write("keys.cmz", text)), "");
        ASSERT_EQ(scene.Materials.Count(), 3);
        c.check(*scene.Materials[2]);
    }
}

TEST_F(ModelReaderTest, MaterialBlockStructure)
{
    std::string text = std::string(Header) + FloorFace(-1, 1, 0) + "\n" + FloorFace(-1, 1, 0) + "\n\n" +
                       "[Material Begin]\n  Name Brick \n  kd 1 0 0\n[end]\n" +
                       "[material begin]\nname Brick\n[end]\n" +
                       "[material begin]\nkd 0 1 0\n  Kd 0 0 1\n[end]\n" // the kd line is eaten as the name
                       + "kd 0.5 0.5 0.5\n"                              // outside a block: ignored
                       + "!EOF\n";
    ASSERT_EQ(Load(Write("blocks.cmz", text)), "");
    ASSERT_EQ(scene.Materials.Count(), 4);
    EXPECT_EQ(scene.Materials[2]->Name, "Brick");
    EXPECT_EQ(scene.Materials[3]->Name, "Brick (2)");
    ExpectVec(scene.Materials[2]->Color, 1, 0, 0);
    ExpectVec(scene.Materials[3]->Color, 1, 1, 1);
    // the first pass counted the two faces and sized the arrays for them
    EXPECT_EQ(scene.Triangles.Count(), 2);
}

TEST_F(ModelReaderTest, TexturePathsAndNetworkSlave)
{
    WritePicture("sub/Tex/Brick.png");
    WritePicture("house_textures/Brick.png");
    std::string text = std::string(Header) + FloorFace(-1, 1, 0) + "\n\n" +
                       Block("A", {"map_Kd ./Tex//Brick.png"}) + Block("B", {"mp Tex/missing.png"}) +
                       "!EOF\n";
    std::string path = Write("sub/house.cmz", text);
    ASSERT_EQ(Load(path), "");
    EXPECT_TRUE(scene.Materials[2]->HasTexture);
    auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("File not found...\r\n", 0), 0u) << messages[0];

    // A slave takes every texture from the job's own "_textures" folder.
    fs::rename(dir_ / "house_textures", dir_ / "sub" / "house_textures");
    ASSERT_EQ(Load(path, TModelReadOptions{.JobModel = true}), "");
    EXPECT_TRUE(scene.Materials[2]->HasTexture);
    // (only the normal map, missing there too: a slave shows none of it)
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("missing.png"), std::string::npos) << Messages()[0];
}

// A slave's job reads its textures from the job's own "_textures" folder and
// nothing outside the job: a link there to a picture elsewhere, and a
// background picture named outside, are not read (off a slave they are).
TEST_F(ModelReaderTest, ASlavesJobReadsNoPictureOutsideItsFolder)
{
    WritePicture("outside/far.png");
    WritePicture("job/house_textures/Own.png");
    fs::create_symlink(dir_ / "outside" / "far.png", dir_ / "job" / "house_textures" / "Link.png");
    const std::string far = (dir_ / "outside" / "far.png").string();
    const std::string path =
        Write("job/house.cmz", std::string(Header) + "# Watermark = " + far + "\n" + FloorFace(-1, 1, 0) +
                                   "\n\n" + Block("A", {"map_Kd C:\\M\\Own.png"}) +
                                   Block("B", {"map_Kd C:\\M\\Link.png"}) + "!EOF\n");
    // a slave's network guards the shared folder while it runs
    SetNoFollowAreas({dir_.string()}, nullptr);
    ASSERT_EQ(Load(path, TModelReadOptions{.JobModel = true}), "");
    SetNoFollowAreas({}, nullptr);
    EXPECT_TRUE(scene.Materials[2]->HasTexture);
    EXPECT_FALSE(scene.Materials[3]->HasTexture);
    EXPECT_FALSE(doc.Settings.ShowWatermark);

    ASSERT_EQ(Load(path), "");
    EXPECT_TRUE(doc.Settings.ShowWatermark);

    // The load is told it reads a job; the process's role does not say so.
    NetworkState = nsSlave;
    doc.Settings.ShowWatermark = false;
    ASSERT_EQ(Load(path), "");
    NetworkState = nsNone;
    EXPECT_TRUE(doc.Settings.ShowWatermark) << "a model that is no job's reads the pictures it names";
}

// ---------------------------------------------------------------------------
// Settings comments

struct CommentCase
{
    const char* what;
    std::string lines;
    std::function<void()> check;
};

TEST_F(ModelReaderTest, SettingsComments)
{
    const std::vector<CommentCase> cases = {
        {"file units", "# File units = inches to meters", [&] { EXPECT_EQ(Unit(), 4); }},
        {"units word", "# units feet", [&] { EXPECT_EQ(Unit(), 1); }},
        {"units =", "# units= feet", [&] { EXPECT_EQ(Unit(), 1); }},
        {"units blank =", "# units = feet", [&] { EXPECT_EQ(Unit(), 1); }},
        {"no units", "# Year = 2020", [&] { EXPECT_EQ(Unit(), -1); }},
        {"year", "# Year = 2020\n# Month = 7",
         [&] {
             EXPECT_EQ(doc.Sun.Year, 2014);
             EXPECT_EQ(doc.Sun.Month, 7);
         }},
        {"camera dir x", "# Camera dir = x:1 y:0 z:0",
         [&] { ExpectVec(read_.Camera.View.Direction, 0, -90, 0); }},
        {"camera dir z", "# Camera dir = x:0 y:0 z:1",
         [&] { ExpectVec(read_.Camera.View.Direction, -90, -90, 0); }},
        {"camera dir minus zero", "# Camera dir = x:-0 y:0 z:0",
         [&] { ExpectVec(read_.Camera.View.Direction, 0, -90, 0); }},
        {"horizon blue", "# HorizonColor = r:0 g:0 b:1",
         [&] { ExpectVec(doc.Settings.HorizonColor, 0, 0, 1 / 255.0f); }},
        {"fog without depth", "# DisplayFog = true\n# FogStartDist = 100\n# FogEndDist = 100",
         [&] { EXPECT_FALSE(doc.Settings.FogEnabled); }},
        {"draw horizon false", "# BackgroundColor = r:255 g:0 b:0\n# DrawHorizon = false",
         [&] {
             ExpectVec(doc.Settings.SkyColor, 1, 0, 0);
             ExpectVec(doc.Settings.HorizonColor, 1, 0, 0);
         }},
        // refused: the load fits the view at its end, as it does without the line
        {"export resolution 300", "# Export Resolution = 300",
         [&] { EXPECT_EQ(ViewSizes(), std::vector<int32_t>{-1}); }},
        {"export resolution 50", "# Export Resolution = 50",
         [&] { EXPECT_EQ(ViewSizes(), std::vector<int32_t>{50}); }},
        {"view size beyond the bound", "# view width = 99999\n# view height = 4294967296",
         [&] {
             EXPECT_EQ(scene.BaseViewWidth, 0);
             EXPECT_EQ(scene.BaseViewHeight, 0);
         }},
        {"scene 2 first", "# Scene 2 name = Front",
         [&] {
             // nothing invented for the view the file skips
             ASSERT_EQ(scene.Scenes.size(), 1u);
             EXPECT_EQ(scene.Scenes[0].Name, "Front");
             EXPECT_FALSE(scene.Scenes[0].SunOn);
             EXPECT_EQ(scene.Scenes[0].FOV, 35.0f);
         }},
        {"scene numbers out of range",
         "# Scene 0 name = Zero\n# Scene 2000000000 name = Huge\n"
         "# Scene 99999999999 name = Beyond",
         [&] { EXPECT_TRUE(scene.Scenes.empty()); }},
        {"plane nesting",
         "# SectionPlane = x:1 y:0 z:0 w:0 g:0\n# SectionPlane = x:0 y:1 z:0 w:0 g:1\nep\n"
         "# SectionPlane = x:0 y:0 z:1 w:0 g:2\n# SectionPlane = x:0 y:0 z:1 w:0",
         [&] {
             ASSERT_EQ(scene.SectionPlanes.size(), 4u);
             EXPECT_EQ(scene.SectionPlanes[0].ChildIndex, 2);
             EXPECT_EQ(scene.SectionPlanes[1].ParentIndex, 0);
             EXPECT_EQ(scene.SectionPlanes[1].ChildIndex, -1);
             EXPECT_EQ(scene.SectionPlanes[2].ParentIndex, 0);
             EXPECT_EQ(scene.SectionPlanes[3].ParentIndex, -1);
             EXPECT_EQ(scene.SectionPlanes[3].Group, 0);
         }},
        {"ep on an empty stack", "ep\nep", [&] { EXPECT_TRUE(scene.SectionPlanes.empty()); }},
        {"textures path", "# Textures Path = C:/Models/House_textures/",
         [&] { EXPECT_EQ(scene.TexturesPath, "House_textures\\"); }},
        {"watermark missing", "# Watermark = nothere.png",
         [&] {
             EXPECT_FALSE(doc.Settings.ShowWatermark);
             auto m = Messages();
             ASSERT_EQ(m.size(), 1u);
             EXPECT_EQ(m[0], "Unable to load...\r\nnothere.png");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scene.Reset();
        std::string text = std::string(Header) + c.lines + "\n" + FloorFace(-1, 0, 0) + "\n\n!EOF\n";
        ASSERT_EQ(Load(Write("comments.cmz", text)), "");
        c.check();
    }
}

// The sun is computed from the place and the time zone: a value from the
// file beyond its range is refused by its line and told, and the setting
// keeps its value; a view's is held to the range and told.
TEST_F(ModelReaderTest, SunPlaceBeyondItsRangeIsRefusedAndTold)
{
    struct Case
    {
        const char* line;
        std::function<double()> value;
        std::optional<double> held; // none: the value before the load
        const char* message;
    };
    const std::string refused = "These lines of the model file \"sun.cmz\" could not be read; their settings "
                                "keep the values they had:\r\n";
    const std::string lat = refused + "# Latitude = 1e300 (outside -90 to 90)";
    const std::string lng = refused + "# Longitude = -1e300 (outside -180 to 180)";
    const std::string zone = refused + "# Zone = 1000000000000 (outside -12 to 14)";
    const Case cases[] = {
        {"# Latitude = 1e300", [&] { return doc.Sun.Latitude; }, std::nullopt, lat.c_str()},
        {"# Latitude = -91", [&] { return doc.Sun.Latitude; }, std::nullopt, nullptr},
        {"# Longitude = -1e300", [&] { return doc.Sun.Longitude; }, std::nullopt, lng.c_str()},
        {"# Longitude = 180", [&] { return doc.Sun.Longitude; }, 180, ""},
        {"# Zone = 1000000000000", [&] { return double(doc.Sun.Zone); }, std::nullopt, zone.c_str()},
        {"# Zone = -12", [&] { return double(doc.Sun.Zone); }, -12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const double before = c.value();
        const std::string text = std::string(Header) + c.line + "\n" + FloorFace(-1, 0, 0) + "\n\n!EOF\n";
        ASSERT_EQ(Load(Write("sun.cmz", text)), "");
        EXPECT_EQ(c.value(), c.held.value_or(before));
        const std::vector<std::string> messages = Messages();
        if (c.message == nullptr) {
            EXPECT_EQ(messages.size(), 1u);
        } else if (*c.message == 0) {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end());
        }
    }

    // a saved view's place by the same rows, as the settings file's views
    // take it: a part refused refuses the line, told once with every part
    // it refused, and the view gets no sun of the line
    const std::string line =
        "# Scene 1 Shadow = yr:2020 mt:6 dy:21 hr:12 mn:0 sc:0 dst:1 tz:-99 lat:1e300 lng:200";
    ASSERT_EQ(Load(Write("sun.cmz", std::string(Header) + "# Scene 1 name = One\n" + line + "\n" +
                                        FloorFace(-1, 0, 0) + "\n\n!EOF\n")),
              "");
    ASSERT_EQ(scene.Scenes.size(), 1u);
    const TSkpScene& view = scene.Scenes[0];
    EXPECT_EQ(view.Latitude, float(doc.Sun.Latitude));
    EXPECT_EQ(view.Longitude, float(doc.Sun.Longitude));
    EXPECT_EQ(view.Zone, doc.Sun.Zone);
    EXPECT_FALSE(view.SunOn);
    EXPECT_EQ(Messages(), std::vector<std::string>{refused + QuotedStart(line) +
                                                   " (its tz is outside -12 to 14; its lat is outside -90 to "
                                                   "90; its lng is outside -180 to 180)"});
}

// Everything a settings comment can set, as text: every setting of the
// table, the saved views, the design view's size, the default faces'
// colours and what the reader keeps of the camera and the view.
std::vector<std::string> CommentState(TDocument& doc, const TScene& scene, const ModelReadState& read)
{
    std::vector<std::string> out;
    const TSettingsDocument parts = TSettingsDocument{
        doc.Settings, doc.Camera, doc.Sun, const_cast<TScene&>(scene), doc.ModelUnit, doc.GrassRandomSeed};
    for (const TSettingRow& row : SettingRows())
        if (row.get) out.push_back(std::string(row.key) + " = " + SettingValueText(row, row.get(parts)));
    for (const TSkpScene& v : scene.Scenes)
        out.push_back("view " + v.Name + " " + Bits(v.CameraOrigin) + " " + Bits(v.CameraDirection) + " " +
                      Bits(v.FOV) + " " + std::to_string(v.SunOn) + " " + std::to_string(v.AutoHideLevel) +
                      " " + std::to_string(v.Year) + " " + std::to_string(v.Month) + " " +
                      std::to_string(v.Day) + " " + std::to_string(v.Hour) + " " + std::to_string(v.Minute) +
                      " " + std::to_string(v.Second) + " " + std::to_string(v.DST) + " " + Bits(v.Zone) +
                      " " + Bits(v.Latitude) + " " + Bits(v.Longitude));
    out.push_back("design view " + std::to_string(scene.BaseViewWidth) + " " +
                  std::to_string(scene.BaseViewHeight) + " steps " + std::to_string(read.ViewSteps.size()));
    for (const TMaterial* m : {scene.DefaultFrontMaterial, scene.DefaultBackMaterial})
        out.push_back("face " + Bits(m->Color) + " " + Bits(m->TrueColor));
    const TModelCamera& c = read.Camera;
    out.push_back("camera " + Bits(c.View.Origin) + " " + Bits(c.View.Direction) + " " + Bits(c.View.FOV) +
                  " " + std::to_string(c.PlaceGiven) + std::to_string(c.FieldOfViewGiven));
    return out;
}

// Every settings comment whose value a row takes, and every part of a saved
// view, with every value of its row's type it cannot take: a line that a
// comment row takes is refused and told once with why, and nothing moves
// (what the reader leaves without the line); one that no row takes is no
// settings comment and passes unseen, as the host's own comments do.
TEST_F(ModelReaderTest, EveryCommentRefusesWhatItsRowCannotTake)
{
    using test_support::BadValues;
    const std::string refused = "These lines of the model file \"comment.cmz\" could not be read; their "
                                "settings keep the values they had:\r\n";
    // The comment reader on its own, from the same start each time (the
    // loader's start values follow the clock): whether a row took the line,
    // and what it left.
    auto readWith = [&](const std::string& line, bool& taken) {
        ResetProcessState(doc, processState_.Control());
        TScene scratch;
        CreateDefaultMaterials(scratch);
        ModelReadState state(doc, scratch, processState_.Control());
        BuildNumberClass();
        taken = !line.empty() && ReadSettingsComment(state, line);
        return CommentState(doc, scratch, state);
    };
    size_t told = 0;
    auto check = [&](const std::string& line, const std::string& without) {
        SCOPED_TRACE(line);
        bool taken = false, withoutTaken = false;
        const std::vector<std::string> after = readWith(line, taken);
        // a line no row takes leaves what no line leaves
        const std::vector<std::string> expected = readWith(taken ? without : "", withoutTaken);
        EXPECT_EQ(after.size(), expected.size());
        for (size_t i = 0; i < std::min(after.size(), expected.size()); ++i)
            EXPECT_EQ(after[i], expected[i]);
        // and a whole load tells it once, by its line
        const std::string text = std::string(Header) + line + "\n" + FloorFace(-1, 0, 0) + "\n\n!EOF\n";
        EXPECT_EQ(Load(Write("comment.cmz", text)), "");
        const std::vector<std::string> messages = Messages();
        if (!taken) {
            EXPECT_TRUE(messages.empty());
            return;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind(refused + QuotedStart(TrimControls(line)) + " (", 0), 0u) << messages[0];
        ++told;
    };
    for (const TCommentSetting& c : CommentSettings())
        for (const std::string& v : BadValues(c.row.type, c.row.min, c.row.max, false))
            check("# " + std::string(c.phrase) + " = " + v, "");
    for (const TViewPartRow& part : ViewPartRows())
        for (const std::string& v : BadValues(part.type, part.min, part.max, false))
            check("# Scene 1 " + std::string(part.part) + " = " + v, "");
    // each part of a view's date, time and place by the rule of its
    // setting; a part refused refuses the line, and no view is made of it
    auto shadow = [](const std::string& part, const std::string& value) {
        std::string line = "# Scene 1 Shadow =";
        const char* const good[] = {"2014", "6", "21", "12", "0", "0", "0", "1", "51.5", "-0.1"};
        size_t i = 0;
        for (const TShadowPart& p : ShadowParts()) {
            line += " " + std::string(p.label) + ":" + (p.label == part ? value : std::string(good[i]));
            ++i;
        }
        return line;
    };
    for (const TShadowPart& part : ShadowParts()) {
        const TSettingRow& row = SettingRow(part.settingKey);
        const bool truth = row.type == TSettingType::Truth;
        for (const std::string& v : BadValues(truth ? TSettingType::Whole : row.type, truth ? 0 : row.min,
                                              truth ? 1 : row.max, false))
            check(shadow(std::string(part.label), v), "");
    }
    // a view's number
    for (const std::string& line :
         {std::string("# Scene 0 Name = Zero"), std::string("# Scene 99999999999 Name = Far"),
          std::string("# Scene two Name = Two"), std::string("# Scene -1 Name = Minus")})
        check(line, "");
    EXPECT_GT(told, 100u);
}

// Every settings comment hands its whole value to its row's rule: no
// pattern before the rule passes over a value it does not like (an empty or
// blank one, a word, a quoted number, "nan", "inf"), and the lines refused
// are told together, in the file's order, in one message: once fourteen
// refused lines gave fourteen dialogs, and half of them none.
TEST_F(ModelReaderTest, RefusedCommentsAreToldTogetherOnce)
{
    const std::vector<std::string> refused = {
        "# Camera FOV = nan",
        "# Month = ",
        "# Day =   ",
        "# Latitude = \"40\"",
        "# Longitude = inf",
        "# Zone = east",
        "# Hour = 25",
        "# FogColor = r:-5 g:0 b:0",
        "# SkyColor = r:1 g:2",
        "# Camera eye = x:1 y:2",
        "# view width = 0",
        "# Scene two name = Two",
        "# Scene -1 name = Minus",
        "# Shadows = perhaps",
    };
    std::string text = Header;
    for (const std::string& line : refused)
        text += line + "\n";
    ASSERT_EQ(Load(Write("told.cmz", text + FloorFace(-1, 0, 0) + "\n\n!EOF\n")), "");
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u) << messages.front();
    std::string expected = "These lines of the model file \"told.cmz\" could not be read; their settings "
                           "keep the values they had:";
    size_t at = 0;
    for (const std::string& line : refused) {
        const std::string quoted = "\r\n" + std::string(TrimControls(line)) + " (";
        const size_t found = messages[0].find(quoted, at);
        EXPECT_NE(found, std::string::npos) << quoted << " in " << messages[0];
        if (found != std::string::npos) at = found + quoted.size();
    }
    EXPECT_EQ(messages[0].rfind(expected, 0), 0u);
    EXPECT_EQ(doc.Sun.Latitude, TSunState().Latitude);
    EXPECT_EQ(read_.Camera.View.FOV, StartFOV);
    EXPECT_TRUE(scene.Scenes.empty());
}

// A comment of the model's own format written as a setting whose phrase no
// row takes (a misspelt one, a plane that is none) is told with the others;
// the exporter's "DST", a plain comment, and the comments of an OBJ file
// (its writer's own) say nothing. Once "# Gamma2 = 5" and "# Camera fovv"
// were passed over unsaid.
TEST_F(ModelReaderTest, ACommentSettingNoRowTakesIsTold)
{
    const std::string comments = "# Gamma2 = 5\n# Camera fovv = 40\n# DST = True\n# just a note\n"
                                 "# SectionPlane = x:abc\n# Camera FOV = 40\n";
    ASSERT_EQ(Load(Write("own.cmz", std::string(Header) + comments + FloorFace(-1, 0, 0) + "\n\n!EOF\n")),
              "");
    EXPECT_EQ(read_.Camera.View.FOV, 40);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{
                  "These lines of the model file \"own.cmz\" could not be read; their settings keep "
                  "the values they had:\r\n# Gamma2 = 5 (no setting of the model file's comments)\r\n"
                  "# Camera fovv = 40 (no setting of the model file's comments)\r\n"
                  "# SectionPlane = x:abc (not of the form \"x:.. y:.. z:.. w:..\")"});
    ASSERT_EQ(Load(Write("other.obj", comments + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")), "");
    EXPECT_TRUE(Messages().empty());
}

// A key given twice in the comments: the first line whose value is taken
// holds, a later one is refused and told with the line that gave it; a
// refused first line does not hide a later good one.
TEST_F(ModelReaderTest, ARepeatedCommentKeyKeepsItsFirstValue)
{
    const std::string text = std::string(Header) +
                             "# Month = 5\n# Month = 7\n# Camera FOV = 40\n# camera   FOV = 50\n"
                             "# Day = 32\n# Day = 9\n" +
                             FloorFace(-1, 0, 0) + "\n\n!EOF\n";
    ASSERT_EQ(Load(Write("twice.cmz", text)), "");
    EXPECT_EQ(doc.Sun.Month, 5);
    EXPECT_EQ(read_.Camera.View.FOV, 40);
    EXPECT_EQ(doc.Sun.Day, 9);
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    // each told as it is written
    for (const char* told : {"# Month = 7 (line 5 gave it already)",
                             "# camera   FOV = 50 (line 7 gave it already)", "# Day = 32 (outside 1 to 31)"})
        EXPECT_NE(messages[0].find(told), std::string::npos) << told << " in " << messages[0];
}

// The comments' saved views follow the rules of the settings file's views:
// each line by its part's rule and told by its line when refused, each part
// of a view once, nothing invented for a number the file skips (the gap is
// told) and the views in the order of their numbers, their names and the
// lines told as written (once "Overview" was read as "overview"). Once
// views 1 and 3 made an empty view 2 (a field of view of 0, a month of 0) that the saved
// settings file then refused, and one line for view 9999 made 9999 views.
TEST_F(ModelReaderTest, ViewsOfTheCommentsFollowTheSettingsFilesRules)
{
    struct Case
    {
        const char* what;
        std::string lines;
        std::vector<std::string> names; // the views made, in order
        std::vector<std::string> told;  // parts of the messages
    };
    const Case cases[] = {
        {"a gap",
         "# Scene 1 name = One\n# Scene 3 name = Three\n# Scene 3 Camera FOV = 50\n",
         {"One", "Three"},
         {"These views of the model file \"views.cmz\" are numbered with gaps; they keep their order:\r\n"
          "# Scene 3 name = Three (the file has no view 2: kept as view 2)"}},
        {"a far number", "# Scene 9999 name = Far\n", {"Far"}, {"no view 1 to 9998: kept as view 1"}},
        {"a second name",
         "# Scene 1 name = First\n# Scene 1 name = Second\n",
         {"First"},
         {"# Scene 1 name = Second (view 1 has its name already)"}},
        {"numbers that are none",
         "# Scene two name = Two\n# Scene -1 name = Minus\n# Scene 1 name = One\n",
         {"One"},
         {"# Scene two name = Two (views are numbered 1 to 10000)",
          "# Scene -1 name = Minus (views are numbered 1 to 10000)"}},
        {"a part that is none", "# Scene 1 camera zoom = 2\n", {}, {"(no part of a view)"}},
        {"in any order",
         "# Scene 2 Camera FOV = 60\n# Scene 1 name = One\n# Scene 2 name = Two\n",
         {"One", "Two"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(
            Load(Write("views.cmz", std::string(Header) + c.lines + FloorFace(-1, 0, 0) + "\n\n!EOF\n")), "");
        std::vector<std::string> names;
        for (const TSkpScene& v : scene.Scenes) {
            names.push_back(v.Name);
            // what the settings file writes of it, it reads back
            std::string why;
            EXPECT_TRUE(TakeViewPartValue(*FindViewPartRow("camera fov"), FloatToText(v.FOV), why)) << why;
            EXPECT_TRUE(TakeSettingValue(SettingRow("Month"), std::to_string(v.Month), why)) << why;
            EXPECT_TRUE(TakeSettingValue(SettingRow("Day"), std::to_string(v.Day), why)) << why;
        }
        EXPECT_EQ(names, c.names);
        const std::vector<std::string> messages = Messages();
        std::string all;
        for (const std::string& m : messages)
            all += m + "\n";
        for (const std::string& part : c.told)
            EXPECT_NE(all.find(part), std::string::npos) << part << " in " << all;
        if (c.told.empty()) {
            EXPECT_TRUE(messages.empty()) << all;
        }
    }
    // the view's field of view where the file gives it
    ASSERT_EQ(
        Load(Write("views.cmz", std::string(Header) + "# Scene 1 name = One\n# Scene 3 Camera FOV = 50\n" +
                                    FloorFace(-1, 0, 0) + "\n\n!EOF\n")),
        "");
    ASSERT_EQ(scene.Scenes.size(), 2u);
    EXPECT_EQ(scene.Scenes[1].FOV, 50);
    // a view made by its field of view keeps the current sun
    EXPECT_EQ(scene.Scenes[1].SunOn, (doc.Settings.IlluminationFlags & IllumSun) != 0);
}

// A material block's value is taken by the rule of the material's field it
// sets: one beyond the field's range is refused and told with the other
// lines, and the field keeps its value. Once "d 2" gave a transparency of
// -1, "sa 400" was held to 180 unsaid and "ni 99" a refraction of 99, which
// the model settings file then wrote and refused.
TEST_F(ModelReaderTest, BlockValuesTakeTheirFieldsRule)
{
    struct Case
    {
        const char* line;
        const char* why;
    };
    const Case cases[] = {
        {"d 2", "outside 0 to 1"},
        {"sa 400", "outside 1 to 180"},
        {"sa 0.5", "outside 1 to 180"},
        {"ni 99", "outside 0 to 5"},
        {"kd -3 0 0", "a part outside 0 to 1000"},
        {"kd 1 0 abc", "its blue is not a number"},
        {"sr 5", "outside 0 to 1"},
        {"sg -1", "outside 0 to 1"},
        {"df -1", "outside 0 to 16777215"},
        {"sz 7", "outside 0 to 3"},
        {"gr5 400", "outside -360 to 360"},
        {"gr13 101", "outside 0 to 100"},
        {"ev yes", "not a truth value"},
    };
    std::string text = std::string(Header) + FloorFace(-1, 1, 0) + "\n\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        text += Block("M" + std::to_string(i), {cases[i].line});
    text += Block("Good", {"kd 1 0.5 0", "d 0.25", "sa 90", "ni 1.5", "gr7 2.9", "kd 0 0 1"});
    text += "!EOF\n";
    ASSERT_EQ(Load(Write("blocks.cmz", text)), "");
    const TMaterial plain("plain");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        const TMaterial& m = *scene.Materials[int32_t(i) + 2];
        EXPECT_EQ(m.Transparency, plain.Transparency);
        EXPECT_EQ(m.ProjAngle, plain.ProjAngle);
        EXPECT_EQ(m.Refraction, plain.Refraction);
        EXPECT_EQ(Bits(m.Color), Bits(plain.Color));
        EXPECT_EQ(m.Reflection, plain.Reflection);
        EXPECT_EQ(m.Glossiness, plain.Glossiness);
        EXPECT_EQ(Bits(m.DiffusedColor), Bits(plain.DiffusedColor));
        EXPECT_EQ(m.EmitterBeamKind, plain.EmitterBeamKind);
        EXPECT_FALSE(m.GrassSettings);
        EXPECT_FALSE(m.IsEnv);
    }
    const TMaterial& good = *scene.Materials[int32_t(std::size(cases)) + 2];
    EXPECT_EQ(Bits(good.TrueColor), Bits(TVec3{1, 0.5f, 0, 0})); // a second "kd" is told, the first holds
    EXPECT_FLOAT_EQ(good.Color.y, 0.5f * 0.25f + 0.75f);
    EXPECT_EQ(good.ProjAngle, 90);
    EXPECT_EQ(good.Refraction, 1.5f);
    ASSERT_TRUE(good.GrassSettings);
    EXPECT_FLOAT_EQ(good.GrassSettings->GravityMinX, 2.9f);
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("These lines of the model file \"blocks.cmz\" could not be read; their "
                                "settings keep the values they had:",
                                0),
              0u);
    for (const Case& c : cases) {
        const std::string line = std::string("\r\n") + c.line + " (" + c.why + ")";
        EXPECT_NE(messages[0].find(line), std::string::npos) << line << " in " << messages[0];
    }
    EXPECT_NE(messages[0].find("\r\nkd 0 0 1 (line "), std::string::npos) << messages[0];
}

// A load gives every setting it starts afresh the start value of its
// setting's row, one value written once: the load once kept its own copies
// (a grey fog where the settings start black, an environment turned by 180
// degrees where they start at 0) and left the intensity's multiplier of the
// model before.
TEST_F(ModelReaderTest, ALoadStartsItsSettingsFromTheirRows)
{
    const char* const keys[] = {"Gamma",
                                "Intensity",
                                "Exposure",
                                "Brightness",
                                "Contrast",
                                "Saturation",
                                "AutoHideLevel",
                                "UseTextures",
                                "AllColorsAsWhite",
                                "FogEnabled",
                                "FogColor",
                                "SunIntensity",
                                "SkyIntensity",
                                "Latitude",
                                "Longitude",
                                "EnvironmentMapRotation",
                                "EnvironmentMapGammaCorrected",
                                "EnvironmentMapFollowCamera",
                                "EnvMapIntensity",
                                "FOV",
                                "EnableDOF",
                                "ApertureSize",
                                "DistanceBetweenEyes",
                                "2PP",
                                "ParallelProjection"};
    TSettingsDocument parts{doc.Settings, doc.Camera, doc.Sun, scene, doc.ModelUnit, doc.GrassRandomSeed};
    // the model before had other values of all of them
    for (const char* key : keys) {
        const TSettingRow& row = SettingRow(key);
        TSettingValue v = *SettingStartValue(row);
        if (auto* b = std::get_if<bool>(&v)) *b = !*b;
        if (auto* d = std::get_if<double>(&v)) *d = *d + 0.5 <= row.max ? *d + 0.5 : *d - 0.5;
        if (auto* i = std::get_if<int32_t>(&v)) *i = *i + 1;
        if (auto* c = std::get_if<TVec3>(&v)) *c = TVec3{0.1f, 0.2f, 0.3f, 0};
        row.set(parts, v);
    }
    doc.Settings.IntensityMult = 1.5f;
    ASSERT_EQ(Load(Write("plain.cmz", std::string(Header) + FloorFace(-1, 0, 0) + "\n\n!EOF\n")), "");
    for (const char* key : keys) {
        const TSettingRow& row = SettingRow(key);
        EXPECT_EQ(SettingValueText(row, row.get(parts)), SettingValueText(row, *SettingStartValue(row)))
            << key;
    }
    EXPECT_EQ(doc.Settings.IntensityMult.load(), RenderSettingsStart().IntensityMult);
    EXPECT_LE(doc.Sun.Second, 59);
}

TEST_F(ModelReaderTest, TexturesPathSurvivesAFileWithoutIt)
{
    std::string first = std::string(Header) + "# Textures Path = C:\\M\\a_textures\\\n" + "!EOF\n";
    std::string second = std::string(Header) + "!EOF\n";
    ASSERT_EQ(Load(Write("a.cmz", first)), "");
    ASSERT_EQ(Load(Write("b.cmz", second)), "");
    EXPECT_EQ(scene.TexturesPath, "a_textures\\");
}

// ---------------------------------------------------------------------------
// Broken files: a clear error or what could be read, never a crash.

std::string EndsEarly(const std::string& name)
{
    return "The model file ends early: \"" + name +
           "\" has no \"!EOF\" line at its end, so the export that wrote it did not finish.";
}

struct BrokenCase
{
    const char* what;
    std::string text;
    const char* name;
    std::string error; // "" when the load succeeds
    int triangles;
};

TEST_F(ModelReaderTest, BrokenFiles)
{
    std::string face = FloorFace(-1, 1, 0);
    std::string blocks = "\n";
    blocks += Block("A", {"Kd 1 0 0"});
    const std::vector<BrokenCase> cases = {
        {"truncated in a face line", std::string(Header) + blocks + face + "\n" + face.substr(0, 40), "t.cmz",
         EndsEarly("t.cmz"), 1},
        {"truncated, no end line", std::string(Header) + face + "\n" + face + "\n", "t2.cmz",
         EndsEarly("t2.cmz") + "\r\nList index (2) out of bounds", 0},
        {"cancelled export: dangling material", std::string(Header) + FloorFace(-1, 5, 0) + blocks + "!EOF\n",
         "c.cmz", "List index (6) out of bounds", 0},
        {"alias beyond the list", std::string(Header) + "\n" + Block("A", {"as 7"}) + "!EOF\n", "a.cmz",
         "List index (9) out of bounds", 0},
        // refused by its line, told, and the load goes on
        {"export resolution not an integer",
         std::string(Header) + "# Export Resolution = 1-2\n" + blocks + face + "\n!EOF", "e.cmz", "", 1},
        // refused by its line, told, and the load goes on
        {"month beyond 32 bits",
         std::string(Header) + "# Month = 99999999999\n" + blocks + face + "\n!eof\n\n", "m.cmz", "", 1},
        {"section group not an integer",
         std::string(Header) + "# SectionPlane = x:1 y:0 z:0 w:0 g:2.5\n!EOF\n", "s.cmz",
         "\"2.5\" is an invalid integer", 0},
        {"own format without the extension", std::string(Header) + face + blocks + "!EOF\n", "own.txt",
         "List index (2) out of bounds", 0},
        {"bad numbers",
         std::string(Header) + blocks + "f a/b/c\nf 1..5/0/0 " + face.substr(8) + "\ngm x y\n" + face +
             "\n!EOF\n",
         "n.cmz", "", 1},
        // once an empty model rendered, as if the file held one
        {"empty file", "", "empty.cmz", "The model file \"empty.cmz\" is empty: it holds no model.", 0},
        {"empty OBJ file", "", "empty.obj", "The model file \"empty.obj\" is empty: it holds no model.", 0},
        {"binary noise",
         std::string("\0\xff\x01[\n#\t\n\x80\x80"
                     "f \n",
                     14),
         "noise.cmz", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = Load(Write(c.name, c.text));
        EXPECT_EQ(error, c.error);
        // finished either way: arrays trimmed and paired
        EXPECT_EQ(scene.Triangles.Count(), c.triangles);
        EXPECT_EQ(scene.Vertices.size(), scene.Normals.size());
    }
}

// A model file without its end line was not written to the end: the load
// fails with the reason (the window shows it), also when every line read
// well. Only the model file has the end line.
TEST_F(ModelReaderTest, ModelFileWithoutItsEndLineIsReported)
{
    const std::string whole = std::string(Header) + FloorFace(-1, 1, 0) + "\n" + FloorFace(-1, 0, 1) +
                              "\n\n" + Block("A", {"Kd 1 0 0"});
    struct Case
    {
        const char* what;
        std::string text;
        const char* name;
        bool endsEarly;
    };
    const Case cases[] = {
        {"all but the end line", whole, "a.cmz", true},
        {"only the header", std::string(Header), "h.cmz", true},
        {"cut inside the blocks", whole.substr(0, whole.size() - 8), "b.cmz", true},
        {"a face after the end line", whole + "!EOF\n" + FloorFace(-1, 0, 0) + "\n", "f.cmz", true},
        {"whole", whole + "!EOF\n", "w.cmz", false},
        {"end line without a line end, in lower case", whole + "!eof", "l.cmz", false},
        {"blank lines after the end line", whole + "!EOF\n\n \t\n", "t.cmz", false},
        {"OBJ lines in a .cmz file", "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 3\n", "obj.cmz", false},
        {"own format under another extension", std::string(Header) + FloorFace(-1, 0, 0) + "\n", "own.txt",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = Load(Write(c.name, c.text));
        EXPECT_EQ(error, c.endsEarly ? EndsEarly(c.name) : std::string()) << error;
        EXPECT_TRUE(Messages().empty());
    }
    // what was read stays for the caller, finished, with the error
    Load(Write("a.cmz", whole));
    EXPECT_EQ(scene.Triangles.Count(), 2);
    EXPECT_EQ(scene.Materials.Count(), 3);
}

// A camera eye out of range, or no position at all ("nan" once left the
// camera looking at nothing, and the model rendered black without a word),
// is refused by the row of the camera's position as the settings file's is:
// told with the line as the file wrote it, and the camera is placed as if
// the line were not there.
TEST_F(ModelReaderTest, CameraEyesOutOfRangeOrNoNumberAreRefusedAndToldAsWritten)
{
    struct Case
    {
        const char* eye;
        const char* why;
    };
    const Case cases[] = {
        {"x:1e39 y:0 z:100", "its x is beyond any number it can hold"},
        {"x:0 y:-2e9 z:100", "a part outside "},
        {"x:nan y:0 z:100", "its x is not a number"},
        {"x:abc", "its x is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eye);
        doc.Camera.CameraOrigin = TVec3{1, 2, 3, 0};
        const std::string text = std::string(Header) + "# Camera eye = " + c.eye + "\n\n" +
                                 FloorFace(-1, 1, 0) + "\n\n" + Block("A", {"Kd 1 0 0"}) + "!EOF\n";
        EXPECT_EQ(Load(Write("eye.cmz", text)), "");
        const std::vector<std::string> messages = Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(
            messages[0].rfind("These lines of the model file \"eye.cmz\" could not be read; their settings "
                              "keep the values they had:\r\n# Camera eye = " +
                                  std::string(c.eye) + " (" + c.why,
                              0),
            0u)
            << messages[0];
        EXPECT_FALSE(read_.Camera.PlaceGiven);
        EXPECT_EQ(read_.Camera.View.Origin, (TVec3{1, 2, 3, 0}));
    }
}

TEST_F(ModelReaderTest, MissingFileStopsTheWork)
{
    TPassControl& control = processState_.Control();
    EXPECT_EQ(Load((dir_ / "nothere.cmz").string()), "");
    EXPECT_TRUE(control.StopRequested);
    EXPECT_TRUE(control.AbortRequested);
    auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("nothere.cmz"), std::string::npos);
    EXPECT_EQ(scene.Materials.Count(), 2);
}

// The ray-kernel scene points into the store: every load frees it through
// the engine's routine before it changes anything, a failing load too.
TEST_F(ModelReaderTest, FreesTheRaySceneBeforeTheStoreChanges)
{
    const std::string path =
        Write("two.cmz", std::string(Header) + FloorFace(-1, 1, 0) + "\n" + FloorFace(-1, 1, 0) + "\n\n" +
                             Block("Only", {"Kd 1 1 1"}) + "!EOF\n");
    ASSERT_EQ(Load(path), "");
    ASSERT_EQ(scene.Triangles.Count(), 2);
    TRecordingRaySceneOwner owner(scene);
    InstallRaySceneOwner(&owner);
    EXPECT_EQ(Load(path), "");
    EXPECT_EQ(Load((dir_ / "nothere.cmz").string()), "");
    InstallRaySceneOwner(nullptr);
    EXPECT_EQ(owner.seen, (std::vector<int32_t>{2, 2}));
}

// A stop asked for during the main pass ends the reading; the finishing step
// leaves only the default materials.
TEST_F(ModelReaderTest, StopDuringTheMainPassEmptiesTheStore)
{
    std::string text = Header;
    for (int i = 0; i < 400; ++i)
        text += FloorFace(-1, 1, 0, float(i)) + "\n";
    text += "\n";
    text += Block("A", {}) + "!EOF\n";
    progress_.onProgress = [this](int32_t position, const std::string& status) {
        if (status == "Loading model" && position >= 50 && position < 100)
            processState_.Control().StopRequested = true;
    };
    EXPECT_EQ(Load(Write("stop.cmz", text)), "");
    EXPECT_TRUE(processState_.Control().StopRequested);
    EXPECT_EQ(scene.Triangles.Count(), 0);
    EXPECT_EQ(scene.Materials.Count(), 2);
    EXPECT_TRUE(scene.Vertices.empty());
    EXPECT_TRUE(scene.Normals.empty());
}

TEST_F(ModelReaderTest, LowMemory)
{
    TPassControl& control = processState_.Control();
    std::string text = std::string(Header) + FloorFace(-1, 0, 0) + "\n" + FloorFace(-1, 0, 0) + "\n";
    std::string path = Write("mem.cmz", text);
    SetMemoryCheckInterval(0);

    // before the file is opened: nothing is read, no finishing step
    SetMemoryLoadProvider([&] { return 95; });
    EXPECT_EQ(Load(path), "");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Free memory is getting too low!"});
    EXPECT_EQ(scene.Triangles.Count(), 0);
    EXPECT_EQ(scene.Materials.Count(), 2);

    // during the main pass: reading ends, the stop flags empty the store
    int calls = 0;
    SetMemoryLoadProvider([&calls] { return ++calls > 2 ? 95 : 40; });
    ResetRunState();
    control.Reset();
    EXPECT_EQ(Load(path), "");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Free memory is getting too low!"});
    EXPECT_TRUE(control.StopRequested);
    EXPECT_EQ(scene.Triangles.Count(), 0);
    SetMemoryLoadProvider(nullptr);
    ResetHelpers();
}

TEST_F(ModelReaderTest, InstanceLines)
{
    std::string face = FloorFace(-1, 0, 0);
    std::string text = std::string(Header) + "g 0 a\ngl 9 9 9\ngo 0 1 0 1 0 0 0 0 1\n" + face +
                       "\n" // kind 0: ignored
                       + "g 1 t\ngt 1 5\ngc 0 0 0\n" + face + "\n" +
                       "g 2 i\ngt 2 5\ngm 1 0 0 0 1 0 0 0 1\ngl 2 2 2\ngo 0 1 0 -1 0 0 0 0 1\ngl 3 3 3\n" +
                       face + "\n" + "g 3 j\ngt 3 5\ngm 2.5 0 0 0 2 0 0 0 2\n" + face + "\n" +
                       "g 4 k\ngt 2 name\n" + face + "\n!EOF\n"; // no numeric key: the line is ignored
    ASSERT_EQ(Load(Write("inst.cmz", text)), "");
    ASSERT_EQ(scene.Triangles.Count(), 5);
    EXPECT_EQ(scene.Triangles[0].InstanceKind, 0);
    EXPECT_EQ(scene.Triangles[1].InstanceKind, 1);
    EXPECT_EQ(scene.Triangles[1].InstanceIndex, 0);
    EXPECT_EQ(scene.Triangles[1].InstanceKey, 5);
    EXPECT_EQ(scene.Triangles[2].InstanceIndex, 0);
    EXPECT_EQ(scene.Triangles[3].InstanceKind, 3);
    EXPECT_EQ(scene.Triangles[3].InstanceIndex, 1);
    EXPECT_EQ(scene.Triangles[4].InstanceKind, 3);
    ASSERT_EQ(scene.Instances.Matrices.size(), 2u);
    ExpectVec(scene.Instances.ReciprocalScales[0], 3, 3, 3); // the second gl line replaces the first
    EXPECT_EQ(scene.Instances.Orientations[0].m[3], -1.0f);
    EXPECT_EQ(scene.Instances.Matrices[1].m[0], 2.5f);
    EXPECT_EQ(scene.Instances.Orientations[1].m[0], 1.0f); // no go line: identity
}

TEST_F(ModelReaderTest, CommaAsTheSystemDecimalSeparator)
{
    TScopedSeparators separators(",", ".");
    std::string text =
        std::string(Header) + "# Latitude = 48.25\n# Camera FOV = 12,5\n" +
        "g 0 i\ngt 2 1\ngm 1.5 0 0 0 1 0 0 0 1\n" +
        "f 0.5/0/0 0/-1/0 0/0/1 0/0/1 1.25e1/0/0 0/-1/0 0/0/1 0/0/1 0/0/1 0/-1/0 0/0/1 0/0/1 0/0\n" +
        "e 0/0/0 1.5/2,5/3.25\n!EOF\n";
    ASSERT_EQ(Load(Write("comma.cmz", text)), "");
    EXPECT_NEAR(doc.Sun.Latitude, 48.25, 1e-6);
    EXPECT_EQ(read_.Camera.View.FOV, 12.5f);
    ASSERT_EQ(scene.Instances.Matrices.size(), 1u);
    EXPECT_EQ(scene.Instances.Matrices[0].m[0], 1.5f);
    ASSERT_EQ(scene.Triangles.Count(), 1);
    EXPECT_EQ(scene.Vertices[0].x, 0.5f);
    EXPECT_EQ(scene.Vertices[1].x, 12.5f);
    ASSERT_EQ(scene.Edges.size(), 1u);
    ExpectVec(scene.Edges[0].PointB, 1.5f, 2.5f, 3.25f);
}

TEST_F(ModelReaderTest, ObjLinesBeforeTheHeaderAreNotOwnFormat)
{
    std::string text = "g first\ngt 1\n[Candelorix v4.00+]\n" + FloorFace(-1, 0, 0) + "\n!EOF\n";
    ASSERT_EQ(Load(Write("mixed.cmz", text)), "");
    EXPECT_EQ(scene.Triangles.Count(), 1);
    EXPECT_EQ(scene.Triangles[0].GroupId, 1);
    EXPECT_EQ(scene.Triangles[0].InstanceKind, 1);
    EXPECT_EQ(Load(Write("bad.obj", "gt 2 5\n")), "\"2 5\" is an invalid integer");
}

} // namespace

namespace {

// The face reader converts the host's short numbers itself; every field must
// read exactly as the general cursor scanner reads it.
TEST(ModelFaceNumbers, ReadExactlyAsTheGeneralScanner)
{
    TDocument doc;
    TScene scene;
    TPassControl control;
    std::vector<std::string> fields = {
        "0",        "-0",       "1",        "-1",       "0.5",    "123456",      "-654321", "1234567",
        "12345678", "0.000001", "1e-07",    "3.4E38",   "1E39",   "9.99999e+06", "00012.5", ".5",
        "5.",       "1,5",      "1x5",      "-.5",      "+2",     "0.1",         "0.3",     "16777217",
        "2.5e3",    "3.14159",  "-2.71828", "0.999999", "100000", "0.0000001"};
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) /
                  static_cast<float>(1u << (seed & 15));
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
        fields.emplace_back(buf, r.ptr);
    }
    for (const std::string& f : fields) {
        SCOPED_TRACE(f);
        scene.Reset();
        CreateDefaultMaterials(scene);
        ModelReadState state(doc, scene, control);
        std::string line =
            "f " + f + "/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 0/0";
        ReadModelFace(state, line.data());

        std::string copy = f + "/";
        char* cursor = copy.data();
        float expected = 0;
        bool valid = ParseFloatToSlash(cursor, expected);
        if (!valid) {
            EXPECT_EQ(scene.Triangles.Count(), 0);
            continue;
        }
        ASSERT_GE(state.VertexCount, 1);
        float got = scene.Vertices[0].x;
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got << " vs " << expected;
    }
}

} // namespace
