#include "text/FormatText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scene/KeyValue.h"

namespace cx {
namespace {

struct FloatCase
{
    const char* format;
    double value;
    const char* expected;
};

TEST(FormatText, CaptionsOfTheSettingsWithDotSeparators)
{
    TScopedSeparators seps(".", ",");
    const FloatCase cases[] = {
        {"Gamma = %.2f", 2.2, "Gamma = 2.20"},
        {"Intensity = %.1f", -2000, "Intensity = -2000.0"},
        {"Trace Depth = %.0f", 12, "Trace Depth = 12"},
        {"FOV = %.6f\xC2\xB0", 35, "FOV = 35.000000\xC2\xB0"},
        {"Aperture = f/%.2f", 5.6, "Aperture = f/5.60"},
        {"Free mem = %.0n%%", 1234567.4, "Free mem = 1,234,567%"},
        {"%.4n", 12345.678901, "12,345.6789"},
        {"%f", 1.0 / 3.0, "0.33"}, // two decimals unless given
        {"%n", 1000, "1,000.00"},
        {"%.2f", 0.125, "0.13"}, // an exact tie rounds away from zero
        {"%.2f", -0.125, "-0.13"},
        {"%.0f", 0.5, "1"},
        {"%.0f", 2.5, "3"},
        {"%.2f", 9.996, "10.00"}, // the carry adds a digit
        {"%.2f", -0.001, "0.00"}, // a value rounding to zero has no sign
        {"%.2f", 0.006, "0.01"},
        {"%.3f", 1e-9, "0.000"},
        {"%.2f", float(2.675f), "2.67"}, // the single 2.675 lies below the tie
        {"[%8.2f]", 3.14159, "[    3.14]"},
        {"[%-8.2f]", 3.14159, "[3.14    ]"},
        {"%.2f", INFINITY, "INF"},
        {"%.2f", -INFINITY, "-INF"},
        {"%.2f", NAN, "NAN"},
        {"%e", 1234.5, "1.23450000000000E+003"},
        {"%.3e", -0.000123456, "-1.23E-004"},
        {"%g", 0.1, "0.1"},
        {"%g", 123456.0, "123456"},
        {"%g", 1e20, "1E+20"},
    };
    for (const FloatCase& c : cases) {
        auto text = FormatValue(c.format, c.value);
        ASSERT_TRUE(text.has_value()) << c.format;
        EXPECT_EQ(*text, c.expected) << c.format << " of " << c.value;
    }
    // the largest slider range prints all its digits
    auto big = FormatValue("X = %.6f %s", 3.4e38, "in");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->find('.'), 4u + 39u); // 39 digits before the point
    EXPECT_EQ(big->substr(big->size() - 10), ".000000 in");
}

TEST(FormatText, SystemSeparatorsOfACommaLocale)
{
    TScopedSeparators seps(",", ".");
    EXPECT_EQ(FormatValue("Gamma = %.2f", 2.2).value(), "Gamma = 2,20");
    EXPECT_EQ(FormatValue("%.4n%s", 1234.5, "%").value(), "1.234,5000%");
    EXPECT_EQ(FormatValue("Start = %.2f %s", -12.5, "mm").value(), "Start = -12,50 mm");
}

TEST(FormatText, IntegersTextsAndIndexes)
{
    TScopedSeparators seps(".", ",");
    EXPECT_EQ(FormatValue("%dx%d", 940, 540).value(), "940x540");
    EXPECT_EQ(FormatValue("%.4d|%x|%u", -7, 255, 3).value(), "-0007|FF|3");
    EXPECT_EQ(FormatValue("%1:s %0:s %s", "a", "b").value(), "b a b");
    EXPECT_EQ(FormatValue("%.3s|%5s|%-5s|", "abcdef", "ab", "ab").value(), "abc|   ab|ab   |");
    EXPECT_EQ(FormatValue("%*.*f", 7, 1, 2.25).value(), "    2.3");
    EXPECT_EQ(FormatValue("100%%").value(), "100%");
    EXPECT_EQ(FormatValue("no conversion").value(), "no conversion");
}

TEST(FormatText, MismatchesFailInsteadOfThrowing)
{
    // a text format given a number: the number edit falls back to the caption
    EXPECT_FALSE(FormatValue("Month = %s", 3.0));
    // the unit before the value: the first conversion meets a number
    EXPECT_FALSE(FormatValue("Blades per sq/%s = %.2f", 12.0, "ft"));
    EXPECT_FALSE(FormatValue("%.2f", "abc"));
    EXPECT_FALSE(FormatValue("%d", 2.5));
    EXPECT_FALSE(FormatValue("%f", 3));
    EXPECT_FALSE(FormatValue("%.2f %s", 1.0)); // a missing argument
    EXPECT_FALSE(FormatValue("%", 1.0));
    EXPECT_FALSE(FormatValue("%.2", 1.0));
    EXPECT_FALSE(FormatValue("%k", 1.0));
    EXPECT_FALSE(FormatValue("%m", 1.0));
    EXPECT_FALSE(FormatValue("%99999999f", 1.0));
    EXPECT_FALSE(FormatValue("%5:s", "a"));
}

} // namespace
} // namespace cx
