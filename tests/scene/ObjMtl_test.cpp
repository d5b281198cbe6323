#include "formats/ObjMtl.h"
#include "store/NoFollowFolder.h"
#include "text/Decimal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "codecs/VecImage.h"
#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/ModelUnit.h"
#include "scene/Textures.h"
#include "tests/common/ScopedEnvironment.h"
#include "text/AsciiText.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

class ObjMtlTest : public cx::testing::SceneFixture
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        SceneFixture::SetUp();
        root_ = fs::temp_directory_path() / ("cx_objmtl_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "config");
        env_.Set("CANDELORIX_CONFIG_DIR", (root_ / "config").c_str());
        // (a table of cases starts each case here again)
        ResetScene();
        state_ = ModelReadState(doc, scene, processState_.Control());
        state_.ModelFolder = root_.string() + "/";
        state_.FileName = (root_ / "model.obj").string();
        doc.Settings.ModelHasLights = false;
    }
    // What the lines read so far had to tell.
    std::vector<std::string> Told() const
    {
        std::vector<std::string> all = state_.Notes.Messages;
        all.insert(all.end(), state_.Notes.Problems.begin(), state_.Notes.Problems.end());
        return all;
    }
    void TearDown() override
    {
        fs::remove_all(root_);
        SceneFixture::TearDown();
    }

    // What the model reader does with each line: trim, lower-case, count
    // group lines, hand the rest to the OBJ hook.
    void Feed(const std::string& text)
    {
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string raw = text.substr(pos, end - pos);
            pos = end + 1;
            size_t b = 0, e = raw.size();
            while (b < e && static_cast<unsigned char>(raw[b]) <= 32)
                ++b;
            while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 32)
                --e;
            std::string line = raw.substr(b, e - b);
            for (char& c : line)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (line.empty()) continue;
            if (line[0] == 'g' && line.size() > 1 && (line[1] == ' ' || line[1] == '\t')) {
                state_.GroupCounter++;
                continue;
            }
            ObjLine(state_, line.data(), line.size());
        }
    }

    void Write(const std::string& name, const std::string& text)
    {
        fs::create_directories((root_ / name).parent_path());
        std::ofstream(root_ / name, std::ios::binary) << text;
    }

    TVec3 Corner(int32_t tri, int k) const
    {
        return scene.Vertices[size_t(scene.Triangles[tri].VertexIndex[k])];
    }
    TVec2 FrontUV(int32_t tri, int k) const
    {
        return scene.TexCoords[size_t(scene.Triangles[tri].FrontUV[k])];
    }

    fs::path root_;
    ModelReadState state_{doc, scene, processState_.Control()};
};

const char* kSquare = "v 0 0 0\n"
                      "v 1 0 0\n"
                      "v 1 1 0\n"
                      "v 0 1 0\n";

TEST_F(ObjMtlTest, QuadFansIntoTwoTrianglesWithGeneratedUVs)
{
    Feed(std::string(kSquare) + "f 1 2 3 4\n");
    ASSERT_EQ(scene.Triangles.Count(), 2);
    EXPECT_EQ(state_.VertexCount, 6);
    EXPECT_EQ(state_.NormalCount, 6);
    EXPECT_EQ(state_.TexCoordCount, 12);
    // (1, 2, 3) and (1, 3, 4)
    EXPECT_EQ(Corner(0, 1).x, 1);
    EXPECT_EQ(Corner(0, 1).y, 0);
    EXPECT_EQ(Corner(1, 2).x, 0);
    EXPECT_EQ(Corner(1, 2).y, 1);
    for (int32_t t = 0; t < 2; ++t) {
        EXPECT_EQ(scene.Triangles[t].Index, t);
        EXPECT_EQ(scene.Triangles[t].FrontMaterial, scene.DefaultFrontMaterial);
        EXPECT_EQ(scene.Triangles[t].BackMaterial, scene.DefaultFrontMaterial);
        const TVec2 front[3] = {{0, 0}, {0, 1}, {1, 1}};
        const TVec2 back[3] = {{1, 1}, {1, 0}, {0, 1}};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(FrontUV(t, k).u, front[k].u);
            EXPECT_EQ(FrontUV(t, k).v, front[k].v);
            EXPECT_EQ(scene.TexCoords[size_t(scene.Triangles[t].BackUV[k])].u, back[k].u);
            EXPECT_EQ(scene.TexCoords[size_t(scene.Triangles[t].BackUV[k])].v, back[k].v);
            // no vn lines: the face normal at each corner
            EXPECT_EQ(scene.Normals[size_t(scene.Triangles[t].NormalIndex[k])].z, 1);
        }
    }
}

// Each row: the OBJ text after the square's four positions (plus extras),
// the triangles expected, and the first corner of the last triangle.
struct FaceCase
{
    const char* name;
    const char* text;
    int32_t triangles;
};

