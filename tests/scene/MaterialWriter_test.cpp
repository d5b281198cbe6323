#include "formats/MaterialWriter.h"
#include "scene/Document.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "MaterialLibraryFixture.h"
#include "codecs/VecImage.h"
#include "formats/MaterialFile.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/ModelUnit.h"
#include "scene/Ports.h"
#include "scene/Textures.h"
#include "tests/common/CNumber.h"
#include "tests/common/FileFaults.h"
#include "tests/common/RoundTripValues.h"
#include "tests/common/TestFolder.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

TXKTSingleImage Picture(int w, int h, uint32_t seed)
{
    TXKTSingleImage img(w, h);
    uint32_t s = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            img.SetPixel32(x, y, s | 0xFF000000u);
        }
    return img;
}

bool SamePixels(const TXKTSingleImage* a, const TXKTSingleImage* b)
{
    if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x)
            if (a->GetPixel32(x, y) != b->GetPixel32(x, y)) return false;
    return true;
}

using test_support::ReadAll;

class MaterialWriterTest : public cx::testing::MaterialLibraryFixture
{
  protected:
    // For each value line of a saved definition file and each value that
    // cannot be taken, read with that one line bad: every other line reads
    // back as saved, and the bad line is told once. Once a bad truth value
    // or a fraction in a whole-number key ended the reading there, and
    // "abc" was read as 0.
    void ExpectOneBadLineCostsOnlyItsKey(const std::string& path, TMaterialKind kind,
                                         const std::vector<std::string>& lines)
    {
        const TMaterialSaveChoice all;
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t eq = lines[i].find(" = ");
            if (eq == std::string::npos || lines[i][0] == '#') continue;
            const std::string value = lines[i].substr(eq + 3);
            float number = 0;
            if (!ParseDecimalFloat(value, '.', ',', number) && value.rfind("r:", 0) != 0 &&
                !SameTextAscii(value, "true") && !SameTextAscii(value, "false"))
                continue; // picture names take any text
            bool wholeNumber = false;
            for (const char* key :
                 {"BeamKind", "EmitterBeamKind", "EmittingFace", "BladeLengthRnd", "Sections"})
                wholeNumber = wholeNumber || lines[i].rfind(std::string(key) + " = ", 0) == 0;
            for (const char* bad : {"abc", "NaN", "inf", "1e99", "", "1.5"}) {
                if (std::string(bad) == "1.5" && !wholeNumber) continue;
                std::vector<std::string> file = lines;
                file[i] = lines[i].substr(0, eq + 3) + bad;
                SCOPED_TRACE(file[i]);
                ASSERT_TRUE(WriteMaterialDefinition(path, file));
                TReadNotes notes;
                TMaterial back("back");
                EXPECT_TRUE(ReadMaterialFile(doc.Settings, scene, NeverStops, back, path, false, notes,
                                             doc.ModelUnit.load()));
                const std::vector<std::string> after =
                    MaterialDefinitionLines(back, kind, all, doc.ModelUnit.load());
                ASSERT_EQ(after.size(), lines.size());
                // (a grass material's true colour is its colour)
                const bool follows = kind == mkGrass && lines[i].rfind("Color = ", 0) == 0;
                for (size_t j = 0; j < lines.size(); ++j)
                    if (j != i && !(follows && lines[j].rfind("TrueColor = ", 0) == 0)) {
                        EXPECT_EQ(after[j], lines[j]);
                    }
                const auto messages = notes.Problems;
                ASSERT_EQ(messages.size(), 1u);
                // the line as written, and why it was refused
                EXPECT_TRUE(messages[0].starts_with(
                    "These lines of \"" + path +
                    "\" could not be read; the material keeps the values it had:\r\n" +
                    (std::string(bad).empty() ? lines[i].substr(0, eq + 2) : file[i]) + " ("))
                    << messages[0];
            }
        }
        ASSERT_TRUE(WriteMaterialDefinition(path, lines));
    }

  protected:
    TReadNotes notes_; // what the readings had to tell

    // A picture file of the model's own, loaded as texture or normal map.
    std::string ModelPicture(const std::string& name, uint32_t seed)
    {
        const std::string p = (fs::path(dir) / "model" / name).string();
        // as the user writes it: also over one the test read
        const std::vector<uint8_t> png = Picture(24, 16, seed).SaveToMemory("png");
        test_support::WriteAll(p, std::string(png.begin(), png.end()));
        return p;
    }

    // Saves m as the save procedure does and reads the file into a fresh material.
    std::unique_ptr<TMaterial> SaveAndRead(const TMaterial& m, const std::string& name,
                                           const TMaterialSaveChoice& c, std::string* text = nullptr)
    {
        const TMaterialKind kind = MaterialKindOf(m);
        std::string failed;
        EXPECT_TRUE(SaveMaterialPictures(doc.Settings, m, kind, c, name, failed)) << failed;
        const std::string path = MaterialDefinitionPath(doc.Settings.FavoriteMaterialsFolder, name);
        std::string error;
        EXPECT_TRUE(
            WriteMaterialDefinition(path, MaterialDefinitionLines(m, kind, c, doc.ModelUnit.load()), &error))
            << error;
        if (text) *text = ReadAll(path);
        auto back = std::make_unique<TMaterial>("back");
        EXPECT_TRUE(ReadMaterialFile(doc.Settings, scene, NeverStops, *back, path, false, notes_,
                                     doc.ModelUnit.load()));
        return back;
    }
};

