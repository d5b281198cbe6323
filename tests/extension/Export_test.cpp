// The export from host models (JSON stand-in, and a few host objects of the
// test's own where the stand-in cannot show a case) to the model file: the
// exact text, the tables, the walk's rules and its ways out.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/FileFaults.h"
#include "tests/extension/ExtensionFixture.h"
#include "tests/extension/TinyPictures.h"

using namespace cx::ext;
using namespace cx::ext::testing;
using cx::host::THostPoint;

namespace {

std::string Backslashed(std::string s)
{
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

class ExportTest : public ExtensionTest
{
  protected:
    void WritePicture(const std::string& name)
    {
        WriteFile(name, std::string(reinterpret_cast<const char*>(TinyPng), sizeof TinyPng));
    }
    void WriteJpeg(const std::string& name)
    {
        WriteFile(name, std::string(reinterpret_cast<const char*>(TinyJpeg), sizeof TinyJpeg));
    }
    // The files of a Snapshot written back as they were.
    void Restore(const std::map<std::string, std::string>& snapshot)
    {
        for (const auto& [name, bytes] : snapshot)
            if (bytes != "/") WriteFile(name, bytes);
    }
};

const char* const OneFace = R"({
  "path": "C:/m/box.skp",
  "view": {"width": 800, "height": 600},
  "camera": {"fov": 35, "eye": [10, -20, 5], "direction": [0, 1, 0]},
  "options": {
    "UnitsOptions": {"LengthUnit": 4},
    "ShadowOptions": {"DisplayShadows": true, "DaylightSavings": 1, "ShadowTime_time_t": 951782400,
                      "TZOffset": -3.5, "Latitude": 51.5, "Longitude": -0.12},
    "RenderingOptions": {"BackgroundColor": [0, 128, 255]}
  },
  "materials": {"Red": {"color": [255, 0, 0]}},
  "entities": {"faces": [{"points": [[1, 2, 3], [2, 2, 3], [2, 3, 3]], "front": "Red"}]}
})";

TEST_F(ExportTest, OneFaceModelIsWrittenExactly)
{
    const std::string text = Export(OneFace);
    const std::string expected =
        std::string("[Candelorix v4.00+]\r\n\r\n") +
        "# SketchUp model exported by Candelorix (Tarnwell Labs)\r\n\r\n" +
        "# File Origin = C:\\m\\box.skp\r\n" + "# Textures Path = " + Backslashed(Path("model_textures")) +
        "\\\r\n" + "# File units = inches to meters\r\n" + "# view width = 800\r\n# view height = 600\r\n" +
        "# Camera FOV = 35\r\n# Camera eye = x:10 y:-20 z:5\r\n# Camera dir = x:0 y:1 z:0\r\n" +
        "# Shadows = true\r\n# DST = true\r\n" +
        "# Year = 2000\r\n# Month = 2\r\n# Day = 29\r\n# Hour = 0\r\n# Min = 0\r\n# Sec = 0\r\n" +
        "# Zone = -3.5\r\n# Latitude = 51.5\r\n# Longitude = -0.12\r\n" +
        "# BackgroundColor = r:0 g:128 b:255\r\n" + "# HorizonColor = r:228 g:236 b:245\r\n" +
        "# GroundColor = r:210 g:208 b:185\r\n" + "# DrawGround = false\r\n" +
        "# SkyColor = r:203 g:224 b:236\r\n" + "# DrawHorizon = true\r\n" + "# DisplayFog = false\r\n" +
        "# FogColor = r:255 g:255 b:255\r\n" + "# FogStartDist = 0\r\n# FogEndDist = 4000\r\n" +
        "# FaceFrontColor = r:255 g:255 b:255\r\n" + "# FaceBackColor = r:164 g:178 b:187\r\n" + "\r\n" +
        "\r\n# root sections start\r\n\r\n# root sections end\r\n\r\n" + "g 0 \r\n" +
        "f 1/3/-2 0/1/0 0/0/1 0/0/1 2/3/-2 0/1/0 0/0/1 0/0/1 2/3/-3 0/1/0 0/0/1 0/0/1 1/0\r\n" + "\r\n\r\n" +
        "[Material Begin]\r\n  Name Red\r\n  Kd 1 0 0\r\n[end]\r\n\r\n" + "!EOF\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(fs::is_directory(Path("model_textures")));
}

TEST_F(ExportTest, SceneLines)
{
    const std::string base = R"("materials": {}, "entities": {})";
    // No scene collection: no scene lines and no blank line for them.
    std::string text = Export("{" + base + "}");
    EXPECT_TRUE(LinesStartingWith(text, "# Scene").empty());
    EXPECT_NE(text.find("b:187\r\n\r\n\r\n# root sections start"), std::string::npos);

    // An empty collection still gives the transition time.
    text = Export(R"({"pages": [], "options": {"PageOptions": {"TransitionTime": 4.6}},)" + base + "}",
                  "empty.cmz");
    EXPECT_NE(text.find("b:187\r\n\r\n# Scene delay = 5\r\n\r\n# root sections start"), std::string::npos);

    text = Export(R"({"pages": [
        {"name": "Front\nDoor", "camera": {"fov": 50, "eye": [1, 2, 3], "direction": [0, 0, -1]},
         "shadow": {"ShadowTime_time_t": 1036762200, "DaylightSavings": true, "TZOffset": 5.5, "Latitude": 1, "Longitude": 2}},
        {"camera": {"fov": 30, "eye": [0, 0, 0], "direction": [1, 0, 0]}},
        {"name": "No camera"}], )" +
                      base + "}",
                  "scenes.cmz");
    EXPECT_EQ(LinesStartingWith(text, "# Scene"),
              (std::vector<std::string>{
                  "# Scene delay = 2", "# Scene 1 name = Front Door", "# Scene 1 Camera eye = x:1 y:2 z:3",
                  "# Scene 1 Camera dir = x:0 y:0 z:-1", "# Scene 1 Camera FOV = 50",
                  "# Scene 1 Shadow = yr:2002 mt:11 dy:8 hr:13 mn:30 sc:0 dst:1 tz:5.5 lat:1 lng:2",
                  "# Scene 2 Camera eye = x:0 y:0 z:0", "# Scene 2 Camera dir = x:1 y:0 z:0",
                  "# Scene 2 Camera FOV = 30", "# Scene 3 name = No camera"}));
    EXPECT_NE(text.find("# Scene 3 name = No camera\r\n\r\n\r\n# root sections start"), std::string::npos);
}

TEST_F(ExportTest, MaterialBlocksAndTextureFiles)
{
    WritePicture("tex/wood.png");
    WriteJpeg("tex/Stone.JPG");
    WritePicture("tex/bark.tif"); // written as a PNG in the model's folder (by the library's converter)
    WritePicture("tex/a.png");
    WritePicture("tex/c.png");
    const std::string text = Export(R"({
      "materials": {
        "Wood": {"color": [255, 128, 0], "texture": "tex/wood.png"},
        "Stone": {"texture": "tex/Stone.JPG"},
        "Bark": {"texture": "tex/bark.tif"},
        "a/b:c": {"texture": "tex/a.png"},
        "x/b:c": {"texture": "tex/c.png"},
        "Glass": {"color": [0, 0, 0], "opacity": 0.25},
        "Solid": {"opacity": 1, "use_opacity": true},
        "Ghost": {"opacity": 0.5, "use_opacity": false}
      },
      "definitions": {"Box": {"entities": {"faces": [
        {"points": [[0,0,0],[1,0,0],[1,1,0]]},
        {"points": [[0,0,1],[1,0,1],[1,1,1]], "front": "Glass"}]}}},
      "entities": {
        "faces": [
          {"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Wood", "back": "Stone", "uv_front": [[0,0],[2,0],[2,3]]},
          {"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Bark", "back": "a/b:c"},
          {"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "x/b:c", "back": "Solid"},
          {"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Ghost", "back": "Wood"}],
        "instances": [{"definition": "Box", "material": "Wood"}]
      }})");
    // Blocks in the order the faces met them: the instance's list comes first.
    EXPECT_EQ(LinesStartingWith(text, "  Name "),
              (std::vector<std::string>{"  Name Wood", "  Name Glass", "  Name Stone", "  Name Bark",
                                        "  Name a/b:c", "  Name x/b:c", "  Name Solid", "  Name Ghost"}));
    // Texture files are named after their material.
    EXPECT_EQ(
        LinesStartingWith(text, "  map_Kd "),
        (std::vector<std::string>{"  map_Kd model_textures\\Wood.png", "  map_Kd model_textures\\Stone.JPG",
                                  "  map_Kd model_textures\\Bark.png", "  map_Kd model_textures\\b_c.png",
                                  "  map_Kd model_textures\\b_c_2.png"}));
    EXPECT_EQ(LinesStartingWith(text, "  Kd ")[0], "  Kd 1 0.501961 0");
    // Only a used opacity below 1 is written.
    EXPECT_EQ(LinesStartingWith(text, "  d "), std::vector<std::string>{"  d 0.25"});
    EXPECT_TRUE(LinesStartingWith(text, "  as ").empty());

    EXPECT_TRUE(fs::exists(Path("model_textures/Wood.png")));
    EXPECT_TRUE(fs::exists(Path("model_textures/Bark.png")));
    EXPECT_TRUE(fs::exists(Path("model_textures/Stone.JPG")));
    EXPECT_TRUE(fs::exists(Path("model_textures/b_c.png")));
    EXPECT_TRUE(fs::exists(Path("model_textures/b_c_2.png")));

    const std::vector<std::string> faces = LinesStartingWith(text, "f ");
    ASSERT_EQ(faces.size(), 6u);
    // Inside the textured instance: its material and texture on both sides
    // (laid flat by the stand-in, a repeat per 100 inches) ...
    EXPECT_EQ(
        faces[0],
        "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0.01/0/1 0.01/0/1 1/0/-1 0/1/0 0.01/0.01/1 0.01/0.01/1 1/1");
    // ... but a face's own untextured material has 0/0/1 on its side.
    EXPECT_EQ(faces[1],
              "f 0/1/0 0/1/0 0/0/1 0/0/1 1/1/0 0/1/0 0/0/1 0.01/0/1 1/1/-1 0/1/0 0/0/1 0.01/0.01/1 2/1");
    // The front side's own texture coordinates; the back's from the stand-in's
    // flat placement.
    EXPECT_EQ(faces[2].substr(0, 34), "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/");
    EXPECT_NE(faces[2].find(" 2/0/1 "), std::string::npos);
    EXPECT_NE(faces[2].find(" 2/3/1 "), std::string::npos);
    EXPECT_EQ(faces[2].substr(faces[2].size() - 4), " 1/3");
}

