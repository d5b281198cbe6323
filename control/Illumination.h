// The light channels as a document's settings hold them: their text form
// (the model settings key "Lighting"), and the automatic choice of channels
// for a newly loaded model (the main thread and the worker; a pass reads the
// channels from its value).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "render/LightChannels.h"

namespace cx {

struct TScene;
struct TEnvironmentMapState;
class TRenderSession;
struct TDocument;

// Text form of IlluminationFlags, AmbientMode and DirectIllumination, e.g.
// "Sun+Sky+DI" (the "Lighting" row's, scene/SettingsTable.h, which also
// reads it back).
std::string FormatIllumination(const TDocument& doc);

// Chooses channels and shadow settings for the model loaded into the scene
// (the session holds the ray-kernel scene built from it); may give it the
// built-in environment map. A setting whose key is in `keysGiven` (the
// model's settings file gave it) keeps its value; without "Lighting" among
// them the channels the model asks for are added to those set.
void AutoIllumination(TDocument& doc, TScene& scene, TRenderSession& session,
                      std::span<const std::string_view> keysGiven = {});

// The environment picture stored inside the program as the map's picture,
// with its average colour; an empty picture when the program has none.
void LoadBuiltInEnvironmentMap(TEnvironmentMapState& environment);

// True when the camera stands inside a closed space of the scene: fewer than
// 5 of up to 20 upward rays from the camera escape. True without a ray-kernel
// scene of it in the session.
bool IsCameraInside(const TDocument& doc, const TScene& scene, TRenderSession& session);
// The seed of the interior test's generator (0: the program's own): one
// model gets one answer, whichever program loads it.
extern uint32_t InteriorTestSeed;

} // namespace cx
