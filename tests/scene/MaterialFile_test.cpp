/*
 * Tests for reading material definition files with ReadMaterialFile, applying the library with
 * ApplyMaterialLibrary, and the checks on embedded pictures and texture names. Each test writes a
 * definition into the fixture's Global folder with Library, reads it into a TMaterial, and checks
 * the fields, any texture written, and the messages gathered in notes_. SetUp creates the library
 * folders before any test writes a file. The two tests that change doc.ModelUnit set it back to
 * muInch at their end. CheckEmbeddedPicture and LibraryPictureName are also called directly, so
 * their verdicts can be set beside what the reader does.
 */
#include "formats/MaterialFile.h"
#include "scene/Document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MaterialLibraryFixture.h"
#include "codecs/VecImage.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/ModelUnit.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "tests/common/FileFaults.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

// A picture whose PNG is well above the 1024 bytes that make a data line;
// the bits of `fixed` are set in every texel (0xAARRGGBB).
TXKTSingleImage NoisyPicture(uint32_t fixed = 0xFF000000u)
{
    // 48 x 48 noisy texels keep PNG compression from shrinking the picture below the
    // 1024-character data-line threshold, which EmbeddedTextureIsTintedWithTheColour asserts
    // before relying on it.
    TXKTSingleImage img(48, 48);
    uint32_t s = 2463534242u;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // Three shift-and-xor steps advance s, giving a cheap pseudo-random texel sequence
            // that is the same on every run.
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            // ORing keeps the bits of `fixed` in every texel, and alpha is forced opaque whatever
            // `fixed` is; for example fixed = 0x00FF0000 makes red full in every texel while green
            // and blue stay noise.
            img.SetPixel32(x, y, s | fixed | 0xFF000000u);
        }
    return img;
}

// Every texel is white, so any channel reads back as 1; this lets
// TexturesComeFromTheLibraryFolderOnly tell an untinted load by a green of 1.
TXKTSingleImage WhitePicture()
{
    TXKTSingleImage img(48, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            img.SetPixel32(x, y, 0xFFFFFFFFu);
    return img;
}

// Base64 of a PNG signature and header stating w x h, padded so the line
// counts as a data line.
std::string FakePngHeader(uint32_t w, uint32_t h)
{
    // Width and height are appended most significant byte first (shifts 24, 16, 8, 0); for example
    // 16 gives the bytes 00 00 00 10.
    std::vector<uint8_t> d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            d.push_back(uint8_t(v >> s));
    // Zero padding to 2000 bytes makes the Base64 text 667 * 4 = 2668 characters, above 1024, so
    // the reader takes the line as picture data and not as a short key line.
    d.resize(2000, 0);
    return Base64Encode(d.data(), d.size());
}

class MaterialFileTest : public cx::testing::MaterialLibraryFixture
{
  protected:
    void SetUp() override
    {
        MaterialLibraryFixture::SetUp();
        // The fixture only sets these folder paths; they are created here so that Library and the
        // texture lookups find them in place.
        for (const std::string& f : {doc.Settings.GlobalMaterialsFolder, doc.Settings.MaterialTexturesFolder,
                                     doc.Settings.MaterialNormalMapsFolder})
            fs::create_directories(f);
    }
    // Binary mode keeps "\r\n" exactly as the cases write it, and the parent folder is made first
    // so any path can be used.
    static void Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string Library(const std::string& name, const std::string& text)
    {
        // The file goes into the Global folder, where ApplyMaterialLibrary matches file names
        // (without ".txt") to material names; the full path is returned for ReadMaterialFile.
        const fs::path p = fs::path(doc.Settings.GlobalMaterialsFolder) / name;
        Write(p, text);
        return p.string();
    }
    // Reads the float colour of one texel; it dereferences TextureImage, so call it only once
    // HasTexture has been checked.
    static TColorFPRec Texel(const TMaterial& m, int x, int y) { return m.TextureImage->GetPixelFP(x, y); }

    // Notes build up across readings; tests that count messages reset notes_ to TReadNotes{}
    // first.
    TReadNotes notes_; // what the readings had to tell
};

} // namespace