// One face whose mesh is a single polygon of all its corners.
class TPolygonMesh : public cx::host::IPolygonMesh
{
  public:
    TPolygonMesh(std::vector<THostPoint> p, THostPoint n) : points_(std::move(p)), normal_(n) {}
    int32_t PolygonCount() override { return 1; }
    int32_t CornerCount(int32_t) override { return static_cast<int32_t>(points_.size()); }
    THostPoint Point(int32_t, int32_t c) override { return points_[static_cast<size_t>(c - 1)]; }
    int32_t PointIndex(int32_t, int32_t c) override { return c; }
    THostPoint Normal(int32_t) override { return normal_; }

  private:
    std::vector<THostPoint> points_;
    THostPoint normal_;
};

class TPolygonFace : public cx::host::IFace
{
  public:
    TPolygonFace(std::shared_ptr<cx::host::IFace> inner, std::vector<THostPoint> p, THostPoint n)
        : inner_(std::move(inner)), points_(std::move(p)), normal_(n)
    {
    }
    bool Visible() override { return true; }
    std::shared_ptr<cx::host::ILayer> Layer() override { return inner_->Layer(); }
    std::shared_ptr<cx::host::IMaterial> Material() override { return nullptr; }
    std::shared_ptr<cx::host::IMaterial> FrontMaterial() override { return nullptr; }
    std::shared_ptr<cx::host::IMaterial> BackMaterial() override { return nullptr; }
    std::shared_ptr<cx::host::IUVHelper> UVHelper(bool, bool, cx::host::ITextureWriter*, int32_t) override
    {
        return nullptr;
    }
    std::shared_ptr<cx::host::IPolygonMesh> Mesh(int32_t, cx::host::IUVHelper*) override
    {
        return std::make_shared<TPolygonMesh>(points_, normal_);
    }

  private:
    std::shared_ptr<cx::host::IFace> inner_;
    std::vector<THostPoint> points_;
    THostPoint normal_;
};

class TOneFaceList : public cx::host::IEntityProvider
{
  public:
    explicit TOneFaceList(std::shared_ptr<cx::host::IFace> f) : face_(std::move(f)) {}
    int32_t FaceCount() override { return 1; }
    std::shared_ptr<cx::host::IFace> Face(int32_t) override { return face_; }
    int32_t GroupCount() override { return 0; }
    std::shared_ptr<cx::host::IGroup> Group(int32_t) override { return nullptr; }
    int32_t InstanceCount() override { return 0; }
    std::shared_ptr<cx::host::IComponentInstance> Instance(int32_t) override { return nullptr; }
    int32_t SectionPlaneCount() override { return 0; }
    std::optional<std::array<double, 4>> SectionPlane(int32_t) override { return std::nullopt; }

  private:
    std::shared_ptr<cx::host::IFace> face_;
};

TEST_F(ExportTest, HostMaterialWithASecondImageGetsASecondBlock)
{
    WritePicture("brick.png");
    const int64_t handle = LoadHost(R"({"materials": {"Brick": {"texture": "brick.png"}},
      "entities": {"faces": [
        {"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Brick"},
        {"points": [[0,0,1],[1,0,1],[1,1,1]], "front": "Brick"},
        {"points": [[0,0,2],[1,0,2],[1,1,2]], "front": "Brick"}]}})");
    auto doc = std::make_shared<TWrappedDocument>(host_->Application()->Document());
    auto face = doc->inner->Model()->Entities()->Face(1);
    auto writer = std::make_shared<TOwnImageWriter>(doc->inner->TextureWriter(), face.get());
    writer->ownImage = Path("brick.png");
    doc->writer = writer;
    const int64_t wrapped = RegisterHostApplication(std::make_shared<TWrappedApplication>(doc));
    (void)handle;
    AnnounceOnExport(wrapped, Path("model.cmz"), "3");
    windows_.saveAnswer = Path("model.cmz");
    GiveSketchupWindowHandle(std::to_string(wrapped).c_str(), "0", "");
    const std::string text = ReadFile(Path("model.cmz"));

    EXPECT_EQ(LinesStartingWith(text, "  Name "),
              (std::vector<std::string>{"  Name Brick", "  Name Brick_1"}));
    EXPECT_EQ(LinesStartingWith(text, "  as "), std::vector<std::string>{"  as 0"});
    EXPECT_EQ(LinesStartingWith(text, "  map_Kd "),
              (std::vector<std::string>{"  map_Kd model_textures\\Brick.png",
                                        "  map_Kd model_textures\\Brick_2_.png"}));
    const std::vector<std::string> faces = LinesStartingWith(text, "f ");
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].substr(faces[0].size() - 4), " 1/0");
    EXPECT_EQ(faces[1].substr(faces[1].size() - 4), " 2/0");
    EXPECT_EQ(faces[2].substr(faces[2].size() - 4), " 1/0");
    // written beside the folder first, then moved into it
    ASSERT_EQ(writer->written.size(), 2u);
    EXPECT_EQ(fs::path(writer->written[0]).filename(), "Brick.png");
    EXPECT_EQ(fs::path(writer->written[1]).filename(), "Brick_2_.png");
    EXPECT_TRUE(fs::exists(Path("model_textures/Brick.png")));
}

TEST_F(ExportTest, LayersAndVisibility)
{
    const std::string text = Export(R"({
      "materials": {"Red": {"color": [255, 0, 0]}, "Blue": {"color": [0, 0, 255]}},
      "layers": {"Layer0": {"visible": false}, "Off": {"visible": false}, "Tinted": {"material": "Blue"}},
      "definitions": {"Part": {"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}},
      "entities": {
        "faces": [
          {"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Red"},
          {"points": [[0,0,1],[1,0,1],[1,1,1]], "front": "Red", "layer": "Off"},
          {"points": [[0,0,2],[1,0,2],[1,1,2]], "front": "Red", "visible": false},
          {"points": [[0,0,3],[1,0,3],[1,1,3]], "front": "Red", "layer": "Tinted"}],
        "instances": [{"definition": "Part"}, {"definition": "Part", "layer": "Tinted"},
                      {"definition": "Part", "layer": "Tinted", "visible": false}]
      }})");
    // The face on the hidden default layer is written; the component on it is not.
    const std::vector<std::string> faces = LinesStartingWith(text, "f ");
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0].substr(0, 8), "f 0/0/0 "); // the placed part
    EXPECT_EQ(faces[1].substr(0, 8), "f 0/0/0 ");
    EXPECT_EQ(faces[2].substr(0, 8), "f 0/3/0 ");
    // A component that is skipped uses up no number.
    EXPECT_EQ(LinesStartingWith(text, "g "), (std::vector<std::string>{"g 0 Part", "g 1 "}));

    // Colour by layer: the layer's material paints what is on it.
    const std::string byLayer = Export(R"({
      "options": {"RenderingOptions": {"DisplayColorByLayer": true}},
      "materials": {"Red": {"color": [255, 0, 0]}, "Blue": {"color": [0, 0, 255]}},
      "layers": {"Tinted": {"material": "Blue"}},
      "entities": {"faces": [
          {"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Red"},
          {"points": [[0,0,3],[1,0,3],[1,1,3]], "front": "Red", "layer": "Tinted"}]}})",
                                       "by_layer.cmz");
    EXPECT_EQ(LinesStartingWith(byLayer, "  Name "), std::vector<std::string>{"  Name Blue"});
    const std::vector<std::string> f2 = LinesStartingWith(byLayer, "f ");
    ASSERT_EQ(f2.size(), 2u);
    EXPECT_EQ(f2[0].substr(f2[0].size() - 4), " 0/0");
    EXPECT_EQ(f2[1].substr(f2[1].size() - 4), " 1/1");
}