void ExpectSameStandard(const TMaterial& a, const TMaterial& b)
{
    EXPECT_EQ(a.Glossiness, b.Glossiness);
    EXPECT_EQ(a.Shininess, b.Shininess);
    EXPECT_EQ(a.Reflection, b.Reflection);
    EXPECT_EQ(a.Transparency, b.Transparency);
    EXPECT_EQ(a.Refraction, b.Refraction);
    EXPECT_EQ(a.BumpLevel, b.BumpLevel);
    EXPECT_EQ(a.Color, b.Color);
    EXPECT_EQ(a.TrueColor, b.TrueColor);
    EXPECT_EQ(a.TextureWidthMult, b.TextureWidthMult);
    EXPECT_EQ(a.TextureHeightMult, b.TextureHeightMult);
    EXPECT_EQ(a.TextureRotation, b.TextureRotation);
    EXPECT_EQ(a.TexturePosX, b.TexturePosX);
    EXPECT_EQ(a.TexturePosY, b.TexturePosY);
    EXPECT_EQ(a.IsBgnd, b.IsBgnd);
    EXPECT_FALSE(b.Emitting);
    EXPECT_FALSE(b.IsGrass);
}

} // namespace

// Every field of every kind survives a save and a read, under both decimal
// separators and in a metric model.
// A definition line longer than 1024 characters is read as picture data
// only when it is: any other is passed over and named with the lines that
// could not be read, the material keeping its value. Once such a line went
// without a word.
TEST_F(MaterialWriterTest, AnOverLongLineThatHoldsNoPictureIsTold)
{
    const std::string path = (fs::path(dir) / "long.txt").string();
    const std::string longLine = "Reflection = 0.5" + std::string(1100, ' ') + "x";
    ASSERT_TRUE(WriteMaterialDefinition(path, {"Transparency = 0.25", longLine, "Shininess = 3"}));
    TReadNotes notes;
    TMaterial m("m");
    m.Reflection = 0.125f;
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes, doc.ModelUnit.load()));
    EXPECT_EQ(m.Reflection, 0.125f);
    EXPECT_EQ(m.Transparency, 0.25f);
    EXPECT_EQ(m.Shininess, 3.0f);
    EXPECT_EQ(notes.Problems,
              std::vector<std::string>{
                  "These lines of \"" + path +
                  "\" could not be read; the material keeps the values it had:\r\n" + QuotedStart(longLine) +
                  " (a line of " + std::to_string(longLine.size()) + " characters that holds no picture)"});
}

// Every line of a definition file is read or told: a key no definition
// has (a misspelt one), a line that is no "key = value", a short picture
// line that is no picture; comments (with "=" in them too) and blank lines
// say nothing, and a file saved as UTF-16 is read as written. Once all of
// these were passed over unsaid.
TEST_F(MaterialWriterTest, LinesNotReadAreToldAndUtf16IsRead)
{
    const std::string path = (fs::path(dir) / "told.txt").string();
    ASSERT_TRUE(WriteMaterialDefinition(path, {"# Standard material", "# Author: a = b", "", "Shininess = 3",
                                               "Shinyness = 4", "just words", "= 5", "Icon = abc",
                                               "Reflection = 0.5"}));
    TReadNotes notes;
    TMaterial m("m");
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes, doc.ModelUnit.load()));
    EXPECT_EQ(m.Shininess, 3.0f);
    EXPECT_EQ(m.Reflection, 0.5f);
    EXPECT_EQ(notes.Problems,
              std::vector<std::string>{"These lines of \"" + path +
                                       "\" could not be read; the material keeps the values it had:\r\n"
                                       "Shinyness = 4 (no key of a material definition)\r\n"
                                       "just words (no \"key = value\")\r\n= 5 (no \"key = value\")\r\n"
                                       "Icon = abc (Embedded picture of unknown format)"});

    std::string wide = "\xFF\xFE";
    for (const char c : std::string("Shininess = 7\r\nTransparency = 0,25\r\n"))
        wide += std::string{c, '\0'};
    {
        std::ofstream out(path, std::ios::binary);
        out << wide;
    }
    TReadNotes wideNotes;
    TMaterial w("w");
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, w, path, false, wideNotes, doc.ModelUnit.load()));
    EXPECT_TRUE(wideNotes.Problems.empty()) << wideNotes.ProblemsText();
    EXPECT_EQ(w.Shininess, 7.0f);
    EXPECT_EQ(w.Transparency, 0.25f);
}

