/*
 * Checks the model-unit helpers. They convert lengths and areas between the five units, name each
 * unit and give its step factor, and split a unit suffix off a number. They also derive and
 * rescale the decimals of printf formats, and write lengths and densities as inch-based text that
 * reads back exactly. Each test calls the free functions directly with tables of cases. Only the
 * names test builds a document, to check its default unit, and the file round-trip test runs under
 * scoped decimal separators.
 */
#include "scene/ModelUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "scene/Document.h"
#include "scene/KeyValue.h"

using namespace cx;

TEST(ModelUnit, ConvertLengthAndArea)
{
    struct Case
    {
        float value;
        TModelUnit from, to;
        float length, area;
    };
    // Unit 7 lies outside the five units. As a source, like -1 as a target below, it makes both
    // conversions return the value unchanged.
    const auto bad = TModelUnit(7);
    const Case cases[] = {
        {1, muFeet, muInch, 12, 144},
        {1, muMeter, muMillimeter, 1000, 1000000},
        {1, muInch, muCentimeter, 2.54f, 6.4516f},
        {1, muInch, muMeter, 0.0254f, 0.00064516f},
        {1, muMeter, muFeet, float(1 / 0.3048), float(1 / (0.3048 * 0.3048))}, // 10.7639 sq ft
        {2.5f, muInch, muInch, 2.5f, 2.5f},
        {2.5f, bad, muInch, 2.5f, 2.5f},
        {2.5f, muFeet, TModelUnit(-1), 2.5f, 2.5f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(ConvertLength(c.value, c.from, c.to), c.length) << c.from << "->" << c.to;
        EXPECT_FLOAT_EQ(ConvertArea(c.value, c.from, c.to), c.area) << c.from << "->" << c.to;
    }
    // decimal factors are applied in double and rounded once
    EXPECT_EQ(ConvertLength(1.0f, muMeter, muInch), float(1.0 / 0.0254));
    EXPECT_EQ(ConvertArea(1.0f, muMeter, muFeet), float(1.0 / (0.3048 * 0.3048)));
    EXPECT_EQ(ConvertLength(1.0f, muMillimeter, muCentimeter), float(1.0 * 0.1));
    // integer factors in single precision
    EXPECT_EQ(ConvertLength(1.0f, muInch, muFeet), 1.0f / 12.0f);
    EXPECT_EQ(ConvertArea(1.0f, muInch, muFeet), 1.0f / 144.0f);

    // every pair round-trips
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) {
            // Units 0 to 4 are every valid unit. Each pair converts 3.7 there and back, and the
            // result must land within 1e-5, so no pair loses more than rounding.
            const float there = ConvertLength(3.7f, TModelUnit(a), TModelUnit(b));
            EXPECT_NEAR(ConvertLength(there, TModelUnit(b), TModelUnit(a)), 3.7f, 1e-5f) << a << "," << b;
        }
}

TEST(ModelUnit, NamesAndStepFactors)
{
    TDocument doc;
    // Both arrays are indexed by unit value, so they fix the enum order: inch, feet, millimetre,
    // centimetre, metre.
    const char* names[] = {"in", "ft", "mm", "cm", "m"};
    const float steps[] = {1, 0.1f, 10, 1, 0.001f};
    for (int u = 0; u < 5; ++u) {
        EXPECT_EQ(ModelUnitName(TModelUnit(u)), names[u]);
        EXPECT_EQ(UnitStepFactor(TModelUnit(u)), steps[u]);
    }
    std::string text = "keep";
    // The out-of-range unit 5 leaves the output string exactly as it was.
    ModelUnitName(text, TModelUnit(5));
    EXPECT_EQ(text, "keep");
    // A freshly built document starts in inches.
    EXPECT_EQ(doc.ModelUnit.load(), muInch);
}

TEST(ModelUnit, SplitUnitSuffix)
{
    struct Case
    {
        const char* in;
        bool ok;
        const char* number;
        TModelUnit unit;
    };
    const Case cases[] = {
        {"12 in", true, "12", muInch},
        {"12in", true, "12", muInch},
        {"12 inches", true, "12", muInch},
        {"12\"", true, "12", muInch},
        {"3 ft", true, "3", muFeet},
        {"3'", true, "3", muFeet},
        {" \t7.5 FT  ", true, "7.5", muFeet},
        {"250mm", true, "250", muMillimeter},
        {"25 cm", true, "25", muCentimeter},
        {"1 cm", true, "1", muCentimeter},
        {"2.5 m", true, "2.5", muMeter},
        {"2.5M", true, "2.5", muMeter},
        {"40", false, "40", muInch},
        {"", false, "", muInch},
        {"   ", false, "   ", muInch},
        {"12 meters", false, "12 meters", muInch}, // an m suffix that is neither m nor mm
        {"12 mmm", false, "12 mmm", muInch},
        {"m", true, "", muMeter},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        // 99 is a sentinel: a failed split must leave the unit unwritten, and a successful one
        // must replace it.
        TModelUnit unit = TModelUnit(99);
        EXPECT_EQ(SplitUnitSuffix(text, unit), c.ok) << c.in;
        // On success the text is cut down to the number, with surrounding spaces and tabs and
        // case-insensitive suffixes removed, and a lone "m" leaves an empty number. On failure the
        // text stays exactly as given, blanks included.
        EXPECT_EQ(text, c.number) << c.in;
        if (c.ok)
            EXPECT_EQ(unit, c.unit) << c.in;
        else
            EXPECT_EQ(unit, TModelUnit(99)) << c.in;
    }
}