TEST_F(MaterialFileTest, KeyLines)
{
    // `what` labels the SCOPED_TRACE, `result` is the expected return of ReadMaterialFile, and
    // `check` tests the fields after the read.
    struct Case
    {
        const char* what;
        const char* text;
        bool result;
        bool (*check)(const TMaterial&);
    } cases[] = {
        {"portal", "isPortal = True\r\n", true,
         [](const TMaterial& m) { return m.IsPortal && m.Transparency == 1; }},
        {"power is stored 24 times", "EmitterPower = 840\n", true,
         [](const TMaterial& m) { return m.EmitterPower == 35; }},
        {"the writer's power key as held", "Power = 240\n", true,
         [](const TMaterial& m) { return m.EmitterPower == 240 && m.Changed; }},
        {"misspelt brightness is 24 times", "EmitterBrighness = 48\n", true,
         [](const TMaterial& m) { return m.EmitterBrightness == 2; }},
        {"the writer's brightness and beam keys", "EmitterBrightness = 1.5\nBeamKind = 2\n", true,
         [](const TMaterial& m) { return m.EmitterBrightness == 1.5f && m.EmitterBeamKind == 2; }},
        // outside its range: refused, and the angle keeps its value
        {"beam angle below the range", "ProjAngle = 0", true,
         [](const TMaterial& m) { return m.ProjAngle == 180; }},
        {"beam angle above the range", "ProjAngle = 400", true,
         [](const TMaterial& m) {
             // ProjConeFactor and ProjHalfAngleRatio still being 1 shows that a refused angle also
             // leaves the values derived from it untouched.
             return m.ProjAngle == 180 && m.ProjConeFactor == 1 && m.ProjHalfAngleRatio == 1;
         }},
        {"comma decimal", "TipCutOff = 12,5\n", true,
         [](const TMaterial& m) {
             // A grass key alone is enough to make the material grass and create its
             // GrassSettings.
             return m.IsGrass && m.GrassSettings && m.GrassSettings->TipCutOff == 12.5f;
         }},
        {"point decimal", "TipCutOff = 12.5\n", true,
         [](const TMaterial& m) { return m.GrassSettings && m.GrassSettings->TipCutOff == 12.5f; }},
        {"grass zeroes the optics", "Reflection = 0.5\nislight = -1\nSections = 3\n", true,
         [](const TMaterial& m) {
             // islight = -1 and Reflection = 0.5 are read, but grass clears Emitting and zeroes
             // the optics once reading ends.
             return m.IsGrass && m.GrassSettings->Sections == 3 && m.Reflection == 0 && !m.Emitting;
         }},
        {"recreate uv when off", "Recreate UV = True\n", true,
         [](const TMaterial& m) { return m.RecreateUV && m.UVsRecreated; }},
        {"colour and luminance", "Color = r:1 g:0 b:0\n", true,
         [](const TMaterial& m) { return m.Color == Vec3(1, 0, 0) && m.Luminance == 11.0f / 32; }},
        {"cast shadows off", "Cast Shadows = 0\n", true, [](const TMaterial& m) { return m.IsBgnd; }},
        // a value that cannot be taken costs only its own key
        {"whole numbers are strict", "EmittingFace = 2\nEmitterBeamKind = 1.5\nReflection = 0.5\n", true,
         [](const TMaterial& m) {
             // A fraction in the whole-number key EmitterBeamKind is refused, so the fresh
             // material's 0 stays, while the keys around it are still read.
             return m.EmittingFace == 2 && m.EmitterBeamKind == 0 && m.Reflection == 0.5f;
         }},
        {"a bad truth value", "isPortal = yes\nReflection = 0.5\n", true,
         [](const TMaterial& m) { return !m.IsPortal && m.Reflection == 0.5f; }},
        {"no number", "Reflection = abc\nShininess = NaN\nRefraction = 1.5\n", true,
         [](const TMaterial& m) { return m.Reflection == 0 && m.Shininess == 0 && m.Refraction == 1.5f; }},
        {"a short data line is a key line", "Texture Data = abc\n", true,
         [](const TMaterial& m) { return m.Changed && !m.HasTexture; }},
        {"lines without '=' are skipped", "# Standard material\n# Author: someone\n", true,
         [](const TMaterial& m) { return !m.Changed; }},
    };
    // Every case overwrites the same case.txt, so each read sees only that case's text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Library("case.txt", c.text);
        TMaterial m("case");
        // These presets make the checks meaningful: a power left untouched would show 10 (840 / 24
        // = 35 proves the scaled key was read), RecreateUV false proves the key turned it on, and
        // Emitting true proves grass cleared it.
        m.EmitterPower = 10;
        m.RecreateUV = false;
        m.Emitting = true;
        EXPECT_EQ(
            ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes_, doc.ModelUnit.load()),
            c.result);
        EXPECT_TRUE(c.check(m));
        // DefinitionFileName is set to the path whenever the file was read, even when every value
        // in it was refused.
        EXPECT_EQ(m.DefinitionFileName, path);
    }
}

