// The JSON stand-in host: what it makes of a model, its defaults, its
// polygons, and the clear errors for models it cannot read.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "extension/export/JsonHost.h"
#include "tests/extension/TinyPictures.h"

using namespace cx::host;

namespace {

// Relative texture paths resolve against "/nonexistent", so a texture named in the JSON is never
// found; "m.json" is the name that starts every error.
std::shared_ptr<TJsonHost> Load(const std::string& json)
{
    return TJsonHost::LoadText(json, "/nonexistent", "m.json");
}

std::shared_ptr<IHostModel> ModelOf(const std::shared_ptr<TJsonHost>& host)
{
    return host->Application()->Document()->Model();
}

// Gives the message of a failed load, or "" when the model loads; any other exception type escapes
// and fails the test.
std::string ErrorOf(const std::string& json)
{
    try {
        Load(json);
    } catch (const EHostModelError& e) {
        return e.what();
    }
    return "";
}

TEST(JsonHost, ModelsThatCannotBeReadSayWhereAndWhy)
{
    struct Case
    {
        const char* json;
        const char* error;
    };
    // Each expected error gives the file, the JSON path of the offending value, then the reason.
    // The A and B case is a cycle through a group inside B's definition.
    const Case cases[] = {
        {"{", "m.json: [json.exception.parse_error"},
        {"[]", "m.json: the model is a JSON object"},
        {R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0]]}]}})",
         "m.json: entities.faces[0].points: a face has at least three points"},
        {R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[2,0,0]]}]}})",
         "m.json: entities.faces[0].points: the points of a face must span a plane"},
        {R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,"a",0]]}]}})",
         "m.json: entities.faces[0].points[2]: a number is expected"},
        {R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "front": "Nope"}]}})",
         "m.json: entities.faces[0].front: unknown material \"Nope\""},
        {R"({"entities": {"groups": [{"layer": "Walls"}]}})",
         "m.json: entities.groups[0].layer: unknown layer \"Walls\""},
        {R"({"entities": {"instances": [{"definition": "Chair"}]}})",
         "m.json: entities.instances[0].definition: unknown definition \"Chair\""},
        {R"({"materials": {"Red": {"color": [256, 0, 0]}}})",
         "m.json: materials.Red.color: colour components are whole numbers 0 to 255"},
        {R"({"materials": {"Red": {"opacity": 2}}})",
         "m.json: materials.Red.opacity: the opacity lies between 0 and 1"},
        {R"({"materials": {"Red": {"texture": "red.png"}}})",
         "m.json: materials.Red.texture: no texture file \"/nonexistent/red.png\""},
        {R"({"entities": {"groups": [{"transform": [1, 0, 0]}]}})",
         "m.json: entities.groups[0].transform: a transform is 16 numbers in column order"},
        {R"({"definitions": {"A": {"entities": {"instances": [{"definition": "B"}]}},
                             "B": {"entities": {"groups": [{"entities": {"instances": [{"definition": "A"}]}}]}}}})",
         "m.json: definitions.A: the component places itself"},
        {R"({"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "uv_front": [[0,0]]}]}})",
         "m.json: entities.faces[0].uv_front: one pair [u, v] per point is expected"},
        {R"({"view": {"width": 10}})", "m.json: view: a width and a height in whole pixels are expected"},
        {R"({"pages": [{"shadow": 3}]})",
         "m.json: pages[0].shadow: an object of shadow settings is expected"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.json);
        // Only the expected prefix is compared, so the parser's detail after
        // "[json.exception.parse_error" may vary; a shorter message leaves substr with the whole
        // text, which then fails to match.
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.json;
    }
    // A file that cannot be opened raises the same error type as bad content.
    EXPECT_THROW(TJsonHost::LoadFile("/nonexistent/model.json"), EHostModelError);

    // Nesting deeper than the export walks is refused, not followed.
    std::string deep = R"({"entities": )";
    // Each level adds a group whose entities hold the next level; the loop at 794 closes each
    // level with "}]}", and 796 closes the outer object, so the text stays valid JSON 300 groups
    // deep.
    for (int i = 0; i < 300; ++i)
        deep += R"({"groups": [{"entities": )";
    deep += "{}";
    for (int i = 0; i < 300; ++i)
        deep += "}]}";
    deep += "}";
    EXPECT_NE(ErrorOf(deep).find("groups nest too deeply"), std::string::npos);
}

