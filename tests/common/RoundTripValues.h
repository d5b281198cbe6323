#pragma once
// What the file round-trip tests compare and store: every bit of a value
// (so that a value read back equal is equal to the last bit), floats that a
// short decimal text or a conversion between units does not carry through
// unchanged by chance, and the program's plain picture (line 20 of its
// texts) that a normal map of an untextured material is given.

#include <cstdio>
#include <iterator>
#include <string>

#include "codecs/VecImage.h"
#include "maths/XKTVectors.h"
#include "scene/Ports.h"
#include "scene/Textures.h"

namespace cx::test_support {

inline std::string Bits(double v)
{
    char b[48];
    std::snprintf(b, sizeof b, "%a", v);
    return b;
}

inline std::string Bits(const TVec3& v)
{
    return Bits(v.x) + " " + Bits(v.y) + " " + Bits(v.z);
}

inline float HardFloat(int i)
{
    static const float hard[] = {1.2345678f, 0.1f,        1.0f / 3,  7.1234567e-6f, 98765.43f,
                                 2.54f,      0.30480001f, 123.4567f, 16777215.0f,   3.3333333e-3f,
                                 0.7f,       47.123456f,  5.000001f, 0.0046f,       250.1f};
    return hard[i % int(std::size(hard))];
}

// The program's texts with `plain` as the stored plain picture.
inline void SetPlainPicture(THeadlessResourceStore& store, const TXKTSingleImage& plain)
{
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += "line\n";
    lines += ImageToBase64Png(plain) + "\n";
    store.SetResourceText(lines);
}

} // namespace cx::test_support