// A number no single holds is refused where it is read: the field keeps its
// value, the lines are told (at once, with the file), and the reading goes on.
TEST_F(MaterialFileTest, NumbersBeyondASingleAreRefusedAndTold)
{
    // In millimetres, BladeLengthMin = 3e38 fits a float in the file's inches but overflows once
    // scaled by 25.4 (about 7.6e39), so it is refused and told along with the plain overflows.
    doc.ModelUnit = muMillimeter;
    const std::string path =
        Library("huge.txt", "Diffuse = 1e99\r\nColor = r:0.5 g:-1e40 b:0\r\nShininess = 0.75\r\n"
                            "BladeLengthMin = 3e38\r\nTipCutOff = 12\r\n");
    TMaterial m("huge");
    m.Glossiness = 0.25f;
    m.Color = Vec3(0.1f, 0.2f, 0.3f);
    notes_ = TReadNotes{};
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes_, doc.ModelUnit.load()));
    EXPECT_EQ(m.Glossiness, 0.0f); // a grass material's optics are zeroed at the end
    // A single out-of-range channel (g:-1e40) refuses the whole Color line, so all three preset
    // channels stay.
    EXPECT_EQ(m.Color, Vec3(0.1f, 0.2f, 0.3f));
    ASSERT_TRUE(m.GrassSettings);
    EXPECT_TRUE(std::isfinite(m.GrassSettings->BladeLengthMin));
    EXPECT_EQ(m.GrassSettings->TipCutOff, 12.0f);
    const auto messages = notes_.Problems;
    ASSERT_EQ(messages.size(), 1u); // all at once
    // Every refused line must appear in the one message together with the file's path.
    for (const char* line : {"Diffuse = 1e99", "Color = r:0.5 g:-1e40 b:0", "BladeLengthMin = 3e38"}) {
        const bool told = std::any_of(messages.begin(), messages.end(), [&](const std::string& t) {
            return t.find(line) != std::string::npos && t.find(path) != std::string::npos;
        });
        EXPECT_TRUE(told) << line;
    }
    // without grass the kept value shows
    const std::string plain = Library("plain.txt", "Diffuse = 1e99\r\nShininess = 0.75\r\n");
    TMaterial n("plain");
    n.Glossiness = 0.25f;
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, n, plain, false, notes_, doc.ModelUnit.load()));
    // The Diffuse key feeds Glossiness; 1e99 is refused, so the preset 0.25 stays, and with no
    // grass nothing zeroes it afterwards.
    EXPECT_EQ(n.Glossiness, 0.25f);
    EXPECT_EQ(n.Shininess, 0.75f);
    doc.ModelUnit = muInch;
}

TEST_F(MaterialFileTest, MissingFileChangesNothing)
{
    TMaterial m("m");
    m.Emitting = true;
    // GlobalMaterialsFolder ends in "/", so plain concatenation makes a path to a file that was
    // never written.
    EXPECT_FALSE(ReadMaterialFile(doc.Settings, scene, NeverStops, m,
                                  doc.Settings.GlobalMaterialsFolder + "none.txt", false, notes_,
                                  doc.ModelUnit.load()));
    EXPECT_TRUE(m.Emitting);
    // The return value is false and DefinitionFileName stays empty, so a caller can tell that
    // nothing was read.
    EXPECT_TRUE(m.DefinitionFileName.empty());
}

TEST_F(MaterialFileTest, EmbeddedTextureIsTintedWithTheColour)
{
    // red full everywhere, green and blue noise
    const std::string data = ImageToBase64Png(NoisyPicture(0x00FF0000u));
    ASSERT_GT(data.size(), 1024u);
    TMaterial m("m");
    const std::string path = Library("red.txt", "Color = r:1 g:0 b:0\nTexture Data = " + data + "\n");
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes_, doc.ModelUnit.load()));
    ASSERT_TRUE(m.HasTexture);
    // The file's colour r:1 g:0 b:0 is multiplied into the texels (full red stays 1, green and
    // blue noise become 0), and TrueColor becomes white because the colour now lives in the
    // picture.
    EXPECT_EQ(m.TrueColor, Vec3(1, 1, 1));
    const TColorFPRec t = Texel(m, 5, 7);
    EXPECT_FLOAT_EQ(t.R, 1);
    EXPECT_FLOAT_EQ(t.G, 0);
    EXPECT_FLOAT_EQ(t.B, 0);
    // the picture went to the model's textures folder
    EXPECT_EQ(fs::path(m.TextureFileName).parent_path(), fs::path(dir) / "model" / "_textures");
    EXPECT_TRUE(fs::exists(m.TextureFileName));

    // a True Color line before the data is undone: the colour the file was
    // read with stays the reference
    ClearTextures(scene);
    TMaterial n("n");
    const std::string grey = Library(
        "grey.txt", "True Color = r:0.5 g:0.5 b:0.5\nColor = r:1 g:1 b:1\nTexture Data = " + data + "\n");
    EXPECT_TRUE(
        ReadMaterialFile(doc.Settings, scene, NeverStops, n, grey, false, notes_, doc.ModelUnit.load()));
    EXPECT_EQ(n.TrueColor, Vec3(1, 1, 1));
    EXPECT_FLOAT_EQ(Texel(n, 0, 0).R, 1); // Color = TrueColor: nothing tinted
}

