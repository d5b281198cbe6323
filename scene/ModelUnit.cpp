#include "scene/ModelUnit.h"

#include <cmath>

#include "scene/KeyValue.h"
#include "text/AsciiText.h"
#include "text/ValueText.h"

namespace cx {

namespace {

bool ValidUnit(TModelUnit u)
{
    return u >= muInch && u <= muMeter;
}

// How one unit converts to another: multiply or divide, by a factor that is
// either one of the exact integers 12, 10, 100, 1000 (applied in single
// precision) or a decimal (applied in double precision).
struct Factor
{
    bool multiply;
    bool integer;
    double value;
};

// [from][to]; the diagonal is never used
constexpr double kInch = kMetresPerInch; // in metres
constexpr Factor kFactors[5][5] = {
    // from inches
    {{true, true, 1}, {false, true, 12}, {true, false, 25.4}, {true, false, 2.54}, {true, false, kInch}},
    // from feet
    {{true, true, 12}, {true, true, 1}, {true, false, 304.8}, {true, false, 30.48}, {true, false, 0.3048}},
    // from millimetres
    {{false, false, 25.4}, {false, false, 304.8}, {true, true, 1}, {true, false, 0.1}, {true, false, 0.001}},
    // from centimetres
    {{false, false, 2.54}, {false, false, 30.48}, {true, true, 10}, {true, true, 1}, {true, false, 0.01}},
    // from metres
    {{false, false, kInch}, {false, false, 0.3048}, {true, true, 1000}, {true, true, 100}, {true, true, 1}},
};

float Apply(float value, const Factor& f, bool squared)
{
    if (f.integer) {
        const float k = squared ? float(f.value * f.value) : float(f.value); // exact
        return f.multiply ? value * k : value / k;
    }
    const double k = squared ? f.value * f.value : f.value;
    return float(f.multiply ? double(value) * k : double(value) / k);
}

float Convert(float value, TModelUnit from, TModelUnit to, bool squared)
{
    if (from == to || !ValidUnit(from) || !ValidUnit(to)) return value;
    return Apply(value, kFactors[from][to], squared);
}

} // namespace

float ConvertLength(float value, TModelUnit from, TModelUnit to)
{
    return Convert(value, from, to, false);
}

float ConvertArea(float value, TModelUnit from, TModelUnit to)
{
    return Convert(value, from, to, true);
}

float ConvertPerArea(float value, TModelUnit from, TModelUnit to)
{
    return Convert(value, to, from, true);
}

namespace {

double ConvertExact(double value, TModelUnit from, TModelUnit to, bool squared)
{
    if (from == to || !ValidUnit(from) || !ValidUnit(to)) return value;
    const Factor& f = kFactors[from][to];
    const double k = squared ? f.value * f.value : f.value;
    return f.multiply ? value * k : value / k;
}

} // namespace

double ConvertLengthExact(double value, TModelUnit from, TModelUnit to)
{
    return ConvertExact(value, from, to, false);
}

double ConvertPerAreaExact(double value, TModelUnit from, TModelUnit to)
{
    return ConvertExact(value, to, from, true);
}

float LengthFromInches(double inches, TModelUnit unit)
{
    return float(ConvertLengthExact(inches, muInch, unit));
}

std::string LengthInInchesText(float length, TModelUnit unit)
{
    return ExactNumberText(ConvertLengthExact(length, unit, muInch), [&](const std::string& inches) {
        std::string why;
        // no setting read: the writer's own check that its text reads back
        const std::optional<double> read = PlainDoubleText(inches, why);
        return read && LengthFromInches(*read, unit) == length;
    });
}

float DensityFromSquareFeet(double perSquareFoot, TModelUnit unit)
{
    return float(ConvertPerAreaExact(perSquareFoot, muFeet, unit));
}

std::string DensityPerSquareFootText(float perSquareUnit, TModelUnit unit)
{
    return ExactNumberText(ConvertPerAreaExact(perSquareUnit, unit, muFeet),
                           [&](const std::string& perSquareFoot) {
                               std::string why;
                               // no setting read: the writer's own check that its text reads back
                               const std::optional<double> read = PlainDoubleText(perSquareFoot, why);
                               return read && DensityFromSquareFeet(*read, unit) == perSquareUnit;
                           });
}

void ModelUnitName(std::string& text, TModelUnit unit)
{
    static const char* const names[5] = {"in", "ft", "mm", "cm", "m"};
    if (ValidUnit(unit)) text = names[unit];
}

bool SplitUnitSuffix(std::string& text, TModelUnit& unit)
{
    std::string s = std::string(TrimControls(text));
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (s.empty()) return false;
    const size_t pos = s.find_first_of("\"'cfim");
    if (pos == std::string::npos) return false;
    const std::string suffix = std::string(TrimControls(s.substr(pos)));
    const std::string number = std::string(TrimControls(s.substr(0, pos)));
    TModelUnit u;
    switch (suffix[0]) {
    case '"':
    case 'i':
        u = muInch;
        break;
    case '\'':
    case 'f':
        u = muFeet;
        break;
    case 'c':
        u = muCentimeter;
        break;
    default: // 'm': only "mm" and "m" name a unit; "12 meters" is not read as one
        if (suffix == "mm")
            u = muMillimeter;
        else if (suffix == "m")
            u = muMeter;
        else
            return false;
        break;
    }
    unit = u;
    text = number;
    return true;
}

float FormatStep(const std::string& format)
{
    static const struct
    {
        const char* tag;
        float step;
    } steps[] = {{"%.1", 0.1f},    {"%.2", 0.01f},    {"%.3", 0.001f},
                 {"%.4", 0.0001f}, {"%.5", 0.00001f}, {"%.6", 0.000001f}};
    for (const auto& s : steps)
        if (format.find(s.tag) != std::string::npos) return s.step;
    return 1.0f;
}

void AdjustFormatDecimals(std::string& result, const std::string& format, float factor)
{
    size_t pos = std::string::npos;
    for (const char* tag : {"%.0", "%.1", "%.2", "%.3", "%.4"}) {
        pos = format.find(tag);
        if (pos != std::string::npos) break;
    }
    // A factor that is not a positive finite number would never reach 1.
    if (pos == std::string::npos || !(factor > 0.0f) || !std::isfinite(factor)) {
        result = format;
        return;
    }
    const size_t digitPos = pos + 2;
    int d = format[digitPos] - '0';
    // One direction only, in single precision: 0.001 x 10 x 10 x 10 lands just
    // above 1 and must not be walked back.
    if (factor < 1.0f) {
        while (factor < 1.0f) {
            factor = factor * 10.0f;
            ++d;
        }
    } else {
        while (factor > 1.0f) {
            factor = factor * 0.1f;
            --d;
        }
    }
    if (d < 0 || d >= 10) d = 0;
    result = format;
    result[digitPos] = char('0' + d);
}

float UnitStepFactor(TModelUnit unit)
{
    switch (unit) {
    case muFeet:
        return 0.1f;
    case muMillimeter:
        return 10.0f;
    case muMeter:
        return 0.001f;
    default:
        return 1.0f;
    }
}

} // namespace cx