TEST_F(MaterialWriterTest, EveryKindRoundTrips)
{
    for (const char* separator : {".", ","}) {
        SCOPED_TRACE(separator);
        TScopedSeparators sep(separator, separator[0] == ',' ? "." : ",");
        // a run of its own: what the last one read back is no file it reads
        ForgetRunInputs();

        // a textured standard material with a normal map and an icon
        ClearTextures(scene);
        TMaterial wood("Wood");
        std::string error;
        ASSERT_TRUE(LoadTexture(scene, NeverStops, wood, ModelPicture("oak.png", 7), error, false)) << error;
        ASSERT_TRUE(LoadNormalMap(scene, NeverStops, wood, ModelPicture("oak_n.png", 9), error, false))
            << error;
        wood.Glossiness = 0.125f;
        wood.Shininess = 1.2f;
        wood.Reflection = 0.3f;
        wood.Transparency = 0.05f;
        wood.Refraction = 1.33335f;
        wood.BumpLevel = -2.5f;
        wood.Color = Vec3(1.2f, 0.6f, 0.3f);
        wood.TrueColor = Vec3(0.4f, 0.35f, 0.2f);
        wood.TextureWidthMult = 2.5f;
        wood.TextureHeightMult = 0.75f;
        wood.TextureRotation = -33.25f;
        wood.TexturePosX = 12.5f;
        wood.TexturePosY = -0.001f;
        wood.IsBgnd = true;
        const TXKTSingleImage icon = Picture(128, 128, 3);
        TMaterialSaveChoice all;
        all.Author = "me = you"; // a '=' in the comment line is harmless
        all.Icon = &icon;
        auto back = SaveAndRead(wood, "Wood", all);
        ExpectSameStandard(wood, *back);
        EXPECT_TRUE(SamePixels(wood.TextureImage, back->TextureImage));
        EXPECT_TRUE(SamePixels(wood.NormalMapImage, back->NormalMapImage));
        EXPECT_TRUE(SamePixels(&icon, back->IconImage.get()));
        EXPECT_EQ(fs::path(back->TextureFileName),
                  fs::path(doc.Settings.MaterialTexturesFolder) / "Wood" / "oak.png");
        EXPECT_EQ(fs::path(back->NormalFileName),
                  fs::path(doc.Settings.MaterialNormalMapsFolder) / "Wood" / "oak_n.png");

        // glass: transparent and refracting, no texture
        TMaterial glass("Glass");
        glass.Transparency = 1;
        glass.Refraction = 1.51714f;
        glass.Shininess = 10;
        glass.Reflection = 1;
        glass.Color = Vec3(0.8f, 0.9f, 0.95f);
        glass.TrueColor = glass.Color;
        back = SaveAndRead(glass, "Glass", TMaterialSaveChoice{});
        ExpectSameStandard(glass, *back);
        EXPECT_FALSE(back->HasTexture);

        // an emitter, with values the reader's older keys would not carry
        TMaterial lamp("Lamp");
        lamp.Emitting = true;
        lamp.LowPower = false;
        lamp.EmitterBrightness = 1;
        SetBeamAngle(lamp, 60);
        lamp.EmitterEnabled = false;
        lamp.Transparency = 0.5f;
        lamp.EmitterPower = 1234.5f;
        lamp.EmitterBeamKind = 2;
        lamp.EmittingFace = 1;
        lamp.Color = Vec3(1, 0.8f, 0.6f);
        lamp.TrueColor = Vec3(0.9f, 0.9f, 0.9f);
        back = SaveAndRead(lamp, "Lamp", all);
        EXPECT_TRUE(back->Emitting);
        EXPECT_FALSE(back->IsPortal);
        EXPECT_EQ(back->LowPower, lamp.LowPower);
        EXPECT_EQ(back->EmitterBrightness, lamp.EmitterBrightness);
        EXPECT_EQ(back->ProjAngle, lamp.ProjAngle);
        EXPECT_EQ(back->ProjConeFactor, lamp.ProjConeFactor);
        EXPECT_EQ(back->EmitterEnabled, lamp.EmitterEnabled);
        EXPECT_EQ(back->Transparency, lamp.Transparency);
        EXPECT_EQ(back->EmitterPower, lamp.EmitterPower);
        EXPECT_EQ(back->EmitterBeamKind, lamp.EmitterBeamKind);
        EXPECT_EQ(back->EmittingFace, lamp.EmittingFace);
        EXPECT_EQ(back->Color, lamp.Color);
        EXPECT_EQ(back->TrueColor, lamp.TrueColor);
        EXPECT_TRUE(SamePixels(&icon, back->IconImage.get()));

        // a portal keeps its own transparency (the portal line sets 1 first)
        TMaterial portal("Window Portal");
        portal.Emitting = true;
        portal.IsPortal = true;
        portal.Transparency = 0.25f;
        back = SaveAndRead(portal, "Window Portal", TMaterialSaveChoice{});
        EXPECT_TRUE(back->Emitting);
        EXPECT_TRUE(back->IsPortal);
        EXPECT_EQ(back->Transparency, 0.25f);

        // grass in a centimetre model: lengths in inches and the density per
        // square foot in the file, the model unit again when read
        doc.ModelUnit = muCentimeter;
        TMaterial lawn("Lawn");
        CreateGrassSettings(lawn, doc.ModelUnit.load());
        ClearTextures(scene);
        ASSERT_TRUE(LoadTexture(scene, NeverStops, lawn, ModelPicture("grass.png", 11), error, false))
            << error;
        lawn.Color = Vec3(0.3f, 0.5f, 0.2f);
        TGrassSettings& g = *lawn.GrassSettings;
        g.BladeLengthRnd = 2;
        g.BladeLengthMin = 2.54f;
        g.BladeLengthMax = 12.7f;
        g.BaseWidthMin = 0.254f;
        g.BaseWidthMax = 0.5f;
        g.TiltMin = -30;
        g.TiltMax = 45;
        g.GravityMinX = -10;
        g.GravityMaxX = 10;
        g.GravityMinY = -20;
        g.GravityMaxY = 20;
        g.GravityMinZ = -180;
        g.GravityMaxZ = 180;
        g.TipCutOff = 15;
        g.Sections = 7;
        g.BladesPerSqFt = 3.5f;
        g.GravityPull = true;
        std::string text;
        back = SaveAndRead(lawn, "Lawn", all, &text);
        EXPECT_NE(text.find("\r\nBladeLengthMin = 1\r\n"), std::string::npos);
        // 3.5 blades per square centimetre are 3251.6 per square foot
        const size_t at = text.find("\r\nBladesPerSqFt = ");
        ASSERT_NE(at, std::string::npos);
        std::string written = text.substr(at + 18, text.find('\r', at + 18) - at - 18);
        std::replace(written.begin(), written.end(), ',', '.'); // the system's separator
        EXPECT_NEAR(test_support::CNumber(written), 3.5 * 30.48 * 30.48, 0.01) << written;
        ASSERT_TRUE(back->GrassSettings);
        EXPECT_TRUE(back->IsGrass);
        const TGrassSettings& h = *back->GrassSettings;
        EXPECT_EQ(h.BladeLengthRnd, g.BladeLengthRnd);
        EXPECT_NEAR(h.BladeLengthMin, g.BladeLengthMin, 1e-5);
        EXPECT_NEAR(h.BladeLengthMax, g.BladeLengthMax, 1e-5);
        EXPECT_NEAR(h.BaseWidthMin, g.BaseWidthMin, 1e-6);
        EXPECT_NEAR(h.BaseWidthMax, g.BaseWidthMax, 1e-6);
        EXPECT_EQ(h.TiltMin, g.TiltMin);
        EXPECT_EQ(h.TiltMax, g.TiltMax);
        EXPECT_EQ(h.GravityMinX, g.GravityMinX);
        EXPECT_EQ(h.GravityMaxX, g.GravityMaxX);
        EXPECT_EQ(h.GravityMinY, g.GravityMinY);
        EXPECT_EQ(h.GravityMaxY, g.GravityMaxY);
        EXPECT_EQ(h.GravityMinZ, g.GravityMinZ);
        EXPECT_EQ(h.GravityMaxZ, g.GravityMaxZ);
        EXPECT_EQ(h.TipCutOff, g.TipCutOff);
        EXPECT_EQ(h.Sections, g.Sections);
        EXPECT_NEAR(h.BladesPerSqFt, g.BladesPerSqFt, 1e-5);
        EXPECT_EQ(h.GravityPull, g.GravityPull);
        EXPECT_EQ(back->Color, lawn.Color);
        EXPECT_EQ(back->TrueColor, lawn.Color);
        EXPECT_TRUE(SamePixels(lawn.TextureImage, back->TextureImage));
        doc.ModelUnit = muInch;
    }
}

