// Model length units. Scene geometry is held in inches; the user sees and
// types lengths in the model's unit.
#pragma once

#include <cstdint>
#include <string>

namespace cx {

// Stored as a 32-bit integer in files; values outside 0..4 can arrive and are
// treated as "no conversion".
enum TModelUnit : int32_t {
    muInch = 0,
    muFeet = 1,
    muMillimeter = 2,
    muCentimeter = 3,
    muMeter = 4,
};

// Metres in an inch: scene lengths are inches, light falls off over metres.
inline constexpr double kMetresPerInch = 0.0254;
// A length of the scene in metres, in single precision.
constexpr float InchesToMetres(float inches)
{
    return inches * float(kMetresPerInch);
}

// Same unit, or a unit outside 0..4: the value unchanged.
float ConvertLength(float value, TModelUnit from, TModelUnit to);
float ConvertArea(float value, TModelUnit from, TModelUnit to);
// A count per area (grass blades per square unit): the reverse of the area's
// conversion, so that 1 per square foot is 1/144 per square inch.
float ConvertPerArea(float value, TModelUnit from, TModelUnit to);
// The same two in double precision throughout, for files: a length written
// in inches with enough digits reads back as the very length held.
double ConvertLengthExact(double value, TModelUnit from, TModelUnit to);
double ConvertPerAreaExact(double value, TModelUnit from, TModelUnit to);

// Grass lengths and densities in files: held in the model unit, written in
// inches and per square foot with the digits it takes to read them back as
// held (the single's own form nearly always), and read back rounded once.
std::string LengthInInchesText(float length, TModelUnit unit);
float LengthFromInches(double inches, TModelUnit unit);
std::string DensityPerSquareFootText(float perSquareUnit, TModelUnit unit);
float DensityFromSquareFeet(double perSquareFoot, TModelUnit unit);

// "in", "ft", "mm", "cm", "m"; a unit outside 0..4 leaves text unchanged.
void ModelUnitName(std::string& text, TModelUnit unit);
inline std::string ModelUnitName(TModelUnit unit)
{
    std::string s;
    ModelUnitName(s, unit);
    return s;
}

// Splits a typed length such as "12 in", "3'", "250mm" into its number (left
// in text) and unit. False, with text unchanged, when no unit is recognised.
bool SplitUnitSuffix(std::string& text, TModelUnit& unit);

// Drag step of a slider from its display format: "%.1" 0.1 ... "%.6" 1e-6, else 1.
float FormatStep(const std::string& format);

// The format with the decimals of its first "%.0".."%.4" shifted by the
// decades of factor ("%.2f" with 0.001 -> "%.5f", with 10 -> "%.1f").
void AdjustFormatDecimals(std::string& result, const std::string& format, float factor);

// Step scale of a length slider: feet 0.1, mm 10, m 0.001, inches and cm 1.
float UnitStepFactor(TModelUnit unit);

} // namespace cx
