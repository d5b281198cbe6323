/*
 * Tests material behaviour: start values, the two default materials, unique naming and case-blind
 * lookup, settings copies, grass records, beam-angle clamping, retinting a texture from its file,
 * and cleanup of listed temp files. Each test gets a fresh temporary folder, named in
 * CANDELORIX_CONFIG_DIR and removed in TearDown, plus its own scene and a process-state scope
 * built on the shared doc. Add appends to scene.Materials and stores the returned slot in
 * ListIndex, as the default materials have theirs. The retint test writes its PNG files into that
 * folder.
 */
#include "scene/Material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

class MaterialTest : public test_support::TSceneDocumentTest
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the
        // directory, so the buffer must be writable, hence tmpl.data().
        std::string tmpl = (fs::temp_directory_path() / "cx-material-XXXXXX").string();
        Dir = ::mkdtemp(tmpl.data());
        env_.Set("CANDELORIX_CONFIG_DIR", Dir.c_str());
    }
    void TearDown() override
    {
        // The error_code overload of remove_all reports failure through ec instead of throwing out
        // of TearDown.
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    TMaterial* Add(const std::string& name)
    {
        auto m = std::make_unique<TMaterial>(name);
        TMaterial* p = m.get();
        // Materials.Add returns the new slot; storing it keeps ListIndex equal to the position,
        // which later tests read back.
        p->ListIndex = scene.Materials.Add(std::move(m));
        return p;
    }
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
    std::string Dir;
};

// Builds a float RGBA record for setting and comparing pixels in the retint test.
TColorFPRec MaterialRgba(float r, float g, float b, float a)
{
    TColorFPRec c;
    c.R = r;
    c.G = g;
    c.B = b;
    c.A = a;
    return c;
}

} // namespace

TEST_F(MaterialTest, NewMaterialStartValues)
{
    TMaterial m("Brick");
    EXPECT_EQ(m.Name, "Brick");
    EXPECT_EQ(m.AliasOf, -1);
    EXPECT_EQ(m.ListIndex, -1);
    EXPECT_EQ(m.TextureIndex, -1);
    EXPECT_EQ(m.NormalMapIndex, -1);
    EXPECT_EQ(m.TextureImage, nullptr);
    EXPECT_EQ(m.NormalMapImage, nullptr);
    EXPECT_EQ(m.IconImage, nullptr);
    // Angle 180 with every ratio and cone factor at 1 matches what SetBeamAngle(180) produces in
    // BeamAngleIsClamped.
    EXPECT_FLOAT_EQ(m.ProjAngle, 180.0f);
    for (float v : {m.ProjHalfAngleRatio, m.ProjHalfAngleRatioInv, m.ProjConeFactor, m.ProjConeFactorInv,
                    m.TextureWidthMult, m.TextureHeightMult, m.EmitterBrightness, m.EnvMapPower, m.Luminance})
        EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_FLOAT_EQ(m.EmitterPower, 35.0f);
    EXPECT_TRUE(m.EmitterEnabled);
    EXPECT_TRUE(m.LowPower);
    EXPECT_TRUE(m.RecreateUV);
    EXPECT_FALSE(m.HasTexture || m.IsGrass || m.Emitting || m.IsPortal || m.Changed || m.NeedsRetint);
    // Colours start white with w left at 0.
    for (const TVec3& c : {m.Color, m.TrueColor, m.DiffusedColor})
        EXPECT_TRUE(c.x == 1 && c.y == 1 && c.z == 1 && c.w == 0);
    EXPECT_EQ(m.GrassSettings, nullptr);
    EXPECT_EQ(m.UseCount, 0);
}

TEST_F(MaterialTest, DefaultMaterialsAreItemsZeroAndOne)
{
    CreateDefaultMaterials(scene);
    ASSERT_EQ(scene.Materials.Count(), 2);
    EXPECT_EQ(scene.Materials[0], scene.DefaultFrontMaterial);
    EXPECT_EQ(scene.Materials[1], scene.DefaultBackMaterial);
    EXPECT_EQ(scene.DefaultFrontMaterial->Name, "*Default Front Material*");
    EXPECT_EQ(scene.DefaultBackMaterial->Name, "*Default Back Material*");
    EXPECT_EQ(scene.DefaultFrontMaterial->ListIndex, 0);
    EXPECT_EQ(scene.DefaultBackMaterial->ListIndex, 1);
    // Each default material starts with one use already counted.
    EXPECT_EQ(scene.DefaultFrontMaterial->UseCount, 1);
    EXPECT_EQ(scene.DefaultBackMaterial->UseCount, 1);
    // CreateDefaultMaterials also creates the document's cloud material, not just the two scene
    // items.
    EXPECT_EQ(doc.CloudMaterial->Name, "!$CloudMaterial$!");
    // At is bounds-checked at both ends, so slot 2 and a negative slot both throw.
    EXPECT_THROW(scene.Materials.At(2), std::out_of_range);
    EXPECT_THROW(scene.Materials.At(-1), std::out_of_range);
}