// A standard material whose normal map was given the plain picture to
// modulate (its true colour moved into its colour then) reads back as it
// was after a save, whether the plain picture is there or not and whether
// the texture goes into the file or not.
TEST_F(MaterialWriterTest, NormalMapOfAnUntexturedMaterialReadsBackAsSaved)
{
    TXKTSingleImage plain(2, 2);
    plain.Fill(TColorFPRec{1, 1, 1, 1});
    THeadlessResourceStore store;
    test_support::SetPlainPicture(store, plain);
    ModelPicture("stone_n.png", 5);
    fs::create_directories(fs::path(doc.Settings.MaterialNormalMapsFolder) / "Stone");
    fs::copy_file(fs::path(dir) / "model" / "stone_n.png",
                  fs::path(doc.Settings.MaterialNormalMapsFolder) / "Stone" / "stone_n.png");
    const std::string stone = (fs::path(doc.Settings.FavoriteMaterialsFolder) / "Stone.txt").string();
    std::ofstream(stone, std::ios::binary)
        << "# Standard material\r\nColor = r:0.5 g:0.5 b:0.5\r\n"
           "True Color = r:0.5 g:0.5 b:0.5\r\nNormal Map = stone_n.png\r\n";
    for (bool picture : {true, false})
        for (bool texture : {true, false}) {
            SCOPED_TRACE(std::string(picture ? "plain picture" : "no plain picture") +
                         (texture ? ", texture saved" : ", no texture line"));
            // a run of its own: the copy read back before is no file it reads
            ForgetRunInputs();
            ClearTextures(scene);
            InstallResourceStore(picture ? &store : nullptr);
            TMaterial first("Stone");
            ASSERT_TRUE(ReadMaterialFile(doc.Settings, scene, NeverStops, first, stone, true, notes_,
                                         doc.ModelUnit.load()));
            EXPECT_EQ(first.Color, Vec3(0.5f, 0.5f, 0.5f));
            EXPECT_EQ(first.HasTexture, picture);
            TMaterialSaveChoice c;
            c.TextureImage = texture;
            std::string failed;
            ASSERT_TRUE(SaveMaterialPictures(doc.Settings, first, mkStandard, c, "Stone copy", failed))
                << failed;
            const std::string copy =
                MaterialDefinitionPath(doc.Settings.FavoriteMaterialsFolder, "Stone copy");
            ASSERT_TRUE(WriteMaterialDefinition(
                copy, MaterialDefinitionLines(first, mkStandard, c, doc.ModelUnit.load())));
            // the plain picture is no texture of the material's own
            EXPECT_FALSE(fs::exists(fs::path(doc.Settings.MaterialTexturesFolder) / "Stone copy"));
            TMaterial again("Stone copy");
            ASSERT_TRUE(ReadMaterialFile(doc.Settings, scene, NeverStops, again, copy, true, notes_,
                                         doc.ModelUnit.load()));
            EXPECT_EQ(again.Color, first.Color);
            EXPECT_EQ(again.TrueColor, first.TrueColor);
            EXPECT_EQ(again.HasTexture, first.HasTexture);
            EXPECT_TRUE(again.IsNormalMap);
            fs::remove(copy);
            fs::remove_all(fs::path(doc.Settings.MaterialTexturesFolder) / "Stone copy");
        }
    InstallResourceStore(nullptr);
}

