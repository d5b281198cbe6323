#include "maths/RandomDirections.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace cx {

namespace {

// The two axes about n that a drawn direction is built on.
void MakeBasis(const TVec3& n, TVec3& u, TVec3& v)
{
    // auxiliary vector: n with its smallest component replaced by 1
    TVec3 w = n;
    w.w = 0;
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    if (ay >= ax && az >= ax)
        w.x = 1;
    else if (ax >= ay && az >= ay)
        w.y = 1;
    else
        w.z = 1;
    u = Normalize(Cross(w, n));
    v = Normalize(Cross(u, n));
}

// The axes of the last few normals on this thread, by the normal's exact
// bits: most bounces leave a flat face, whose normal the bounces of the
// neighbouring pixels share, and the axes cost two roots and two divisions.
struct TBasisCache
{
    struct Entry
    {
        uint32_t key[3];
        TVec3 u, v;
        bool used = false;
    };
    Entry entries[8];
};

thread_local TBasisCache BasisCache;

} // namespace

void BasisAbout(const TVec3& n, TVec3& u, TVec3& v)
{
    const uint32_t key[3] = {std::bit_cast<uint32_t>(n.x), std::bit_cast<uint32_t>(n.y),
                             std::bit_cast<uint32_t>(n.z)};
    TBasisCache::Entry& e =
        BasisCache.entries[((key[0] ^ (key[1] * 3u) ^ (key[2] * 5u)) * 0x9E3779B1u) >> 29];
    if (e.used && e.key[0] == key[0] && e.key[1] == key[1] && e.key[2] == key[2]) {
        u = e.u;
        v = e.v;
        return;
    }
    MakeBasis(n, u, v);
    e.key[0] = key[0];
    e.key[1] = key[1];
    e.key[2] = key[2];
    e.u = u;
    e.v = v;
    e.used = true;
}

} // namespace cx