// Face numbers taken as read (the "#" of an inline comment read as vertex 0,
// a number beyond the lists) read outside the lists; each corner is checked,
// and a face without three good corners is skipped.
TEST_F(ObjMtlTest, FacesWithBadOrMissingNumbersAreCheckedNotReadOutOfRange)
{
    const FaceCase cases[] = {
        {"triangle", "f 1 2 3", 1},
        {"position beyond the list", "f 1 2 9", 0},
        {"position zero", "f 0 1 2", 0},
        {"count back too far", "f -5 -2 -1", 0},
        {"two corners", "f 1 2", 0},
        {"one corner", "f 1", 0},
        {"no corners", "f ", 0},
        {"inline comment", "f 1 2 3 # a comment", 1},
        {"comment glued on", "f 1 2 3#x", 1},
        {"line continuation", "f 1 2 3 \\", 1},
        {"bad corner in the fan keeps the triangles before it", "f 1 2 3 4 99 1", 2},
        {"texture and normal numbers out of range", "f 1/7/9 2/-9/-9 3/0/0", 1},
        {"huge numbers", "f 99999999999 2 3", 0},
        {"smallest numbers", "f 1/-2147483648/-2147483648 2/1/1 -2147483648", 0},
        {"smallest texture and normal numbers", "f 1/-2147483648/-2147483648 2 3", 1},
        {"garbage", "f a b c", 0},
        {"tabs between corners", "f 1\t2\t3", 1},
        {"plus signs", "f +1 +2 +3", 1},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp(); // a fresh scene and load
        Feed(std::string(kSquare) + c.text + "\n");
        EXPECT_EQ(scene.Triangles.Count(), c.triangles);
        EXPECT_EQ(state_.VertexCount, 3 * c.triangles);
        EXPECT_EQ(state_.NormalCount, 3 * c.triangles);
        for (int32_t t = 0; t < scene.Triangles.Count(); ++t)
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(scene.Triangles[t].FrontUV[k], 0);
                EXPECT_LT(scene.Triangles[t].FrontUV[k], state_.TexCoordCount);
            }
    }
}

TEST_F(ObjMtlTest, NegativeNumbersCountBackFromTheEnd)
{
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "v " + std::to_string(i) + " " + std::to_string(i * i) + " 0\n";
    Feed(text + "f -3 -2 -1\n");
    ASSERT_EQ(scene.Triangles.Count(), 1);
    EXPECT_EQ(Corner(0, 0).x, 8);
    EXPECT_EQ(Corner(0, 1).x, 9);
    EXPECT_EQ(Corner(0, 2).x, 10);
}

TEST_F(ObjMtlTest, CornerFormsNormalsAndTextureCoordinates)
{
    Feed(std::string(kSquare) + "vt 0.25 0.5\nvt 0.75 0.5\nvt 0.5 1 0\n"
                                "vn 0 0 2\n"
                                "f 1//1 2//1 3//1\n"
                                "f 1/1 2/2 3/3\n"
                                "f 1/1/1 2/2/1 3/3/1\n"
                                "f 1/1 2/2 3/3 4\n" // the fourth corner keeps the texture number of the third
                                "f 3//2 1//1 2//1\n"); // an empty texture number names none
    ASSERT_EQ(scene.Triangles.Count(), 6);
    // v//n: the written normal (not normalised), generated UVs
    EXPECT_EQ(scene.Normals[size_t(scene.Triangles[0].NormalIndex[0])].z, 2);
    EXPECT_EQ(FrontUV(0, 1).v, 1);
    // v/t: the UVs; the back side has the same values
    EXPECT_EQ(FrontUV(1, 0).u, 0.25f);
    EXPECT_EQ(FrontUV(1, 2).u, 0.5f);
    EXPECT_EQ(scene.TexCoords[size_t(scene.Triangles[1].BackUV[2])].u, 0.5f);
    EXPECT_EQ(scene.Normals[size_t(scene.Triangles[1].NormalIndex[0])].z, 1);
    // v/t/n
    EXPECT_EQ(FrontUV(2, 1).u, 0.75f);
    EXPECT_EQ(scene.Normals[size_t(scene.Triangles[2].NormalIndex[2])].z, 2);
    // (1, 3, 4) with t of corner 4 taken from corner 3
    EXPECT_EQ(FrontUV(4, 2).u, 0.5f);
    EXPECT_EQ(FrontUV(4, 2).v, 1);
    // n = 2 names no normal: face normals, generated UVs
    EXPECT_EQ(FrontUV(5, 0).u, 0);
    EXPECT_EQ(scene.Normals[size_t(scene.Triangles[5].NormalIndex[0])].z, 1);
}

TEST_F(ObjMtlTest, NormalsAgainstTheWindingTurnTheTriangle)
{
    Feed(std::string(kSquare) + "vt 0.1 0.1\nvt 0.2 0.2\nvt 0.3 0.3\nvn 0 0 -1\nvn 0 0 0\n"
                                "f 1/1/1 2/2/1 3/3/1\n"
                                "f 1/1/2 2/2/2 3/3/2\n");
    ASSERT_EQ(scene.Triangles.Count(), 2);
    const TTriangle& t = scene.Triangles[0];
    EXPECT_EQ(t.Normal.z, -1);
    // corners c, b, a with their data
    EXPECT_EQ(Corner(0, 0).x, 1);
    EXPECT_EQ(Corner(0, 0).y, 1);
    EXPECT_EQ(Corner(0, 2).x, 0);
    EXPECT_FLOAT_EQ(FrontUV(0, 0).u, 0.3f);
    EXPECT_FLOAT_EQ(FrontUV(0, 2).u, 0.1f);
    // a zero normal says nothing: the triangle keeps its winding
    EXPECT_EQ(scene.Triangles[1].Normal.z, 1);
}

TEST_F(ObjMtlTest, DegenerateTriangleLeavesTheRestOfTheFan)
{
    // 1, 2, 5 lie on one line; (1, 5, 4) is a proper triangle
    Feed(std::string(kSquare) + "v 2 0 0\nf 1 2 5 4\nf 1 1 1\n");
    ASSERT_EQ(scene.Triangles.Count(), 1);
    EXPECT_EQ(Corner(0, 1).x, 2);
    EXPECT_EQ(Corner(0, 2).y, 1);
    // the dropped triangle's entries were given back: positions and normals stay paired
    EXPECT_EQ(state_.VertexCount, 3);
    EXPECT_EQ(state_.NormalCount, 3);
    EXPECT_EQ(scene.Triangles[0].VertexIndex[0], scene.Triangles[0].NormalIndex[0]);
}