TEST(JsonHost, DefaultsOfTheHost)
{
    auto host = Load(R"({"options": {"ShadowOptions": {"Latitude": 10}}, "entities": {"faces": [
        {"points": [[0,0,0],[1,0,0],[1,1,0]]}]}})");
    auto model = ModelOf(host);
    // A given option key overrides only itself; the keys checked below come from the host's own
    // defaults.
    EXPECT_EQ(model->Options("ShadowOptions")->Value("Latitude")->AsDouble(), 10);
    EXPECT_EQ(model->Options("ShadowOptions")->Value("ShadowTime_time_t")->AsInteger(), 1036762200);
    EXPECT_EQ(model->Options("UnitsOptions")->Value("LengthUnit")->AsInteger(), 0);
    // The colour is packed as red + green*256 + blue*65536, so the default reads red 164, green
    // 178, blue 187.
    EXPECT_EQ(model->Options("RenderingOptions")->Value("FaceBackColor")->AsInteger(),
              164 + 178 * 256 + 187 * 65536);
    // An unknown key yields an empty value rather than an error.
    EXPECT_FALSE(model->Options("RenderingOptions")->Value("NoSuchKey"));
    EXPECT_EQ(model->Pages(), nullptr);
    EXPECT_FALSE(host->Application()->Document()->View());
    auto face = model->Entities()->Face(0);
    // A face with no layer is put on "Layer0".
    ASSERT_TRUE(face->Layer());
    EXPECT_EQ(face->Layer()->Name(), "Layer0");
    EXPECT_TRUE(face->Visible());
    EXPECT_EQ(face->FrontMaterial(), nullptr);
    EXPECT_EQ(host->Info().path, "");
    // With no camera in the JSON the first camera value is 35.
    EXPECT_EQ(host->Info().camera[0], 35.0f);
}

TEST(JsonHost, FacesAreCountedThroughEveryPlacement)
{
    auto host = Load(R"({"definitions": {
        "Leaf": {"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}, {"points": [[0,0,0],[1,0,0],[1,1,0]]}]}},
        "Twig": {"entities": {"instances": [{"definition": "Leaf"}, {"definition": "Leaf"}, {"definition": "Leaf"}]}}},
      "entities": {"instances": [{"definition": "Twig"}, {"definition": "Twig"}],
                   "groups": [{"entities": {"faces": [{"points": [[0,0,0],[1,0,0],[1,1,0]]}]}}]}})");
    // Each Twig places Leaf three times and Leaf has two faces, so the two Twigs give 2*3*2 = 12,
    // plus the group's one face: 13.
    EXPECT_EQ(host->Info().faceCount, 2 * 3 * 2 + 1);
}

// Twice the signed area of the triangle in the xy plane (the z of the cross product), positive
// when a, b, c turn counter-clockwise; z is ignored because every test face lies at z = 0.
double Area2(const THostPoint& a, const THostPoint& b, const THostPoint& c)
{
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
    return ux * vy - uy * vx;
}

// Non-convex faces are cut into triangles that cover them exactly, each turned
// like the face.
TEST(JsonHost, PolygonsBecomeTriangles)
{
    struct Case
    {
        const char* what;
        const char* points;
        double area;
        int triangles;
    };
    // L is a 2x2 square less a 1x1 corner: area 3 and 6 - 2 = 4 triangles. U is 3x3 less a 1x2
    // notch: area 7, 6 triangles. The repeated point is dropped, so five points still give only 2
    // triangles. The clockwise square has area -4.
    const Case cases[] = {
        {"L", "[[0,0,0],[2,0,0],[2,1,0],[1,1,0],[1,2,0],[0,2,0]]", 3, 4},
        {"U", "[[0,0,0],[3,0,0],[3,3,0],[2,3,0],[2,1,0],[1,1,0],[1,3,0],[0,3,0]]", 7, 6},
        {"collinear point", "[[0,0,0],[1,0,0],[2,0,0],[2,2,0],[0,2,0]]", 4, 3},
        {"clockwise", "[[0,0,0],[0,2,0],[2,2,0],[2,0,0]]", -4, 2},
        {"repeated point", "[[0,0,0],[2,0,0],[2,0,0],[2,2,0],[0,2,0]]", 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto host = Load(std::string(R"({"entities": {"faces": [{"points": )") + c.points + "}]}}");
        auto face = ModelOf(host)->Entities()->Face(0);
        auto mesh = face->Mesh(7, nullptr);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->PolygonCount(), c.triangles);
        double sum = 0;
        const THostPoint n = mesh->Normal(1);
        for (int p = 1; p <= mesh->PolygonCount(); ++p) {
            ASSERT_EQ(mesh->CornerCount(p), 3);
            const double a = Area2(mesh->Point(p, 1), mesh->Point(p, 2), mesh->Point(p, 3)) / 2;
            // every triangle turns like the face (its normal's z has the area's sign)
            EXPECT_GT(a * n.z, 0);
            sum += a;
        }
        EXPECT_NEAR(sum, c.area, 1e-9);
        EXPECT_NEAR(std::fabs(n.z), 1, 1e-12);
    }
}

