/*
 * Keeps the process-wide decimal and thousands separators in two atomics and implements the
 * readers and writers over std::from_chars and std::to_chars, so the C locale never takes part.
 * SetSystemSeparators checks its input before storing it. TScopedSeparators saves the current
 * pair, sets a new one, and writes the saved pair back when it is destroyed. ParseDecimal copies
 * accepted text into from_chars form; when the result overflows its type, it falls back to a
 * double or to an infinity or zero worked out from the digits. DoubleToText, FormatNumberN and
 * FormatByteSize read the separators on each call, so their output follows the most recent
 * setting.
 */
#include "text/Decimal.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace cx {

// --- system separators ---------------------------------------------------------------------

namespace {

// These are the values before any SetSystemSeparators call. The thousands default here is ',',
// while an unusable argument to SetSystemSeparators gives '\0'.
std::atomic<char> gDecimal{'.'};
std::atomic<char> gThousands{','};

// Exactly one byte from the ASCII punctuation ranges 0x21-0x2F, 0x3A-0x40, 0x5B-0x60 and 0x7B-0x7E
// is accepted, except '+' and '-'. For example "," passes, while " " (0x20), "a", "" and any
// two-byte text fail.
bool UsableSeparator(std::string_view s)
{
    if (s.size() != 1) return false;
    unsigned char c = static_cast<unsigned char>(s[0]);
    bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                 (c >= 0x7B && c <= 0x7E);
    return punct && c != '+' && c != '-';
}

} // namespace

void SetSystemSeparators(std::string_view decimal, std::string_view thousands)
{
    char d = UsableSeparator(decimal) ? decimal[0] : '.';
    char t = UsableSeparator(thousands) ? thousands[0] : '\0';
    // A number grouped with its own decimal separator could not be read back, so the thousands
    // separator is dropped. For example (",", ",") gives decimal ',' and no thousands separator.
    if (t == d) t = '\0';
    gDecimal = d;
    gThousands = t;
}

char SystemDecimalSeparator()
{
    // A relaxed load is enough because only the character itself is read; no other data is
    // published along with it.
    return gDecimal.load(std::memory_order_relaxed);
}
char SystemThousandsSeparator()
{
    return gThousands.load(std::memory_order_relaxed);
}

// The current pair is captured before SetSystemSeparators runs. The destructor stores it back
// directly, without validation, so nested scopes unwind to exactly the earlier pair, including the
// default ','.
TScopedSeparators::TScopedSeparators(std::string_view decimal, std::string_view thousands)
    : decimal_(SystemDecimalSeparator()), thousands_(SystemThousandsSeparator())
{
    SetSystemSeparators(decimal, thousands);
}

TScopedSeparators::~TScopedSeparators()
{
    gDecimal = decimal_;
    gThousands = thousands_;
}

// --- strict decimal grammar ------------------------------------------------------------------------

