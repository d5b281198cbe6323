#pragma once
// Letter case by ASCII rules only: names in files, paths and stored keys must
// match the same way whatever the desktop's locale is; and a text file's
// bytes as the UTF-8 the readers take.

#include <cstdint>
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

// A code point as UTF-8.
inline void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A text file's bytes as UTF-8: a UTF-8 byte-order mark is dropped, and
// UTF-16 text (by its mark, or without one by a NUL beside its first
// character, which no UTF-8 text has) becomes UTF-8, so that a file saved
// as UTF-16 is read as it was written; anything else stays as it came.
inline std::string TextAsUtf8(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
    bool le = bytes.starts_with("\xFF\xFE");
    bool be = bytes.starts_with("\xFE\xFF");
    size_t first = 2;
    if (!le && !be && bytes.size() >= 2) {
        const auto a = uint8_t(bytes[0]), b = uint8_t(bytes[1]);
        le = a != 0 && a < 0x80 && b == 0;
        be = a == 0 && b != 0 && b < 0x80;
        first = 0;
    }
    if (!le && !be) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](size_t i) -> uint32_t {
        const auto a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
        return le ? uint32_t(a | (b << 8)) : uint32_t((a << 8) | b);
    };
    for (size_t i = first; i + 1 < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    // an odd byte at the end is no character of it
    if ((bytes.size() - first) % 2 != 0) AppendUtf8(out, 0xFFFD);
    return out;
}

} // namespace cx