TEST_F(MaterialFileTest, TexturesComeFromTheLibraryFolderOnly)
{
    WhitePicture().SaveToFileForceDir(
        (fs::path(doc.Settings.MaterialTexturesFolder) / "wood" / "wood.png").string());
    // outside the library, where "..\" would lead
    WhitePicture().SaveToFileForceDir((fs::path(dir) / "Favorite Materials" / "secret.png").string());
    // A second white picture at the test folder's root, where "../../../" could lead.
    WhitePicture().SaveToFileForceDir((fs::path(dir) / "secret.png").string());

    struct Case
    {
        const char* what;
        const char* line;
        bool loads;
    } cases[] = {
        {"plain name", "Texture = wood.png", true},
        {"a colour before a texture line is no tint", "Color = r:1 g:0 b:0\nTexture = wood.png", true},
        {"folders are dropped", "Texture = C:\\Users\\x\\wood.png", true},
        {"parent folders are dropped", "Texture = ..\\..\\secret.png", false},
        {"parent folders with slashes", "Texture = ../../../secret.png", false},
        {"nothing left of the name", "Texture = ..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing before each case keeps a texture loaded by an earlier case from making
        // HasTexture true.
        ClearTextures(scene);
        TMaterial m("m");
        const std::string path = Library("wood.txt", std::string(c.line) + "\n");
        // Only HasTexture is checked, so the return value is ignored.
        ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes_, doc.ModelUnit.load());
        EXPECT_EQ(m.HasTexture, c.loads);
        if (m.HasTexture) {
            // The texture is looked up in a subfolder of the library's Textures folder named after
            // the definition file, here "wood" for wood.txt.
            EXPECT_EQ(fs::path(m.TextureFileName).parent_path(),
                      fs::path(doc.Settings.MaterialTexturesFolder) / "wood");
            // A green of 1 shows the white picture was loaded untinted, even when a Color line
            // came before the texture line.
            EXPECT_FLOAT_EQ(Texel(m, 1, 1).G, 1);
        }
    }
}

// Embedded pictures of downloaded definitions reach the decoders; taken as
// they are, a header stating a huge size is allocated in full. One that states
// a huge size, no pixels, or is no picture at all is refused before decoding,
// said with its reason, and the lines after it are read.
TEST_F(MaterialFileTest, HostileEmbeddedPicturesAreRejected)
{
    struct Case
    {
        const char* what;
        std::string data;
    } cases[] = {
        {"header states a huge picture", FakePngHeader(100000, 100000)},
        {"header states no pixels", FakePngHeader(0, 16)},
        {"not a picture at all", std::string(4000, 'Q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearTextures(scene);
        TMaterial m("m");
        const std::string path = Library("bad.txt", "Texture Data = " + c.data + "\nReflection = 0.5\n");
        std::string reason;
        // The reason is filled in on refusal, and the same text must appear in the reader's note.
        EXPECT_FALSE(CheckEmbeddedPicture(c.data, &reason));
        EXPECT_FALSE(reason.empty());
        notes_ = TReadNotes{};
        EXPECT_TRUE(
            ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes_, doc.ModelUnit.load()));
        EXPECT_FALSE(m.HasTexture);
        EXPECT_EQ(m.Reflection, 0.5f); // the picture's line is refused, the rest is read
        const auto messages = notes_.Problems;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("Texture Data = "), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(reason), std::string::npos) << messages[0];
        EXPECT_LT(messages[0].size(), 400u); // the line is quoted by its start
    }
    // pictures the checks know, with their stated sizes
    EXPECT_TRUE(CheckEmbeddedPicture(FakePngHeader(16384, 2)));
    EXPECT_FALSE(CheckEmbeddedPicture(FakePngHeader(16385, 2)));
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x40, 0, 0x20, 0, 0, 0};
    EXPECT_TRUE(CheckEmbeddedPicture(Base64Encode(gif.data(), gif.size())));
    // A 30-byte header with no pixel data passes, so the check looks only at the header and does
    // not decode.
    std::vector<uint8_t> bmp(30, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[18] = 0x10;
    bmp[22] = 0xF0, bmp[23] = 0xFF, bmp[24] = 0xFF, bmp[25] = 0xFF; // height -16: top-down
    EXPECT_TRUE(CheckEmbeddedPicture(Base64Encode(bmp.data(), bmp.size())));
    // An encoder-made JPEG shows the check also accepts a real file and not just hand-built
    // headers.
    const std::string jpeg =
        Base64Encode(NoisyPicture().SaveToMemory("jpg").data(), NoisyPicture().SaveToMemory("jpg").size());
    EXPECT_TRUE(CheckEmbeddedPicture(jpeg));
}