TEST_F(ObjMtlTest, NumbersWithSignsExponentsAndCommas)
{
    struct Row
    {
        const char* line;
        TVec3 expected;
    };
    const Row rows[] = {
        {"v 1 2 3", {1, 2, 3, 0}},
        {"v +1 +2.5 -3", {1, 2.5f, -3, 0}},
        {"v 1.0e+02 2 3", {100, 2, 3, 0}},
        {"v 1E-2 2e2 -4.5E+1", {0.01f, 200, -45, 0}},
        {"v 1,5 2 3", {1.5f, 2, 3, 0}},
        {"v   1    2\t3", {1, 2, 3, 0}},
        {"v 1 2 3 0.5 0.5 0.5", {1, 2, 3, 0}},
        {"v 1e99 1.2.3 3", {0, 0, 3, 0}},
        {"v 1", {1, 0, 0, 0}},
    };
    std::string text;
    for (const Row& r : rows)
        text += std::string(r.line) + "\n";
    Feed(text);
    ASSERT_EQ(state_.Obj.PositionCount, int32_t(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].line);
        EXPECT_FLOAT_EQ(state_.Obj.Positions[i].x, rows[i].expected.x);
        EXPECT_FLOAT_EQ(state_.Obj.Positions[i].y, rows[i].expected.y);
        EXPECT_FLOAT_EQ(state_.Obj.Positions[i].z, rows[i].expected.z);
    }
}

TEST_F(ObjMtlTest, PositionsAreConvertedFromTheModelUnit)
{
    state_.Unit = muMillimeter;
    Feed("v 25.4 0 -254\nvn 25.4 0 0\nvt 25.4 2\n");
    EXPECT_FLOAT_EQ(state_.Obj.Positions[0].x, 1);
    EXPECT_FLOAT_EQ(state_.Obj.Positions[0].z, -10);
    EXPECT_FLOAT_EQ(state_.Obj.Normals[0].x, 25.4f);
    EXPECT_FLOAT_EQ(state_.Obj.TexCoords[0].u, 25.4f);
}

TEST_F(ObjMtlTest, LinesMakeEdgesAndBadOnesAreSkipped)
{
    Feed(std::string(kSquare) + "l 1 2\nl -1 -2 3\nl 1 9\nl 1\n");
    ASSERT_EQ(scene.Edges.size(), 2u);
    EXPECT_EQ(scene.Edges[0].PointA.x, 0);
    EXPECT_EQ(scene.Edges[0].PointB.x, 1);
    EXPECT_EQ(scene.Edges[1].PointA.y, 1); // position 4
    EXPECT_EQ(scene.Edges[1].PointB.x, 1); // position 3
    EXPECT_EQ(scene.Edges[1].PointB.y, 1);
}

TEST_F(ObjMtlTest, UseMtlFindsLibraryMaterialsAndCreatesUnknownOnes)
{
    Write("lib.mtl", "newmtl Glass\nKd 0 0 1\n");
    const int32_t before = scene.Materials.Count();
    Feed(std::string("mtllib lib.mtl\nmtllib LIB.MTL\n") + kSquare +
         "usemtl Glass\nf 1 2 3\nusemtl glass\nusemtl Brick Red\nf 1 3 4\n");
    ASSERT_EQ(scene.Materials.Count(), before + 2); // the library read once
    TMaterial* glass = scene.Materials[before];
    TMaterial* brick = scene.Materials[before + 1];
    EXPECT_EQ(glass->Name, "glass");
    EXPECT_EQ(glass->UseCount, 2);
    EXPECT_EQ(brick->Name, "brick red");
    EXPECT_EQ(brick->UseCount, 1);
    EXPECT_EQ(brick->ListIndex, before + 1);
    EXPECT_EQ(brick->Color.x, 1); // start values
    EXPECT_EQ(state_.GroupCounter, 3);
    EXPECT_EQ(scene.Triangles[0].FrontMaterial, glass);
    EXPECT_EQ(scene.Triangles[1].FrontMaterial, brick);
    EXPECT_EQ(scene.Triangles[1].GroupId, 3);
    EXPECT_EQ(fs::path(scene.MtlFileName).filename(), "lib.mtl");
}

TEST_F(ObjMtlTest, ByteOrderMarkDoesNotHideTheFirstLine)
{
    Write("lib.mtl", "\xEF\xBB\xBFnewmtl first\nKd 1 0 0\n");
    Feed("\xEF\xBB\xBFmtllib lib.mtl\nusemtl first\n");
    TMaterial* m = scene.Materials.Last();
    EXPECT_EQ(m->Name, "first");
    EXPECT_EQ(m->UseCount, 1);
    EXPECT_EQ(m->Color.y, 0);

    SetUp(); // a fresh scene and load
    Feed("\xEF\xBB\xBFv 1 2 3\n");
    EXPECT_EQ(state_.Obj.PositionCount, 1);
}