TEST_F(ExportTest, InstancingLines)
{
    const std::string text = Export(R"({
      "definitions": {
        "Tree": {"attributes": {"Candelorix": {"InstanceTemplate": " 7 "}},
                 "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}},
        "TreeHere": {"attributes": {"Other": {"InstanceObject": "9"},
                                    "Candelorix": {"InstanceObject": 7, "Scale": "2 4 0.5",
                                                   "rotmtx": "1 0 0 0 1 0 0 0 1"}},
                     "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}],
                                  "groups": [{"name": "Leaf", "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}]}},
        "Bush": {"attributes": {"Candelorix": {"InstanceObject": "Rose bush", "Fill": "1", "rotmtx": "1 2 3"}},
                 "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}},
        "Rock": {"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}
      },
      "entities": {"instances": [
        {"definition": "Tree"},
        {"definition": "TreeHere", "transform": [2,0,0,0, 0,3,0,0, 0,0,4,0, 10,20,30,1]},
        {"definition": "Bush"},
        {"definition": "Bush"},
        {"definition": "Rock"}]}})");
    std::vector<std::string> lines;
    for (const auto& l : Lines(text))
        if (l.rfind("g", 0) == 0) lines.push_back(l);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "g 0 Tree", "gt 1 7", "gc 0 0 0",
                  // the group inside the placed tree: placed with it, its scale and its own orientation none
                  "g 1 Leaf", "gt 2 7", "gm 2 0 0 0 3 0 0 0 4", "gl 0.5 0.25 2",
                  // the tree's own faces follow the group's instancing line
                  "g 2 TreeHere", "g 3 Bush", "gt 3 2147483647", "gm 1 0 0 0 1 0 0 0 1", "gl 1 1 1",
                  "g 4 Bush", "gt 3 2147483647", "gm 1 0 0 0 1 0 0 0 1", "gl 1 1 1", "g 5 Rock", "gt 0 0"}));
    EXPECT_TRUE(LinesStartingWith(text, "go ").empty());

    // The "go" line of an instance object with nine numbers.
    const std::string withGo = Export(R"({"definitions": {"T": {
        "attributes": {"Candelorix": {"InstanceObject": "3", "rotmtx": "0 1 0 -1 0 0 0 0 1"}},
        "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}},
      "entities": {"instances": [{"definition": "T"}]}})",
                                      "go.cmz");
    EXPECT_EQ(LinesStartingWith(withGo, "go "), std::vector<std::string>{"go 0 1 0 -1 0 0 0 0 1"});
}

TEST_F(ExportTest, ReciprocalScale)
{
    struct Case
    {
        const char* text;
        std::array<double, 3> scale;
    };
    const Case cases[] = {
        {"2", {0.5, 1, 1}},       {"4 x 2", {0.25, 1, 0.5}},    {"2 4 0.5", {0.5, 0.25, 2}},
        {"2  4", {0.5, 1, 0.25}}, {"0 -2 1e400", {1, -0.5, 1}}, {"", {1, 1, 1}},
        {"1 1 1 5", {1, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseReciprocalScale(c.text), c.scale) << c.text;
}

// An attribute the file cannot carry stops the export with what failed, and
// no file is written.
TEST_F(ExportTest, AttributeThatIsNoNumberEndsTheExportWithItsMessage)
{
    struct Case
    {
        const char* attributes;
        const char* message;
    };
    const Case cases[] = {
        {R"("rotmtx": "1 0 0 0 1 0 0 x 1")",
         "the rotation of component 'T' is not a number: \"1 0 0 0 1 0 0 x 1\""},
        {R"("rotmtx": "1 0  0 0 1 0 0 0 1")",
         "the rotation of component 'T' is not a number: \"1 0  0 0 1 0 0 0 1\""},
        {R"("Scale": [1, 2, 3])", "the attribute \"Scale\" of component 'T' is neither a text nor a number"},
        {R"("InstanceObject": {"a": 1})",
         "the attribute \"InstanceObject\" of component 'T' is neither a text nor a number"},
    };
    const std::map<std::string, std::string> before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        events_ = TEvents();
        const std::string object = std::string(c.attributes).find("InstanceObject") == std::string::npos
                                       ? std::string(R"("InstanceObject": "1", )") + c.attributes
                                       : std::string(c.attributes);
        const std::string text =
            Export(R"({"definitions": {"T": {"attributes": {"Candelorix": {)" + object +
                   R"(}}, "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}},
              "entities": {"instances": [{"definition": "T"}]}})");
        EXPECT_EQ(events_.With("message:"),
                  std::vector<std::string>{std::string("The model was not exported: ") + c.message + "."});
        EXPECT_EQ(events_.With("script:"), (std::vector<std::string>{"CandelorixV4.exportCandelorix()",
                                                                     "CandelorixV4.cleanCandelorix()"}));
        EXPECT_EQ(events_.list.back(), "close");
        EXPECT_EQ(text, "");
        EXPECT_EQ(Snapshot(), before);
    }
}

// A re-export that fails, in any way, leaves the earlier model file and its
// textures as they were, byte for byte, and says what failed; a whole one
// replaces them (and keeps other files of the textures folder).
TEST_F(ExportTest, FailedReExportKeepsTheEarlierFiles)
{
    WritePicture("oak.png");
    WriteJpeg("pine.jpg");
    const auto room = [](const std::string& rotation, const std::string& texture, const std::string& extra) {
        return R"({"materials": {"Wood": {"texture": ")" + texture + R"("}},
          "definitions": {"Post": {"attributes": {"Candelorix": {"InstanceObject": "1", "rotmtx": ")" +
               rotation + R"("}},
            "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Wood"}]}}},
          "entities": {"instances": [{"definition": "Post"}], "faces": [{"points": [[0,0,0],[4,0,0],[4,4,0]]}]},
          )" + extra +
               "}";
    };
    const std::string good =
        Export(room("1 0 0 0 1 0 0 0 1", "oak.png", R"("path": "C:/r.skp")"), "room.cmz");
    ASSERT_NE(good.find("!EOF"), std::string::npos);
    ASSERT_TRUE(fs::exists(Path("room_textures/Wood.png")));
    WriteFile("room_textures/notes.txt", "mine");
    const std::map<std::string, std::string> before = Snapshot();

    struct Case
    {
        const char* what;
        std::string model;
        const char* message;
    };
    const Case cases[] = {
        {"a rotation that is no number", room("1 0 0 0 1 0 0 0 q", "pine.jpg", R"("path": "C:/r.skp")"),
         "The model was not exported: the rotation of component 'Post' is not a number: \"1 0 0 0 1 0 0 0 "
         "q\"."},
        {"a latitude beyond its range",
         room("1 0 0 0 1 0 0 0 1", "pine.jpg", R"("options": {"ShadowOptions": {"Latitude": 1e300}})"),
         "The model was not exported: the latitude of the model's shadow settings is out of its range, -90 "
         "to "
         "90 (1E300)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_ = TEvents();
        Export(c.model, "room.cmz");
        EXPECT_EQ(events_.With("message:"),
                  std::vector<std::string>{std::string(c.message) + "\n\"room.cmz\" was left as it was."});
        EXPECT_EQ(events_.With("script:"), (std::vector<std::string>{"CandelorixV4.exportCandelorix()",
                                                                     "CandelorixV4.cleanCandelorix()"}));
        EXPECT_EQ(Snapshot(), before);
    }

    // The whole export replaces the model file and the texture, keeping the notes.
    events_ = TEvents();
    const std::string next =
        Export(room("0 1 0 -1 0 0 0 0 1", "pine.jpg", R"("path": "C:/r.skp")"), "room.cmz");
    EXPECT_TRUE(events_.With("message:").empty());
    EXPECT_NE(next, good);
    EXPECT_EQ(ReadFile(Path("room.cmz")), next);
    EXPECT_EQ(ReadFile(Path("room_textures/Wood.jpg")),
              std::string(reinterpret_cast<const char*>(TinyJpeg), sizeof TinyJpeg));
    EXPECT_EQ(ReadFile(Path("room_textures/Wood.png")), before.at("room_textures/Wood.png"));
    EXPECT_EQ(ReadFile(Path("room_textures/notes.txt")), "mine");
    std::map<std::string, std::string> after = Snapshot();
    after.erase("room.cmz");
    after.erase("room_textures/Wood.jpg");
    std::map<std::string, std::string> expected = before;
    expected.erase("room.cmz");
    EXPECT_EQ(after, expected);
}