// A downloaded definition's embedded texture that cannot be written out (a
// full disk) is told with its line, leaves no part of a file, and the lines
// after it are read. Once it was passed over without a word.
TEST_F(MaterialFileTest, AnEmbeddedTextureThatCannotBeWrittenIsTold)
{
    const std::vector<uint8_t> png = NoisyPicture().SaveToMemory("png");
    const std::string path = Library("down.txt", "Texture Data = " + Base64Encode(png.data(), png.size()) +
                                                     "\nReflection = 0.5\n");
    // Embedded textures are written under the model folder, so the plan is set over it.
    const std::string pictures = (fs::path(dir) / "model").string();
    TMaterial m("m");
    notes_ = TReadNotes{};
    {
        test_support::TFileFaultPlan plan(pictures);
        test_support::TFileFaultScope scope(plan);
        // Within the scope, writes under the model folder fail as on a full disk; the note below
        // carries strerror(ENOSPC).
        plan.FillDiskAt(1);
        EXPECT_TRUE(
            ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes_, doc.ModelUnit.load()));
    }
    // The read still succeeds, the texture is dropped, and the Reflection line after the picture
    // is still taken.
    EXPECT_FALSE(m.HasTexture);
    EXPECT_EQ(m.Reflection, 0.5f);
    const auto messages = notes_.Problems;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(
        messages[0].find("(the picture could not be written: " + std::string(std::strerror(ENOSPC)) + ")"),
        std::string::npos)
        << messages[0];
    // No regular file may remain anywhere under the model folder, so the partly written picture
    // must have been removed.
    for (const auto& e : fs::recursive_directory_iterator(pictures))
        EXPECT_FALSE(e.is_regular_file()) << e.path();
}

TEST_F(MaterialFileTest, LibraryGrassGrowsTheSameDensityInEveryUnit)
{
    // 100 blades per square foot over ten square feet of lawn, whatever unit
    // the model is drawn in
    Library("Lawn.txt", "Sections = 2\r\nBladesPerSqFt = 100\r\n");
    for (TModelUnit unit : {muInch, muFeet, muMillimeter, muCentimeter, muMeter}) {
        SCOPED_TRACE(ModelUnitName(unit));
        doc.ModelUnit = unit;
        // Each unit starts from an empty scene, so no material or triangle from the previous unit
        // is counted.
        ResetScene();
        TMaterial* lawn = AddMaterial("lawn");
        // two triangles of 720 square inches each
        for (const TVec3& v : {Vec3(0, 0, 0), Vec3(120, 0, 0), Vec3(0, 0, 12), Vec3(120, 0, 12)})
            scene.Vertices.push_back(v);
        scene.Triangles.Add(TTriangle(scene, 0, 1, 2, lawn));
        scene.Triangles.Add(TTriangle(scene, 1, 3, 2, lawn));
        scene.ModelTriangleCount = scene.Triangles.Count();
        // 120 * 12 / 2 = 720 square inches per triangle, so 1440 square inches are 1440 / 144 = 10
        // square feet, and 100 blades per square foot gives the 1000 expected below.
        lawn->FaceArea = 1440; // square inches
        ApplyMaterialLibrary(doc.Settings, scene, NeverStops, doc.ModelUnit.load(), notes_);
        ASSERT_TRUE(lawn->IsGrass);
        int64_t blades = 0, polygons = 0;
        // The blade count must equal 1000 exactly in every unit, so the density is converted from
        // square feet to the model unit.
        EstimateGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed, blades, polygons);
        EXPECT_EQ(blades, 1000);
    }
    doc.ModelUnit = muInch;
}

