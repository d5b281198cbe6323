#pragma once

#include <cstdint>

#include "scene/Material.h"

namespace cx::testing {

// The material made a lamp: its power, the face it emits from (0 front,
// 1 back, 2 both) and its switch.
inline TMaterial* MakeEmitter(TMaterial* m, int32_t face, float power, bool on = true)
{
    m->Emitting = true;
    m->EmittingFace = face;
    m->EmitterPower = power;
    m->EmitterEnabled = on;
    return m;
}

} // namespace cx::testing