TEST_F(ObjMtlTest, NameTagsSetMaterialProperties)
{
    struct Row
    {
        const char* name;
        float refraction, transparency, reflection;
    };
    const Row rows[] = {
        {"blue_glass", 1.51714f, 1, 0},
        {"water_glass", 1.51714f, 1, 0},
        {"glass_mirror", 1.51714f, 0, 1},
        {"pool water", 1.33335f, 1, 0},
        {"plastic", 1.46f, 1, 0},
        {"diamond", 2.417f, 1, 0},
        {"plexiglas", 1.5f, 1, 0},
        {"refl 0.5", 0, 0, 0.5f},
        {"reflection_0.3", 0, 0, 0.3f},
        {"metal ior_2,5", 2.5f, 0, 0},
        {"brick", 0, 0, 0},
    };
    std::string lib;
    for (const Row& r : rows)
        lib += std::string("newmtl ") + r.name + "\n";
    lib += "newmtl shine_8 gloss_0.2 bumpy_3 background\n";
    lib += "newmtl lamp_light_power_200_pa_90\n";
    lib += "newmtl light power 0\n";
    Write("tags.mtl", lib);
    const int32_t first = scene.Materials.Count();
    Feed("mtllib tags.mtl\n");
    ASSERT_EQ(scene.Materials.Count(), first + int32_t(std::size(rows)) + 3);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const TMaterial& m = *scene.Materials[first + int32_t(i)];
        EXPECT_EQ(m.Refraction, rows[i].refraction);
        EXPECT_EQ(m.Transparency, rows[i].transparency);
        EXPECT_EQ(m.Reflection, rows[i].reflection);
        EXPECT_FALSE(m.Emitting);
    }
    const TMaterial& shiny = *scene.Materials[first + int32_t(std::size(rows))];
    EXPECT_EQ(shiny.Shininess, 8);
    EXPECT_FLOAT_EQ(shiny.Glossiness, 0.2f);
    EXPECT_EQ(shiny.BumpLevel, 3);
    EXPECT_TRUE(shiny.IsBgnd);

    const TMaterial& lamp = *scene.Materials[first + int32_t(std::size(rows)) + 1];
    EXPECT_TRUE(lamp.Emitting);
    EXPECT_EQ(lamp.EmitterPower, 200);
    EXPECT_EQ(lamp.ProjAngle, 90);
    EXPECT_NEAR(lamp.ProjConeFactor, 0.2928932f, 1e-6f);
    EXPECT_TRUE(lamp.EmitterEnabled);
    EXPECT_EQ(lamp.EmitterBeamKind, 0);
    EXPECT_TRUE(doc.Settings.ModelHasLights);

    const TMaterial& dim = *scene.Materials[first + int32_t(std::size(rows)) + 2];
    EXPECT_TRUE(dim.Emitting);
    EXPECT_EQ(dim.EmitterPower, 1);
}

TEST_F(ObjMtlTest, DuplicateNamesAreMadeUniqueAndUseMtlTakesTheFirst)
{
    Write("dup.mtl", "newmtl Wood\nKd 1 0 0\nnewmtl wood\nKd 0 1 0\n");
    const int32_t first = scene.Materials.Count();
    Feed("mtllib dup.mtl\nusemtl WOOD\n");
    EXPECT_EQ(scene.Materials[first]->Name, "wood");
    EXPECT_EQ(scene.Materials[first + 1]->Name, "wood (2)");
    EXPECT_EQ(state_.Obj.CurrentMaterial, scene.Materials[first]);
}

TEST_F(ObjMtlTest, KeyLinesSetTheCurrentMaterial)
{
    Write("keys.mtl",
          "Kd 0 0 0\n" // before any material: nothing
          "newmtl a\nd 0.5\nKd 1 0 0\n"
          "newmtl b\nKd 1 0 0\nd 0.5\nNi 1.0002\n"
          "newmtl c\nNi 1.6\nse 1\nsg 0.3\nss 8\nsy 1\ndf 255\nsr 0.4\nsb 2\nbg 1\n"
          "so 0\nsz 2\nsp 50\nsa 180\nev 1\nep 3\nKa 1 1 1\nillum 2\nNs 10\n");
    Write("lamp.mtl", "newmtl d\nso 1\nsp 20\nsz 2.5\nsz 1e9\nss 12\nsa 400\n");
    const int32_t first = scene.Materials.Count();
    Feed("mtllib keys.mtl\n");
    ASSERT_EQ(scene.Materials.Count(), first + 3);
    for (int i = 0; i < 2; ++i) {
        const TMaterial& m = *scene.Materials[first + i];
        EXPECT_FLOAT_EQ(m.Color.x, 1);
        EXPECT_FLOAT_EQ(m.Color.y, 0.5f);
        EXPECT_FLOAT_EQ(m.Color.z, 0.5f);
        EXPECT_FLOAT_EQ(m.Transparency, 0.5f);
        EXPECT_FLOAT_EQ(m.Luminance, (11 * 1 + 16 * 0.5f + 5 * 0.5f) / 32);
        EXPECT_EQ(m.Refraction, 0);
    }
    const TMaterial& c = *scene.Materials[first + 2];
    EXPECT_FLOAT_EQ(c.Refraction, 1.6f);
    EXPECT_TRUE(c.Emitting);
    EXPECT_FLOAT_EQ(c.Glossiness, 0.3f);
    EXPECT_EQ(c.Shininess, 8);
    EXPECT_TRUE(c.AdditiveShininess);
    EXPECT_FLOAT_EQ(c.DiffusedColor.x, 1);
    EXPECT_FLOAT_EQ(c.DiffusedColor.y, 0);
    EXPECT_FLOAT_EQ(c.Reflection, 0.4f);
    EXPECT_EQ(c.BumpLevel, 2);
    EXPECT_TRUE(c.IsBgnd);
    EXPECT_FALSE(c.EmitterEnabled);
    EXPECT_EQ(c.EmitterBeamKind, 2);
    EXPECT_EQ(c.EmitterPower, 50);
    EXPECT_EQ(c.ProjAngle, 180);
    EXPECT_TRUE(c.IsEnv);
    EXPECT_EQ(c.EnvMapPower, 3);
    EXPECT_FALSE(doc.Settings.ModelHasLights); // "sp" of a disabled emitter
    state_.Notes = TReadNotes();
    Feed("mtllib lamp.mtl\n");
    const TMaterial& d = *scene.Materials[first + 3];
    // a whole-number key refuses a fraction or a number beyond its kinds,
    // once truncated to one; so does a value beyond its field's range
    EXPECT_EQ(d.EmitterBeamKind, 0);
    EXPECT_EQ(d.Shininess, 0);
    EXPECT_EQ(d.ProjAngle, 180);
    const auto told = Told();
    ASSERT_EQ(told.size(), 1u);
    for (const char* line : {"sz 2.5", "sz 1e9", "ss 12", "sa 400"})
        EXPECT_NE(told[0].find(line), std::string::npos) << line << " in " << told[0];
    EXPECT_TRUE(d.EmitterEnabled);
    EXPECT_FALSE(d.Emitting); // "so" and "sp" do not switch emission on
    EXPECT_TRUE(doc.Settings.ModelHasLights);
}