TEST_F(MaterialTest, UniqueMaterialNameAndFindMaterial)
{
    struct Case
    {
        std::vector<std::string> list;
        std::string request, want;
    } cases[] = {
        {{"Wood", "Wood (2)"}, "Wood", "Wood (3)"},
        {{"wood"}, "Wood", "Wood"}, // letter case counts
        {{}, "Glass", "Glass"},
        {{"Wood (2)", "Wood"}, "Wood", "Wood (2)"}, // one pass: not unique, by design
        {{"A", "A", "A (2)"}, "A", "A (3)"},
    };
    for (const auto& c : cases) {
        // Clearing between cases makes each list start empty, so slots restart at 0.
        scene.ClearMaterials();
        for (const auto& n : c.list)
            Add(n);
        EXPECT_EQ(UniqueMaterialName(scene.Materials, c.request), c.want) << c.request;
    }

    scene.ClearMaterials();
    Add("wood");
    TMaterial* first = Add("Stone");
    TMaterial* second = Add("STONE");
    // Lookup ignores ASCII letter case: "WOOD" finds "wood".
    EXPECT_EQ(FindMaterial(scene.Materials, "WOOD"), scene.Materials[0]);
    EXPECT_EQ(FindMaterial(scene.Materials, "stone"), second); // the later one wins
    EXPECT_NE(FindMaterial(scene.Materials, "stone"), first);
    EXPECT_EQ(FindMaterial(scene.Materials, "marble"), nullptr);
    // only ASCII letters fold
    Add("\xC3\x84pfel");
    EXPECT_EQ(FindMaterial(scene.Materials, "\xC3\xA4pfel"), nullptr);
}

