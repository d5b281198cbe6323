// The program's sun and sky: the sun's position (PSA algorithm) for the
// place, date and time of scene/SunState.h, the sky model's coefficients and
// colours for it, and the sky a pass takes (render/SkyModel.h). Read and
// written on the main thread and the worker, between passes.
#pragma once

#include "maths/XKTVectors.h"
#include "render/SkyModel.h"
#include "scene/SunState.h"

namespace cx {

// The coefficients as the last computation left them.
extern TSkyCoefficients SkyCoefficients;
inline constinit auto& PerezWeights = SkyCoefficients.PerezWeights;
inline constinit auto& ZenithLuminance = SkyCoefficients.ZenithLuminance;
inline constinit auto& ZenithChromaX = SkyCoefficients.ZenithChromaX;
inline constinit auto& ZenithChromaY = SkyCoefficients.ZenithChromaY;
inline constinit auto& PerezLuminance = SkyCoefficients.PerezLuminance;
inline constinit auto& PerezChromaX = SkyCoefficients.PerezChromaX;
inline constinit auto& PerezChromaY = SkyCoefficients.PerezChromaY;

// The sky as it stands now, with the tables of its coefficients (built once
// for each set, and kept while the set stays).
TSkyModel CurrentSkyModel();

// Start values: the default place, now as the date and time, the system zone.
void SkyModelInit();
// Sets SolarAzimuth and SolarElevation unless DirectSunAngles is set, then
// ComputeSkyCoefficients.
void ComputeSunPosition();
// Perez weights and coefficients, zenith values, SunDirection, SunPosition.
void ComputeSkyCoefficients();
void ComputeSkyColors(TVec3& zenith, TVec3& horizon);
// SunColor, SkyColor, HorizonColor, SunHeightFactor when UsePhysicalSky.
void UpdateSunSkyColors();
// The turbidity the sky model works with: the setting held to the range in
// which the model stays finite and positive (1.7 to 10).
float EffectiveTurbidity();

} // namespace cx