// A re-export with its textures failed at each of its file operations in
// turn (and with the disk filling up at each write): the earlier model file
// and its textures stay byte for byte, nothing staged is left beside them,
// and the user is told what failed and that the model file was left. Once
// the disk filled up while the textures were written and the export ended
// as if whole, with the earlier textures emptied.
TEST_F(ExportTest, EveryStepOfAReExportFailsWithTheEarlierFilesKept)
{
    WritePicture("oak.png");
    WritePicture("pine.png");
    const std::string model =
        R"({"materials": {"Oak": {"texture": "oak.png"}, "Pine": {"texture": "pine.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Oak"},
                             {"points": [[0,0,1],[1,0,1],[1,1,1]], "front": "Pine"}]}})";
    const std::string earlier = Export(model, "room.cmz");
    ASSERT_NE(earlier.find("!EOF"), std::string::npos);
    // the earlier export's files differ from what the next one writes
    WriteFile("room_textures/Oak.png", "earlier oak");
    WriteFile("room.cmz", "earlier model");
    const std::map<std::string, std::string> before = Snapshot();
    const auto reset = [&] {
        Restore(before);
        for (const std::string& left : cx::test_support::StagingLeftovers(Path("")))
            fs::remove_all(Path(left));
    };
    const int operations = cx::test_support::ForEachFailingStep(
        Path(""), reset,
        [&] {
            events_ = TEvents();
            Export(model, "room.cmz");
        },
        [&](const cx::test_support::TFailedStep& step) {
            const std::vector<std::string> messages = events_.With("message:");
            if (!messages.empty()) {
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_TRUE(messages[0].rfind("The model was not exported: ", 0) == 0 ||
                            messages[0].rfind("Unable to write to output file.\n", 0) == 0)
                    << messages[0];
                EXPECT_NE(messages[0].find("\n\"room.cmz\" was left as it was."), std::string::npos)
                    << messages[0];
                EXPECT_EQ(Snapshot(), before);
                EXPECT_FALSE(
                    events_.Has("script:CandelorixV4.startCandelorix(\"" + Path("room.cmz") + "\")"));
                return;
            }
            // the export is whole; only a clean-up after it failed
            EXPECT_TRUE(step.FailedCleanUp());
            EXPECT_EQ(ReadFile(Path("room.cmz")), earlier);
            EXPECT_EQ(ReadFile(Path("room_textures/Oak.png")), ReadFile(Path("oak.png")));
            Export(model, "room.cmz"); // the next export clears what was left
            EXPECT_TRUE(cx::test_support::StagingLeftovers(Path("")).empty());
        });
    // model file, two textures, the folders and their moves
    EXPECT_GE(operations, 10);
}

// A re-export failing from some step on, with all it does to put itself
// back failing too (the disk went away): the message says truly what the
// model file and each texture hold, and the earlier copy of one it could not
// put back stays under the name it gives. A first export whose last step
// fails removes the textures folder it made only while nothing else came
// into it: a file the user put there meanwhile stays, and so does the
// folder. Once the undo ignored a rename that failed, and removed the folder
// with the user's file in it.
TEST_F(ExportTest, AFailedUndoTellsWhatEachFileHoldsAndRemovesOnlyWhatItPut)
{
    WritePicture("oak.png");
    const std::string model = R"({"materials": {"Oak": {"texture": "oak.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Oak"}]}})";
    ASSERT_NE(Export(model, "room.cmz").find("!EOF"), std::string::npos);
    WriteFile("room_textures/Oak.png", "earlier oak");
    WriteFile("room.cmz", "earlier model");
    const std::map<std::string, std::string> before = Snapshot();
    const auto reset = [&] { Restore(before); };
    int told = 0;
    cx::test_support::ForEachFailingFrom(
        Path(""), reset,
        [&] {
            events_ = TEvents();
            Export(model, "room.cmz");
        },
        [&](const cx::test_support::TFailedStep& step) {
            const std::vector<std::string> messages = events_.With("message:");
            if (messages.empty()) {
                EXPECT_TRUE(step.FailedCleanUp());
                return;
            }
            ASSERT_EQ(messages.size(), 1u);
            told += messages[0].find("could not be put back") != std::string::npos;
            const auto copies = cx::test_support::ExpectToldTruly(
                messages[0], {{Path("room.cmz"), "earlier model", std::nullopt},
                              {Path("room_textures/Oak.png"), "earlier oak", std::nullopt}});
            const bool modelKept = ReadFile(Path("room.cmz")) == "earlier model";
            EXPECT_EQ(messages[0].find("\n\"room.cmz\" was left as it was.") != std::string::npos, modelKept)
                << messages[0];
            cx::test_support::ExpectCopiesOutliveTheNextSaves(copies, [&] {
                events_ = TEvents();
                Export(model, "room.cmz");
                const std::vector<std::string> told = events_.With("message:");
                return told.empty() ? std::string() : told[0];
            });
        });
    EXPECT_GT(told, 0) << "no run failed where the undo could not put a texture back";

    // the user puts a file into the new textures folder while the export
    // puts the model file in place, which fails
    struct TUserMeanwhile : cx::IFileFaults
    {
        std::string model, mine;
        int Before(cx::TFileOp op, const std::string& path) override
        {
            if (op != cx::TFileOp::Rename || path != model) return 0;
            std::ofstream(mine) << "mine";
            return EIO;
        }
    } meanwhile;
    meanwhile.model = Path("first.cmz");
    meanwhile.mine = Path("first_textures/mine.txt");
    {
        const cx::test_support::TFileFaultScope scope(meanwhile);
        events_ = TEvents();
        Export(model, "first.cmz");
    }
    const std::vector<std::string> messages = events_.With("message:");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].rfind("The model was not exported: \"" + Path("first.cmz") + "\" cannot be written: ", 0),
        0u)
        << messages[0];
    EXPECT_EQ(ReadFile(Path("first_textures/mine.txt")), "mine");
    EXPECT_FALSE(fs::exists(Path("first_textures/Oak.png")));
    EXPECT_FALSE(fs::exists(Path("first.cmz")));
    for (const std::string& left : cx::test_support::StagingLeftovers(Path("")))
        EXPECT_NE(left.rfind("first", 0), 0u) << left;
}

// The export never writes over the model the host has open, whatever link
// or spelling the chosen name takes: it says so, naming both, and writes
// nothing. Once a name that was the host's own model file replaced it.
TEST_F(ExportTest, TheExportNeverReplacesTheHostsModel)
{
    WriteFile("house.skp", "the host's model");
    const std::string json = R"({"path": ")" + Path("house.skp") + R"(",
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})";
    fs::create_symlink("house.skp", Path("link.cmz"));
    fs::create_hard_link(Path("house.skp"), Path("hard.cmz"));
    fs::create_directories(Path("sub"));
    for (const std::string name : {"house.skp", "link.cmz", "hard.cmz", "sub/../house.skp"}) {
        SCOPED_TRACE(name);
        events_ = TEvents();
        Export(json, name);
        EXPECT_EQ(events_.With("message:"),
                  std::vector<std::string>{"Unable to write to output file.\nCannot save \"" + Path(name) +
                                           "\": it is the host's model file \"" + Path("house.skp") +
                                           "\" itself.\n\"" + fs::path(name).filename().string() +
                                           "\" was left as it was."});
        EXPECT_EQ(ReadFile(Path("house.skp")), "the host's model");
    }
    EXPECT_TRUE(fs::is_symlink(Path("link.cmz")));
    EXPECT_FALSE(fs::exists(Path("house_textures")));
}

// Nor does it write over any other file it reads, by any name: a texture
// of the host model (the model file named as the texture itself, a link to
// it, a hard link or a ".." spelling) or the host model's description. Each
// export says so, naming both, and leaves the file byte for byte. Once a
// link "tx.cmz" to the texture ended with the texture holding the model's
// text and nothing said.
TEST_F(ExportTest, TheExportNeverReplacesAFileItReads)
{
    WritePicture("oak.png");
    const std::string oak = ReadFile(Path("oak.png"));
    const std::string model = R"({"materials": {"Oak": {"texture": "oak.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Oak"}]}})";
    WriteFile("h.json", model);
    const std::string description = ReadFile(Path("h.json"));
    fs::create_symlink("oak.png", Path("tx.cmz"));
    fs::create_hard_link(Path("oak.png"), Path("hard.cmz"));
    fs::create_symlink("h.json", Path("j.cmz"));
    fs::create_directories(Path("sub"));
    struct Case
    {
        const char* out;
        std::string told;
    } cases[] = {
        {"tx.cmz", "it is the texture \"" + Path("oak.png") + "\" itself"},
        {"oak.png", "it is the texture \"" + Path("oak.png") + "\" itself"},
        {"hard.cmz", "it is the texture \"" + Path("oak.png") + "\" itself"},
        {"sub/../oak.png", "it is the texture \"" + Path("oak.png") + "\" itself"},
        {"j.cmz", "Cannot save \"" + Path("j.cmz") + "\": it is the host model's description \"" +
                      Path("h.json") + "\" itself."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // a run of the export tool of its own
        cx::ForgetRunInputs();
        events_ = TEvents();
        host_ = cx::host::TJsonHost::LoadFile(Path("h.json"));
        ExportApplication(RegisterHostApplication(host_->Application()), c.out);
        const std::vector<std::string> messages = events_.With("message:");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.told), std::string::npos) << messages[0];
        EXPECT_FALSE(events_.Has("script:CandelorixV4.startCandelorix(\"" + Path(c.out) + "\")"));
        EXPECT_EQ(ReadFile(Path("oak.png")), oak);
        EXPECT_EQ(ReadFile(Path("h.json")), description);
        EXPECT_TRUE(fs::is_symlink(Path("tx.cmz")));
        EXPECT_TRUE(fs::is_symlink(Path("j.cmz")));
        EXPECT_EQ(cx::test_support::StagingLeftovers(Path("")), std::vector<std::string>{});
    }
}

