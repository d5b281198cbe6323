/*
 * Implements the material kind changes and the texture loads that the material sub-frames share.
 * Each conversion sets doc.State.SettingsChanged and m.Changed, then clears the flags of the kind
 * being left. Conversions to an emitter fall back on SetEmitterDefaults. Texture and normal-map
 * loads first test the file against a scratch material through Loads, then load it again into the
 * material. ConvertToLibraryMaterial reads a definition file twice, reapplies the per-kind rules
 * with these loads, and ends with CopyToAliases.
 */
#include "editors/core/MaterialConversions.h"

#include <cmath>

#include "control/Illumination.h"
#include "control/MainWindowCore.h"
#include "control/WindowPorts.h"
#include "editors/core/ColorLogic.h"
#include "formats/MaterialFile.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/TexCoords.h"
#include "scene/Textures.h"

namespace cx {

namespace {

void NoOptics(TMaterial& m)
{
    // Clears the optical values that emitters and grass do not use.
    m.Reflection = 0;
    m.Shininess = 0;
    m.Refraction = 0;
}

void RetintQuietly(TDocument& doc, TMaterial& m)
{
    // A failure to retint leaves the material as it is; only std::exception is caught, so other
    // exceptions still propagate.
    try {
        RetintTexture(m, doc.Scene.ModelFile, doc.Session().Control);
    } catch (const std::exception&) {
        // the picture's file went away: it keeps its texels
    }
}

// Loads the file into a scratch material first, so a file that does not
// load leaves the material's own picture as it was.
bool Loads(TDocument& doc, const std::string& fileName, bool normalMap)
{
    TScene& scene = doc.Scene;
    const TPassControl& control = doc.Session().Control;
    // The scratch material is discarded on return and only the success flag is kept, so callers
    // load the file a second time into the real material.
    TMaterial scratch("scratch");
    std::string error;
    return normalMap ? LoadNormalMap(scene, control, scratch, fileName, error, false)
                     : LoadTexture(scene, control, scratch, fileName, error, false);
}

} // namespace

bool MaterialHasBlades(const TMaterial& m)
{
    // Settings still waiting for Regenerate have no blades yet, so freshly converted grass counts
    // as bladeless.
    return m.GrassSettings && !m.GrassSettings->Regenerate;
}

void UpdateLightChannels(TDocument& doc)
{
    TScene& scene = doc.Scene;
    // Rebuilt first because LightsOnCount is read from the new list.
    BuildLightList(scene);
    if (scene.Lights.LightsOnCount > 0) {
        doc.Settings.IlluminationFlags |= IllumLights;
        doc.Settings.DirectIllumination = true;
    } else {
        doc.Settings.IlluminationFlags &= ~IllumLights;
        // With no light on, direct illumination stays on only when the sun bit is set.
        doc.Settings.DirectIllumination = (doc.Settings.IlluminationFlags & IllumSun) != 0;
    }
    ShowLightCount(scene.Lights);
}

void SetEmitterDefaults(TMaterial& m)
{
    // A power of 0.0001 or more means the material already has emitter values, and they are kept;
    // a material converted back to an emitter gets its earlier power and beam again.
    if (m.EmitterPower >= 0.0001f) return;
    m.EmitterBeamKind = 0;
    m.EmitterBrightness = 1;
    m.EmitterPower = kDefaultEmitterPower;
    SetBeamAngle(m, 180);
}

void ConvertStandardToEmitter(TDocument& doc, TMaterial& m)
{
    doc.State.SettingsChanged = true;
    m.Changed = true;
    m.Emitting = true;
    m.EmitterEnabled = true;
    NoOptics(m);
    // Besides the optics, bump and glossiness are zeroed.
    m.BumpLevel = 0;
    m.Glossiness = 0;
    m.IsBgnd = false;
    m.IsGrass = false;
    m.IsPortal = false;
    SetEmitterDefaults(m);
}

void ConvertToGrass(TDocument& doc, TMaterial& m, TModelUnit unit)
{
    doc.State.SettingsChanged = true;
    m.Changed = true;
    m.Emitting = false;
    NoOptics(m);
    m.Transparency = 0;
    m.IsPortal = false;
    CreateGrassSettings(m, unit);
    // Set after CreateGrassSettings, so the blades are grown when the grass frame applies, and
    // MaterialHasBlades reports none until then.
    m.GrassSettings->Regenerate = true;
}

void ConvertEmitterToStandard(TDocument& doc, TMaterial& m)
{
    doc.State.SettingsChanged = true;
    m.Changed = true;
    m.Emitting = false;
    m.IsGrass = false;
    m.IsPortal = false;
    // Computed before Color is overwritten: it compares the tinted colour's swatch with
    // TrueColor's, and only a difference needs the texture retinted.
    m.NeedsRetint = SwatchOfColor(m.Color) != SwatchOfColor(m.TrueColor);
    m.Color = m.TrueColor;
    m.UpdateLuminance();
    // Retinting after Color is restored gives the texture the untinted colour.
    if (m.NeedsRetint) RetintQuietly(doc, m);
}

void ConvertGrassToStandard(TDocument& doc, TMaterial& m)
{
    doc.State.SettingsChanged = true;
    m.Changed = true;
    m.Emitting = false;
    m.IsGrass = false;
    m.IsPortal = false;
}

void ConvertGrassToEmitter(TDocument& doc, TMaterial& m)
{
    doc.State.SettingsChanged = true;
    m.Changed = true;
    m.Emitting = true;
    m.IsGrass = false;
    m.IsPortal = false;
    SetEmitterDefaults(m);
}

bool LoadTextureInto(TDocument& doc, TMaterial& m, const std::string& fileName, TTextureMarks& marks)
{
    TScene& scene = doc.Scene;
    // The test load comes first, so a bad file returns false before m is touched.
    if (!Loads(doc, fileName, false)) return false;
    // Read before the load, which may set TextureImage; FromModel counts as already having
    // coordinates.
    const bool hadCoordinates = m.TextureImage != nullptr || m.FromModel;
    std::string error;
    if (!LoadTexture(scene, doc.Session().Control, m, fileName, error, false)) return false;
    marks.textureChanged = true;
    if (m.TextureImage) {
        // The picture's average colour becomes both Color and TrueColor, so there is no tint left
        // and NeedsRetint is cleared.
        m.Color = m.TextureImage->AverageColor();
        m.TrueColor = m.Color;
        m.UpdateLuminance();
        m.NeedsRetint = false;
        // New coordinates are made when the material had neither a picture nor model coordinates,
        // or when RecreateUV asks for them; textureAdded tells the caller that coordinates were
        // made.
        if (!hadCoordinates || m.RecreateUV) {
            RecreateUVs(scene, m, m.RecreateUV, doc.ModelUnit.load());
            marks.textureAdded = true;
        }
    }
    return true;
}

bool LoadEmitterTextureInto(TDocument& doc, TMaterial& m, const std::string& fileName)
{
    TScene& scene = doc.Scene;
    if (!Loads(doc, fileName, false)) return false;
    const bool hadPicture = m.TextureImage != nullptr;
    std::string error;
    if (!LoadTexture(scene, doc.Session().Control, m, fileName, error, false)) return false;
    if (m.TextureImage) {
        m.Color = m.TextureImage->AverageColor();
        m.TrueColor = m.Color;
        m.UpdateLuminance();
        // Unlike LoadTextureInto, there are no marks and FromModel and RecreateUV are not
        // consulted: coordinates are made only when there was no picture before.
        if (!hadPicture) RecreateUVs(scene, m, false, doc.ModelUnit.load());
    }
    return true;
}

bool LoadNormalMapInto(TDocument& doc, TMaterial& m, const std::string& fileName, TTextureMarks& marks)
{
    if (!Loads(doc, fileName, true)) return false;
    std::string error;
    if (!LoadNormalMap(doc.Scene, doc.Session().Control, m, fileName, error, false)) return false;
    marks.textureChanged = true;
    // Example: a BumpLevel of 0 shows as bump 0.00, so the new map gets BumpLevel 1; a BumpLevel
    // of 0.5 (bump 5) is kept.
    if (!DiffersAtDecimals(m.BumpLevel * 10, 0, 2)) m.BumpLevel = 1;
    return true;
}

TLibraryConversion ConvertToLibraryMaterial(TDocument& doc, TMaterial& m, const std::string& definitionFile,
                                            TMaterialKind ownKind)
{
    TScene& scene = doc.Scene;
    TLibraryConversion out;
    // Both are captured before the second read overwrites m.
    const bool hadBlades = MaterialHasBlades(m);
    const bool wasEmitter = m.Emitting;
    // the library's own picture names, as a list entry read with its pictures has them
    TMaterial item("library");
    TReadNotes notes;
    // The first read goes into a throwaway item, with the flag false, only to learn the library's
    // texture and normal map file names. If it fails, out.read stays false and m has not been read
    // into.
    const bool itemRead = ReadMaterialFile(doc.Settings, scene, doc.Session().Control, item, definitionFile,
                                           false, notes, doc.ModelUnit.load());
    WorkerReports().ShowNotes(notes);
    if (!itemRead) return out;
    // Reset so that the second read shows only its own notes.
    notes = TReadNotes{};
    const bool read = ReadMaterialFile(doc.Settings, scene, doc.Session().Control, m, definitionFile, true,
                                       notes, doc.ModelUnit.load());
    WorkerReports().ShowNotes(notes);
    if (!read) return out;
    out.read = true;
    m.Changed = true;
    doc.State.SettingsChanged = true;
    TTextureMarks marks;
    // The load results below are not checked, so a library picture that fails to load does not
    // stop the conversion.
    const bool libraryTexture = item.HasTexture && !item.TextureFileName.empty();
    if (m.Emitting) {
        out.kind = mkEmitter;
        m.IsGrass = false;
        NoOptics(m);
        if (libraryTexture) LoadEmitterTextureInto(doc, m, item.TextureFileName);
        // An emitter result always asks for the light list to be rebuilt; grass and standard
        // results ask for it only when m was an emitter before.
        out.lightsChanged = true;
    } else if (m.IsGrass) {
        out.kind = mkGrass;
        NoOptics(m);
        m.Transparency = 0;
        if (libraryTexture) LoadEmitterTextureInto(doc, m, item.TextureFileName);
        if (m.GrassSettings) m.GrassSettings->Regenerate = true;
        out.lightsChanged = wasEmitter;
    } else {
        out.kind = mkStandard;
        m.IsGrass = false;
        if (libraryTexture) {
            // The standard frame loads with the standard rules and reapplies the texture
            // transform. Other frames use the emitter variant, which makes coordinates only when m
            // had no picture.
            if (ownKind == mkStandard) {
                LoadTextureInto(doc, m, item.TextureFileName, marks);
                ApplyTextureTransform(scene, m);
            } else {
                LoadEmitterTextureInto(doc, m, item.TextureFileName);
            }
        }
        if (item.NormalMapImage && !item.NormalFileName.empty())
            LoadNormalMapInto(doc, m, item.NormalFileName, marks);
        out.lightsChanged = wasEmitter;
    }
    // Blades go with a material that had them. A material that becomes grass
    // gets them at once from the grass frame; the other frames leave that to
    // the grass frame's Apply.
    out.regenerateGrass = hadBlades || (ownKind == mkGrass && out.kind == mkGrass);
    // Runs on every successful read, so aliases take the converted settings.
    CopyToAliases(doc, m);
    return out;
}

void CopyToAliases(TDocument& doc, const TMaterial& m)
{
    // Only alias targets with a list position can have aliases.
    if (!m.IsAliasTarget || m.ListIndex < 0) return;
    // A material aliases m when its AliasOf plus 2 equals m's ListIndex; m itself and materials
    // with a negative AliasOf are skipped.
    for (const auto& other : doc.Scene.Materials)
        if (other.get() != &m && other->AliasOf >= 0 && other->AliasOf + 2 == m.ListIndex)
            CopyMaterialSettings(m, *other);
}

} // namespace cx
