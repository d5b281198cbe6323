// Carries a ray through everything that does not end it (coat reflections,
// mirrors, glass, plain transparency, cut-out texels, pass-through surfaces
// and, when gathering, the ground plane) until it ends on a surface, on an
// emitter, in the sky, at the sun or nowhere.
#pragma once

#include <cstdint>

#include "maths/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;

// Walks ctx's ray, changing ctx so that it describes the end of the chain.
// On entry ctx.HitKind names the kind of light the chain belongs to (3 sun,
// 2 sky or environment, 5 portal, 6 emitter, other values a plain chain); on
// return what ended it (0 surface, 1 ground plane, 2 sky or environment, 3
// sun, 4 nothing, 6 emitter). True when the chain ended on a surface or an
// emitter. filter is the product of the colours of the surfaces passed;
// colour is filter times the colour of what ended the chain. The settings
// come from the pass's value `in`.
bool TraceSpecularChain(const TPassInputs& in, TThreadContext& ctx, TVec4& filter, TVec4& colour,
                        bool gather);

// A chain that takes this many steps ends as blocked (returns false with no
// light): coincident see-through faces could otherwise hold it for ever.
inline constexpr int32_t kMaxChainSteps = 1024;

} // namespace cx
