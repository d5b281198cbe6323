/*
 * Implements a printf-like formatter over typed TFormatArg values, together with fixed-point
 * writing that does not use the C library's float printing. FormatArgs walks the format once. It
 * copies plain text, turns "%%" into '%', and for each conversion reads an optional index, a '-'
 * flag, a width and a precision, then converts the argument according to its kind. A malformed
 * conversion or a missing or mismatched argument turns the whole result into nullopt. Floating
 * values go through SignificantDigits, then RoundDigits (half away from zero), then Fixed,
 * Scientific or General, which use the current system separators. argIndex is shared by '*' counts
 * and conversions, so both consume arguments in order.
 */
#include "text/FormatText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "text/Decimal.h"

namespace cx {

namespace {

// Largest precision honoured: the run time keeps 18 significant digits.
constexpr int kMaxDigits = 18;
// A width or precision beyond this is a broken format, not a wish.
constexpr int kMaxWidth = 4096;

// The 18 significant digits of |v| (v finite, not 0) and the power of ten of
// the first one: |v| = 0.d1d2...d18 x 10^(exp10 + 1).
void SignificantDigits(double v, char digits[kMaxDigits], int& exp10)
{
    // 17 decimals in scientific form give exactly 18 digits, for example "1.23450000000000000e+03"
    // for 1234.5. The terminator added below lets strchr and atoi find and read the exponent.
    char buf[64];
    auto r =
        std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, kMaxDigits - 1);
    *r.ptr = '\0';
    // "d.ddddddddddddddddde+XX"
    digits[0] = buf[0];
    std::memcpy(digits + 1, buf + 2, kMaxDigits - 1);
    const char* e = std::strchr(buf, 'e');
    exp10 = std::atoi(e + 1);
}

// Rounds the digit string to `keep` digits, half away from zero. Returns
// false when everything rounds away (keep < 0, or keep == 0 and the first
// digit is below 5). A carry out of the first digit prepends a 1 and raises
// exp10.
std::string RoundDigits(const char digits[kMaxDigits], int keep, int& exp10)
{
    // Only the first dropped digit decides the rounding. For example digits "999..." with keep 2
    // round up to "100", and exp10 rises by 1, so one more digit than kept comes back. With keep 0
    // and a first digit of 5 or more, the result is "1".
    if (keep >= kMaxDigits) return std::string(digits, kMaxDigits);
    if (keep < 0) return std::string();
    std::string d(digits, size_t(keep));
    if (digits[keep] >= '5') {
        int i = keep - 1;
        for (; i >= 0; --i) {
            if (d[size_t(i)] == '9') {
                d[size_t(i)] = '0';
            } else {
                ++d[size_t(i)];
                break;
            }
        }
        if (i < 0) {
            d.insert(d.begin(), '1');
            ++exp10;
        }
    }
    return d;
}

std::string GroupThousands(const std::string& intPart)
{
    const char sep = SystemThousandsSeparator();
    // For example "1234567" becomes "1,234,567"; a part of three digits or fewer, or having no
    // separator, leaves it as it is.
    if (sep == '\0' || intPart.size() <= 3) return intPart;
    std::string out;
    const size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += sep;
        out += intPart[i];
    }
    return out;
}

std::optional<std::string> NonFinite(double v)
{
    // These spellings are upper case, unlike "Nan" and "+Inf" from DoubleToText.
    if (std::isnan(v)) return std::string("NAN");
    if (std::isinf(v)) return std::string(v < 0 ? "-INF" : "INF");
    return std::nullopt;
}

std::string Fixed(double value, int decimals, bool thousands)
{
    if (auto s = NonFinite(value)) return *s;
    std::string intPart, fracPart;
    bool zero = true;
    if (value != 0) {
        char digits[kMaxDigits];
        int exp10 = 0;
        SignificantDigits(value, digits, exp10);
        // digits before the point: exp10 + 1
        std::string d = RoundDigits(digits, exp10 + 1 + decimals, exp10);
        // This is read after RoundDigits because a carry can raise exp10. For example 9.96 with 1
        // decimal becomes "100" with exp10 1, which gives "10.0".
        const int before = exp10 + 1;
        // place the kept digits on the decimal grid
        std::string all; // integer digits then `decimals` fraction digits
        if (before > 0) {
            all = d;
            const int need = before + decimals;
            if (int(all.size()) < need) all.append(size_t(need - int(all.size())), '0');
        } else {
            // Zeros are put in front to reach the first significant place. For example 0.0004 with
            // 2 decimals keeps -1 digits (an empty string), which gives "0000", then integer "0"
            // and fraction "00".
            all = std::string(size_t(-before), '0') + d;
            const int need = decimals;
            if (int(all.size()) < need) all.append(size_t(need - int(all.size())), '0');
            all.insert(all.begin(), '0');
        }
        const size_t intLen = all.size() - size_t(decimals);
        intPart = all.substr(0, intLen);
        fracPart = all.substr(intLen, size_t(decimals));
        // strip leading zeros of the integer part, keep one
        size_t nz = intPart.find_first_not_of('0');
        intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
        zero = intPart == "0" && fracPart.find_first_not_of('0') == std::string::npos;
    } else {
        intPart = "0";
        fracPart = std::string(size_t(decimals), '0');
    }
    std::string out;
    // a value that rounds to zero shows without a sign
    if (value < 0 && !zero) out += '-';
    out += thousands ? GroupThousands(intPart) : intPart;
    if (decimals > 0) {
        out += SystemDecimalSeparator();
        out += fracPart;
    }
    return out;
}

