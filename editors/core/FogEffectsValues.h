#pragma once
// The fog and effects frames' values, without widgets. Lengths are stored in
// inches and shown in the model unit.

#include <optional>

#include "editors/core/GradientFill.h"
#include "editors/core/SliderLogic.h"

namespace cx {

struct TDocument;

extern const TSliderRange FogSliders[2];     // Start, End
extern const TSliderRange EffectsSliders[2]; // Focuse Dist, Aperture

// The camera's distance to the scene's centre and the scene's diagonal, in
// inches (0 for a scene without bounds).
float CameraSceneDistance(const TDocument& doc);
float SceneDiagonalLength(const TDocument& doc);

// The fog of the automatic setting: start and end around the scene's centre,
// a light grey.
inline constexpr TColorRef AutoFogColor = 12895428;
// Writes that setting (the caller holds the pause).
void AutoSetFog(TDocument& doc);
// The fog was never set: its start and end (almost) coincide.
bool FogNeverSet(const TDocument& doc);

// What the fog frame shows: lengths in the model unit, the colour as a swatch.
struct TFogControls
{
    bool enabled = false;
    float start = 0;
    float end = 0;
    TColorRef colour = 0;
};
TFogControls LoadFog(const TDocument& doc);
// Writes under a pause and flags the change. The colour is written only when
// `colourChanged`, so a colour brighter than a swatch can show survives every
// other change.
void ApplyFog(TDocument& doc, const TFogControls& c, bool colourChanged);

struct TEffectsControls
{
    bool enabled = false;
    float focusDistance = 0; // model unit
    float aperture = 5.6f;
};
// Loads; a focus distance below 0.01 (never set) first becomes the camera's
// distance to the scene, written under a pause.
TEffectsControls LoadEffects(TDocument& doc);
void ApplyEffects(TDocument& doc, const TEffectsControls& c);

// A length in inches shown in the model's unit, and back.
float ToModelUnit(float inches, TModelUnit unit);
float ToInches(float modelLength, TModelUnit unit);

} // namespace cx