TEST(ModelUnit, FormatStepAndAdjustDecimals)
{
    struct StepCase
    {
        const char* format;
        float step;
    };
    // The step is one unit of the first conversion's last printed decimal: "%.3f mm" gives 0.001,
    // while "%d" and "%.0f" give 1.
    for (const auto& c : {StepCase{"%.3f mm", 0.001f}, StepCase{"%d", 1}, StepCase{"%.1f", 0.1f},
                          StepCase{"%.6f", 0.000001f}, StepCase{"%.0f", 1}, StepCase{"%.2f / %.1f", 0.1f}})
        EXPECT_EQ(FormatStep(c.format), c.step) << c.format;

    struct AdjustCase
    {
        const char* format;
        float factor;
        const char* result;
    };
    const AdjustCase cases[] = {
        {"%.2f", 0.001f, "%.5f"},
        {"%.2f", 10, "%.1f"},
        {"%.2f", 1, "%.2f"},
        {"%.2f", 0.1f, "%.3f"},
        {"%.4f", 0.000001f, "%.0f"}, // 10 decimals wrap to 0
        {"%.0f", 1000, "%.0f"},      // below 0 becomes 0
        {"%.1f m", 0.001f, "%.4f m"},
        {"%d", 0.001f, "%d"},
        {"%.5f", 0.001f, "%.5f"}, // only %.0 .. %.4 are adjusted
        {"%.2f", 0, "%.2f"},      // no endless loop on a factor that never reaches 1
        {"%.2f", -1, "%.2f"},
        {"%.2f", std::numeric_limits<float>::infinity(), "%.2f"},
        {"%.2f", std::numeric_limits<float>::quiet_NaN(), "%.2f"},
    };
    for (const auto& c : cases) {
        // The result starts as junk, so every row shows it is overwritten, even when the format
        // comes back unchanged.
        std::string result = "junk";
        // The factor shifts the decimal count by its power of ten: 0.001 on "%.2f" adds three to
        // give "%.5f", and 10 takes one away to give "%.1f".
        AdjustFormatDecimals(result, c.format, c.factor);
        EXPECT_EQ(result, c.result) << c.format << " x " << c.factor;
    }
}

// A grass length or density written to a file reads back as the very value
// held, in every unit and under either separator; and a value the single's
// form carries is written in that form ("1" for 2.54 cm).
TEST(ModelUnit, LengthsAndDensitiesInFilesReadBackAsHeld)
{
    // The fixed seed makes every run draw the same 20000 values per unit and separator. They range
    // in magnitude from 1e-6 to below 1e7 and alternate sign.
    std::mt19937 random(20240607);
    std::uniform_real_distribution<float> mantissa(1.0f, 10.0f);
    std::uniform_int_distribution<int> exponent(-6, 6);
    for (const char* separator : {".", ","}) {
        TScopedSeparators sep(separator, "");
        for (int unit = muInch; unit <= muMeter; ++unit) {
            const TModelUnit u = TModelUnit(unit);
            for (int i = 0; i < 20000; ++i) {
                const float v =
                    mantissa(random) * std::pow(10.0f, float(exponent(random))) * (i % 2 ? -1 : 1);
                const std::string length = LengthInInchesText(v, u);
                // Written as inch text and parsed back, the value must be bit-identical. ASSERT
                // stops at the first mismatch instead of reporting thousands.
                ASSERT_EQ(LengthFromInches(ParseDoubleValue(length), u), v) << length << " unit " << unit;
                const std::string density = DensityPerSquareFootText(v, u);
                ASSERT_EQ(DensityFromSquareFeet(ParseDoubleValue(density), u), v)
                    << density << " unit " << unit;
            }
        }
    }
    // A dot separator gives the literal strings below one fixed form.
    TScopedSeparators dot(".", "");
    EXPECT_EQ(LengthInInchesText(2.54f, muCentimeter), "1");
    EXPECT_EQ(LengthInInchesText(3.0f, muFeet), "36");
    // The expected density text comes from ConvertPerArea through FloatToText, not a literal, so
    // both sides go through the same rounding.
    EXPECT_EQ(DensityPerSquareFootText(10.0f / 144, muInch),
              FloatToText(ConvertPerArea(10.0f / 144, muInch, muFeet)));
    // an infinity is written as the largest single, no number as 0
    EXPECT_EQ(LengthInInchesText(std::numeric_limits<float>::quiet_NaN(), muMeter), "0");
    EXPECT_EQ(ParseFloatValue(LengthInInchesText(std::numeric_limits<float>::infinity(), muInch)),
              std::numeric_limits<float>::max());
}
