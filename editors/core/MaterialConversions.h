#pragma once
// What the material sub-frames do to a material when it changes kind, and
// the steps they share: the light list with its channels after an emitter
// changed, the emitter defaults, and taking a texture or normal map from a
// file. The caller holds the pause; nothing here touches a widget.

#include <string>

#include "formats/MaterialWriter.h"

namespace cx {

struct TDocument;

class TMaterial;

// The material has blades now: grass settings that were generated.
bool MaterialHasBlades(const TMaterial& m);

// The light list again; the Lights channel on while any light is switched
// on, otherwise off (and direct illumination only with the sun); the light
// count in the status bar.
void UpdateLightChannels(TDocument& doc);

// An emitter's values for a material that has none yet (power below 0.0001):
// smooth spread, brightness 1, the default power, a full 180-degree beam.
void SetEmitterDefaults(TMaterial& m);

// A standard material becomes an emitter: on, no optics, no grass, no
// portal, emitter defaults when it had none.
void ConvertStandardToEmitter(TDocument& doc, TMaterial& m);
// Any material becomes grass (blades made when the grass frame applies): no
// emitter, no optics, no portal, default grass settings (lengths in `unit`,
// the model's) to be generated.
void ConvertToGrass(TDocument& doc, TMaterial& m, TModelUnit unit);
// An emitter becomes a standard material; its texture loses the emitter's
// tint (Color takes TrueColor again).
void ConvertEmitterToStandard(TDocument& doc, TMaterial& m);
// Grass becomes a standard material or an emitter (the grass settings stay
// for a later return).
void ConvertGrassToStandard(TDocument& doc, TMaterial& m);
void ConvertGrassToEmitter(TDocument& doc, TMaterial& m);

// Marks of a texture change, for the preview update and the restart.
struct TTextureMarks
{
    bool textureChanged = false;
    bool textureAdded = false;
};

// Loads a texture file into m as the standard frame does: the material takes
// the picture's average colour, and faces without coordinates get planar
// ones. False, with the material's picture unchanged, when the file did not load.
bool LoadTextureInto(TDocument& doc, TMaterial& m, const std::string& fileName, TTextureMarks& marks);
// The emitter and grass frames' variant: coordinates only when the material
// had no texture picture before.
bool LoadEmitterTextureInto(TDocument& doc, TMaterial& m, const std::string& fileName);
// Loads a normal map; a material without bump gets bump 1.
bool LoadNormalMapInto(TDocument& doc, TMaterial& m, const std::string& fileName, TTextureMarks& marks);

// The outcome of converting a material into a library material.
struct TLibraryConversion
{
    bool read = false;               // the file was read
    TMaterialKind kind = mkStandard; // what the material is now
    bool regenerateGrass = false;    // blades must be made or removed
    bool lightsChanged = false;      // the light list must be built again
};
// Reads a library definition file into m and applies the sub-frame's rules
// for the kind that results (ownKind: the kind of the frame that converts).
// The library's texture and normal map are loaded into m.
TLibraryConversion ConvertToLibraryMaterial(TDocument& doc, TMaterial& m, const std::string& definitionFile,
                                            TMaterialKind ownKind);

// Materials that alias m take a copy of its settings.
void CopyToAliases(TDocument& doc, const TMaterial& m);

} // namespace cx
