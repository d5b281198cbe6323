// Plain values to and from a byte buffer in the machine's own layout, the
// cursor moving past each: the render data file and the network update are
// written and read this way.
#pragma once

#include <cstdint>
#include <cstring>

namespace cx {

template <class T> void PutRaw(uint8_t*& p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
}

template <class T> T GetRaw(const uint8_t*& p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

} // namespace cx