namespace {

using test_support::Bits;
const auto Hard = test_support::HardFloat;

struct TFileKey
{
    const char* key;
    std::function<std::string(const TMaterial&)> get;
};

} // namespace

// Every value a material definition file holds, of every kind, reads back
// equal after a save, under either decimal separator and in every model
// unit; and a file written from what was read is the same file.
TEST_F(MaterialWriterTest, EveryKeyOfEveryKindReadsBackEqual)
{
    const std::string oak = ModelPicture("oak.png", 7), oakNormal = ModelPicture("oak_n.png", 9);
#define CX_KEY(key, expr)                                                                                    \
    TFileKey                                                                                                 \
    {                                                                                                        \
        key, [](const TMaterial& m) { return Bits(expr); }                                                   \
    }
    const std::vector<TFileKey> standardKeys = {
        CX_KEY("Diffuse", m.Glossiness),
        CX_KEY("Shininess", m.Shininess),
        CX_KEY("Reflection", m.Reflection),
        CX_KEY("Transparency", m.Transparency),
        CX_KEY("Refraction", m.Refraction),
        CX_KEY("BumpLevel", m.BumpLevel),
        CX_KEY("Color", m.Color),
        CX_KEY("True Color", m.TrueColor),
        {"Texture", [](const TMaterial& m) { return fs::path(m.TextureFileName).filename().string(); }},
        {"Normal Map", [](const TMaterial& m) { return fs::path(m.NormalFileName).filename().string(); }},
        CX_KEY("Width Mult", m.TextureWidthMult),
        CX_KEY("Height Mult", m.TextureHeightMult),
        CX_KEY("Texture Rotation", m.TextureRotation),
        CX_KEY("Texture Pos X", m.TexturePosX),
        CX_KEY("Texture Pos Y", m.TexturePosY),
        CX_KEY("Cast Shadows", m.IsBgnd),
        CX_KEY("Recreate UV", m.RecreateUV), // the dialog's choice (off)
    };
    const std::vector<TFileKey> emitterKeys = {
        CX_KEY("isPortal", m.IsPortal),
        CX_KEY("isLight", m.Emitting),
        CX_KEY("LowPower", m.LowPower),
        CX_KEY("EmitterBrightness", m.EmitterBrightness),
        CX_KEY("ProjAngle", m.ProjAngle),
        CX_KEY("ON", m.EmitterEnabled),
        CX_KEY("Transparency", m.Transparency),
        CX_KEY("Power", m.EmitterPower),
        CX_KEY("BeamKind", m.EmitterBeamKind),
        CX_KEY("EmittingFace", m.EmittingFace),
        CX_KEY("Color", m.Color),
        CX_KEY("TrueColor", m.TrueColor),
        {"Texture", [](const TMaterial& m) { return fs::path(m.TextureFileName).filename().string(); }},
        {"Normal Map", [](const TMaterial&) { return std::string(); }}, // always empty
    };
    const std::vector<TFileKey> grassKeys = {
        CX_KEY("IsGrass", m.IsGrass),
        CX_KEY("BladeLengthRnd", m.GrassSettings->BladeLengthRnd),
        CX_KEY("BladeLengthMin", m.GrassSettings->BladeLengthMin),
        CX_KEY("BladeLengthMax", m.GrassSettings->BladeLengthMax),
        CX_KEY("BaseWidthMin", m.GrassSettings->BaseWidthMin),
        CX_KEY("BaseWidthMax", m.GrassSettings->BaseWidthMax),
        CX_KEY("TiltMin", m.GrassSettings->TiltMin),
        CX_KEY("TiltMax", m.GrassSettings->TiltMax),
        CX_KEY("GravityMinX", m.GrassSettings->GravityMinX),
        CX_KEY("GravityMaxX", m.GrassSettings->GravityMaxX),
        CX_KEY("GravityMinY", m.GrassSettings->GravityMinY),
        CX_KEY("GravityMaxY", m.GrassSettings->GravityMaxY),
        CX_KEY("GravityMinZ", m.GrassSettings->GravityMinZ),
        CX_KEY("GravityMaxZ", m.GrassSettings->GravityMaxZ),
        CX_KEY("TipCutOff", m.GrassSettings->TipCutOff),
        CX_KEY("Sections", m.GrassSettings->Sections),
        CX_KEY("BladesPerSqFt", m.GrassSettings->BladesPerSqFt),
        CX_KEY("GravityPull", m.GrassSettings->GravityPull),
        CX_KEY("Color", m.Color),
        CX_KEY("TrueColor", m.TrueColor), // the colour again: a grass texture is not re-tinted
        {"Texture", [](const TMaterial& m) { return fs::path(m.TextureFileName).filename().string(); }},
        {"Normal Map", [](const TMaterial&) { return std::string(); }},
    };
#undef CX_KEY

    // a material of each kind, every value of its file a hard one
    auto make = [&](TMaterialKind kind) {
        auto m = std::make_unique<TMaterial>("m");
        std::string error;
        EXPECT_TRUE(LoadTexture(scene, NeverStops, *m, oak, error, false)) << error;
        m->Color = Vec3(Hard(0), Hard(1), Hard(2));
        m->TrueColor = Vec3(Hard(13), Hard(1), Hard(11)); // display values: a channel below 1000
        m->Transparency = Hard(10);
        if (kind == mkStandard) {
            EXPECT_TRUE(LoadNormalMap(scene, NeverStops, *m, oakNormal, error, false)) << error;
            m->Glossiness = Hard(2);
            m->Shininess = Hard(9);
            m->Reflection = Hard(6);
            m->Refraction = Hard(5);
            m->BumpLevel = -Hard(10);
            m->TextureWidthMult = Hard(5);
            m->TextureHeightMult = Hard(6);
            m->TextureRotation = -Hard(9);
            m->TexturePosX = Hard(3);
            m->TexturePosY = -Hard(12);
            m->IsBgnd = true;
        } else if (kind == mkEmitter) {
            m->Emitting = true;
            m->IsPortal = true;
            m->LowPower = true;
            m->EmitterBrightness = Hard(7);
            SetBeamAngle(*m, Hard(9));
            m->EmitterEnabled = false;
            m->EmitterPower = Hard(4);
            m->EmitterBeamKind = 3;
            m->EmittingFace = 2;
        } else {
            CreateGrassSettings(*m, doc.ModelUnit.load());
            m->TrueColor = m->Color;
            TGrassSettings& g = *m->GrassSettings;
            g.BladeLengthRnd = 1;
            g.BladeLengthMin = Hard(0);
            g.BladeLengthMax = Hard(7);
            g.BaseWidthMin = Hard(3);
            g.BaseWidthMax = Hard(12);
            g.TiltMin = -Hard(9);
            g.TiltMax = Hard(9);
            g.GravityMinX = -Hard(0);
            g.GravityMaxX = Hard(1);
            g.GravityMinY = -Hard(2);
            g.GravityMaxY = Hard(5);
            g.GravityMinZ = -Hard(10);
            g.GravityMaxZ = Hard(6);
            g.TipCutOff = Hard(11);
            g.Sections = 9;
            g.BladesPerSqFt = Hard(4);
            g.GravityPull = true;
        }
        return m;
    };
    const TMaterialSaveChoice all;
    for (const char* separator : {".", ","})
        for (TModelUnit unit : {muInch, muFeet, muMillimeter, muCentimeter, muMeter})
            for (TMaterialKind kind : {mkStandard, mkEmitter, mkGrass}) {
                SCOPED_TRACE(std::string("separator ") + separator + ", unit " + std::to_string(unit) +
                             ", kind " + std::to_string(kind));
                const std::vector<TFileKey>& keys = kind == mkStandard  ? standardKeys
                                                    : kind == mkEmitter ? emitterKeys
                                                                        : grassKeys;
                doc.ModelUnit = unit;
                ClearTextures(scene);
                std::unique_ptr<TMaterial> m = make(kind);
                std::vector<std::string> lines, again;
                {
                    TScopedSeparators sep(separator, "");
                    std::string failed;
                    ASSERT_TRUE(SaveMaterialPictures(doc.Settings, *m, kind, all, "Round", failed)) << failed;
                    lines = MaterialDefinitionLines(*m, kind, all, doc.ModelUnit.load());
                }
                // every key the writer writes is in the table
                for (const std::string& line : lines) {
                    if (line[0] == '#') continue;
                    const std::string key = line.substr(0, line.find(" ="));
                    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [&](const TFileKey& k) {
                        return key == k.key;
                    })) << key;
                }
                const std::string path =
                    MaterialDefinitionPath(doc.Settings.FavoriteMaterialsFolder, "Round");
                ASSERT_TRUE(WriteMaterialDefinition(path, lines));
                // read under the other separator into a material of its own
                TScopedSeparators sep(separator[0] == '.' ? "," : ".", "");
                TMaterial back("back");
                ASSERT_TRUE(ReadMaterialFile(doc.Settings, scene, NeverStops, back, path, false, notes_,
                                             doc.ModelUnit.load()));
                for (const TFileKey& k : keys)
                    EXPECT_EQ(k.get(back), k.get(*m)) << k.key;
                // written again from what was read: the same file
                TScopedSeparators write(separator, "");
                EXPECT_EQ(MaterialDefinitionLines(back, kind, all, doc.ModelUnit.load()), lines);
                if (separator[0] == '.' && unit == muInch) ExpectOneBadLineCostsOnlyItsKey(path, kind, lines);
                fs::remove_all(doc.Settings.FavoriteMaterialsFolder);
            }
    doc.ModelUnit = muInch;
}

