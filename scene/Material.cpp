/*
 * Keeps a scene's materials and the operations on them. TMaterialList owns each material through a
 * unique_ptr and hands out raw pointers whose list position is their ListIndex. Free functions
 * make unique names, find a material by name without regard to ASCII case, create the two default
 * materials, copy settings between materials, set up grass, derive the beam-cone values from an
 * angle, retint a texture, and pick unused texture file names. MaterialInit and ResetMaterials
 * make a fresh cloud material and empty FilesToDelete; MaterialFinal deletes the files listed
 * there and then drops the cloud material.
 */
#include "scene/Material.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "render/PlantedBias.h"
#include "scene/Document.h"
#include "scene/Helpers.h"
#include "scene/ModelUnit.h"
#include "scene/Paths.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
#include "scene/Textures.h"

namespace cx {

// Paths that MaterialFinal deletes; Init and Reset empty the list without deleting anything.
std::vector<std::string> FilesToDelete;

namespace {

// Only ASCII letters are folded; every other byte must match exactly.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

// ---- TMaterial -------------------------------------------------------------

TMaterial::TMaterial(std::string name) : Name(std::move(name)) {}

TMaterial::~TMaterial() = default;

void TMaterial::UpdateLuminance()
{
    // The weights 11, 16 and 5 add up to 32, and 0.03125 is 1/32, so white (1,1,1) gives a
    // luminance of 1.
    Luminance = (11.0f * Color.x + 16.0f * Color.y + 5.0f * Color.z) * 0.03125f;
}

// ---- TMaterialList ----------------------------------------------------------

int32_t TMaterialList::Add(std::unique_ptr<TMaterial> m)
{
    Items_.push_back(std::move(m));
    // The list takes ownership, and the new item's index is its position at the end of the list.
    return int32_t(Items_.size() - 1);
}

TMaterial* TMaterialList::At(int32_t i) const
{
    // Negative indices and indices at or past Count throw std::out_of_range, whose message names
    // the index.
    if (i < 0 || i >= Count())
        throw std::out_of_range("List index (" + std::to_string(i) + ") out of bounds");
    return Items_[std::size_t(i)].get();
}

void TMaterialList::Clear()
{
    Items_.clear();
}

// ---- operations -------------------------------------------------------------

std::string UniqueMaterialName(const TMaterialList& materials, const std::string& name)
{
    // One pass in list order; an item is compared again only while it matches.
    std::string result = name;
    // For the list "A", "A (2)" and the name "A", the first item turns the name into "A (2)" and
    // the second into "A (3)".
    int n = 1;
    for (const auto& m : materials)
        while (m->Name == result) {
            ++n;
            result = name + " (" + std::to_string(n) + ")";
        }
    return result;
}

TMaterial* FindMaterial(const TMaterialList& materials, std::string_view name)
{
    // Searching from the end means the material added last wins among same-named ones.
    for (int32_t i = materials.Count() - 1; i >= 0; --i)
        if (EqualsNoCaseAscii(materials[i]->Name, name)) return materials[i];
    return nullptr;
}

void CreateDefaultMaterials(TScene& scene)
{
    auto front = std::make_unique<TMaterial>(std::string(DefaultFrontMaterialName));
    auto back = std::make_unique<TMaterial>(std::string(DefaultBackMaterialName));
    front->UseCount = 1;
    back->UseCount = 1;
    // The pointers are taken before ownership moves into the list, which leaves the unique_ptrs
    // empty.
    scene.DefaultFrontMaterial = front.get();
    scene.DefaultBackMaterial = back.get();
    // Each ListIndex is the position Add returns.
    scene.DefaultFrontMaterial->ListIndex = scene.Materials.Add(std::move(front));
    scene.DefaultBackMaterial->ListIndex = scene.Materials.Add(std::move(back));
}

void CopyMaterialSettings(const TMaterial& s, TMaterial& d)
{
    // The destination keeps its own Name, ListIndex and UseCount, which are not among the fields
    // copied below.
    if (&s == &d) return;
    d.TextureImage = s.TextureImage;
    d.TextureIndex = s.TextureIndex;
    d.NormalMapIndex = s.NormalMapIndex;
    d.NormalMapImage = s.NormalMapImage;
    d.TextureMaxLuminance = s.TextureMaxLuminance;
    d.TextureMinLuminance = s.TextureMinLuminance;
    d.TextureFileName = s.TextureFileName;
    d.NormalFileName = s.NormalFileName;
    d.TextureWidth = s.TextureWidth;
    d.TextureHeight = s.TextureHeight;
    d.TextureWidthMult = s.TextureWidthMult;
    d.TextureHeightMult = s.TextureHeightMult;
    d.TextureRotation = s.TextureRotation;
    d.TexturePosX = s.TexturePosX;
    d.TexturePosY = s.TexturePosY;
    d.DiffusedColor = s.DiffusedColor;
    d.FaceArea = s.FaceArea;
    d.HasTexture = s.HasTexture;
    d.NeedsRetint = s.NeedsRetint;
    d.Emitting = s.Emitting;
    d.EmitterBeamKind = s.EmitterBeamKind;
    d.EmittingFace = s.EmittingFace;
    d.ProjAngle = s.ProjAngle;
    d.ProjHalfAngleRatio = s.ProjHalfAngleRatio;
    d.ProjHalfAngleRatioInv = s.ProjHalfAngleRatioInv;
    d.ProjConeFactor = s.ProjConeFactor;
    d.ProjConeFactorInv = s.ProjConeFactorInv;
    d.EmitterEnabled = s.EmitterEnabled;
    d.EmitterPower = s.EmitterPower;
    d.LowPower = s.LowPower;
    d.EnvMapPower = s.EnvMapPower;
    d.IsEnv = s.IsEnv;
    d.IsBgnd = s.IsBgnd;
    d.Color = s.Color;
    d.TrueColor = s.TrueColor;
    d.Luminance = s.Luminance;
    d.Transparency = s.Transparency;
    d.Reflection = s.Reflection;
    d.Refraction = s.Refraction;
    d.Shininess = s.Shininess;
    d.AdditiveShininess = s.AdditiveShininess;
    d.Glossiness = s.Glossiness;
    d.IsNormalMap = s.IsNormalMap;
    d.BumpLevel = s.BumpLevel;
    d.IsGrass = s.IsGrass;
    if (s.GrassSettings) {
        // The destination gets its own grass object, which receives a copy of the source's values.
        if (!d.GrassSettings) d.GrassSettings = std::make_unique<TGrassSettings>();
        // The destination's Regenerate flag survives the copy.
        const bool regenerate = d.GrassSettings->Regenerate;
        *d.GrassSettings = *s.GrassSettings;
        d.GrassSettings->Regenerate = regenerate;
    } else {
        // A source without grass settings drops the destination's.
        d.GrassSettings.reset();
    }
}

void CreateGrassSettings(TMaterial& m, TModelUnit unit)
{
    if (!m.GrassSettings) {
        auto g = std::make_unique<TGrassSettings>();
        // the blades' sizes their rows start with, in inches
        const auto size = [unit](std::string_view key) {
            // A row's start value is in inches, so it is converted into the model unit.
            return ConvertLength(float(MaterialStartValue(MaterialRow(key))), muInch, unit);
        };
        g->BladeLengthMin = size("BladeLengthMin");
        g->BladeLengthMax = size("BladeLengthMax");
        g->BaseWidthMin = size("BaseWidthMin");
        g->BaseWidthMax = size("BaseWidthMax");
        // 100,000 blades over the material's faces. Before the face areas are
        // known (a model file's grass keys come first) the area is 0, which
        // would make the density infinite; start at 0 and let whoever knows
        // the area set it.
        const float area = ConvertArea(m.FaceArea, muInch, unit);
        // An area of 50 units gives 2000 blades per unit of area.
        g->BladesPerSqFt = (area > 0 && std::isfinite(area)) ? 100000.0f / area : 0.0f;
        g->Sections = 1;
        g->Regenerate = true;
        m.GrassSettings = std::move(g);
    }
    // IsGrass is set even when the settings already existed and were kept.
    m.IsGrass = true;
}

void FreeGrassSettings(TMaterial& m)
{
    m.IsGrass = false;
    m.GrassSettings.reset();
}

void SetBeamAngle(TMaterial& m, float v)
{
    float a = v + plant::kLampAngleWidened;
    // The clamp to at least 1 keeps the cone factor and the ratio above zero, so both inverses
    // stay finite. At 90 degrees, h is 45, the cone factor is about 0.293 (inverse about 3.41),
    // the ratio is 0.5 and its inverse is 2.
    if (a < 1.0f) a = 1.0f;
    if (a > 180.0f) a = 180.0f;
    m.ProjAngle = a;
    const float h = a * 0.5f;
    m.ProjConeFactor = float(1.0 - std::cos(double(h) * std::numbers::pi / 180.0));
    m.ProjConeFactorInv = 1.0f / m.ProjConeFactor;
    m.ProjHalfAngleRatio = h / 90.0f;
    m.ProjHalfAngleRatioInv = 1.0f / m.ProjHalfAngleRatio;
}

void RetintTexture(TMaterial& m, std::string_view modelFile, const TPassControl& control)
{
    if (!m.HasTexture || !m.NeedsRetint) return;
    // The flag is cleared before the picture check, so a material without a picture is not tried
    // again.
    m.NeedsRetint = false;
    if (!m.TextureImage) return;
    // Decode first, then replace: a failed read leaves the shared picture as it was.
    TXKTSingleImage fresh = TXKTSingleImage::CreateFromFile(
        ResolveModelPath(m.TextureFileName, ModelFolderOf(modelFile)), control);
    *m.TextureImage = std::move(fresh);
    TXKTSingleImage& im = *m.TextureImage;
    im.UpdateSize();
    // The file may have changed size since it was first loaded: loop over
    // the picture as it is now and keep the material's size in step.
    m.TextureWidth = im.Width();
    m.TextureHeight = im.Height();
    // The tint is the gap between Color and TrueColor: with Color.x at 0.6 and TrueColor.x at 0.5,
    // every red value rises by 0.1 and is clipped at 1.
    const float dr = m.Color.x - m.TrueColor.x;
    const float dg = m.Color.y - m.TrueColor.y;
    const float db = m.Color.z - m.TrueColor.z;
    auto clamp01 = [](float v) {
        if (v < 0.0f) return 0.0f;
        // Written as !(v <= 1), the test also sends NaN to 1.
        if (!(v <= 1.0f)) return 1.0f;
        return v;
    };
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x) {
            TColorFPRec c = im.GetPixelFP(x, y);
            c.R = clamp01(c.R + dr);
            c.G = clamp01(c.G + dg);
            c.B = clamp01(c.B + db);
            im.SetPixelFP(x, y, c);
        }
}

std::string NewTextureFileName(const TScene& scene)
{
    namespace fs = std::filesystem;
    const std::string& model = scene.ModelFile;
    // Without a model the current folder would get the files: use our
    // private temporary folder instead.
    fs::path folder = model.empty() ? fs::path(GetTempDir()) : fs::path(ToNativePath(model)).parent_path();
    // Files go to "_textures" beside the model, or in the temporary folder when there is no model.
    folder /= "_textures";
    // (the folder is made by the save that writes the file, when it does)
    std::error_code ec;
    for (;;) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        char name[16];
        // The name is the low 32 bits of the steady clock's milliseconds, as eight hexadecimal
        // digits.
        std::snprintf(name, sizeof name, "%08X", unsigned(std::uint32_t(ms)));
        const fs::path candidate = folder / (std::string(name) + ".png");
        if (!fs::exists(candidate, ec)) return candidate.string();
        // the name is taken: wait for the tick to move on
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---- lifecycle --------------------------------------------------------------

void MaterialInit(TDocument& doc)
{
    // The list is emptied without deleting files, and the cloud material is replaced with a new
    // one.
    FilesToDelete.clear();
    doc.CloudMaterial = std::make_unique<TMaterial>(std::string(CloudMaterialName));
}

void MaterialFinal(TDocument& doc)
{
    // Only files the program made itself are listed here.
    for (const auto& f : FilesToDelete)
        ShellDeleteFile(f);
    FilesToDelete.clear();
    // The files are deleted before the cloud material is dropped; the list ends up empty.
    doc.CloudMaterial.reset();
}

void ResetMaterials(TDocument& doc)
{
    // Does the same as MaterialInit: listed files are forgotten, not deleted.
    FilesToDelete.clear();
    doc.CloudMaterial = std::make_unique<TMaterial>(std::string(CloudMaterialName));
}

} // namespace cx