TEST(JsonHost, TextureHandlesAndUVs)
{
    const std::string dir = ::testing::TempDir() + "cx_jsonhost_tex";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/a.png", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(TinyPng), sizeof TinyPng);
    std::ofstream(dir + "/b.jpg", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(TinyJpeg), sizeof TinyJpeg);
    // A and A2 name the same file in two spellings, B reaches the face only through layer L, and
    // Plain has no texture.
    auto host = TJsonHost::LoadText(R"({"materials": {"A": {"texture": "a.png"}, "A2": {"texture": "./a.png"},
        "B": {"texture": "b.jpg"}, "Plain": {}},
      "layers": {"L": {"material": "B"}},
      "entities": {"faces": [{"points": [[0,0,0],[10,0,0],[10,10,0]], "front": "A", "back": "Plain",
                              "uv_front": [[0,0],[1,0],[1,1]], "layer": "L"}],
                   "groups": [{"material": "A2"}]}})",
                                    dir, "t.json");
    auto doc = host->Application()->Document();
    auto writer = doc->TextureWriter();
    auto list = doc->Model()->Entities();
    auto face = list->Face(0);
    const int32_t a = writer->HandleForFace(*face, true);
    EXPECT_GT(a, 0);
    // An untextured side gets handle 0.
    EXPECT_EQ(writer->HandleForFace(*face, false), 0);
    // The same image gives the same handle, whichever material shows it.
    EXPECT_EQ(writer->HandleForGroup(*list->Group(0)), a);
    const int32_t b = writer->HandleForLayer(*face->Layer());
    EXPECT_GT(b, 0);
    EXPECT_NE(a, b);
    // The file name is returned as written in the JSON, not as the resolved path.
    EXPECT_EQ(face->FrontMaterial()->TextureFileName(), "a.png");

    auto uv = face->UVHelper(true, false, writer.get(), a);
    // (10,10,0) is the face's third point, so it maps to its uv_front pair [1,1] with q = 1.
    const THostPoint q = uv->FrontUVQ({10, 10, 0});
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.y, 1);
    EXPECT_EQ(q.z, 1);

    EXPECT_TRUE(writer->WriteTexture(a, dir + "/out.png").Written);
    // The upper-case ".JPG" extension still counts as the JPEG's own format.
    EXPECT_TRUE(writer->WriteTexture(b, dir + "/out.JPG").Written);
    // Another format than the file has needs the library's converter.
    SetTextureConverter(nullptr);
    // Without a converter, a JPEG cannot be written as PNG and counts as unreadable.
    const TTextureWrite unconverted = writer->WriteTexture(b, dir + "/out2.png");
    EXPECT_FALSE(unconverted.Written);
    EXPECT_TRUE(unconverted.Unreadable);
    // A handle that names no image is unreadable too.
    EXPECT_TRUE(writer->WriteTexture(99, dir + "/none.png").Unreadable);
    // the target's failure is no fault of the image
    const TTextureWrite blocked = writer->WriteTexture(a, dir + "/no/such/folder/out.png");
    EXPECT_FALSE(blocked.Written);
    // Unreadable stays false because the image itself is fine; the reason carries the system's
    // text for a missing path.
    EXPECT_FALSE(blocked.Unreadable);
    EXPECT_NE(blocked.Reason.find(std::strerror(ENOENT)), std::string::npos) << blocked.Reason;
    std::filesystem::remove_all(dir);
}

} // namespace