TEST_F(MaterialWriterTest, LinesAsTheDialogChoseThem)
{
    TMaterial m("m");
    m.Color = Vec3(0.5f, 0.25f, 1);
    m.TrueColor = Vec3(0.5f, 0.25f, 1);

    // only the colour: two comments, two colour lines, the UV line
    TMaterialSaveChoice onlyColour;
    onlyColour.Diffuse = onlyColour.Shininess = onlyColour.Reflection = onlyColour.Transparency = false;
    onlyColour.Refraction = onlyColour.BumpDepth = onlyColour.TextureImage = onlyColour.NormalMap = false;
    onlyColour.TextureManipulation = false;
    onlyColour.Author = "A. Painter";
    EXPECT_EQ(
        MaterialDefinitionLines(m, mkStandard, onlyColour, doc.ModelUnit.load()),
        (std::vector<std::string>{"# Standard material", "# Author: A. Painter", "Color = r:0.5 g:0.25 b:1",
                                  "True Color = r:0.5 g:0.25 b:1", "Recreate UV = 0"}));

    // no texture: "Texture =" and "Normal Map =" end after the sign
    const std::vector<std::string> all =
        MaterialDefinitionLines(m, mkStandard, TMaterialSaveChoice{}, doc.ModelUnit.load());
    EXPECT_NE(std::find(all.begin(), all.end(), "Texture ="), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "Normal Map ="), all.end());
    EXPECT_EQ(all[2], "Diffuse = 0");
    EXPECT_EQ(all.back(), "Recreate UV = 0");

    // an emitter always says it has no normal map, and writes the keys of its own table
    std::string error;
    const std::string n = (fs::path(dir) / "model" / "n.png").string();
    Picture(8, 8, 5).SaveToFile(n);
    ASSERT_TRUE(LoadNormalMap(scene, NeverStops, m, n, error, true));
    m.Emitting = true;
    const std::vector<std::string> e =
        MaterialDefinitionLines(m, mkEmitter, TMaterialSaveChoice{}, doc.ModelUnit.load());
    EXPECT_EQ(e[0], "# Emitter material");
    EXPECT_EQ(e[3], "isLight = -1");
    EXPECT_EQ(e[9], "Power = 35");
    EXPECT_EQ(e.back(), "Normal Map =");

    // the file: CR LF after every line, no byte-order mark
    const std::string path = MaterialDefinitionPath(doc.Settings.FavoriteMaterialsFolder, "m");
    ASSERT_TRUE(WriteMaterialDefinition(
        path, MaterialDefinitionLines(m, mkStandard, onlyColour, doc.ModelUnit.load())));
    const std::string text = ReadAll(path);
    EXPECT_EQ(text.substr(0, 21), "# Standard material\r\n");
    EXPECT_EQ(text.substr(text.size() - 17), "Recreate UV = 0\r\n");
}

