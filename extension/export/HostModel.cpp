/*
 * Builds THostVariant values through one factory per kind and converts them on demand. Booleans
 * and integers share the integer slot, so Bool(true) reads as 1. Doubles round to the nearest
 * integer, bounded to the 64-bit range. Texts are read as numbers through ParseNumberText, and a
 * text that is no number counts as 0. Only the text form can fail: it throws for values that have
 * none.
 */
#include "extension/export/HostModel.h"

#include <charconv>
#include <cmath>

#include "extension/export/ModelFileWriter.h"
#include "text/AsciiText.h"

namespace cx::host {

// Stores the Boolean as 1 or 0 in the integer slot, which is why AsInteger and AsDouble read it as
// a number.
THostVariant THostVariant::Bool(bool b)
{
    THostVariant v;
    v.kind_ = Kind::Bool;
    v.integer_ = b ? 1 : 0;
    return v;
}

THostVariant THostVariant::Integer(int64_t i)
{
    THostVariant v;
    v.kind_ = Kind::Integer;
    v.integer_ = i;
    return v;
}

THostVariant THostVariant::Double(double d)
{
    THostVariant v;
    v.kind_ = Kind::Double;
    v.double_ = d;
    return v;
}

THostVariant THostVariant::Text(std::string s)
{
    THostVariant v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(s);
    return v;
}

THostVariant THostVariant::Other()
{
    THostVariant v;
    v.kind_ = Kind::Other;
    return v;
}

namespace {

bool TextNumber(const std::string& text, double& value)
{
    return ext::ParseNumberText(text, value);
}

// 64-bit conversion of a double, bounded (a guarded float-to-integer step).
int64_t ToInteger(double d)
{
    if (!std::isfinite(d)) return 0;
    // Clamps at ±9.2e18, just inside the int64 range (about ±9.22e18), so the cast never gets a
    // value it cannot hold; NaN and infinities give 0 above.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
}

} // namespace

int64_t THostVariant::AsInteger() const
{
    switch (kind_) {
    case Kind::Bool:
    case Kind::Integer:
        return integer_;
    case Kind::Double:
        // Rounds in the current rounding mode, by default to nearest with ties to even: 2.5 gives
        // 2 and 3.5 gives 4.
        return ToInteger(std::nearbyint(double_));
    case Kind::Text: {
        double d = 0;
        return TextNumber(text_, d) ? ToInteger(std::nearbyint(d)) : 0;
    }
    default:
        return 0;
    }
}

double THostVariant::AsDouble() const
{
    switch (kind_) {
    case Kind::Bool:
    case Kind::Integer:
        return static_cast<double>(integer_);
    case Kind::Double:
        return double_;
    case Kind::Text: {
        double d = 0;
        return TextNumber(text_, d) ? d : 0;
    }
    default:
        return 0;
    }
}

bool THostVariant::AsBool() const
{
    switch (kind_) {
    case Kind::Bool:
    case Kind::Integer:
        return integer_ != 0;
    case Kind::Double:
        return double_ != 0;
    case Kind::Text: {
        double d = 0;
        if (TextNumber(text_, d)) return d != 0;
        // A text that is no number is true only when it equals "true" after TrimControls and
        // LowerAscii: "TRUE" gives true, "yes" gives false.
        return LowerAscii(TrimControls(text_)) == "true";
    }
    default:
        return false;
    }
}

std::string THostVariant::AsText() const
{
    switch (kind_) {
    case Kind::Empty:
        return {};
    case Kind::Bool:
        // Booleans keep the capitalised form, so Bool(true) reads "True" while Integer(1) reads
        // "1".
        return integer_ ? "True" : "False";
    case Kind::Integer:
        return std::to_string(integer_);
    case Kind::Double:
        return ext::G15(double_);
    case Kind::Text:
        return text_;
    default:
        // Other values (lists, structures) throw here, while the number forms answer 0 for them.
        throw EHostValueError("The value has no text form.");
    }
}

} // namespace cx::host
