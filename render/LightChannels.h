// Light channels: the bit set of active light sources (IlluminationFlags of
// the settings). Its text form and the automatic choice of channels for a
// newly loaded model are the program's (control/Illumination.h).
#pragma once

#include <cstdint>

namespace cx {

// Bits of IlluminationFlags.
inline constexpr int32_t IllumAmb = 1;
inline constexpr int32_t IllumSun = 2;
inline constexpr int32_t IllumSky = 4;
inline constexpr int32_t IllumEnv = 8;
inline constexpr int32_t IllumLights = 16;
inline constexpr int32_t IllumPortals = 32;
inline constexpr int32_t IllumEyeShadow = 64;

} // namespace cx