// A material library that is there but cannot be read (a pipe) is told
// with the reason, at once, and the model goes on without its materials.
// Once a pipe of that name loaded with no note.
TEST_F(ObjMtlTest, ALibraryThatCannotBeReadIsToldWithItsReason)
{
    ASSERT_EQ(::mkfifo((root_ / "pipe.mtl").c_str(), 0600), 0);
    const int before = scene.Materials.Count();
    Feed("mtllib pipe.mtl\n");
    EXPECT_EQ(scene.Materials.Count(), before);
    const std::vector<std::string> told = Told();
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("The material library cannot be read: \"" + (root_ / "pipe.mtl").string() +
                           "\" is not a file."),
              std::string::npos)
        << told[0];
}

// A library line longer than any setting (a damaged or hostile file) costs
// only itself: the lines around it are read, and it is told by its start
// and length. Once it was taken whole, however long.
TEST_F(ObjMtlTest, AnOverLongLibraryLineIsToldByItsStart)
{
    const std::string huge = "map_Kd " + std::string(100000, 'a') + ".png";
    Write("lib.mtl", "newmtl m\nKd 0.2 0.3 0.4\nd 0.5\n");
    Feed("mtllib lib.mtl\n");
    const TVec3 colour = scene.Materials[scene.Materials.Count() - 1]->Color;
    const float transparency = scene.Materials[scene.Materials.Count() - 1]->Transparency;
    ResetScene();
    state_ = ModelReadState(doc, scene, processState_.Control());
    state_.ModelFolder = root_.string() + "/";
    state_.FileName = (root_ / "model.obj").string();
    Write("lib.mtl", "newmtl m\nKd 0.2 0.3 0.4\n" + huge + "\nd 0.5\n");
    Feed("mtllib lib.mtl\n");
    const TMaterial& m = *scene.Materials[scene.Materials.Count() - 1];
    EXPECT_EQ(m.Color.y, colour.y);
    EXPECT_EQ(m.Transparency, transparency);
    EXPECT_FALSE(m.HasTexture);
    EXPECT_EQ(Told(), std::vector<std::string>{
                          "These lines of \"" + (root_ / "lib.mtl").string() +
                          "\" could not be read; their materials keep the values they had:\r\n" +
                          QuotedStart(huge) + " (a line of " + std::to_string(huge.size()) + " bytes)"});
}

// One bad line of a material library costs only its own key: for each key
// line and each value that cannot be taken, the material reads as if the
// line were not there, and the line is told once with the others. Once
// "d NaN" made every colour of the material no number, "Kd abc 0 0" a
// black one, and a key without a value ("sp", "d") was passed over unsaid.
TEST_F(ObjMtlTest, OneBadLibraryLineCostsOnlyItsOwnKey)
{
    const std::vector<std::string> lines = {"Ni 1.6", "Kd 0.2 0.3 0.4", "d 0.5",  "se 1", "sg 0.3", "ss 8",
                                            "sy 1",   "df 255",         "sr 0.4", "sb 2", "bg 1",   "so 1",
                                            "sz 2",   "sp 50",          "sa 40",  "ev 1", "ep 3"};
    // every setting the keys set, as text
    const auto read = [&](const std::vector<std::string>& keys, std::vector<std::string>& messages) {
        ResetScene();
        state_ = ModelReadState(doc, scene, processState_.Control());
        state_.ModelFolder = root_.string() + "/";
        state_.FileName = (root_ / "model.obj").string();
        std::string text = "newmtl m\n";
        for (const std::string& k : keys)
            text += k + "\n";
        Write("lib.mtl", text);
        Feed("mtllib lib.mtl\n");
        messages = Told();
        const TMaterial& m = *scene.Materials[scene.Materials.Count() - 1];
        std::ostringstream o;
        for (float f :
             {m.Color.x, m.Color.y, m.Color.z, m.TrueColor.x, m.TrueColor.y, m.TrueColor.z, m.Transparency,
              m.Refraction, m.Glossiness, m.Shininess, m.DiffusedColor.x, m.DiffusedColor.y, m.Reflection,
              m.BumpLevel, m.EmitterPower, m.ProjAngle, m.EnvMapPower})
            o << f << ' ';
        o << m.Emitting << m.AdditiveShininess << m.IsBgnd << m.EmitterEnabled << m.EmitterBeamKind
          << m.IsEnv;
        return o.str();
    };
    std::vector<std::string> messages;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> without = lines;
        without.erase(without.begin() + long(i));
        const std::string expected = read(without, messages);
        ASSERT_TRUE(messages.empty());
        const std::string key = lines[i].substr(0, lines[i].find(' '));
        for (const char* bad : {"abc", "NaN", "inf", "1e99", "", "0 x 0"}) {
            if (std::string(bad) == "0 x 0" && key != "Kd") continue; // (a colour of three numbers)
            std::vector<std::string> file = lines;
            file[i] = key + " " + bad;
            SCOPED_TRACE(file[i]);
            EXPECT_EQ(read(file, messages), expected);
            // a key without a value too (once passed over unsaid)
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(
                messages[0].rfind("These lines of \"" + (root_ / "lib.mtl").string() +
                                      "\" could not be read; their materials keep the values they had:\r\n" +
                                      (std::string(bad).empty() ? key : file[i]) + " (",
                                  0),
                0u)
                << messages[0];
        }
    }
}

