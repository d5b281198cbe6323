// Materials: the material class, the material list (a scene holds one with
// its two default materials, scene/Scene.h), the grass settings record and
// the program's files to delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/VecImage.h"
#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

struct TDocument;
struct TScene;

// The material definition files and the model settings file hold an
// emitter's power (and the older definition key its brightness) at this
// many times the value held.
inline constexpr int kFilePowerScale = 24;
// The power a new emitter starts with.
inline constexpr float kDefaultEmitterPower = 35.0f;

// Grass or fur settings a material owns. Lengths are in the model unit.
struct TGrassSettings
{
    int32_t BladeLengthRnd = 0; // 0 random, 1 taller where lighter, 2 taller where darker
    float BladeLengthMin = 0, BladeLengthMax = 0;
    float BaseWidthMin = 0, BaseWidthMax = 0;
    float TiltMin = 0, TiltMax = 0; // degrees
    float GravityMinX = 0, GravityMaxX = 0;
    float GravityMinY = 0, GravityMaxY = 0;
    float GravityMinZ = 0, GravityMaxZ = 0;
    float TipCutOff = 0;     // percent
    float BladesPerSqFt = 0; // blades per square model unit
    int32_t Sections = 1;
    bool GravityPull = false;
    bool Regenerate = true;
};

class TMaterial
{
  public:
    explicit TMaterial(std::string name);
    ~TMaterial();
    TMaterial(const TMaterial&) = delete;
    TMaterial& operator=(const TMaterial&) = delete;

    // (11 R + 16 G + 5 B) / 32 of Color; call wherever Color is read in.
    void UpdateLuminance();

    int32_t AliasOf = -1; // model material number; item AliasOf + 2 of Materials
    bool IsAliasTarget = false;
    int32_t ListIndex = -1;
    std::unique_ptr<TXKTSingleImage> IconImage; // owned by the material
    TXKTSingleImage* TextureImage = nullptr;    // borrowed from Textures
    int32_t TextureIndex = -1;
    int32_t NormalMapIndex = -1;
    TXKTSingleImage* NormalMapImage = nullptr; // borrowed from Textures
    std::string Name;
    std::string TextureFileName;
    std::string NormalFileName;
    int32_t TextureWidth = 0, TextureHeight = 0;
    float TextureWidthMult = 1.0f, TextureHeightMult = 1.0f;
    float TextureRotation = 0; // degrees
    float TexturePosX = 0, TexturePosY = 0;
    bool Emitting = false;
    int32_t EmitterBeamKind = 0; // 0 smooth spread, 1 spot effect, 2 laser beam, 3 none
    int32_t EmittingFace = 0;    // 0 front, 1 back, 2 both
    float EmitterBrightness = 1.0f;
    float ProjAngle = 180.0f; // degrees, 1..180
    float ProjHalfAngleRatio = 1.0f;
    float ProjHalfAngleRatioInv = 1.0f;
    float ProjConeFactor = 1.0f;
    float ProjConeFactorInv = 1.0f;
    bool EmitterEnabled = true;
    float EmitterPower = kDefaultEmitterPower; // files hold kFilePowerScale times this
    bool LowPower = true;
    float EnvMapPower = 1.0f;
    bool IsEnv = false;
    bool IsBgnd = false;
    bool IsPortal = false;
    TVec3 DiffusedColor{1, 1, 1, 0};
    TVec3 Color{1, 1, 1, 0};
    TVec3 TrueColor{1, 1, 1, 0};
    float FaceArea = 0; // square inches
    float Luminance = 1.0f;
    float Transparency = 0;
    float Reflection = 0;
    float Refraction = 0;
    float Shininess = 0;
    bool AdditiveShininess = false;
    float Glossiness = 0;
    float SurfaceDepth = 0;
    bool IsNormalMap = false;
    float BumpLevel = 0;
    bool HasTexture = false;
    float TextureMinLuminance = 0, TextureMaxLuminance = 0;
    int32_t UseCount = 0;
    bool Changed = false;
    bool IsGrass = false;
    std::unique_ptr<TGrassSettings> GrassSettings;
    bool NeedsRetint = false;
    bool RecreateUV = true;
    bool UVsRecreated = false;
    bool FromModel = false;
    TVec3 BoxMin{}, BoxMax{};
    std::string DefinitionFileName;
};

// --- what a surface of an emitting material sends out -----------------------
// The one place the engine and the light list learn it from.