TEST_F(MaterialTest, CopyMaterialSettingsCopiesExactlyTheSettings)
{
    TXKTSingleImage tex(2, 2), nmap(1, 1);
    TMaterial s("Source");
    s.TextureImage = &tex;
    s.TextureIndex = 3;
    s.NormalMapIndex = 4;
    s.NormalMapImage = &nmap;
    s.TextureMaxLuminance = 0.9f;
    s.TextureMinLuminance = 0.1f;
    s.TextureFileName = "t.png";
    s.NormalFileName = "n.png";
    s.TextureWidth = 2;
    s.TextureHeight = 2;
    s.TextureWidthMult = 2.5f;
    s.TextureHeightMult = 3.5f;
    s.TextureRotation = 45;
    s.TexturePosX = 1.5f;
    s.TexturePosY = 2.5f;
    s.DiffusedColor = Vec3(0.1f, 0.2f, 0.3f);
    s.FaceArea = 77;
    s.HasTexture = true;
    s.NeedsRetint = true;
    s.Emitting = true;
    s.EmitterBeamKind = 2;
    s.EmittingFace = 1;
    // SetBeamAngle also fills the derived ratio and cone fields, and the checks below show they
    // are copied along with the angle.
    SetBeamAngle(s, 90);
    s.EmitterEnabled = false;
    s.EmitterPower = 99;
    s.LowPower = false;
    s.EnvMapPower = 4;
    s.IsEnv = true;
    s.IsBgnd = true;
    s.Color = Vec3(0.5f, 0.25f, 0.125f);
    s.TrueColor = Vec3(0.4f, 0.3f, 0.2f);
    s.Luminance = 0.33f;
    s.Transparency = 0.6f;
    s.Reflection = 0.7f;
    s.Refraction = 1.5f;
    s.Shininess = 0.8f;
    s.AdditiveShininess = true;
    s.Glossiness = 0.2f;
    s.IsNormalMap = true;
    s.BumpLevel = 0.05f;
    // Gives the source a grass record and sets IsGrass, so the copy must produce a record of its
    // own.
    CreateGrassSettings(s, doc.ModelUnit.load());
    s.GrassSettings->Sections = 5;
    s.GrassSettings->Regenerate = false;
    // identity and bookkeeping, which must stay with the target
    s.AliasOf = 7;
    s.IsAliasTarget = true;
    s.ListIndex = 9;
    s.EmitterBrightness = 3;
    s.IsPortal = true;
    s.SurfaceDepth = 2;
    s.UseCount = 11;
    s.Changed = true;
    s.RecreateUV = false;
    s.UVsRecreated = true;
    s.FromModel = true;
    s.DefinitionFileName = "src.txt";

    TMaterial d("Target");
    // Argument order is source first, target second.
    CopyMaterialSettings(s, d);
    EXPECT_EQ(d.TextureImage, &tex);
    EXPECT_EQ(d.TextureIndex, 3);
    EXPECT_EQ(d.NormalMapIndex, 4);
    EXPECT_EQ(d.NormalMapImage, &nmap);
    EXPECT_FLOAT_EQ(d.TextureMaxLuminance, 0.9f);
    EXPECT_FLOAT_EQ(d.TextureMinLuminance, 0.1f);
    EXPECT_EQ(d.TextureFileName, "t.png");
    EXPECT_EQ(d.NormalFileName, "n.png");
    EXPECT_EQ(d.TextureWidth, 2);
    EXPECT_FLOAT_EQ(d.TextureWidthMult, 2.5f);
    EXPECT_FLOAT_EQ(d.TextureHeightMult, 3.5f);
    EXPECT_FLOAT_EQ(d.TextureRotation, 45);
    EXPECT_FLOAT_EQ(d.TexturePosY, 2.5f);
    EXPECT_FLOAT_EQ(d.DiffusedColor.z, 0.3f);
    EXPECT_FLOAT_EQ(d.FaceArea, 77);
    EXPECT_TRUE(d.HasTexture && d.NeedsRetint && d.Emitting && d.IsEnv && d.IsBgnd && d.AdditiveShininess &&
                d.IsNormalMap && d.IsGrass);
    EXPECT_EQ(d.EmitterBeamKind, 2);
    EXPECT_EQ(d.EmittingFace, 1);
    EXPECT_FLOAT_EQ(d.ProjAngle, 90);
    EXPECT_FLOAT_EQ(d.ProjHalfAngleRatio, 0.5f);
    EXPECT_FLOAT_EQ(d.ProjHalfAngleRatioInv, 2.0f);
    // For 90 degrees the half angle is 45, so the cone factor is 1 - cos 45° = 1 - 0.7071068 =
    // 0.2928932, and the ratio is 45 / 90 = 0.5.
    EXPECT_NEAR(d.ProjConeFactor, 0.2928932f, 1e-7f);
    EXPECT_FALSE(d.EmitterEnabled || d.LowPower);
    EXPECT_FLOAT_EQ(d.EmitterPower, 99);
    EXPECT_FLOAT_EQ(d.EnvMapPower, 4);
    EXPECT_FLOAT_EQ(d.Color.y, 0.25f);
    EXPECT_FLOAT_EQ(d.TrueColor.x, 0.4f);
    EXPECT_FLOAT_EQ(d.Luminance, 0.33f);
    EXPECT_FLOAT_EQ(d.Transparency, 0.6f);
    EXPECT_FLOAT_EQ(d.Reflection, 0.7f);
    EXPECT_FLOAT_EQ(d.Refraction, 1.5f);
    EXPECT_FLOAT_EQ(d.Shininess, 0.8f);
    EXPECT_FLOAT_EQ(d.Glossiness, 0.2f);
    EXPECT_FLOAT_EQ(d.BumpLevel, 0.05f);
    // the target gets its own grass record, Regenerate not copied
    ASSERT_NE(d.GrassSettings, nullptr);
    EXPECT_NE(d.GrassSettings.get(), s.GrassSettings.get());
    EXPECT_EQ(d.GrassSettings->Sections, 5);
    EXPECT_TRUE(d.GrassSettings->Regenerate);
    // not copied
    EXPECT_EQ(d.Name, "Target");
    EXPECT_EQ(d.AliasOf, -1);
    EXPECT_FALSE(d.IsAliasTarget || d.IsPortal || d.Changed || d.UVsRecreated || d.FromModel);
    EXPECT_EQ(d.ListIndex, -1);
    // EmitterBrightness keeps the target's start value of 1 rather than the source's 3.
    EXPECT_FLOAT_EQ(d.EmitterBrightness, 1);
    EXPECT_FLOAT_EQ(d.SurfaceDepth, 0);
    EXPECT_EQ(d.UseCount, 0);
    EXPECT_TRUE(d.RecreateUV);
    EXPECT_TRUE(d.DefinitionFileName.empty());

    // from a standard material to a grass one: the record goes
    TMaterial plain("Plain");
    // Copying from a material without grass frees the target's record and clears IsGrass.
    CopyMaterialSettings(plain, d);
    EXPECT_EQ(d.GrassSettings, nullptr);
    EXPECT_FALSE(d.IsGrass);
}

