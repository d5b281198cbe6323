// How much one pixel of the film holds, wherever samples are added to it:
// the passes, a slave's update merged on the master, and render data read
// back and gone on from. Each adds only what these allow, so that no count
// overflows and no sum becomes infinite, however long a render runs and
// whatever a file or a peer brought in.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <limits>

#include "maths/XKTVectors.h"

namespace cx {

// The most samples one pixel counts: a pixel that has them takes no more,
// and its picture holds still.
inline constexpr int32_t MaxPixelSamples = std::numeric_limits<int32_t>::max();

// The most one lane of one sample carries; the passes clamp a lane above it
// (no light of a scene comes near it). Sums of up to MaxPixelSamples such
// samples, and two of them added, stay finite.
inline constexpr float MaxSampleValue = 1e20f;
static_assert(2.0 * double(MaxSampleValue) * double(MaxPixelSamples) < double(FLT_MAX));

// Whether a pixel that counts `have` samples takes `add` more.
constexpr bool SamplesFit(int64_t have, int64_t add)
{
    return have >= 0 && add >= 0 && have <= int64_t(MaxPixelSamples) - add;
}

// Whether `sum` is one that `count` samples add up to: every lane a number
// from 0 to count x MaxSampleValue (so all 0 for no samples).
inline bool SumOfSamples(const TVec4& sum, int64_t count)
{
    if (count < 0) return false;
    const double most = double(count) * double(MaxSampleValue);
    for (const float v : {sum.x, sum.y, sum.z, sum.w})
        if (!(v >= 0.0f) || double(v) > most) return false;
    return true;
}

// One pass more on a pass count, which stops at the most a count holds.
inline void CountPass(std::atomic<int32_t>& passes)
{
    int32_t n = passes.load();
    while (n < MaxPixelSamples && !passes.compare_exchange_weak(n, n + 1)) {
    }
}

} // namespace cx
