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

inline void LowerAsciiInPlace(std::string& s)
{
    for (char& c : s)
        c = LowerAscii(c);
}

inline std::string LowerAscii(std::string_view s)
{
    std::string r(s);
    LowerAsciiInPlace(r);
    return r;
}

// The text without the codes 0 to 32 at either end (blanks, tabs, line
// breaks and other control codes), as the model files are trimmed.
inline std::string_view TrimControls(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

// The text fit to stand between double quotes on one line of a file or a
// log: backslash, double quote and the control codes become escapes (\\,
// \", \n, \r, \xHH), whatever a file or a peer put in it.
inline std::string EscapedText(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The value of a hexadecimal digit (either case), or -1.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

} // namespace cx
