#pragma once
// The value logic of the three material sub-frames, without widgets: the
// controls of each as values, what a material shows in them, whether they
// differ from it, and what Apply writes into it.

#include <cstdint>
#include <string>

#include "editors/core/GradientFill.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"

namespace cx {

struct TDocument;

// ---------------------------------------------------------------- standard

struct TStandardControls
{
    // slider values: diffuse x100, shininess x10, reflection and transparency
    // x100, the index of refraction, bump x10
    float diffuse = 0, shininess = 0, reflection = 0, transparency = 0, refraction = 0, bump = 0;
    float width = 1, height = 1, rotation = 0, posX = 0, posY = 0;
    TColorRef colour = 0;
    bool noDirectLight = false; // "Does not block direct lights" (IsBgnd)
};

TStandardControls StandardControlsOf(const TMaterial& m);
// Whether the controls differ from m (each at its caption's decimals).
bool StandardControlsDiffer(const TStandardControls& c, const TMaterial& m);
// Whether the texture mapping values differ from m.
bool StandardMappingDiffers(const TStandardControls& c, const TMaterial& m);
// Writes the sliders, the "no direct light" box and the mapping into m. The
// colour is written only when the swatch changed: a swatch holds 24 bits,
// so an unrelated Apply would lose an over-bright colour. Grass and emitter
// flags go.
void WriteStandardControls(const TStandardControls& c, TMaterial& m, bool colourChanged);

// The index-of-refraction presets.
struct TIorPreset
{
    const char* caption;
    float ior;
};
inline constexpr int IorPresetCount = 13;
extern const TIorPreset IorPresets[IorPresetCount];
// A preset chosen: the index, and a transparent material for a refracting
// preset (or an opaque one for "None").
void ApplyIorPreset(int tag, TStandardControls& c);

// ---------------------------------------------------------------- emitter

struct TEmitterControls
{
    bool on = true;
    int32_t face = 0;                                                  // 0 front, 1 back, 2 both
    int32_t beamKind = 0;                                              // 0 smooth, 1 spot, 2 laser, 3 none
    float power = kDefaultEmitterPower, angle = 180, transparency = 0; // transparency x100
    bool lowPower = true;
    bool portal = false;
    TColorRef colour = 0;
};

TEmitterControls EmitterControlsOf(const TMaterial& m);
bool EmitterControlsDiffer(const TEmitterControls& c, const TMaterial& m);
// The radio buttons of a stored face or beam kind (face 0..2, else front;
// beam 0..3, else "None").
int32_t EmitterFaceButton(int32_t face);
int32_t EmitterBeamButton(int32_t beamKind);
// Writes the controls into m (brightness 1, the beam's derived values for
// the angle); the colour only when the swatch changed.
void WriteEmitterControls(const TEmitterControls& c, TMaterial& m, bool colourChanged);

// ---------------------------------------------------------------- grass

// The grass frame's sliders in table order, lengths in the model unit.
struct TGrassControls
{
    int32_t lengthRandom = 0; // 0 random range, 1 taller where lighter, 2 taller where darker
    float lengthMin = 3, lengthMax = 4, widthMin = 0.25f, widthMax = 0.5f;
    float tiltMin = 0, tiltMax = 0;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
    float tipCutOff = 0;
    float density = 1;
    float sections = 1;
    bool gravity = false;
};

TGrassControls GrassControlsOf(const TGrassSettings& g);
// Whether Apply has anything to do: no settings yet, blades still to be
// made, or a control that differs (sliders at 2 decimals, the tip cut-off
// at 0, the sections rounded).
bool GrassControlsDiffer(const TGrassControls& c, const TMaterial& m);
// Writes the controls into the material's grass settings (made when
// missing) and asks for the blades to be made.
void WriteGrassControls(const TGrassControls& c, TMaterial& m);

// Blades and polygons of the controls on the material's faces, and of every
// other grass material with its stored settings.
struct TBladeCount
{
    int64_t blades = 0;
    int64_t polygons = 0;
};
// The blades (and triangles) the grass generator will grow on a material's
// faces with these settings; alsoGrass grows grass too.
TBladeCount GrassBladeCount(const TDocument& doc, const TMaterial& m, float density, float sections,
                            const TMaterial* alsoGrass = nullptr);
TBladeCount TotalGrassBladeCount(const TDocument& doc, const TMaterial& edited, const TGrassControls& c);
// "Blades/Poly = 120/600", whole numbers with thousands separators.
std::string BladeCountCaption(const TBladeCount& count);
// The question asked before a million polygons or more; empty below that.
std::string GrassPolygonQuestion(const TBladeCount& total);

} // namespace cx