TEST_F(MaterialWriterTest, UploadEmbedsThePicturesAndSavesNothing)
{
    TMaterial m("Tile");
    std::string error;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, m, ModelPicture("tile.png", 21), error, false));
    ASSERT_TRUE(LoadNormalMap(scene, NeverStops, m, ModelPicture("tile_n.png", 23), error, false));
    TMaterialSaveChoice up;
    up.Upload = true;
    std::string failed;
    EXPECT_TRUE(SaveMaterialPictures(doc.Settings, m, mkStandard, up, "Tile", failed));
    EXPECT_FALSE(fs::exists(doc.Settings.MaterialTexturesFolder));
    const std::vector<std::string> lines = MaterialDefinitionLines(m, mkStandard, up, doc.ModelUnit.load());
    auto at = std::find(lines.begin(), lines.end(), "Texture = tile.png");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ((at + 1)->rfind("Texture Data = ", 0), 0u);
    EXPECT_EQ((at + 3)->rfind("Normal Map Data = ", 0), 0u);

    // read back the way a download is read: the pictures come from the data
    const std::string path = (fs::path(dir) / "Material.txt").string();
    ASSERT_TRUE(WriteMaterialDefinition(path, lines));
    const TXKTSingleImage texture = *m.TextureImage, normal = *m.NormalMapImage;
    ClearTextures(scene);
    TMaterial back("back");
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, back, path, false, notes_, doc.ModelUnit.load()));
    EXPECT_TRUE(SamePixels(&texture, back.TextureImage));
    EXPECT_TRUE(SamePixels(&normal, back.NormalMapImage));
}

TEST_F(MaterialWriterTest, PicturesOfFormatsWeCannotWriteGoAsPng)
{
    EXPECT_EQ(LibraryPictureFileName("C:\\maps\\bark.gif"), "bark.png");
    EXPECT_EQ(LibraryPictureFileName("/x/y/bark.jpg"), "bark.jpg");
    EXPECT_EQ(LibraryPictureFileName(""), "");
}