namespace {

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Out of the single range: an infinity when the number is large, else zero.
float OutOfRangeValue(bool negative, std::string_view mantissa, int64_t exponent)
{
    // decimal magnitude: position of the first significant digit relative to the point
    int64_t magnitude = 0;
    // Skips the zeros in front of the first significant digit of the integer part.
    size_t i = 0;
    while (i < mantissa.size() && (mantissa[i] == '0'))
        ++i;
    size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    // The magnitude is the count of integer digits from the first nonzero one, or minus the count
    // of zeros between the point and the first nonzero digit. For example "00123.4" gives 3 and
    // "0.0005" gives -3.
    if (i < point) {
        magnitude = static_cast<int64_t>(point - i);
    } else {
        size_t j = point + 1;
        while (j < mantissa.size() && mantissa[j] == '0')
            ++j;
        magnitude = -static_cast<int64_t>(j - point - 1);
    }
    // The value is 0.d... times 10^(magnitude+exponent). For example "1" with exponent 400 gives
    // 401 and an infinity, while "0.0005" with exponent -400 gives -403 and zero.
    bool large = magnitude + exponent > 0;
    float v = large ? std::numeric_limits<float>::infinity() : 0.0f;
    return negative ? -v : v;
}

// The value is written only when the function returns true; each refusal leaves it unchanged. A
// point character becomes '.' and a leading '+' is dropped because from_chars takes neither. Each
// remaining text character yields at most one buffer character, plus room for '-', so 100
// characters after the sign need 102 bytes and use the heap string instead of the 80-byte array.
template <class T> bool ParseDecimal(std::string_view text, char point1, char point2, T& value)
{
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Build the number in from_chars form: '.' as the point, no '+'.
    char small[80];
    std::string large;
    char* buf = small;
    size_t need = n - i + 2;
    if (need > sizeof small) {
        large.resize(need);
        buf = large.data();
    }
    size_t len = 0;
    if (negative) buf[len++] = '-';
    size_t mantissaStart = len;
    int digits = 0, points = 0;
    for (; i < n; ++i) {
        char c = text[i];
        if (IsDigit(c)) {
            ++digits;
            buf[len++] = c;
        } else if (c == point1 || c == point2) {
            // A second point refuses the text. With '.' and ',' as the two points, "1,5" reads as
            // 1.5, but "1,000.5" fails.
            if (++points > 1) return false;
            buf[len++] = '.';
        } else {
            // The mantissa ends at the first character that is neither a digit nor a point; only
            // an exponent or the end of the text may follow it.
            break;
        }
    }
    // "", "-" and "." are refused, while ".5" and "5." are accepted.
    if (digits == 0) return false;
    size_t mantissaEnd = len;
    int64_t exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        buf[len++] = 'e';
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            if (expNegative) buf[len++] = '-';
            ++i;
        }
        int expDigits = 0;
        for (; i < n && IsDigit(text[i]); ++i) {
            ++expDigits;
            buf[len++] = text[i];
            // Growth stops once the exponent reaches 10^8, so a long run of digits cannot
            // overflow. The capped value only feeds OutOfRangeValue, where a number that large
            // already decides between infinity and zero.
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
        }
        // "1e" and "1e+" are refused.
        if (expDigits == 0) return false;
        if (expNegative) exponent = -exponent;
    }
    // Anything left over is refused, including trailing blanks, so "1.5 " fails.
    if (i != n) return false;

    T f = 0;
    auto r = std::from_chars(buf, buf + len, f);
    if (r.ec == std::errc() && r.ptr == buf + len) {
        value = f;
        return true;
    }
    // The text is read again as a double. If that succeeds, the double is narrowed to T; this is
    // how a float read of "1e-50" ends as zero. If the double also overflows, for example "1e400",
    // OutOfRangeValue picks a signed infinity or zero.
    if (r.ec == std::errc::result_out_of_range) {
        double d = 0;
        auto rd = std::from_chars(buf, buf + len, d);
        if (rd.ec == std::errc() && rd.ptr == buf + len)
            value = static_cast<T>(d);
        else
            value = static_cast<T>(OutOfRangeValue(
                negative, std::string_view(buf + mantissaStart, mantissaEnd - mantissaStart), exponent));
        return true;
    }
    return false;
}

} // namespace

bool ParseDecimalFloat(std::string_view text, char point1, char point2, float& value)
{
    return ParseDecimal(text, point1, point2, value);
}

bool ParseDecimalDouble(std::string_view text, char point1, char point2, double& value)
{
    return ParseDecimal(text, point1, point2, value);
}

bool ParseDecimalInt(std::string_view text, int32_t& value)
{
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) return false;
    int64_t v = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
        // Accumulation stops just past 2147483648, so the magnitude of the 32-bit minimum still
        // fits. For example "-2147483648" passes, while "2147483648" is refused on the check
        // below. Leading zeros, as in "0007", cost nothing.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// --- writers ----------------------------------------------------------------------------------