// An MTL value, and a number tag of a material's name, is taken by the rule
// of the material's field it sets: one outside the field's range is refused
// and told with why, the field keeps its value, and so the model settings
// file never gets a value its reader refuses. Once "d 2" made a
// transparency of -1, "Ni 99" a refraction of 99 and "Kd -3 0 0" a colour
// channel of -3, which the settings file then refused.
TEST_F(ObjMtlTest, ValuesBeyondTheirFieldsAreRefusedAndTold)
{
    struct Case
    {
        const char* line; // in a material of its own
        const char* why;
    };
    const Case cases[] = {
        {"d 2", "outside 0 to 1"},
        {"d -0.5", "outside 0 to 1"},
        {"Ni 99", "outside 0 to 5"},
        {"Kd -3 0 0", "a part outside 0 to 1000"},
        {"Kd 1 0 0 5", "more than three numbers"},
        {"Kd 1 0", "its blue is not a number"},
        {"df -1", "outside 0 to 16777215"},
        {"df 16777216", "outside 0 to 16777215"},
        {"sr 5", "outside 0 to 1"},
        {"sg -1", "outside 0 to 1"},
        {"sb 11", "outside -10 to 10"},
        {"sa 0.5", "outside 1 to 180"},
        {"sp -1", "outside 0 to 3.4"},
        {"ep -2", "outside 0 to 3.4"},
        {"sz 4", "outside 0 to 3"},
    };
    std::string lib;
    for (size_t i = 0; i < std::size(cases); ++i)
        lib += "newmtl m" + std::to_string(i) + "\n" + cases[i].line + "\n";
    // the tags of a name: the same rules
    lib += "newmtl glass ior_99 refl_5\nnewmtl lamp_light_power_200_pa_400\n";
    // and a key given twice: the first holds
    lib += "newmtl twice\nd 0.25\nd 0.75\n";
    Write("beyond.mtl", lib);
    const int32_t first = scene.Materials.Count();
    Feed("mtllib beyond.mtl\n");
    ASSERT_EQ(scene.Materials.Count(), first + int32_t(std::size(cases)) + 3);
    const TMaterial plain("plain");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        const TMaterial& m = *scene.Materials[first + int32_t(i)];
        EXPECT_EQ(m.Transparency, plain.Transparency);
        EXPECT_EQ(m.Refraction, plain.Refraction);
        EXPECT_EQ(m.Color.x, plain.Color.x);
        EXPECT_EQ(m.DiffusedColor.x, plain.DiffusedColor.x);
        EXPECT_EQ(m.Reflection, plain.Reflection);
        EXPECT_EQ(m.Glossiness, plain.Glossiness);
        EXPECT_EQ(m.BumpLevel, plain.BumpLevel);
        EXPECT_EQ(m.ProjAngle, plain.ProjAngle);
        EXPECT_EQ(m.EmitterPower, plain.EmitterPower);
        EXPECT_EQ(m.EnvMapPower, plain.EnvMapPower);
        EXPECT_EQ(m.EmitterBeamKind, plain.EmitterBeamKind);
    }
    const TMaterial& glass = *scene.Materials[first + int32_t(std::size(cases))];
    EXPECT_EQ(glass.Refraction, 1.51714f); // the word's, not the tag's
    EXPECT_EQ(glass.Reflection, plain.Reflection);
    const TMaterial& lamp = *scene.Materials[first + int32_t(std::size(cases)) + 1];
    EXPECT_EQ(lamp.EmitterPower, 200);
    EXPECT_EQ(lamp.ProjAngle, plain.ProjAngle);
    EXPECT_FLOAT_EQ(scene.Materials[first + int32_t(std::size(cases)) + 2]->Transparency, 0.75f);
    const std::vector<std::string> told = Told();
    ASSERT_EQ(told.size(), 1u);
    for (const Case& c : cases) {
        const std::string line = std::string("\r\n") + c.line + " (" + c.why;
        EXPECT_NE(told[0].find(line), std::string::npos) << line << " in " << told[0];
    }
    for (const char* tag : {"the tag \"ior_99\" (outside 0 to 5)", "the tag \"refl_5\" (outside 0 to 1)",
                            "the tag \"_pa_400\" (outside 1 to 180)", "d 0.75 (line 34 gave it already)"})
        EXPECT_NE(told[0].find(tag), std::string::npos) << tag << " in " << told[0];
}

