// Light channels: the bit set of active light sources, its text form (the
// model settings key "Lighting"), and the automatic choice of channels for a
// newly loaded model.
#pragma once

#include <cstdint>
#include <string>

namespace cx {

struct TScene;
struct TEnvironmentMapState;

// Bits of IlluminationFlags.
inline constexpr int32_t IllumAmb = 1;
inline constexpr int32_t IllumSun = 2;
inline constexpr int32_t IllumSky = 4;
inline constexpr int32_t IllumEnv = 8;
inline constexpr int32_t IllumLights = 16;
inline constexpr int32_t IllumPortals = 32;
inline constexpr int32_t IllumEyeShadow = 64;

// What reads and writes the channels as they stand (the main thread and the
// worker; a pass reads them from its value).
#ifndef CX_ENGINE_PASS
// Text form of IlluminationFlags, AmbientMode and DirectIllumination, e.g.
// "Sun+Sky+DI".
std::string FormatIllumination();
// Sets IlluminationFlags, AmbientMode (only when an ambient word is present)
// and DirectIllumination from a text; words are searched, not split.
void ParseIllumination(const std::string& text);

// Chooses channels and shadow settings for the model loaded into the scene
// (adds to the channels already set); may give it the built-in environment
// map.
void AutoIllumination(TScene& scene);

// The environment picture stored inside the program as the map's picture,
// with its average colour; an empty picture when the program has none.
void LoadBuiltInEnvironmentMap(TEnvironmentMapState& environment);

// True when the camera stands inside a closed space of the scene: fewer than
// 5 of up to 20 upward rays from the camera escape. True without a ray-kernel
// scene of it.
bool IsCameraInside(const TScene& scene);
// The seed of the interior test's generator; tests set it for repeatable
// results (0 takes one from the clock).
extern uint32_t InteriorTestSeed;
#endif

} // namespace cx