// "d.ddd" mantissa with `significant` digits and "E+ddd" exponent.
std::string Scientific(double value, int significant)
{
    if (auto s = NonFinite(value)) return *s;
    significant = std::max(1, std::min(significant, kMaxDigits));
    std::string mant;
    int exp10 = 0;
    if (value != 0) {
        char digits[kMaxDigits];
        SignificantDigits(value, digits, exp10);
        mant = RoundDigits(digits, significant, exp10);
        // This pads with zeros, or drops the extra digit of a carry. For example "100" becomes
        // "10" after exp10 has already been raised.
        mant.resize(size_t(significant), '0');
    } else {
        mant = std::string(size_t(significant), '0');
    }
    std::string out;
    if (value < 0) out += '-';
    out += mant[0];
    if (significant > 1) {
        out += SystemDecimalSeparator();
        out += mant.substr(1);
    }
    char e[16];
    // The exponent has a sign and at least three digits: 1234.5 with 3 digits gives "1.23E+003",
    // and zero gives "0.00E+000".
    std::snprintf(e, sizeof e, "E%c%03d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
    return out + e;
}

// Shortest form with at most `significant` digits: fixed while the exponent
// is within reach, scientific otherwise; no trailing zeros.
std::string General(double value, int significant)
{
    if (auto s = NonFinite(value)) return *s;
    significant = std::max(1, std::min(significant, kMaxDigits));
    if (value == 0) return "0";
    char digits[kMaxDigits];
    int exp10 = 0;
    SignificantDigits(value, digits, exp10);
    std::string d = RoundDigits(digits, significant, exp10);
    while (d.size() > 1 && d.back() == '0')
        d.pop_back();
    std::string out = value < 0 ? "-" : "";
    // Scientific form is used when the exponent reaches the digit count or falls below -5, with no
    // padding: 1e20 with 15 digits gives "1E+20".
    if (exp10 >= significant || exp10 < -5) {
        out += d[0];
        if (d.size() > 1) {
            out += SystemDecimalSeparator();
            out += d.substr(1);
        }
        char e[16];
        std::snprintf(e, sizeof e, "E%c%d", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
        return out + e;
    }
    // For example 0.00123 has exp10 -3 and gives "0.00123". For 1200, the digits "12" are padded
    // to "1200".
    if (exp10 < 0) {
        out += "0";
        out += SystemDecimalSeparator();
        out += std::string(size_t(-exp10 - 1), '0') + d;
        return out;
    }
    const size_t before = size_t(exp10) + 1;
    if (d.size() <= before) {
        out += d + std::string(before - d.size(), '0');
    } else {
        out += d.substr(0, before);
        out += SystemDecimalSeparator();
        out += d.substr(before);
    }
    return out;
}

std::string IntegerText(int64_t v, int minDigits, bool unsignedType, bool hex)
{
    std::string digits;
    bool negative = false;
    if (hex || unsignedType) {
        // The bits are read as unsigned, so -1 under 'x' gives "FFFFFFFFFFFFFFFF".
        const uint64_t u = uint64_t(v);
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, u, hex ? 16 : 10);
        digits.assign(buf, r.ptr);
        if (hex)
            for (char& c : digits)
                if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    } else {
        negative = v < 0;
        // Negating in unsigned arithmetic lets the 64-bit minimum be written without overflow.
        const uint64_t u = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, u);
        digits.assign(buf, r.ptr);
    }
    // minDigits is the precision; -1 asks for none. The zeros go after the sign: -5 with precision
    // 3 gives "-005".
    if (int(digits.size()) < minDigits)
        digits.insert(digits.begin(), size_t(minDigits - int(digits.size())), '0');
    return negative ? "-" + digits : digits;
}

