// Indexes of the online material library made at test time, hostile ones
// among them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cx::test {

inline std::string Repeat(std::string_view piece, size_t n)
{
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

// A top-level category and 800,000 nested ones below it: 4 MB, within the
// index's size cap, yet a tree as deep as it is long.
inline std::string DeeplyNestedIndex()
{
    return "/a\r\n" + Repeat("./a\r\n", 800000);
}

} // namespace cx::test