TEST_F(MaterialTest, GrassSettingsStartValues)
{
    struct Case
    {
        TModelUnit unit;
        float faceArea;
        float lenMin, lenMax, widMin, widMax, density;
    } cases[] = {
        {muInch, 1000, 3, 4, 0.25f, 0.5f, 100},
        {muFeet, 144, 0.25f, 1.0f / 3, 0.25f / 12, 0.5f / 12, 100000},
        // no face area yet: a finite density, not infinity
        {muInch, 0, 3, 4, 0.25f, 0.5f, 0},
    };
    for (const auto& c : cases) {
        // ModelUnit is read back with load(), so each case sets it before the grass record is
        // made.
        doc.ModelUnit = c.unit;
        TMaterial m("Grass");
        m.FaceArea = c.faceArea;
        CreateGrassSettings(m, doc.ModelUnit.load());
        ASSERT_TRUE(m.IsGrass);
        ASSERT_NE(m.GrassSettings, nullptr);
        const TGrassSettings& g = *m.GrassSettings;
        EXPECT_NEAR(g.BladeLengthMin, c.lenMin, 1e-5f);
        EXPECT_NEAR(g.BladeLengthMax, c.lenMax, 1e-5f);
        EXPECT_NEAR(g.BaseWidthMin, c.widMin, 1e-5f);
        EXPECT_NEAR(g.BaseWidthMax, c.widMax, 1e-5f);
        EXPECT_TRUE(std::isfinite(g.BladesPerSqFt));
        EXPECT_NEAR(g.BladesPerSqFt, c.density, c.density * 1e-5f);
        EXPECT_EQ(g.Sections, 1);
        EXPECT_TRUE(g.Regenerate);
        EXPECT_FALSE(g.GravityPull);
        // a second call keeps the record and its values
        m.GrassSettings->Sections = 4;
        // FreeGrassSettings drops the record and clears IsGrass together.
        FreeGrassSettings(m);
        EXPECT_FALSE(m.IsGrass);
        EXPECT_EQ(m.GrassSettings, nullptr);
        CreateGrassSettings(m, doc.ModelUnit.load());
        m.GrassSettings->Sections = 4;
        // With a record already present, a second create keeps it, so the edited Sections value of
        // 4 survives.
        CreateGrassSettings(m, doc.ModelUnit.load());
        EXPECT_EQ(m.GrassSettings->Sections, 4);
    }
}

TEST_F(MaterialTest, BeamAngleIsClamped)
{
    struct Case
    {
        float v, angle, cone, ratio;
    } cases[] = {
        {0.5f, 1, float(1 - std::cos(0.5 * M_PI / 180)), 0.5f / 90},
        {400, 180, 1, 1},
        {180, 180, 1, 1},
        {90, 90, 0.2928932f, 0.5f},
    };
    for (const auto& c : cases) {
        TMaterial m("Lamp");
        SetBeamAngle(m, c.v);
        EXPECT_FLOAT_EQ(m.ProjAngle, c.angle) << c.v;
        EXPECT_NEAR(m.ProjConeFactor, c.cone, 1e-7f) << c.v;
        // Each inverse field holds the reciprocal of its partner.
        EXPECT_FLOAT_EQ(m.ProjConeFactorInv, 1 / m.ProjConeFactor) << c.v;
        EXPECT_FLOAT_EQ(m.ProjHalfAngleRatio, c.ratio) << c.v;
        EXPECT_FLOAT_EQ(m.ProjHalfAngleRatioInv, 1 / c.ratio) << c.v;
    }
}