// A model file name that is a link into a folder that is not there is
// refused naming that folder, the link's target's: once the message named
// the link's own folder, which is there.
TEST_F(ExportTest, ALinkIntoAMissingFolderNamesThatFolder)
{
    fs::create_symlink("gone/room.cmz", Path("room.cmz"));
    Export(R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})", "room.cmz");
    const std::vector<std::string> messages = events_.With("message:");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Unable to write to output file.\nNothing can be written in the folder \"" +
                                    Path("gone") + "\": " + std::strerror(ENOENT) + ".",
                                0),
              0u)
        << messages[0];
    EXPECT_TRUE(fs::is_symlink(Path("room.cmz")));
    EXPECT_FALSE(fs::exists(Path("gone")));
}

// A re-export killed at any step leaves the model file and its texture
// whole, earlier or new; the model file's open says so when one holds the
// new and the other the earlier content; and the next export clears all it
// left beside them, the earlier copy of a file it had replaced already (the
// only one left of it) too. Once a kill between making the staging folder
// and marking it left a folder "room.cmz.tmp<n>-<n>/" that no export
// cleared, and a kill after the model was in place left its earlier copy
// for good.
TEST_F(ExportTest, AKillAtAnyStepLeavesNothingTheNextExportDoesNotClear)
{
    WritePicture("oak.png");
    const std::string model = R"({"materials": {"Oak": {"texture": "oak.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Oak"}]}})";
    const std::string whole = Export(model, "room.cmz");
    ASSERT_NE(whole.find("!EOF"), std::string::npos);
    const std::map<std::string, std::pair<std::string, std::string>> contents = {
        {"room.cmz", {"earlier model", whole}},
        {"room_textures/Oak.png", {"earlier oak", ReadFile(Path("oak.png"))}}};
    const auto reset = [&] {
        for (const auto& [name, text] : contents)
            WriteFile(name, text.first);
        for (const std::string& left : cx::test_support::StagingLeftovers(Path("")))
            fs::remove_all(Path(left));
    };
    cx::test_support::ForEachKilledStep(
        Path(""), reset, [&] { Export(model, "room.cmz"); },
        [&](const std::string& trace) {
            SCOPED_TRACE(trace);
            std::vector<bool> fresh;
            for (const auto& [name, text] : contents) {
                const std::string now = ReadFile(Path(name));
                EXPECT_TRUE(now == text.first || now == text.second) << name;
                fresh.push_back(now == text.second);
            }
            const std::string told = cx::StoppedSaveText(Path("room.cmz"));
            if (fresh[0] == fresh[1]) {
                EXPECT_EQ(told, "");
            } else {
                EXPECT_NE(told.find("\"" + Path(fresh[0] ? "room.cmz" : "room_textures/Oak.png") +
                                    "\" holds what it saved, \"" +
                                    Path(fresh[0] ? "room_textures/Oak.png" : "room.cmz") +
                                    "\" what it held before."),
                          std::string::npos)
                    << told;
            }
            EXPECT_EQ(Export(model, "room.cmz"), whole);
            EXPECT_EQ(cx::test_support::StagingLeftovers(Path("")), std::vector<std::string>{});
            EXPECT_EQ(cx::StoppedSaveText(Path("room.cmz")), "");
        });
}

// A texture whose image cannot be read (no picture, a missing file) is named
// and left out of its block, and the export goes on without it and says so;
// once the model named a texture file that was never written.
TEST_F(ExportTest, TexturesThatCannotBeReadAreNamedAndLeftOut)
{
    WritePicture("pine.png");
    WriteFile("oak.png", std::string("\x13\x37random bytes, no picture", 28));
    WritePicture("missing.png");
    const int64_t handle =
        LoadHost(R"({"materials": {"Oak": {"texture": "oak.png"}, "Pine": {"texture": "pine.png"},
        "Gone": {"texture": "missing.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Oak"},
                             {"points": [[0,0,1],[1,0,1],[1,1,1]], "front": "Pine"},
                             {"points": [[0,0,2],[1,0,2],[1,1,2]], "front": "Gone"}]}})");
    fs::remove(Path("missing.png")); // gone between the load and the export
    const std::string text = ExportApplication(handle, "room.cmz");
    ASSERT_NE(text.find("!EOF"), std::string::npos);
    EXPECT_EQ(LinesStartingWith(text, "  map_Kd "),
              std::vector<std::string>{"  map_Kd room_textures\\Pine.png"});
    EXPECT_EQ(LinesStartingWith(text, "  Name "),
              (std::vector<std::string>{"  Name Oak", "  Name Pine", "  Name Gone"}));
    EXPECT_FALSE(fs::exists(Path("room_textures/Oak.png")));
    EXPECT_FALSE(fs::exists(Path("room_textures/Gone.png")));
    EXPECT_TRUE(fs::exists(Path("room_textures/Pine.png")));
    EXPECT_EQ(
        events_.With("message:"),
        std::vector<std::string>{"The model was exported without these textures, which could not be read:\n"
                                 "\"Oak.png\" of material 'Oak': its file \"" +
                                 Path("oak.png") +
                                 "\" is no picture.\n"
                                 "\"Gone.png\" of material 'Gone': its file \"" +
                                 Path("missing.png") + "\" cannot be read: " + std::strerror(ENOENT) + "."});
    EXPECT_TRUE(events_.Has("script:CandelorixV4.startCandelorix(\"" + Path("room.cmz") + "\")"));
}

// A texture that only begins as a picture (the PNG signature and then
// zeros, a PNG or a JPEG cut in half, a PNG with a damaged part) is named
// and left out like one that is no picture at all. Once such files were
// copied into the export unnamed, as the stand-in looked at their first
// bytes only.
TEST_F(ExportTest, DamagedPicturesAreNamedAndLeftOut)
{
    const std::string png(reinterpret_cast<const char*>(TinyPng), sizeof TinyPng);
    const std::string jpeg(reinterpret_cast<const char*>(TinyJpeg), sizeof TinyJpeg);
    std::string flipped = png;
    flipped[40] = char(flipped[40] ^ 0x10); // inside the picture data
    struct Case
    {
        const char* file;
        std::string bytes, why;
    } cases[] = {
        {"zeros.png", png.substr(0, 8) + std::string(64, '\0'), "it holds a damaged part"},
        {"half.png", png.substr(0, png.size() / 2), "it ends before its last part"},
        {"flipped.png", flipped, "a part of it is damaged"},
        {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "it ends inside a part"},
        {"whole.png", png, ""},
        {"whole.jpg", jpeg, ""},
    };
    std::string materials, faces;
    int z = 0;
    for (const Case& c : cases) {
        WriteFile(c.file, c.bytes);
        const std::string name =
            fs::path(c.file).stem().string() + fs::path(c.file).extension().string().substr(1);
        materials += std::string(materials.empty() ? "" : ", ") + "\"" + name + "\": {\"texture\": \"" +
                     c.file + "\"}";
        faces += std::string(faces.empty() ? "" : ", ") + "{\"points\": [[0,0," + std::to_string(z) +
                 "],[1,0," + std::to_string(z) + "],[1,1," + std::to_string(z) + "]], \"front\": \"" + name +
                 "\"}";
        ++z;
    }
    const std::string text = Export(
        R"({"materials": {)" + materials + R"(}, "entities": {"faces": [)" + faces + "]}}", "room.cmz");
    ASSERT_NE(text.find("!EOF"), std::string::npos);
    std::string told = "The model was exported without these textures, which could not be read:";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name =
            fs::path(c.file).stem().string() + fs::path(c.file).extension().string().substr(1);
        const std::string copy = Path("room_textures/" + name + fs::path(c.file).extension().string());
        EXPECT_EQ(fs::exists(copy), c.why.empty());
        if (!c.why.empty())
            told += "\n\"" + name + fs::path(c.file).extension().string() + "\" of material '" + name +
                    "': its file \"" + Path(c.file) + "\" is a damaged picture: " + c.why + ".";
    }
    EXPECT_EQ(events_.With("message:"), std::vector<std::string>{told});
}