TEST_F(ObjMtlTest, TexturePathsAreLowerCasedAndFoundWhateverTheirCase)
{
    TXKTSingleImage picture(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            picture.SetPixel32(x, y, 0xFF336699u);
    fs::create_directories(root_ / "Tex");
    picture.SaveToFile((root_ / "Tex" / "Wood.PNG").string());
    Write("lib.mtl", "newmtl wood\nmap_Kd Tex/Wood.PNG\n"
                     "newmtl twice\nmapKd .\\\\Tex\\\\Wood.png\n"
                     "newmtl missing\nmap_Kd nothing/here.png\n"
                     "newmtl bumps\nmp nothing.png\n");
    const int32_t first = scene.Materials.Count();
    Feed("mtllib lib.mtl\n");
    ASSERT_EQ(scene.Materials.Count(), first + 4);
    const TMaterial& wood = *scene.Materials[first];
    EXPECT_TRUE(wood.HasTexture);
    EXPECT_EQ(wood.TextureWidth, 4);
    EXPECT_FALSE(wood.RecreateUV);
    EXPECT_TRUE(wood.FromModel);
    EXPECT_TRUE(scene.Materials[first + 1]->HasTexture);
    EXPECT_FALSE(scene.Materials[first + 2]->HasTexture);
    EXPECT_FALSE(scene.Materials[first + 2]->RecreateUV);
    const auto messages = Told();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error loading image file...\r\n", 0), 0u);
    EXPECT_NE(messages[0].find("nothing/here.png"), std::string::npos); // as a path of this machine
    EXPECT_EQ(messages[1], "File not found...\r\n" + state_.ModelFolder + "nothing.png");
}

TEST_F(ObjMtlTest, TextureOptionsAndPicturesBesideTheLibrary)
{
    TXKTSingleImage picture(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            picture.SetPixel32(x, y, 0xFF808080u);
    fs::create_directories(root_ / "mats");
    picture.SaveToFile((root_ / "mats" / "stone.png").string());
    picture.SaveToFile((root_ / "wood.png").string());
    Write("mats/lib.mtl", "newmtl stone\nmap_Kd stone.png\n"
                          "newmtl wood\nmap_Kd -s 1 1 1 -o 0 0 wood.png\n"
                          "newmtl drive\nmap_Kd C:\\Users\\Someone\\Models\\Wood.PNG\n");
    Write("drive.mtl", "newmtl other\nKd 1 0 0\n");
    const int32_t first = scene.Materials.Count();
    Feed("mtllib mats/lib.mtl\nmtllib d:\\elsewhere\\drive.mtl\n");
    ASSERT_EQ(scene.Materials.Count(), first + 4);
    EXPECT_TRUE(scene.Materials[first]->HasTexture);
    EXPECT_TRUE(scene.Materials[first + 1]->HasTexture);
    EXPECT_TRUE(scene.Materials[first + 2]->HasTexture);
    EXPECT_EQ(scene.Materials[first + 3]->Name, "other");
    EXPECT_TRUE(Told().empty());
}

// A network job's model reads nothing of the slave's disk outside the job's
// folder: no library, texture or normal map named outside it, by its full
// path, by "..", or through a link inside the folder. Off a slave the same
// lines read as named.
TEST_F(ObjMtlTest, ASlavesJobReadsNoFileOutsideItsFolder)
{
    const fs::path job = root_ / "job", outside = root_ / "outside";
    fs::create_directories(job / "tex");
    fs::create_directories(outside);
    TXKTSingleImage picture(2, 2);
    picture.SaveToFile((outside / "far.png").string());
    picture.SaveToFile((job / "tex" / "own.png").string());
    fs::create_symlink(outside / "far.png", job / "tex" / "link.png");
    Write("outside/far.mtl", "newmtl far\nKd 1 0 0\n");
    fs::create_symlink(outside / "far.mtl", job / "link.mtl");
    const std::string far = outside.string();

    enum TRead { Library, Texture, NormalMap };
    struct TCase
    {
        const char* what;
        std::string library; // job/lib.mtl ("" for none)
        std::string obj;
        TRead read;
        bool inside;
    };
    const std::vector<TCase> cases = {
        {"library by its full path", "", "mtllib " + far + "/far.mtl", Library, false},
        {"library by ..", "", "mtllib ../outside/far.mtl", Library, false},
        {"library through a link", "", "mtllib link.mtl", Library, false},
        {"texture by its full path", "newmtl m\nmap_Kd " + far + "/far.png\n", "mtllib lib.mtl", Texture,
         false},
        {"texture by ..", "newmtl m\nmap_Kd ../outside/far.png\n", "mtllib lib.mtl", Texture, false},
        {"texture through a link", "newmtl m\nmap_Kd tex/link.png\n", "mtllib lib.mtl", Texture, false},
        {"normal map by its full path", "newmtl m\nmap_Kd tex/own.png\nmp " + far + "/far.png\n",
         "mtllib lib.mtl", NormalMap, false},
        {"normal map through a link", "newmtl m\nmap_Kd tex/own.png\nmp tex/link.png\n", "mtllib lib.mtl",
         NormalMap, false},
        {"texture inside the job", "newmtl m\nmap_Kd tex/own.png\n", "mtllib lib.mtl", Texture, true},
        {"normal map inside the job", "newmtl m\nmap_Kd tex/own.png\nmp tex/own.png\n", "mtllib lib.mtl",
         NormalMap, true},
    };
    for (const TCase& c : cases) {
        for (const bool slave : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (slave ? ", slave" : ""));
            fs::remove(job / "lib.mtl");
            if (!c.library.empty()) Write("job/lib.mtl", c.library);
            ResetScene();
            state_ = ModelReadState(doc, scene, processState_.Control());
            state_.ModelFolder = job.string() + "/";
            state_.FileName = (job / "model.obj").string();
            state_.Options.JobModel = slave;
            // a slave's network guards the shared folder while it runs
            if (slave) SetNoFollowAreas({root_.string()}, nullptr);
            Feed(c.obj + "\n");
            SetNoFollowAreas({}, nullptr);
            const TMaterial* m = nullptr;
            for (int32_t i = 0; i < scene.Materials.Count(); ++i)
                if (scene.Materials[i]->Name == (c.read == Library ? "far" : "m")) m = scene.Materials[i];
            const bool expected = c.inside || !slave;
            switch (c.read) {
            case Library:
                EXPECT_EQ(m != nullptr, expected);
                break;
            case Texture:
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(m->HasTexture, expected);
                break;
            case NormalMap:
                ASSERT_NE(m, nullptr);
                EXPECT_TRUE(m->HasTexture);
                EXPECT_EQ(m->NormalMapImage != nullptr, expected);
                break;
            }
        }
    }
}

TEST_F(ObjMtlTest, MissingLibraryIsSkippedAndOddLinesAreIgnored)
{
    Feed(std::string("mtllib none.mtl\n") + kSquare +
         "o object\ns 1\np 1\nvp 0.5\ncurv 0 1 1 2\nusemtl\nf\nl\nvt\nvn\nv\n#comment\nusemtl x\nf 1 2 3\n");
    EXPECT_EQ(scene.Triangles.Count(), 1);
    EXPECT_TRUE(Told().empty());
    EXPECT_EQ(scene.Triangles[0].FrontMaterial->Name, "x");
}

// Every line of a library is read or told: a key no library has (a
// misspelt one), a key line before the first material, a material without a
// name; the format's own keys that no field of a material stands for
// ("Ka", "illum") and comments say nothing. A library saved as UTF-16 is
// read as it was written. Once all of these were passed over unsaid, and a
// UTF-16 library gave no material at all.
TEST_F(ObjMtlTest, LibraryLinesNotReadAreToldAndUtf16IsRead)
{
    Write("lib.mtl", "Kd 1 0 0\n# a comment\nnewmtl m\nKa 0.1 0.1 0.1\nillum 2\nNs 10\nkdd 1 0 0\n"
                     "Spp 3\nnewmtl\nKd 0 0.5 0\n");
    Feed("mtllib lib.mtl\n");
    const std::vector<std::string> told = Told();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "These lines of \"" + (root_ / "lib.mtl").string() +
                           "\" could not be read; their materials keep the values they had:\r\n"
                           "Kd 1 0 0 (before the first \"newmtl\")\r\nkdd 1 0 0 (no key of a material "
                           "library)\r\nSpp 3 (no key of a material library)\r\nnewmtl (no name)");
    EXPECT_EQ(scene.Materials[scene.Materials.Count() - 1]->Color.y, 0.5f);

    // UTF-16, little- and big-endian, with its mark and without
    for (const bool big : {false, true})
        for (const bool mark : {true, false}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + (mark ? " with" : " without") + " its mark");
            ResetScene();
            state_ = ModelReadState(doc, scene, processState_.Control());
            state_.ModelFolder = root_.string() + "/";
            state_.FileName = (root_ / "model.obj").string();
            const std::string text = "newmtl wide\r\nKd 0.25 0.5 1\r\n";
            std::string bytes = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
            for (const char c : text)
                bytes += big ? std::string{'\0', c} : std::string{c, '\0'};
            Write("wide.mtl", bytes);
            Feed("mtllib wide.mtl\n");
            EXPECT_TRUE(Told().empty());
            const TMaterial& m = *scene.Materials[scene.Materials.Count() - 1];
            EXPECT_EQ(m.Name, "wide");
            EXPECT_EQ(m.Color.z, 1.0f);
        }
}