TEST_F(MaterialFileTest, LibraryAppliesToMaterialsNamedLikeItsFiles)
{
    Library("Brick.txt", "Reflection = 0.5\n");
    // "Brick wall" and "Brick" both start the name "Brick wall 2"; the longer file name wins.
    Library("Brick wall.txt", "Reflection = 0.25\n");
    // A file with nothing before ".txt" must match no material.
    Library(".txt", "Reflection = 0.75\n");
    Library("Tiles.txt",
            "Color = r:0 g:0 b:1\nTexture Data = " + ImageToBase64Png(NoisyPicture(0x000000FFu)) + "\n");
    TMaterial* brick = AddMaterial("brick");
    TMaterial* wall = AddMaterial("Brick wall 2");
    TMaterial* stone = AddMaterial("Stone");
    TMaterial* tiles = AddMaterial("tiles floor");
    // "Emitter 1" and "PORTAL_north" have no library file; the checks at the end show they are
    // made emitting, while "My emitter" is left alone.
    TMaterial* lamp = AddMaterial("Emitter 1");
    TMaterial* portal = AddMaterial("PORTAL_north");
    TMaterial* mine = AddMaterial("My emitter");
    TMaterial* alias = AddMaterial("brick");
    alias->AliasOf = 0;
    // The presets must be zeroed by the emitter and portal defaults, which shows those defaults
    // overwrite the optics.
    lamp->Reflection = 0.5f;
    portal->Glossiness = 0.3f;
    // a face of the tiles with coordinates from the model
    AddTriangle(Vec3(0, 0, 0), Vec3(24, 0, 0), Vec3(0, 0, -24), tiles);
    tiles->FromModel = true;
    TTriangle& t = scene.Triangles[0];
    for (int k = 0; k < 3; ++k) {
        t.FrontUV[k] = k;
        t.BackUV[k] = 3 + k;
        t.NormalIndex[k] = k;
        scene.Normals.push_back(t.Normal);
    }
    // Every model coordinate is 0.5, so any coordinate the recreation changes shows up at index 0.
    scene.TexCoords.assign(6, TVec2{0.5f, 0.5f});
    scene.OriginalTexCoords = scene.TexCoords;

    ApplyMaterialLibrary(doc.Settings, scene, NeverStops, doc.ModelUnit.load(), notes_);

    EXPECT_FLOAT_EQ(brick->Reflection, 0.5f);
    EXPECT_FLOAT_EQ(wall->Reflection, 0.25f); // the more specific file
    EXPECT_FLOAT_EQ(stone->Reflection, 0);    // ".txt" names no material
    EXPECT_FLOAT_EQ(alias->Reflection, 0);    // aliases follow their target
    ASSERT_TRUE(tiles->HasTexture);
    EXPECT_FLOAT_EQ(Texel(*tiles, 3, 3).R, 0);
    EXPECT_FLOAT_EQ(Texel(*tiles, 3, 3).B, 1);
    EXPECT_TRUE(tiles->UVsRecreated); // planar coordinates for the library texture
    EXPECT_NE(scene.TexCoords[0].u, 0.5f);

    EXPECT_TRUE(lamp->Emitting && lamp->EmitterEnabled && !lamp->IsPortal);
    EXPECT_EQ(lamp->Reflection, 0);
    // The emitter default power is 35, the same value the writer test sees as "Power = 35".
    EXPECT_EQ(lamp->EmitterPower, 35);
    EXPECT_TRUE(portal->Emitting && portal->IsPortal);
    EXPECT_EQ(portal->Glossiness, 0);
    EXPECT_FALSE(mine->Emitting);
}

// The name is trimmed and only what follows the last '/', '\' or drive colon is kept; ".", "..", a
// trailing separator or an empty value leave nothing, and no texture is loaded then.
TEST(LibraryPictureName, KeepsOnlyAPlainFileName)
{
    struct Case
    {
        const char* value;
        const char* name;
    } cases[] = {
        {"wood.png", "wood.png"},
        {"  Wood Grain.JPG ", "Wood Grain.JPG"},
        {"..\\..\\secret.png", "secret.png"},
        {"../../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\wood.png", "wood.png"},
        {"C:wood.png", "wood.png"},
        {"/abs/path/", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryPictureName(c.value), c.name) << c.value;
}