TEST(SafeMaterialFileName, NoFolderPartsNoControlCharacters)
{
    struct Case
    {
        const char* name;
        const char* safe;
    } cases[] = {
        {"Oak Floor", "Oak Floor"},
        {"  Oak  ", "Oak"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"..\\x", "_x"},
        {"a/b", "a_b"},
        {"c:wood", "c_wood"},
        {".hidden", "hidden"},
        {"..", ""},
        {"   ", ""},
        {"tab\there", "tab_here"},
        {"Ölfarbe", "Ölfarbe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeMaterialFileName(c.name), c.safe);
    }
    EXPECT_EQ(MaterialDefinitionPath("/lib/", "a/b"), "/lib/a_b.txt");
    EXPECT_EQ(MaterialDefinitionPath("/lib", "x"), "/lib/x.txt");
    EXPECT_EQ(MaterialDefinitionPath("/lib/", ".."), "");
}

TEST_F(MaterialWriterTest, AtomicWriteKeepsTheOldFileOnFailure)
{
    const std::string path = (fs::path(dir) / "sub" / "a.txt").string();
    ASSERT_TRUE(WriteMaterialDefinition(path, {"one"}));
    EXPECT_EQ(ReadAll(path), "one\r\n");
    // readable like any file the user makes
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    ASSERT_TRUE(WriteMaterialDefinition(path, {"two"}));
    EXPECT_EQ(ReadAll(path), "two\r\n");
    // a folder that cannot be written: the write fails and the file stays
    if (::geteuid() != 0) {
        ::chmod((fs::path(dir) / "sub").c_str(), 0500);
        std::string error;
        EXPECT_FALSE(WriteMaterialDefinition(path, {"three"}, &error));
        EXPECT_FALSE(error.empty());
        ::chmod((fs::path(dir) / "sub").c_str(), 0700);
    }
    // a target that is a folder cannot be replaced
    const std::string folder = (fs::path(dir) / "sub" / "folder").string();
    fs::create_directories(fs::path(folder) / "inner");
    EXPECT_FALSE(WriteMaterialDefinition(folder, {"x"}));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(ReadAll(path), "two\r\n");
    // no temporary file is left behind
    int files = 0;
    for (const auto& e : fs::directory_iterator(fs::path(dir) / "sub"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// A material saved to the library over an earlier save of it, failed at
// each file operation in turn (and with the disk filling up): the definition
// file and its texture and normal map are written all or none, so the
// earlier three stay byte for byte, nothing staged is left and the message
// says what failed and that they were kept. Once the pictures were replaced
// before the definition failed, and the earlier material was half gone.
TEST_F(MaterialWriterTest, SavingToTheLibraryFailsAtEveryStepWithTheEarlierFilesKept)
{
    TMaterial m("Tile");
    std::string error;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, m, ModelPicture("tile.png", 21), error, false));
    ASSERT_TRUE(LoadNormalMap(scene, NeverStops, m, ModelPicture("tile_n.png", 23), error, false));
    const TMaterialSaveChoice all;
    const std::string path = MaterialDefinitionPath(doc.Settings.FavoriteMaterialsFolder, "Tile");
    const std::vector<std::string> lines = MaterialDefinitionLines(m, mkStandard, all, doc.ModelUnit.load());
    ASSERT_EQ(SaveLibraryMaterial(doc.Settings, m, mkStandard, all, "Tile", path, lines), "");
    const std::string library = (fs::path(dir) / "Favorite Materials").string();
    const std::string texture = LibraryTexturePath(doc.Settings, "Tile", "tile.png");
    ASSERT_TRUE(fs::exists(texture));
    const auto reset = [&] {
        test_support::WriteAll(path, "earlier definition");
        test_support::WriteAll(texture, "earlier texture");
        test_support::WriteAll(LibraryNormalMapPath(doc.Settings, "Tile", "tile_n.png"),
                               "earlier normal map");
    };
    reset();
    const auto before = test_support::FolderSnapshot(library);
    std::string failed;
    test_support::ForEachFailingStep(
        library, reset,
        [&] { failed = SaveLibraryMaterial(doc.Settings, m, mkStandard, all, "Tile", path, lines); },
        [&](const test_support::TFailedStep& step) {
            if (failed.empty()) {
                EXPECT_TRUE(step.FailedCleanUp());
                EXPECT_NE(ReadAll(path), "earlier definition");
                EXPECT_NE(ReadAll(texture), "earlier texture");
                return;
            }
            EXPECT_EQ(test_support::FolderSnapshot(library), before);
            EXPECT_EQ(failed.rfind("Cannot save \"", 0), 0u) << failed;
            EXPECT_NE(failed.find("were kept as they were."), std::string::npos) << failed;
        });

    // a new material whose save fails leaves no folders of its own behind
    const auto empty = test_support::FolderSnapshot(library);
    {
        test_support::TFileFaultPlan plan(library);
        test_support::TFileFaultScope scope(plan);
        plan.FillDiskAt(1);
        EXPECT_NE(SaveLibraryMaterial(doc.Settings, m, mkStandard, all, "Fresh",
                                      MaterialDefinitionPath(doc.Settings.FavoriteMaterialsFolder, "Fresh"),
                                      MaterialDefinitionLines(m, mkStandard, all, doc.ModelUnit.load())),
                  "");
    }
    EXPECT_EQ(test_support::FolderSnapshot(library), empty);
}