// The model file stays as the user made it: through a link the link's
// target gets the new model (the link stays), its mode is kept, a read-only
// model file is refused and kept, and the staging folder a killed export
// left beside it is cleared by the next export.
TEST_F(ExportTest, ModelFileLinksModesAndLeftoversOfAKilledExport)
{
    WritePicture("oak.png");
    const std::string model = R"({"materials": {"Oak": {"texture": "oak.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Oak"}]}})";
    WriteFile("real/room.cmz", "earlier");
    ::chmod(Path("real/room.cmz").c_str(), 0640);
    fs::create_symlink("real/room.cmz", Path("room.cmz"));
    const std::string text = Export(model, "room.cmz");
    ASSERT_NE(text.find("!EOF"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(Path("room.cmz")));
    EXPECT_EQ(ReadFile(Path("real/room.cmz")), text);
    EXPECT_EQ(fs::status(Path("real/room.cmz")).permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::exists(Path("room_textures/Oak.png")));

    ::chmod(Path("real/room.cmz").c_str(), 0444);
    const std::map<std::string, std::string> before = Snapshot();
    events_ = TEvents();
    Export(R"({"entities": {"faces": [{"points": [[0,0,0],[2,0,0],[2,2,0]]}]}})", "room.cmz");
    EXPECT_EQ(events_.With("message:"),
              std::vector<std::string>{"Unable to write to output file.\n\"" + Path("room.cmz") +
                                       "\" cannot be replaced: it is read-only.\n"
                                       "\"room.cmz\" was left as it was."});
    EXPECT_EQ(Snapshot(), before);
    ::chmod(Path("real/room.cmz").c_str(), 0644);

    // a killed export's staging folder, with its half-written textures, and
    // its half a model beside the link's target
    const cx::test_support::TSaveLeftover stale(Path("room.cmz"), std::string(100000, 'x'), true);
    const cx::test_support::TSaveLeftover half(Path("real/room.cmz"), "half a model");
    ASSERT_TRUE(fs::exists(stale.Path()));
    ASSERT_TRUE(fs::exists(half.Path()));
    Export(model, "room.cmz");
    EXPECT_FALSE(fs::exists(stale.Path()));
    EXPECT_TRUE(cx::test_support::StagingLeftovers(Path("")).empty());
}

// A re-export replaces each texture as it replaces the model file: through a
// link the link's target gets the new picture (on another file system too),
// the earlier file's mode stays, a read-only texture is refused with
// everything kept, one that holds the same picture already is left as it is,
// and the user hears when a texture had other names (hard links). Once the
// textures were renamed over: links became plain files, modes 0644.
TEST_F(ExportTest, ReplacedTexturesKeepLinksModesAndReadOnlyFiles)
{
    WritePicture("oak.png");
    WritePicture("pine.png");
    WritePicture("ash.png");
    const std::string model =
        R"({"materials": {"Oak": {"texture": "oak.png"}, "Pine": {"texture": "pine.png"},
                          "Ash": {"texture": "ash.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Oak"},
                             {"points": [[0,0,1],[1,0,1],[1,1,1]], "front": "Pine"},
                             {"points": [[0,0,2],[1,0,2],[1,1,2]], "front": "Ash"}]}})";
    const std::string picture = ReadFile(Path("oak.png"));
    // another file system, where a rename cannot reach
    const fs::path elsewhere = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path far = elsewhere / ("cx_far_" + std::to_string(::getpid()) + ".png");
    struct TFar
    {
        fs::path path;
        ~TFar() { fs::remove(path); }
    } farGoes{far};
    auto earlier = [&] {
        WriteFile("real/oak.png", "earlier oak");
        ::chmod(Path("real/oak.png").c_str(), 0640);
        fs::create_directories(Path("room_textures"));
        fs::remove(Path("room_textures/Oak.png"));
        fs::create_symlink(Path("real/oak.png"), Path("room_textures/Oak.png"));
        WriteFile("room_textures/Pine.png", "earlier pine");
        ::chmod(Path("room_textures/Pine.png").c_str(), 0600);
        std::ofstream(far, std::ios::binary) << "earlier ash";
        ::chmod(far.c_str(), 0604);
        fs::remove(Path("room_textures/Ash.png"));
        fs::create_symlink(far, Path("room_textures/Ash.png"));
    };
    earlier();
    const std::string text = Export(model, "room.cmz");
    ASSERT_NE(text.find("!EOF"), std::string::npos);
    EXPECT_TRUE(events_.With("message:").empty());
    EXPECT_TRUE(fs::is_symlink(Path("room_textures/Oak.png")));
    EXPECT_EQ(ReadFile(Path("real/oak.png")), picture);
    EXPECT_EQ(fs::status(Path("real/oak.png")).permissions(), fs::perms(0640));
    EXPECT_EQ(ReadFile(Path("room_textures/Pine.png")), picture);
    EXPECT_EQ(fs::status(Path("room_textures/Pine.png")).permissions(), fs::perms(0600));
    EXPECT_TRUE(fs::is_symlink(Path("room_textures/Ash.png")));
    EXPECT_EQ(ReadFile(far.string()), picture);
    EXPECT_EQ(fs::status(far).permissions(), fs::perms(0604));
    EXPECT_TRUE(cx::test_support::StagingLeftovers(Path("")).empty());
    for (const std::string& left : cx::test_support::StagingLeftovers(elsewhere.string()))
        EXPECT_NE(left.rfind(far.filename().string(), 0), 0u) << left;

    // read-only, through the link or not: refused, and nothing changes
    for (const char* name : {"real/oak.png", "room_textures/Pine.png"}) {
        SCOPED_TRACE(name);
        earlier();
        ::chmod(Path(name).c_str(), 0444);
        const std::map<std::string, std::string> before = Snapshot();
        events_ = TEvents();
        Export(model, "room.cmz");
        const std::vector<std::string> messages = events_.With("message:");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("cannot be replaced: it is read-only"), std::string::npos) << messages[0];
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(ReadFile(far.string()), "earlier ash");
        ::chmod(Path(name).c_str(), 0644);
    }
    // a read-only texture that holds the picture already is no reason to refuse
    WriteFile("room_textures/Pine.png", picture);
    ::chmod(Path("room_textures/Pine.png").c_str(), 0444);
    events_ = TEvents();
    ASSERT_NE(Export(model, "room.cmz").find("!EOF"), std::string::npos);
    EXPECT_TRUE(events_.With("message:").empty());
    EXPECT_EQ(fs::status(Path("room_textures/Pine.png")).permissions(), fs::perms(0444));
    ::chmod(Path("room_textures/Pine.png").c_str(), 0644);

    // a texture with a second name: the user is told the other name keeps the earlier picture
    WriteFile("room_textures/Pine.png", "earlier pine");
    fs::create_hard_link(Path("room_textures/Pine.png"), Path("pine-copy.png"));
    events_ = TEvents();
    ASSERT_NE(Export(model, "room.cmz").find("!EOF"), std::string::npos);
    EXPECT_EQ(events_.With("message:"),
              std::vector<std::string>{"\"" + Path("room_textures/Pine.png") +
                                       "\" was saved as a new file: the other name (hard link) it had "
                                       "keeps the earlier content."});
    EXPECT_EQ(ReadFile(Path("pine-copy.png")), "earlier pine");
    EXPECT_EQ(ReadFile(Path("room_textures/Pine.png")), picture);
}

