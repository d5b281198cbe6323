#pragma once
// Letter case by ASCII rules only: names in files, paths and stored keys must
// match the same way whatever the desktop's locale is.

#include <string>
#include <string_view>

namespace cx {

inline char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = LowerAscii(c);
    return r;
}

inline bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

} // namespace cx
