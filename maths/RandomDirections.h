// Random directions about a normal, drawn with a thread's own generator: the
// bounces of the engine and the glossy jitter of a shading normal.
#pragma once

#include <cmath>

#include "maths/ThreadRandom.h"
#include "maths/XKTVectors.h"

namespace cx {

// The axes u and v about normal n (n not normalised) that the drawn
// directions are built on: normalise(w x n) and normalise(u x n), with w the
// normal with its smallest component replaced by 1.
void BasisAbout(const TVec3& n, TVec3& u, TVec3& v);
// A unit direction about normal n, drawn with `random`; spread k = 1 gives a
// cosine-weighted hemisphere, smaller k a narrower cone. Inline: every bounce
// draws one, most with a constant spread.
inline void RandomCosineDirection(TVec3& direction, const TVec3& n, float k, TThreadRandom& random)
{
    // A spread above 1 (a glossiness from a file) would take the root of a
    // negative number; below 0 the cone is empty.
    if (!(k >= 0.0f))
        k = 0.0f;
    else if (k > 1.0f)
        k = 1.0f;
    const float r1 = random.NextFloat() * k;
    const float r2 = random.NextFloat();
    // cos(theta) = sqrt(1 - r1), and sin(theta) from it as sqrt((1 - c)(1 + c)),
    // which keeps its relative accuracy next to the normal: no arc cosine
    // and sine and cosine back for every bounce.
    const float ct = std::sqrt(1.0f - r1);
    const float st = std::sqrt((1.0f - ct) * (1.0f + ct));

    TVec3 u, v;
    BasisAbout(n, u, v);

    TVec3 nn{n.x, n.y, n.z, 0};
    float cp, sp;
    CosSinOfTurn(r2, cp, sp);
    TVec3 sum = u * (st * cp) + nn * ct + v * (st * sp);
    direction = Normalize(sum);
}
inline void RandomHemisphereDirection(TVec3& direction, const TVec3& n, TThreadRandom& random)
{
    RandomCosineDirection(direction, n, 1.0f, random);
}

} // namespace cx