// Numbers that are no finite numbers (a transform that overflows, a
// homogeneous part of 0) or a place beyond its range stop the export with the
// entity and the value, rather than writing 0 or a sun of nowhere.
TEST_F(ExportTest, NumbersTheFileCannotCarryStopTheExport)
{
    const std::string face = R"({"points": [[0,0,0],[1,0,0],[1,1,0]]})";
    struct Case
    {
        const char* what;
        std::string model;
        const char* message;
    };
    const Case cases[] = {
        {"a transform that overflows",
         R"({"definitions": {"Big": {"entities": {"instances": [{"definition": "Leaf",
              "transform": [1e300,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]}},
             "Leaf": {"entities": {"faces": [)" +
             face + R"(]}}},
            "entities": {"instances": [{"definition": "Big", "transform": [1e300,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]}})",
         "a face corner of component 'Leaf' is no finite point under its transform (NaN, 0, 0)"},
        // finite here, but beyond what the renderer reads (single precision):
        // once written as it was, and read as infinite corners
        {"a transform beyond the file's numbers",
         R"({"entities": {"groups": [{"name": "Far", "transform": [1e300,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],
            "entities": {"faces": [)" +
             face + R"(]}}]}})",
         "a face corner of group 'Far' lies beyond the range of the model file's numbers under its transform "
         "(1E300, 0, 0)"},
        {"an instance matrix beyond the file's numbers",
         R"({"definitions": {"T": {"attributes": {"Candelorix": {"InstanceObject": "1"}}, "entities": {"faces": [)" +
             face + R"(]}}},
            "entities": {"instances": [{"definition": "T", "transform": [1e39,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]}})",
         "the transform of component 'T' is beyond the range of the model file's numbers (1E39)"},
        {"a homogeneous part of 0",
         R"({"entities": {"groups": [{"name": "Flat", "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,0],
            "entities": {"faces": [)" +
             face + R"(]}}]}})",
         "a face corner of group 'Flat' is no finite point under its transform (NaN, NaN, NaN)"},
        {"an instance matrix that overflows",
         R"({"definitions": {"T": {"attributes": {"Candelorix": {"InstanceObject": "1"}}, "entities": {"faces": [)" +
             face + R"(]}}},
            "entities": {"groups": [{"name": "G", "transform": [1e200,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],
              "entities": {"instances": [{"definition": "T", "transform": [1e200,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]}}]}})",
         "the transform of component 'T' is not a finite number (inf)"},
        {"a time zone of 1e300",
         R"({"options": {"ShadowOptions": {"TZOffset": 1e300}}, "entities": {"faces": [)" + face + "]}}",
         "the time zone of the model's shadow settings is out of its range, -12 to 14 (1E300)"},
        {"a longitude beyond its range",
         R"({"options": {"ShadowOptions": {"Longitude": -181}}, "entities": {"faces": [)" + face + "]}}",
         "the longitude of the model's shadow settings is out of its range, -180 to 180 (-181)"},
        {"a scene's latitude",
         R"({"pages": [{"name": "Far", "shadow": {"Latitude": 1e300}}], "entities": {"faces": [)" + face +
             "]}}",
         "the latitude of scene 1 'Far' is out of its range, -90 to 90 (1E300)"},
        // once the face of four corners went without a word (its triangles
        // counted as flat against its far corner)
        {"a corner of a face of four beyond the file's numbers",
         R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1e39,1,0],[0,1,0]]}]}})",
         "a face corner of the model's top level lies beyond the range of the model file's numbers under its "
         "transform (1E39, 1, 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_ = TEvents();
        const std::string text = Export(c.model, "n.cmz");
        EXPECT_EQ(text, "");
        EXPECT_EQ(events_.With("message:"),
                  std::vector<std::string>{std::string("The model was not exported: ") + c.message + "."});
        EXPECT_EQ(events_.With("script:"), (std::vector<std::string>{"CandelorixV4.exportCandelorix()",
                                                                     "CandelorixV4.cleanCandelorix()"}));
    }
}

// A face of four corners, one of them far but within the file's numbers,
// is written whole, as a triangle with that corner is: once it was dropped
// (41 face lines for 43) and the export ended as if whole. A shadow time
// beyond the dates a file holds is held to them.
TEST_F(ExportTest, FarCornersAndShadowTimesStayInTheFile)
{
    std::string faces = R"({"points": [[0,0,0],[1,0,0],[1,1,0]]})";
    for (int i = 1; i < 20; ++i)
        faces += R"(, {"points": [[0,0,)" + std::to_string(i) + R"(],[1,0,)" + std::to_string(i) +
                 R"(],[1,1,)" + std::to_string(i) + "]]}";
    const std::string text = Export(R"({"options": {"ShadowOptions": {"ShadowTime_time_t": 1e300}},
      "pages": [{"name": "Later", "shadow": {"ShadowTime_time_t": -1e300}}],
      "entities": {"faces": [)" + faces +
                                        R"(,
        {"points": [[0,0,0],[1,0,0],[1e30,1,0],[0,1,0]]}, {"points": [[0,0,0],[1,0,0],[1,1e30,0]]}]}})",
                                    "far.cmz");
    ASSERT_NE(text.find("!EOF"), std::string::npos) << events_.With("message:").front();
    EXPECT_TRUE(events_.With("message:").empty());
    EXPECT_EQ(LinesStartingWith(text, "f ").size(), 20u + 2u + 1u);
    EXPECT_EQ(LinesStartingWith(text, "# Year = "), std::vector<std::string>{"# Year = 9999"});
    EXPECT_EQ(LinesStartingWith(text, "# Month = "), std::vector<std::string>{"# Month = 12"});
    const std::vector<std::string> shadow = LinesStartingWith(text, "# Scene 1 Shadow = ");
    ASSERT_EQ(shadow.size(), 1u);
    EXPECT_EQ(shadow[0].rfind("# Scene 1 Shadow = yr:1 mt:1 dy:1 hr:0 mn:0 sc:0 ", 0), 0u) << shadow[0];
}

TEST_F(ExportTest, SectionPlanes)
{
    const std::string text = Export(R"({"entities": {
        "section_planes": [[1, 2, 3, 4]],
        "groups": [
          {"name": "Empty", "entities": {"section_planes": [[0, 0, 1, -5]]}},
          {"name": "Cut", "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 100,0,0,1],
           "entities": {"section_planes": [[0, 1, 0, 0], [1, 0, 0, 0.5]],
                        "groups": [{"name": "Inner", "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}],
                        "faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}],
        "faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})");
    std::vector<std::string> lines;
    bool started = false;
    for (const auto& l : Lines(text)) {
        started = started || l == "# root sections start";
        if (started && !l.empty() && l.rfind("f ", 0) != 0 && l != "!EOF") lines.push_back(l);
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "# root sections start",
                  // a x + b y + c z + d in the renderer's axes: a, c, -b, d
                  "# SectionPlane = x:1 y:3 z:-2 w:4 g:0", "# root sections end",
                  // planes of a list take the number of the first list finished inside it
                  "# SectionPlane = x:0 y:1 z:0 w:-5 g:0", "ep", "# SectionPlane = x:0 y:0 z:-1 w:0 g:1",
                  "# SectionPlane = x:1 y:0 z:0 w:0.5 g:1", "g 1 Inner", "g 2 Cut", "ep", "g 3 ", "ep"}));
}

TEST_F(ExportTest, PolygonsBecomeFansAndNormalsStayNormalUnderScale)
{
    LoadHost(R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})");
    auto doc = std::make_shared<TWrappedDocument>(host_->Application()->Document());
    auto model = std::make_shared<TWrappedModel>(doc->inner->Model());
    auto inner = doc->inner->Model()->Entities()->Face(0);
    // A pentagon in the plane x + y = 1 ... given as one polygon of five corners.
    const double s = std::sqrt(0.5);
    model->entities = std::make_shared<TOneFaceList>(std::make_shared<TPolygonFace>(
        inner, std::vector<THostPoint>{{1, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0.5, 0.5, 2}, {1, 0, 1}},
        THostPoint{s, s, 0}));
    doc->model = model;
    const int64_t handle = RegisterHostApplication(std::make_shared<TWrappedApplication>(doc));
    AnnounceOnExport(handle, Path("fan.cmz"), "1");
    windows_.saveAnswer = Path("fan.cmz");
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    const std::vector<std::string> faces = LinesStartingWith(ReadFile(Path("fan.cmz")), "f ");
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(faces[0], "f 1/0/0 0.707107/0/-0.707107 0/0/1 0/0/1 0/0/-1 0.707107/0/-0.707107 0/0/1 0/0/1 "
                        "0/1/-1 0.707107/0/-0.707107 0/0/1 0/0/1 0/0");
    EXPECT_EQ(faces[2].substr(0, 8), "f 1/0/0 ");

    // The same plane under a scale of 2 along x: the normal is carried by the
    // inverse transpose, (1/2, 1, 0) up to its length, not (2, 1, 0).
    const std::string text = Export(R"({"definitions": {"P": {"entities": {"faces": [
        {"points": [[1,0,0],[0,1,0],[0,1,1],[1,0,1]]}]}}},
      "entities": {"instances": [{"definition": "P", "transform": [2,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}]}})",
                                    "scaled.cmz");
    const std::vector<std::string> scaled = LinesStartingWith(text, "f ");
    ASSERT_EQ(scaled.size(), 2u);
    EXPECT_NE(scaled[0].find(" 0.353553/0/-0.707107 "), std::string::npos) << scaled[0];
}

