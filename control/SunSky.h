// The program's sun and sky: the sun's position (PSA algorithm) for the
// place, date and time of scene/SunState.h, the sky model's coefficients and
// colours for it, and the sky a pass takes (render/SkyModel.h). Read and
// written on the main thread and the worker, between passes.
#pragma once

#include "maths/XKTVectors.h"
#include "render/SkyModel.h"
#include "scene/Document.h"
#include "scene/SunState.h"

namespace cx {

// The program's document's coefficients as the last computation left them.
inline constinit auto& SkyCoefficients = ProgramDocument.SkyCoefficients;
inline constinit auto& PerezWeights = ProgramDocument.SkyCoefficients.PerezWeights;
inline constinit auto& ZenithLuminance = ProgramDocument.SkyCoefficients.ZenithLuminance;
inline constinit auto& ZenithChromaX = ProgramDocument.SkyCoefficients.ZenithChromaX;
inline constinit auto& ZenithChromaY = ProgramDocument.SkyCoefficients.ZenithChromaY;
inline constinit auto& PerezLuminance = ProgramDocument.SkyCoefficients.PerezLuminance;
inline constinit auto& PerezChromaX = ProgramDocument.SkyCoefficients.PerezChromaX;
inline constinit auto& PerezChromaY = ProgramDocument.SkyCoefficients.PerezChromaY;

// The document's sky as it stands now (the program's unless given), with the
// tables of its coefficients (built once for each set, and kept while the
// set stays).
TSkyModel CurrentSkyModel(const TDocument& doc);
TSkyModel CurrentSkyModel();

// Start values: the default place, now as the date and time, the system zone.
void SkyModelInit();
// Each of these works on the document given, and without one on the
// program's.
// Sets SolarAzimuth and SolarElevation unless DirectSunAngles is set, then
// ComputeSkyCoefficients.
void ComputeSunPosition(TDocument& doc);
void ComputeSunPosition();
// Perez weights and coefficients, zenith values, SunDirection, SunPosition.
void ComputeSkyCoefficients(TDocument& doc);
void ComputeSkyCoefficients();
void ComputeSkyColors(const TDocument& doc, TVec3& zenith, TVec3& horizon);
void ComputeSkyColors(TVec3& zenith, TVec3& horizon);
// SunColor, SkyColor, HorizonColor, SunHeightFactor when UsePhysicalSky.
void UpdateSunSkyColors(TDocument& doc);
void UpdateSunSkyColors();
// The turbidity the sky model works with: the setting held to the range in
// which the model stays finite and positive (1.7 to 10).
float EffectiveTurbidity(const TDocument& doc);
float EffectiveTurbidity();

} // namespace cx