// Reads an unsigned number or "*" (an integer argument) at pos.
bool ReadCount(std::string_view f, size_t& pos, std::span<const TFormatArg> args, size_t& argIndex,
               int& value, bool& given)
{
    given = false;
    if (pos < f.size() && f[pos] == '*') {
        ++pos;
        // The argument for '*' must be an integer from 0 to 4096, and it is consumed.
        if (argIndex >= args.size() || args[argIndex].kind() != TFormatArg::kInteger) return false;
        const int64_t v = args[argIndex++].Integer();
        if (v < 0 || v > kMaxWidth) return false;
        value = int(v);
        given = true;
        return true;
    }
    int64_t v = 0;
    while (pos < f.size() && f[pos] >= '0' && f[pos] <= '9') {
        v = v * 10 + (f[pos] - '0');
        // For example "%5000d" is refused. With no digits the value is 0 and the count is not
        // marked as given.
        if (v > kMaxWidth) return false;
        ++pos;
        given = true;
    }
    value = int(v);
    return true;
}

} // namespace

std::string FormatFixed(double value, int decimals, bool thousands)
{
    return Fixed(value, std::max(0, std::min(decimals, kMaxDigits)), thousands);
}

std::optional<std::string> FormatArgs(std::string_view f, std::span<const TFormatArg> args)
{
    std::string out;
    size_t argIndex = 0;
    size_t pos = 0;
    while (pos < f.size()) {
        const char c = f[pos];
        if (c != '%') {
            out += c;
            ++pos;
            continue;
        }
        ++pos;
        // A lone '%' at the end refuses the whole format.
        if (pos >= f.size()) return std::nullopt;
        if (f[pos] == '%') {
            out += '%';
            ++pos;
            continue;
        }
        // [index ":"] ["-"] [width] ["." precision] type
        int width = 0, precision = -1;
        bool given = false;
        // A leading run of digits is an argument index only when ':' follows it. For example
        // "%1:s" takes argument 1, and later conversions go on from 2. Otherwise the digits are
        // read again as the width.
        if (pos < f.size() && f[pos] >= '0' && f[pos] <= '9') {
            size_t end = pos;
            int64_t index = 0;
            while (end < f.size() && f[end] >= '0' && f[end] <= '9' && index <= kMaxWidth)
                index = index * 10 + (f[end++] - '0');
            if (end < f.size() && f[end] == ':') {
                if (index > kMaxWidth) return std::nullopt;
                argIndex = size_t(index);
                pos = end + 1;
            }
        }
        bool left = false;
        if (pos < f.size() && f[pos] == '-') {
            left = true;
            ++pos;
        }
        // There is no zero flag: "%05d" reads width 5 and pads with blanks.
        if (!ReadCount(f, pos, args, argIndex, width, given)) return std::nullopt;
        if (pos < f.size() && f[pos] == '.') {
            ++pos;
            int p = 0;
            if (!ReadCount(f, pos, args, argIndex, p, given)) return std::nullopt;
            precision = p;
        }
        if (pos >= f.size()) return std::nullopt;
        // Setting bit 0x20 makes the letters case-blind, so "%D" works like "%d".
        const char type = char(f[pos] | 0x20); // ASCII lower case
        ++pos;
        if (argIndex >= args.size()) return std::nullopt;
        const TFormatArg& a = args[argIndex++];
        std::string text;
        switch (type) {
        case 'd':
        case 'u':
        case 'x':
            if (a.kind() != TFormatArg::kInteger) return std::nullopt;
            // For 'd', 'u' and 'x' the precision is the minimum digit count.
            text = IntegerText(a.Integer(), precision, type == 'u', type == 'x');
            break;
        case 'f':
        case 'n':
        case 'e':
        case 'g': {
            // Only a float argument is accepted here; text and integers both give nullopt.
            if (a.kind() == TFormatArg::kText) return std::nullopt;
            const double v = a.kind() == TFormatArg::kFloat ? a.Float() : double(a.Integer());
            // the run time refuses an integer for a floating-point conversion
            if (a.kind() == TFormatArg::kInteger) return std::nullopt;
            if (type == 'f' || type == 'n')
                text = Fixed(v, precision < 0 ? 2 : std::min(precision, kMaxDigits), type == 'n');
            else if (type == 'e')
                text = Scientific(v, precision < 0 ? 15 : precision);
            else
                text = General(v, precision < 0 ? 15 : precision);
            break;
        }
        case 's':
            if (a.kind() != TFormatArg::kText) return std::nullopt;
            text = a.Text();
            // The precision cuts the text to that many bytes.
            if (precision >= 0 && size_t(precision) < text.size()) text.resize(size_t(precision));
            break;
        default:
            return std::nullopt;
        }
        // Text is right-aligned in blanks, or left-aligned with '-'. Text longer than the width is
        // left whole.
        if (int(text.size()) < width) {
            const std::string pad(size_t(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

} // namespace cx