TEST_F(ExportTest, ProgressLabels)
{
    const std::string faces = R"({"entities": {"faces": [
        {"points": [[0,0,0],[1,0,0],[1,1,0]]}, {"points": [[0,0,0],[1,0,0],[1,1,0]]},
        {"points": [[0,0,0],[1,0,0],[1,1,0]]}, {"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})";
    auto run = [&](const std::string& count) {
        events_ = TEvents();
        const int64_t handle = LoadHost(faces);
        AnnounceOnExport(handle, Path("p.cmz"), count);
        windows_.saveAnswer = Path("p.cmz");
        GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
        std::vector<std::string> r;
        for (const auto& l : events_.With("label:"))
            if (l.rfind("Exporting", 0) == 0) r.push_back(l);
        return r;
    };
    EXPECT_EQ(run("4"), (std::vector<std::string>{"Exporting faces: 0%", "Exporting faces: 25.0%",
                                                  "Exporting faces: 50.0%", "Exporting faces: 75.0%",
                                                  "Exporting faces: 100.0%"}));
    EXPECT_EQ(run("3"), (std::vector<std::string>{"Exporting faces: 0%", "Exporting faces: 33.3%",
                                                  "Exporting faces: 66.7%", "Exporting faces: 100.0%"}));
    // A count of none (or not a number) still exports, without a percentage.
    EXPECT_EQ(run("0"), std::vector<std::string>{"Exporting faces: 0%"});
    EXPECT_EQ(run("many"), std::vector<std::string>{"Exporting faces: 0%"});
    EXPECT_TRUE(fs::exists(Path("p.cmz")));
    EXPECT_EQ(events_.With("script:").back(), "CandelorixV4.cleanCandelorix()");
}

TEST_F(ExportTest, HostCallsThatFail)
{
    WritePicture("w.png");
    const std::string model =
        R"({"view": {"width": 10, "height": 20}, "materials": {"W": {"texture": "w.png"}},
        "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "W"}]}})";
    auto run = [&](const std::function<void(cx::host::TJsonHostFaults&)>& fault, const std::string& name) {
        events_ = TEvents();
        const int64_t handle = LoadHost(model);
        fault(host_->Faults());
        AnnounceOnExport(handle, Path(name), "1");
        windows_.saveAnswer = Path(name);
        GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
        return fs::exists(Path(name)) ? ReadFile(Path(name)) : std::string("(none)");
    };

    std::string text = run([](auto& f) { f.noView = true; }, "view.cmz");
    EXPECT_EQ(text.find("# view width"), std::string::npos);
    EXPECT_NE(text.find("!EOF"), std::string::npos);

    text = run([](auto& f) { f.noTextureWriter = true; }, "writer.cmz");
    EXPECT_TRUE(LinesStartingWith(text, "  map_Kd").empty());
    EXPECT_EQ(LinesStartingWith(text, "f ").size(), 1u);

    text = run([](auto& f) { f.noMeshes = true; }, "mesh.cmz");
    EXPECT_TRUE(LinesStartingWith(text, "f ").empty());
    EXPECT_EQ(LinesStartingWith(text, "g ").size(), 1u);

    // No entity provider: nothing of the model can be written, and that is
    // told; the clean-up text, and the window stays open.
    text = run([](auto& f) { f.noEntities = true; }, "entities.cmz");
    EXPECT_EQ(text, "(none)");
    EXPECT_EQ(events_.With("message:"),
              std::vector<std::string>{"The model was not exported: the host gives no access to the model's "
                                       "entities."});
    EXPECT_EQ(events_.With("script:").back(), "CandelorixV4.cleanCandelorix()");
    EXPECT_TRUE(windows_.status->shown);

    // No model from the host: nothing is asked and nothing is written.
    text = run([](auto& f) { f.noModel = true; }, "model.cmz");
    EXPECT_EQ(text, "(none)");
    EXPECT_EQ(events_.With("message:"), std::vector<std::string>{"There is no model to export."});
    EXPECT_TRUE(events_.With("save-dialog:").empty());
    EXPECT_FALSE(windows_.status->shown);

    text = run([](auto& f) { f.noDocument = true; }, "document.cmz");
    EXPECT_EQ(text, "(none)");
    EXPECT_EQ(events_.With("message:"), std::vector<std::string>{"There is no model to export."});
}

TEST_F(ExportTest, OutputThatCannotBeWritten)
{
    // The textures folder's place is taken by a file: said, and the earlier
    // model file is not touched (once it was left empty).
    WriteFile("blocked_textures", "x");
    WriteFile("blocked.cmz", "earlier");
    const std::map<std::string, std::string> before = Snapshot();
    const int64_t handle = LoadHost(OneFace);
    AnnounceOnExport(handle, Path("blocked.cmz"));
    windows_.saveAnswer = Path("blocked.cmz");
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    EXPECT_EQ(events_.With("message:"),
              std::vector<std::string>{"Unable to write to output file.\nThe textures folder \"" +
                                       Path("blocked_textures") +
                                       "\" cannot be made: a file of that name is in the way.\n"
                                       "\"blocked.cmz\" was left as it was."});
    EXPECT_EQ(events_.With("script:"), (std::vector<std::string>{"CandelorixV4.exportCandelorix()",
                                                                 "CandelorixV4.cleanCandelorix()"}));
    EXPECT_EQ(windows_.status->label, "Cleaning up...");
    EXPECT_TRUE(windows_.status->shown);
    EXPECT_EQ(Snapshot(), before);

    events_ = TEvents();
    windows_.saveAnswer = Path("no/such/folder/x.cmz");
    GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    EXPECT_EQ(
        events_.With("message:"),
        std::vector<std::string>{"Unable to write to output file.\nNothing can be written in the folder \"" +
                                 Path("no/such/folder") + "\": " + std::strerror(ENOENT) + "."});
}

// The last step of an export moves the files into place; when a step of it
// fails, what it had moved goes back.
TEST_F(ExportTest, FilesPutBackWhenTheyCannotAllBeMoved)
{
    WritePicture("a.png");
    const std::string model = R"({"materials": {"A": {"texture": "a.png"}},
      "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "A"}]}})";
    WriteFile("m_textures/A.png", "earlier picture");
    const std::map<std::string, std::string> before = Snapshot();
    // While the textures are written, something takes the model file's name.
    windows_.onPump = [&] {
        if (windows_.status->label.rfind("Writing texture", 0) == 0) fs::create_directories(Path("m.cmz/x"));
    };
    Export(model, "m.cmz");
    windows_.onPump = nullptr;
    const std::vector<std::string> messages = events_.With("message:");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].rfind("The model was not exported: \"" + Path("m.cmz") + "\" cannot be written: ", 0), 0u)
        << messages[0];
    fs::remove_all(Path("m.cmz"));
    EXPECT_EQ(Snapshot(), before);
}

// Cancel pressed at each stage: the walk, the material blocks, the texture
// files. The earlier model file and textures stay as they were, byte for
// byte, the renderer is never started, no clean-up text is evaluated, and the
// user is told.
TEST_F(ExportTest, CancelAtEachStage)
{
    WritePicture("a.png");
    WritePicture("b.png");
    std::string model = R"({"materials": {"A": {"texture": "a.png"}, "B": {"texture": "b.png"}, "C": {}},
      "entities": {"faces": [)";
    for (int i = 0; i < 3000; ++i)
        model += std::string(i ? "," : "") + R"({"points": [[0,0,0],[1,0,0],[1,1,0]], "front": ")" +
                 (i % 3 == 0   ? "A"
                  : i % 3 == 1 ? "B"
                               : "C") +
                 "\"}";
    model += "]}}";
    // the earlier export of another model to the same file
    ASSERT_NE(Export(R"({"materials": {"A": {"texture": "b.png"}},
        "entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "A"}]}})",
                     "c.cmz")
                  .find("!EOF"),
              std::string::npos);
    const std::map<std::string, std::string> before = Snapshot();

    for (const char* label : {"Exporting faces: 10.0%", "", "Writing texture 1 of 2 : A.png"}) {
        SCOPED_TRACE(label);
        events_ = TEvents();
        const int64_t handle = LoadHost(model);
        AnnounceOnExport(handle, Path("c.cmz"), "3000");
        windows_.saveAnswer = Path("c.cmz");
        bool inBlocks = false;
        bool blocksSeen = false;
        windows_.onPump = [&] {
            const std::string& shown = windows_.status->label;
            // the block loop pumps once per textured block: cancel at the first
            if (std::string(label).empty()) {
                if (shown == "Exporting faces: 100.0%" && !inBlocks) {
                    inBlocks = true;
                    return;
                }
                if (inBlocks && !ExtensionState.ExportCancel && shown == "Exporting faces: 100.0%") {
                    blocksSeen = true;
                    windows_.form->Button1Click();
                }
                return;
            }
            if (shown == label && !ExtensionState.ExportCancel) windows_.form->Button1Click();
        };
        GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
        windows_.onPump = nullptr;
        EXPECT_TRUE(ExtensionState.ExportCancel);
        EXPECT_TRUE(std::string(label).size() > 0 || blocksSeen);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(
            events_.With("message:"),
            std::vector<std::string>{"The model was not exported: it was cancelled.\n\"c.cmz\" was left as "
                                     "it was."});
        EXPECT_EQ(events_.With("script:"), std::vector<std::string>{"CandelorixV4.exportCandelorix()"});
        EXPECT_EQ(events_.list.back(), "close");
        EXPECT_FALSE(windows_.status->buttonEnabled);
    }
}

} // namespace
