/*
 * Hands the materials marked Changed back through the settings store as one batch of writes.
 * HandBackChangedMaterials opens a batch, deletes the old key tree, adds each changed material's
 * values through AddHandBackValues under a consecutive index, adds the file origin and the count
 * when there is at least one, and commits once. acUpdtSkpExecute runs this inside WithStableScene
 * so the material list cannot change while it is read, and turns a thrown std::exception into an
 * error box. AnyMaterialChanged scans the same list under the same guard.
 */
#include "control/HandBack.h"

#include <string>

#include "control/Document.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/ModelReader.h"
#include "scene/Material.h"
#include "store/Registry.h"

namespace cx {

namespace {
constexpr const char* kKey = "MaterialChanged";
}

void AddHandBackValues(TRegistryBatch& b, const TMaterial& m, int32_t index)
{
    // The prefix of every value name: index 2 gives "MaterialChanged\2\", so the name becomes
    // "MaterialChanged\2\Name".
    const std::string k = std::string(kKey) + "\\" + std::to_string(index) + "\\";
    b.WriteString(k + "Name", m.Name);
    b.WriteBool(k + "Emitting", m.Emitting);
    b.WriteFloat(k + "ProjAngle", m.ProjAngle);
    b.WriteBool(k + "EmitterEnabled", m.EmitterEnabled);
    b.WriteFloat(k + "EmitterPower", m.EmitterPower); // as held: the script scales it itself
    b.WriteInteger(k + "EmitterBeamKind", m.EmitterBeamKind);
    b.WriteInteger(k + "EmittingFace", m.EmittingFace);
    b.WriteFloat(k + "EnvMapPower", m.EnvMapPower);
    b.WriteBool(k + "IsEnv", m.IsEnv);
    b.WriteBool(k + "IsBgnd", m.IsBgnd);
    b.WriteBool(k + "IsNormalMap", m.IsNormalMap);
    b.WriteFloat(k + "Transparency", m.Transparency);
    // the colour the user chose, not the re-tinted display colour
    b.WriteFloat(k + "ColorR", m.TrueColor.x);
    b.WriteFloat(k + "ColorG", m.TrueColor.y);
    b.WriteFloat(k + "ColorB", m.TrueColor.z);
    b.WriteFloat(k + "DiffusedColorR", m.DiffusedColor.x);
    b.WriteFloat(k + "DiffusedColorG", m.DiffusedColor.y);
    b.WriteFloat(k + "DiffusedColorB", m.DiffusedColor.z);
    b.WriteFloat(k + "Reflection", m.Reflection);
    b.WriteFloat(k + "Refraction", m.Refraction);
    b.WriteFloat(k + "Shininess", m.Shininess);
    b.WriteBool(k + "AdditiveShininess", m.AdditiveShininess);
    b.WriteFloat(k + "Glossiness", m.Glossiness);
    b.WriteFloat(k + "BumpLevel", m.BumpLevel);
    // A material flagged as grass but without a settings object is written as not grass, and then
    // none of its grass values are written.
    const bool grass = m.IsGrass && m.GrassSettings;
    b.WriteBool(k + "IsGrass", grass);
    if (!grass) return;
    // lengths and densities in the model's unit, as held
    const TGrassSettings& g = *m.GrassSettings;
    b.WriteInteger(k + "BladeLengthRnd", g.BladeLengthRnd);
    b.WriteFloat(k + "BladeLengthMin", g.BladeLengthMin);
    b.WriteFloat(k + "BladeLengthMax", g.BladeLengthMax);
    b.WriteFloat(k + "BaseWidthMin", g.BaseWidthMin);
    b.WriteFloat(k + "BaseWidthMax", g.BaseWidthMax);
    b.WriteFloat(k + "TiltMin", g.TiltMin);
    b.WriteFloat(k + "TiltMax", g.TiltMax);
    b.WriteFloat(k + "GravityMinX", g.GravityMinX);
    b.WriteFloat(k + "GravityMaxX", g.GravityMaxX);
    b.WriteFloat(k + "GravityMinY", g.GravityMinY);
    b.WriteFloat(k + "GravityMaxY", g.GravityMaxY);
    b.WriteFloat(k + "GravityMinZ", g.GravityMinZ);
    b.WriteFloat(k + "GravityMaxZ", g.GravityMaxZ);
    b.WriteFloat(k + "TipCutOff", g.TipCutOff);
    b.WriteInteger(k + "Sections", g.Sections);
    b.WriteFloat(k + "BladesPerSqFt", g.BladesPerSqFt);
    b.WriteBool(k + "GravityPull", g.GravityPull);
}

int32_t HandBackChangedMaterials(const TDocument& doc)
{
    const TScene& scene = doc.Scene;
    TRegistryBatch batch;
    // Deleting in the same batch as the writes drops subkeys of a longer earlier list: after a
    // hand-back of 5 materials and then one of 2, keys 2 to 4 would otherwise remain.
    batch.DeleteKeyTree(kKey);
    int32_t n = 0;
    // n counts only changed materials, so the indices have no gaps: if materials 0 and 3 of the
    // list changed, they are written as 0 and 1.
    for (const auto& m : scene.Materials) {
        if (!m->Changed) continue;
        AddHandBackValues(batch, *m, n);
        ++n;
    }
    // With no changed material only the deletion is committed, so neither Filename nor ChangeCount
    // exists.
    if (n > 0) {
        batch.WriteString(std::string(kKey) + "\\Filename", scene.FileOrigin);
        batch.WriteInteger(std::string(kKey) + "\\ChangeCount", n);
    }
    batch.Commit();
    return n;
}

bool AnyMaterialChanged(const TDocument& doc)
{
    bool any = false;
    // The whole scan runs under the guard, so no scene step can change the list while it is
    // iterated.
    WithStableScene([&] {
        for (const auto& m : doc.Scene.Materials)
            any = any || m->Changed;
    });
    return any;
}

void acUpdtSkpExecute(const TDocument& doc)
{
    try {
        WithStableScene([&doc] { HandBackChangedMaterials(doc); });
    } catch (const std::exception& e) {
        MainWindow().ShowMessageDialog(e.what(), mtError, mbOK);
    }
}

} // namespace cx