std::string DoubleToText(double value, int significant)
{
    // Minus zero compares equal to 0.0, so it is also written as "0".
    if (std::isnan(value)) return "Nan";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (value == 0.0) return "0";
    significant = std::clamp(significant, 1, 17);
    // The value rounded to `significant` digits: d.ddd...e[+-]x
    char buf[48];
    // Rounding to the requested digit count happens here. For example 1234.5 with 3 digits gives
    // "1.23e+03", and with 1 digit gives "1e+03", which has no point.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant - 1);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    bool negative = sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    std::string digits;
    digits += sci[0];
    size_t ePos = sci.find('e');
    if (ePos > 2) digits.append(sci.substr(2, ePos - 2));
    int exponent = 0;
    // A '+' after the 'e' is skipped because from_chars refuses a leading '+' on an integer.
    std::from_chars(sci.data() + ePos + (sci[ePos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    // Trailing zeros are removed, so "1.50e+00" leaves the digits "15".
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    const char point = SystemDecimalSeparator();
    std::string out;
    if (negative) out += '-';
    // Digits "123" with exponent 5 give "123000", with exponent 1 give "12.3", and with exponent
    // -3 give "0.00123". Outside -5..9 the form is "1.23E10" or "1.23E-7", with no '+' and no zero
    // padding in the exponent.
    if (exponent >= -5 && exponent <= 9) {
        if (exponent >= 0) {
            size_t intDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= intDigits) {
                out += digits;
                out.append(intDigits - digits.size(), '0');
            } else {
                out.append(digits, 0, intDigits);
                out += point;
                out.append(digits, intDigits, std::string::npos);
            }
        } else {
            out += '0';
            out += point;
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        if (digits.size() > 1) {
            out += point;
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        if (exponent < 0) out += '-';
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

std::string FloatToText(float value)
{
    return DoubleToText(static_cast<double>(value), 10);
}

std::string FormatNumberN(double value, int decimals)
{
    if (std::isnan(value)) return "Nan";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    // 400 bytes hold the 309 integer digits of the largest double plus a sign, a point and 18
    // decimals.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    size_t pointPos = text.find('.');
    std::string_view intPart = text.substr(0, pointPos);
    const char thou = SystemThousandsSeparator();
    std::string out;
    // "-0" after rounding shows as "0"
    bool allZero = text.find_first_not_of("0.") == std::string_view::npos;
    if (negative && !allZero) out += '-';
    for (size_t i = 0; i < intPart.size(); ++i) {
        out += intPart[i];
        // The value left counts the digits still to come, so a separator goes in front of every
        // full group of three: "1048576" becomes 1,048,576.
        size_t left = intPart.size() - 1 - i;
        if (thou != '\0' && left > 0 && left % 3 == 0) out += thou;
    }
    // With 0 decimals to_chars writes no point, so no decimal separator is added.
    if (pointPos != std::string_view::npos) {
        out += SystemDecimalSeparator();
        out.append(text.substr(pointPos + 1));
    }
    return out;
}

std::string QuotedStart(std::string_view line, size_t characters)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    size_t i = 0, seen = 0;
    // The limit counts characters, not bytes. An escaped control code counts as one character.
    while (i < line.size() && seen < characters) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // a control character shown as its code: a NUL would end a message
        // printed as C text there, a line break would split its line
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
            ++seen;
            continue;
        }
        // a UTF-8 sequence is taken whole
        size_t next = i + 1;
        // Continuation bytes (10xxxxxx) stay attached to the byte before them. A stray
        // continuation byte at the start is taken together with any continuations that follow it.
        while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80)
            ++next;
        out.append(line.substr(i, next - i));
        i = next;
        ++seen;
    }
    // For example "abcd" with characters 3 gives "abc...".
    if (i < line.size()) out += "...";
    return out;
}

std::string FormatByteSize(int64_t size)
{
    const double s = static_cast<double>(size);
    // Each unit is left at 1000, before 1024. For example 1000 gives "1.0 KB" and 1023999 gives
    // "1,000.0 KB". A negative size stays in bytes.
    if (size < 1000) return FormatNumberN(s, 0) + " bytes";
    if (size < 1024000) return FormatNumberN(s / 1024.0, 1) + " KB";
    if (size < 1048576000) return FormatNumberN(s / 1048576.0, 1) + " MB";
    if (size < 1073741824000LL) return FormatNumberN(s / 1073741824.0, 1) + " GB";
    return FormatNumberN(s / 1099511627776.0, 1) + " TB";
}

} // namespace cx
