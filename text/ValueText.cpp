/*
 * Reads a setting's text as a whole number, a single, a double or a truth value. Each reader trims
 * control codes, parses with the strict decimal parsers of text/Decimal.h, refuses non-finite
 * results, and on refusal fills `why` and answers nothing.
 */
#include "text/ValueText.h"

#include <cmath>

#include "text/AsciiText.h"
#include "text/Decimal.h"

namespace cx {

namespace {

constexpr const char* kBeyond = "beyond any number it can hold";

// The text as a single's written form writes it: either separator, the
// exponent's letter in upper case.
std::string WrittenForm(std::string_view t)
{
    std::string n(TrimControls(t));
    if (!n.empty() && n[0] == '+') n.erase(0, 1);
    for (char& c : n) {
        if (c == ',' || c == SystemDecimalSeparator()) c = '.';
        if (c == 'e') c = 'E';
    }
    return n;
}

} // namespace

std::optional<int32_t> WholeText(std::string_view text, std::string& why)
{
    int32_t v = 0;
    if (!ParseDecimalInt(TrimControls(text), v)) {
        why = "not a whole number";
        return std::nullopt;
    }
    return v;
}

namespace {

bool ScanNumber(std::string_view text, float& v)
{
    // These overloads let FiniteText pick the float or double parser by T, with '.' or ',' as the
    // point.
    return ParseDecimalFloat(text, '.', ',', v);
}
bool ScanNumber(std::string_view text, double& v)
{
    return ParseDecimalDouble(text, '.', ',', v);
}

// A finite number of the strict grammar in T's precision.
template <class T> std::optional<T> FiniteText(std::string_view text, std::string& why)
{
    T v = 0;
    if (!ScanNumber(TrimControls(text), v)) {
        why = "not a number";
        return std::nullopt;
    }
    // A text that parses yet is not finite is refused as beyond range rather than stored as
    // infinity.
    if (!std::isfinite(v)) {
        why = kBeyond;
        return std::nullopt;
    }
    return v;
}

} // namespace

std::optional<float> SingleText(std::string_view text, std::string& why)
{
    return FiniteText<float>(text, why);
}

std::optional<float> TypedSingleText(std::string_view text, std::string& why)
{
    const std::string_view t = TrimControls(text);
    const char point = SystemDecimalSeparator();
    const char other = point == '.' ? ',' : '.';
    // If the other character is the thousands separator, only the point is accepted: under ','
    // with '.' grouping, "1.000" is refused.
    const char second = other == SystemThousandsSeparator() ? point : other;
    float v = 0;
    if (!ParseDecimalFloat(t, point, second, v)) {
        why = "not a number";
        // Retrying with the other character as the point adds a hint when the user used the wrong
        // separator.
        if (second == point && ParseDecimalFloat(t, other, other, v))
            why += std::string(" (the decimal point here is \"") + point + "\"; \"" + other +
                   "\" groups thousands)";
        return std::nullopt;
    }
    if (!std::isfinite(v)) {
        why = kBeyond;
        return std::nullopt;
    }
    return v;
}

std::optional<double> PlainDoubleText(std::string_view text, std::string& why)
{
    return FiniteText<double>(text, why);
}

std::optional<double> DoubleText(std::string_view text, std::string& why)
{
    const std::optional<double> d = PlainDoubleText(text, why);
    if (!d) return std::nullopt;
    // If the value's single, written back, has the same written form as the input, the widened
    // single is returned instead of the nearer double.
    const float f = static_cast<float>(*d);
    if (std::isfinite(f) && WrittenForm(FloatToText(f)) == WrittenForm(text)) return static_cast<double>(f);
    return d;
}

namespace {

// Whether a number's digits before its exponent hold one that is not 0: a
// number too small for any precision ("1e-46") is no zero all the same.
bool NonZeroDigits(std::string_view t)
{
    for (const char c : t) {
        // Digits after the exponent do not count, so "0e5" stays zero.
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

} // namespace

std::optional<bool> TruthText(std::string_view text, std::string& why)
{
    const std::string_view t = TrimControls(text);
    float f = 0;
    if (ParseDecimalFloat(t, '.', ',', f)) {
        if (!std::isfinite(f)) {
            why = kBeyond;
            return std::nullopt;
        }
        // "1e-50" becomes 0 as a single, but its digit 1 still makes it true.
        return f != 0 || NonZeroDigits(t);
    }
    if (SameTextAscii(t, "true")) return true;
    if (SameTextAscii(t, "false")) return false;
    why = "not a truth value";
    return std::nullopt;
}

} // namespace cx