TEST_F(MaterialTest, RetintTexture)
{
    const std::string path = Dir + "/tex.png";
    TXKTSingleImage file(2, 1);
    file.SetPixelFP(0, 0, MaterialRgba(0.2f, 0.6f, 1.0f, 0.5f));
    file.SetPixelFP(1, 0, MaterialRgba(1.0f, 1.0f, 1.0f, 1.0f));
    // The file holds a half-transparent pixel and an opaque white one; retinting reads from this
    // file, not from the image it writes into.
    file.SaveToFile(path);

    struct Case
    {
        TVec3 color, trueColor;
        TColorFPRec want0, want1;
    } cases[] = {
        {Vec3(1, 1, 1), Vec3(1, 1, 1), file.GetPixelFP(0, 0), file.GetPixelFP(1, 0)},
        {Vec3(1, 0, 0), Vec3(1, 1, 1), MaterialRgba(0.2f, 0, 0, 128 / 255.0f), MaterialRgba(1, 0, 0, 1)},
        {Vec3(1, 1, 1), Vec3(0.5f, 0.5f, 0.5f), MaterialRgba(0.7f, 1, 1, 128 / 255.0f),
         MaterialRgba(1, 1, 1, 1)},
    };
    for (const auto& c : cases) {
        TXKTSingleImage shared(2, 1); // the table's picture, here already tinted by something else
        TMaterial m("Tinted");
        m.HasTexture = true;
        m.NeedsRetint = true;
        m.TextureImage = &shared;
        m.TextureFileName = path;
        m.Color = c.color;
        m.TrueColor = c.trueColor;
        // The shared image starts blank, so matching the file's pixels shows the source is
        // TextureFileName.
        RetintTexture(m, "", NeverStops);
        // A finished retint clears the flag, so a repeat call does nothing.
        EXPECT_FALSE(m.NeedsRetint);
        for (int x = 0; x < 2; ++x) {
            const TColorFPRec got = shared.GetPixelFP(x, 0), want = x ? c.want1 : c.want0;
            // The tolerance of one 8-bit step absorbs rounding through the stored image.
            EXPECT_NEAR(got.R, want.R, 1.0f / 255);
            EXPECT_NEAR(got.G, want.G, 1.0f / 255);
            EXPECT_NEAR(got.B, want.B, 1.0f / 255);
            EXPECT_NEAR(got.A, want.A, 1.0f / 255);
        }
    }

    // The file grew since the first load: the whole new picture is tinted and
    // the material's size follows (no write past the old size).
    TXKTSingleImage bigger(5, 3);
    bigger.Fill(MaterialRgba(1, 1, 1, 1));
    // (by another program: the run read the earlier one)
    const std::vector<std::uint8_t> png = bigger.SaveToMemory("png");
    // Overwrites the same path with a 5 x 3 opaque white picture while the material still records
    // 2 x 1.
    test_support::WriteAll(path, std::string(png.begin(), png.end()));
    TXKTSingleImage shared(2, 1);
    TMaterial m("Grown");
    m.HasTexture = m.NeedsRetint = true;
    m.TextureImage = &shared;
    m.TextureFileName = path;
    m.TextureWidth = 2;
    m.TextureHeight = 1;
    m.Color = Vec3(0, 1, 1);
    RetintTexture(m, "", NeverStops);
    // Width and height are taken from the file just read, not kept from the stale record.
    EXPECT_EQ(m.TextureWidth, 5);
    EXPECT_EQ(m.TextureHeight, 3);
    EXPECT_EQ(shared.CachedWidth, 5);
    // The far corner is tinted too: white plus (0, 1, 1) - (1, 1, 1) gives red 0 and green 1.
    EXPECT_FLOAT_EQ(shared.GetPixelFP(4, 2).R, 0.0f);
    EXPECT_FLOAT_EQ(shared.GetPixelFP(4, 2).G, 1.0f);

    // Nothing to do without both flags.
    m.NeedsRetint = false;
    // The file is missing, but with NeedsRetint false nothing is read, so no error.
    m.TextureFileName = Dir + "/missing.png";
    EXPECT_NO_THROW(RetintTexture(m, "", NeverStops));

    // A file that has gone: the error reaches the caller, the picture stays.
    m.NeedsRetint = true;
    // With the flag set, the missing file surfaces as ImageError.
    EXPECT_THROW(RetintTexture(m, "", NeverStops), ImageError);
    // The flag is cleared even though the load failed.
    EXPECT_FALSE(m.NeedsRetint);
    // The failed load leaves the 5-wide picture from the previous retint in place.
    EXPECT_EQ(shared.Width(), 5);
}

TEST_F(MaterialTest, FinalDeletesOnlyListedFiles)
{
    const std::string listed = Dir + "/temp.png", kept = Dir + "/keep.png";
    TXKTSingleImage(1, 1).SaveToFile(listed);
    TXKTSingleImage(1, 1).SaveToFile(kept);
    // MaterialInit runs before the defaults are created, and MaterialFinal is later given the same
    // document.
    MaterialInit(doc);
    CreateDefaultMaterials(scene);
    // FilesToDelete is a process-wide list that MaterialFinal works through.
    FilesToDelete.push_back(listed);
    // MaterialFinal deletes each listed file, empties the list and resets the document's cloud
    // material.
    MaterialFinal(doc);
    EXPECT_FALSE(fs::exists(listed));
    // The unlisted file in the same folder is left alone.
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(FilesToDelete.empty());
    EXPECT_EQ(doc.CloudMaterial, nullptr);
}
