// A document's sun and sky: the sun's position (PSA algorithm) for the
// place, date and time of scene/SunState.h, the sky model's coefficients and
// colours for it, and the sky a pass takes (render/SkyModel.h). Read and
// written on the main thread and the worker, between passes.
#pragma once

#include "maths/XKTVectors.h"
#include "render/SkyModel.h"
#include "scene/Document.h"
#include "scene/SunState.h"

namespace cx {

// The document's sky as it stands now, with the
// tables of its coefficients (built once for each set, and kept while the
// set stays).
TSkyModel CurrentSkyModel(const TDocument& doc);

// Start values: the default place, now as the date and time, the system zone.
void SkyModelInit(TDocument& doc);
// Sets SolarAzimuth and SolarElevation unless DirectSunAngles is set, then
// ComputeSkyCoefficients.
void ComputeSunPosition(TDocument& doc);
// Perez weights and coefficients, zenith values, SunDirection, SunPosition.
void ComputeSkyCoefficients(TDocument& doc);
void ComputeSkyColors(const TDocument& doc, TVec3& zenith, TVec3& horizon);
// SunColor, SkyColor, HorizonColor, SunHeightFactor when UsePhysicalSky.
void UpdateSunSkyColors(TDocument& doc);
// The turbidity the sky model works with: the setting held to the range in
// which the model stays finite and positive (1.7 to 10).
float EffectiveTurbidity(const TDocument& doc);

} // namespace cx