// Whether the side of a surface met from its front (backFace false) or its
// back sends out the material's light: EmittingFace 0 the front, 1 the back,
// 2 both; no other value emits.
inline bool EmitsToward(const TMaterial& m, bool backFace)
{
    return m.EmittingFace == 2 || m.EmittingFace == (backFace ? 1 : 0);
}

// Emitter powers count in units of kEmitterPowerUnit: a low-power emitter of
// power P shines P / unit where a full-power one shines P, and near the lamp
// the inverse-square rise of a full-power emitter's light is held at the unit
// (a low-power one's at 1).
inline constexpr float kEmitterPowerUnit = 35.0f;
inline constexpr float kEmitterPowerScale = 1.0f / kEmitterPowerUnit;

// The light a ray meets on the emitting side.
inline float EmittedRadiance(const TMaterial& m)
{
    return m.LowPower ? m.EmitterPower * kEmitterPowerScale : m.EmitterPower;
}

// The most the inverse-square falloff may rise to near the lamp.
inline float NearLampCap(const TMaterial& m)
{
    return m.LowPower ? 1.0f : kEmitterPowerUnit;
}

// The owning material list. In a scene's list item 0 is its
// DefaultFrontMaterial, item 1 its DefaultBackMaterial, model material n is
// item n + 1. Materials never move in memory while they are in the list, so
// triangles may point at them.
class TMaterialList
{
  public:
    int32_t Add(std::unique_ptr<TMaterial> m);
    int32_t Count() const { return int32_t(Items_.size()); }
    bool Empty() const { return Items_.empty(); }
    // Unchecked: the index must be in 0..Count()-1.
    TMaterial* operator[](int32_t i) const { return Items_[std::size_t(i)].get(); }
    // Checked: throws std::out_of_range "List index (i) out of bounds".
    TMaterial* At(int32_t i) const;
    TMaterial* Last() const { return Items_.empty() ? nullptr : Items_.back().get(); }
    void Clear();

    auto begin() const { return Items_.begin(); }
    auto end() const { return Items_.end(); }

  private:
    std::vector<std::unique_ptr<TMaterial>> Items_;
};

// Temporary files the program made itself, deleted at program end. Never add
// a path read from a file.
extern std::vector<std::string> FilesToDelete;

inline constexpr std::string_view DefaultFrontMaterialName = "*Default Front Material*";
inline constexpr std::string_view DefaultBackMaterialName = "*Default Back Material*";
inline constexpr std::string_view CloudMaterialName = "!$CloudMaterial$!";

// The name itself, or with " (n)" appended (n from 2) while a material of the
// list has it; letter case counts.
std::string UniqueMaterialName(const TMaterialList& materials, const std::string& name);
// The last material of the list whose name equals name without regard to
// ASCII case.
TMaterial* FindMaterial(const TMaterialList& materials, std::string_view name);
// Adds the scene's two default materials (its list should be empty).
void CreateDefaultMaterials(TScene& scene);
// Copies the settings (not the identity) of source into dest.
void CopyMaterialSettings(const TMaterial& source, TMaterial& dest);
// Grass settings at their start values (lengths in `unit`, the model's)
// unless m has some; m becomes grass.
void CreateGrassSettings(TMaterial& m, TModelUnit unit);
void FreeGrassSettings(TMaterial& m);
// Beam angle v (degrees) clamped to 1..180 with its four derived values.
void SetBeamAngle(TMaterial& m, float v);
// Reloads the texture picture from TextureFileName (a path of another
// machine is looked up beside the model file) and adds Color - TrueColor to
// every texel. Throws when the file cannot be read (NeedsRetint is already
// cleared then).
void RetintTexture(TMaterial& m, std::string_view modelFile, const TPassControl& control);

// A free path "<model folder>/_textures/XXXXXXXX.png" (eight upper-case hex
// digits of the millisecond tick) for texture data, beside the scene's model
// file; the folder is made when missing. Without a model file the folder goes
// to the temporary folder.
std::string NewTextureFileName(const TScene& scene);

// The document's library material (the placeholder the material editor
// fills from a library or online material) made, and freed.
void MaterialInit(TDocument& doc);
void MaterialFinal(TDocument& doc);
// Back to the state after MaterialInit (for tests): a fresh library
// material, no files to delete.
void ResetMaterials(TDocument& doc);

} // namespace cx