TEST_F(ObjMtlTest, TagsAreNotAppliedForOwnFormatModels)
{
    state_.FileName = (root_ / "model.CMZ").string();
    Write("lib.mtl", "newmtl glass\n");
    const int32_t first = scene.Materials.Count();
    Feed("mtllib lib.mtl\n");
    EXPECT_EQ(scene.Materials[first]->Transparency, 0);
}

} // namespace

namespace {

// Through the model reader: an OBJ file with its library, trimmed arrays and
// the finishing step.
class ObjLoadTest : public ObjMtlTest
{
};

TEST_F(ObjLoadTest, LoadModelReadsObjFilesWithTheirLibraries)
{
    InstallObjMtlReader();
    ResetScene();
    Write("sub/mats.mtl", "newmtl Red\nKd 1 0 0\n");
    Write("Box.OBJ", "\xEF\xBB\xBF# a box\r\n"
                     "mtllib sub/mats.mtl\r\n"
                     "v -1 -1 -1\r\nv 1 -1 -1\r\nv 1 1 -1\r\nv -1 1 -1\r\n"
                     "v -1 -1 1\r\nv 1 -1 1\r\nv 1 1 1\r\nv -1 1 1\r\n"
                     "g front\r\nusemtl Red\r\n"
                     "f 5 6 7 8\r\nf 1 4 3 2\r\n"
                     "g rest\r\n"
                     "f 1 2 6 5\r\nf 2 3 7 6\r\nf 3 4 8 7\r\nf 4 1 5 8 # inline\r\n"
                     "l 1 7\r\n");
    LoadModel(doc, scene, processState_.Control(), (root_ / "Box.OBJ").string());
    ASSERT_EQ(scene.Triangles.Count(), 12);
    EXPECT_EQ(scene.Vertices.size(), 36u);
    EXPECT_EQ(scene.Normals.size(), 36u);
    EXPECT_EQ(scene.TexCoords.size(), 72u);
    EXPECT_EQ(scene.Edges.size(), 1u);
    EXPECT_EQ(scene.Triangles[0].FrontMaterial->Name, "red");
    EXPECT_FLOAT_EQ(scene.Triangles[0].FrontMaterial->Color.y, 0);
    EXPECT_EQ(scene.Triangles[4].FrontMaterial->Name, "red"); // usemtl lasts past group lines
    EXPECT_LT(scene.Triangles[0].GroupId, scene.Triangles[4].GroupId);
}

} // namespace
