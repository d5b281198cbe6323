/*
 * Checks the number readers and writers used for key/value scene text, mostly under both separator
 * pairs. The parameterised fixture installs the system decimal and thousands separators and
 * rebuilds the number pattern class from them, then undoes both afterwards. The tests feed literal
 * strings and compare the values, stop characters and text left behind. Consuming scanners shorten
 * their string argument, cursor scanners advance a char pointer, and labelled readers match "x:…"
 * fields with a pattern built from the number class. Writers are checked for their exact text and
 * for reading back to the same single-precision value.
 */
#include "scene/KeyValue.h"
#include "text/RegexHelpers.h"
#include "text/ValueText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

using namespace cx;

namespace {

// Runs the body under '.'/',' and again under ','/'.' as the system separators.
class BothSeparators : public ::testing::TestWithParam<std::pair<const char*, const char*>>
{
  protected:
    // The separators must be in place before BuildNumberClass, because the class is built from the
    // current decimal and thousands separators; a later test sees "'" and ";" join it.
    void SetUp() override
    {
        scoped_ = std::make_unique<TScopedSeparators>(GetParam().first, GetParam().second);
        BuildNumberClass();
    }
    // The scope is dropped first so the separators are restored, then ObjLoaderFinal empties the
    // number class, as the end of NumberClassBeforeBuildAndWithOtherSeparators shows, so no test
    // inherits a class built for other separators.
    void TearDown() override
    {
        scoped_.reset();
        ObjLoaderFinal();
    }
    // Held by pointer because the separators to install are only known from GetParam inside SetUp.
    std::unique_ptr<TScopedSeparators> scoped_;
};

// The first run uses '.' as the decimal and ',' as the thousands separator, and the second swaps
// them, so each parameterised test must hold under both settings.
INSTANTIATE_TEST_SUITE_P(Separators, BothSeparators,
                         ::testing::Values(std::make_pair(".", ","), std::make_pair(",", ".")));

// Bitwise equality makes an identical NaN match, and == makes 0.0f match -0.0f, so Same(-0.0f,
// 0.0f) and Same(inf, inf) both hold.
bool Same(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b;
}

} // namespace

// Each call removes one token and the blank after it; a rejected token is still consumed and
// yields 0, so a caller keeps moving through bad input.
TEST_P(BothSeparators, ConsumingFloatScanner)
{
    struct Case
    {
        const char* in;
        float value;
        const char* left;
    };
    // "+3" consumes only the sign and yields 0, "1e+5" stops at the exponent's plus, "1.234,5"
    // mixes both marks and gives 0, a tab is taken as a token of its own, "1e99" overflows to
    // infinity and "1e-99" underflows to 0.
    const Case cases[] = {
        {"  12.5 rest", 12.5f, "rest"},
        {"+3", 0.0f, "3"},
        {"1e+5", 0.0f, "5"},
        {"1E5", 100000.0f, ""},
        {"1,5", 1.5f, ""},
        {"1.5", 1.5f, ""},
        {"1.234,5", 0.0f, ""},
        {"", 0.0f, ""},
        {"    ", 0.0f, ""},
        {"1-2 x", 0.0f, "x"},
        {"-", 0.0f, ""},
        {"1e", 0.0f, ""},
        {"\t5", 0.0f, "5"}, // blanks only, not tabs
        {"-0.25/next", -0.25f, "next"},
        {"Nan", 0.0f, "an"}, // what FormatFloat writes for NaN reads back as 0
        {"1e99", std::numeric_limits<float>::infinity(), ""},
        {"1e-99", 0.0f, ""},
    };
    // A fresh copy per case, since the scanner edits its argument in place.
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_TRUE(Same(ParseFloatAnySep(text), c.value)) << c.in;
        EXPECT_EQ(text, c.left) << c.in;
    }
    // Three calls drain one string: each returns the next number and leaves the rest, ending with
    // the empty string.
    std::string seq = "1.5 2 -3";
    EXPECT_EQ(ParseFloatAnySep(seq), 1.5f);
    EXPECT_EQ(ParseFloatAnySep(seq), 2.0f);
    EXPECT_EQ(ParseFloatAnySep(seq), -3.0f);
    EXPECT_EQ(seq, "");
    // The leading "2,5" reads as 2.5 in both separator runs and the tail is ignored.
    EXPECT_EQ(ParseFloatValue("2,5 tail"), 2.5f);
}

// ParseIndex and ParseIntValue must agree on value and remainder; ParseIndex also reports the
// character that ended the number, which is consumed, or '\0' at the end. Out-of-range 2147483648
// and malformed "--1" give 0, while -2147483648 is still accepted.
TEST_P(BothSeparators, ConsumingIntScanners)
{
    struct Case
    {
        const char* in;
        int32_t value;
        char stop;
        const char* left;
    };
    const Case cases[] = {
        {"3.7", 3, '.', "7"},
        {"-12 4", -12, ' ', "4"},
        {"x", 0, 'x', ""},
        {"12/5/7", 12, '/', "5/7"},
        {"-1", -1, '\0', ""},
        {"/5", 0, '/', "5"},
        {"2147483647", 2147483647, '\0', ""},
        {"2147483648 1", 0, ' ', "1"},
        {"-2147483648", -2147483647 - 1, '\0', ""},
        {"--1 2", 0, ' ', "2"},
    };
    for (const auto& c : cases) {
        // Two copies, one per scanner, since each shortens the string it is given.
        std::string a = c.in, b = c.in;
        // '?' is no expected stop, so a scanner that never writes stop fails the check.
        char stop = '?';
        EXPECT_EQ(ParseIndex(a, stop), c.value) << c.in;
        EXPECT_EQ(stop, c.stop) << c.in;
        EXPECT_EQ(a, c.left) << c.in;
        EXPECT_EQ(ParseIntValue(b), c.value) << c.in;
        EXPECT_EQ(b, c.left) << c.in;
    }
}

// One pointer walks through slash- and blank-terminated fields. A blank or 'x' next to digits is
// taken as the decimal point, so " 4" gives 0.4 and "1x5" gives 1.5.
TEST_P(BothSeparators, CursorScanners)
{
    char line[] = " 4/1x5/1.5.5/7 -2/rest";
    char* cur = line;
    float v = -1;
    EXPECT_TRUE(ParseFloatToSlash(cur, v));
    EXPECT_FLOAT_EQ(v, 0.4f); // the leading blank is a decimal point
    EXPECT_TRUE(ParseFloatToSlash(cur, v));
    EXPECT_FLOAT_EQ(v, 1.5f);
    v = 99;
    EXPECT_FALSE(ParseFloatToSlash(cur, v)); // two points
    EXPECT_EQ(v, 99);
    // The failed read above still moved the cursor past its slash, so this read starts at "7 ".
    EXPECT_TRUE(ParseFloatToBlank(cur, v));
    EXPECT_EQ(v, 7);
    int32_t i = 0;
    EXPECT_TRUE(ParseIntToSlash(cur, i));
    EXPECT_EQ(i, -2);
    EXPECT_STREQ(cur, "rest");
    v = 5;
    EXPECT_FALSE(ParseFloatToSlash(cur, v)); // no terminator before the end
    EXPECT_EQ(*cur, '\0');
    EXPECT_EQ(v, 5);

    // Integers accept a leading blank, but a letter before the slash fails the read.
    char ints[] = "12/ 3/x/";
    cur = ints;
    EXPECT_TRUE(ParseIntToSlash(cur, i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(ParseIntToSlash(cur, i)); // leading blank allowed in an integer
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(ParseIntToSlash(cur, i));

    // The Rest readers need the whole string to be one number: a leading blank passes, while a
    // trailing blank, an empty string or a second point fails.
    EXPECT_TRUE(ParseFloatRest("2,25", v));
    EXPECT_EQ(v, 2.25f);
    EXPECT_TRUE(ParseFloatRest(" 2.25", v));
    EXPECT_FALSE(ParseFloatRest("2.25 ", v));
    EXPECT_FALSE(ParseFloatRest("", v));
    EXPECT_FALSE(ParseFloatRest("1.2.3", v));
    EXPECT_TRUE(ParseIntRest("-42", i));
    EXPECT_EQ(i, -42);
    EXPECT_FALSE(ParseIntRest("42 ", i));

    // Digits, '+' and 'e' are kept, and '.', ';', ',' and 'x' each become the system decimal
    // separator, so the expectation is built from d rather than from a fixed mark.
    char keep[] = "1.5;2,x+e";
    KeepNumberChars(keep);
    const char d = SystemDecimalSeparator();
    EXPECT_EQ(std::string(keep), std::string("1") + d + "5" + d + "2" + d + d + "+e");
}

// Labels match in either case, separated by single blanks; a double blank defeats the whole match,
// leaving all zeros. "x:+1" still matches because '+' is in the number class, but it converts to 0
// as in the scanner test while y and z read normally. ParseXYZ never sets w.
TEST_P(BothSeparators, LabelledPatterns)
{
    struct Case
    {
        const char* text;
        TVec3 expected;
    };
    const Case cases[] = {
        {"Position = x:1.5 y:2,5 z:-3", {1.5f, 2.5f, -3, 0}},
        {"X:1 Y:2 Z:3", {1, 2, 3, 0}},
        {"x:1  y:2 z:3", {0, 0, 0, 0}},
        {"x:+1 y:2 z:3", {0, 2, 3, 0}},
        {"nothing here", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        TVec3 v = ParseXYZ(c.text);
        EXPECT_EQ(v.x, c.expected.x) << c.text;
        EXPECT_EQ(v.y, c.expected.y) << c.text;
        EXPECT_EQ(v.z, c.expected.z) << c.text;
        EXPECT_EQ(v.w, 0.0f) << c.text;
    }
    TVec3 w = ParseXYZW("p = x:1 y:2 z:3 w:4");
    EXPECT_EQ(w.w, 4.0f);
    int32_t g = -7;
    TVec3 wg = ParseXYZWG("x:1 y:2 z:3 w:4 g:12", g);
    EXPECT_EQ(wg.w, 4.0f);
    EXPECT_EQ(g, 12);
    g = -7;
    ParseXYZWG("x:1 y:2 z:3", g); // no match: g untouched
    EXPECT_EQ(g, -7);
    // A g value that is not an integer throws EConvertError quoting the text; FAIL() catches a
    // missed throw.
    try {
        ParseXYZWG("x:1 y:2 z:3 w:4 g:2.5", g);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "\"2.5\" is an invalid integer");
    }
    // ParseRGB255 scales each channel by 1/255, so the check multiplies by that same reciprocal to
    // match exactly; ParseRGB keeps the raw value.
    TVec3 red = ParseRGB255("r:255 g:0 b:0");
    EXPECT_EQ(red.x, 255.0f * (1.0f / 255.0f));
    EXPECT_EQ(red.y, 0.0f);
    TVec3 raw = ParseRGB("Color = r:255 g:0 b:0");
    EXPECT_EQ(raw.x, 255.0f);
}

// Not parameterised, because it drives the number class itself through clear, build and
// ObjLoaderFinal. An empty class lets no labelled field match, and with "'" and ";" as separators
// both join the class escaped, so "1'5" reads 1.5.
TEST(KeyValue, NumberClassBeforeBuildAndWithOtherSeparators)
{
    ClearNumberClass();
    EXPECT_EQ(NumberClass(), "");
    EXPECT_EQ(ParseXYZ("x:1 y:2 z:3").x, 0.0f); // empty class: nothing reads

    {
        TScopedSeparators sep("'", ";");
        BuildNumberClass();
        EXPECT_EQ(NumberClass(), "[0-9e\\-\\+\\.\\,\\'\\;]+");
        EXPECT_EQ(ParseXYZ("x:1'5 y:2 z:3").x, 1.5f);
    }
    {
        // the C locale's empty thousands separator and a multi-byte one are ignored
        TScopedSeparators sep(".", "");
        // An empty thousands separator adds nothing, leaving only '.' and ',' in the class.
        BuildNumberClass();
        EXPECT_EQ(NumberClass(), "[0-9e\\-\\+\\.\\,]+");
        EXPECT_EQ(SystemThousandsSeparator(), '\0');
        // Inside the scope SetSystemSeparators replaces the separators; a multibyte thousands
        // separator and a blank both come back as '\0'.
        SetSystemSeparators(",", "\xE2\x80\xAF");
        EXPECT_EQ(SystemThousandsSeparator(), '\0');
        SetSystemSeparators(",", " "); // a blank would join "1 2" into one number
        EXPECT_EQ(SystemThousandsSeparator(), '\0');
        // Since the blank is dropped, "1 2" still splits and the first read yields 1.
        std::string seq = "1 2";
        EXPECT_EQ(ParseFloatAnySep(seq), 1.0f);
    }
    // ObjLoaderFinal empties the class again, the same reset the fixture's TearDown relies on.
    ObjLoaderFinal();
    EXPECT_EQ(NumberClass(), "");
}

// FloatToText writes up to ten significant digits with trailing zeros cut, so 123.456f shows its
// stored 123.4560013 and 1234567890.0f shows 1234567936. 1e10 and 0.00001f switch to E notation
// while 0.0001f stays fixed; both zeros print "0".
TEST(KeyValue, FloatTextCases)
{
    struct Case
    {
        float value;
        const char* dot;
    };
    const Case cases[] = {
        {0.5f, "0.5"},
        {2.0f, "2"},
        {123.456f, "123.4560013"},
        {0.1f, "0.1000000015"},
        {1.5e-7f, "1.500000053E-7"},
        {1e10f, "1E10"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {-2.5f, "-2.5"},
        {1234567890.0f, "1234567936"},
        {0.00001f, "9.999999747E-6"},
        {0.0001f, "0.00009999999747"},
        {0.000001f, "9.999999975E-7"},
        {3e38f, "3.000000005E38"},
        {std::numeric_limits<float>::quiet_NaN(), "Nan"},
        {std::numeric_limits<float>::infinity(), "+Inf"},
        {-std::numeric_limits<float>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) {
        // The comma scope opens inside the dot scope and closes first, so each iteration checks
        // both settings and restores them; only '.' changes because no output has a thousands
        // mark.
        TScopedSeparators dot(".", ",");
        EXPECT_EQ(FloatToText(c.value), c.dot);
        TScopedSeparators comma(",", ".");
        std::string expected = c.dot;
        for (char& ch : expected)
            if (ch == '.') ch = ',';
        EXPECT_EQ(FloatToText(c.value), expected);
    }
}

// The writers emit "Key = value" with the comma mark; true is written as -1, and FormatXYZ and
// FormatRGB drop w.
TEST(KeyValue, WritersAndRoundTrip)
{
    TScopedSeparators comma(",", ".");
    BuildNumberClass();
    EXPECT_EQ(FormatFloat("Gamma", 2.5f), "Gamma = 2,5");
    EXPECT_EQ(FormatBool("FasterShadows", true), "FasterShadows = -1");
    EXPECT_EQ(FormatBool("FasterShadows", false), "FasterShadows = 0");
    EXPECT_EQ(FormatInt("Depth", -12), "Depth = -12");
    EXPECT_EQ(FormatString("Lighting", "Sky+Sun"), "Lighting = Sky+Sun");
    TVec3 v{1.5f, -0.1f, 1e10f, 7.0f};
    EXPECT_EQ(FormatXYZ("Eye", v), "Eye = x:1,5 y:-0,1000000015 z:1E10");
    EXPECT_EQ(FormatRGB("Color", v), "Color = r:1,5 g:-0,1000000015 b:1E10");

    // every single written reads back to itself under either separator
    const float values[] = {0.1f, -123.456f, 1.5e-7f, 3.4e38f, 1e-30f, 65504.0f};
    // Ten significant digits let each listed float read back exactly, as a bare number and through
    // FormatXYZ and ParseXYZ.
    for (float f : values) {
        std::string text = FloatToText(f);
        EXPECT_EQ(ParseFloatValue(text), f) << text;
        TVec3 back = ParseXYZ(FormatXYZ("P", TVec3{f, f, f, 0}));
        EXPECT_EQ(back.x, f) << text;
    }
    std::string nan = FloatToText(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ParseFloatAnySep(nan), 0.0f);

    // the writers write only numbers the readers read
    const float inf = std::numeric_limits<float>::infinity(), max = std::numeric_limits<float>::max();
    // Non-finite values are never written as such: NaN becomes 0 and the infinities become ±max
    // float. substr(8) drops the "Gamma = " prefix.
    EXPECT_EQ(FormatFloat("Gamma", std::numeric_limits<float>::quiet_NaN()), "Gamma = 0");
    EXPECT_EQ(ParseFloatValue(FormatFloat("Gamma", inf).substr(8)), max);
    EXPECT_EQ(ParseFloatValue(FormatFloat("Gamma", -inf).substr(8)), -max);
    // a double written as a single where it is one reads back as that single
    std::string why;
    // DoubleText gives the widened float when the text is the one FloatToText writes for that
    // float, as "51,4779129" is; text with more digits, like 51.4779123456, keeps its full double
    // value.
    EXPECT_EQ(DoubleText("51,4779129", why), double(51.4779129f));
    // The exponent letter is lowered so the rule is checked with 'e' as well as the writer's 'E'.
    std::string tiny = FloatToText(1.2345678e-7f);
    for (char& c : tiny)
        if (c == 'E') c = 'e';
    EXPECT_EQ(DoubleText(tiny, why), double(1.2345678e-7f)) << tiny;
    EXPECT_EQ(DoubleText("51.4779123456", why), 51.4779123456);
    EXPECT_EQ(DoubleText("51.5", why), 51.5);
    // with its sign, as every other number: what the rule checks is what it gives
    EXPECT_EQ(DoubleText("+51.5", why), 51.5);
    EXPECT_EQ(DoubleText("+51,4779129", why), double(51.4779129f));
    // Each infinite or NaN channel comes back from a write and read as ±max or 0.
    const TVec3 wild{inf, -inf, std::numeric_limits<float>::quiet_NaN(), 0};
    EXPECT_EQ(ParseXYZ(FormatXYZ("P", wild)), (TVec3{max, -max, 0, 0}));
    EXPECT_EQ(ParseRGB(FormatRGB("C", wild)), (TVec3{max, -max, 0, 0}));
    ObjLoaderFinal();
}

TEST(KeyValue, NumbersIgnoreTheCLocale)
{
    // A desktop locale with ',' must change nothing in files; skip where none is installed.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // setlocale returns null for a locale that is not installed, so the first one that succeeds is
    // kept.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
    const char* set = nullptr;
    for (const char* n : names)
        if ((set = std::setlocale(LC_ALL, n))) break;
    if (!set) GTEST_SKIP() << "no locale with a decimal comma installed";
    TScopedSeparators dot(".", ",");
    EXPECT_EQ(FloatToText(2.5f), "2.5");
    EXPECT_EQ(ParseFloatValue("2.5"), 2.5f);
    // Grouping and the decimal mark come from the scoped separators, not from the comma locale
    // just set.
    EXPECT_EQ(FormatNumberN(1234.5, 1), "1,234.5");
    // Restored because later tests share the process locale.
    std::setlocale(LC_ALL, before.c_str());
}

// FormatNumberN groups thousands with the system separator and rounds to a fixed count of
// decimals. 999.99999904 rounds to 1000.0 and then gains a group mark, -1234.25 gives -1,234.2,
// and -0.01 rounds to zero without its minus sign.
TEST(KeyValue, FormatNumberN)
{
    struct Case
    {
        double value;
        int decimals;
        const char* dotComma;
    };
    const Case cases[] = {
        {999, 0, "999"},
        {1000.0 / 1024, 1, "1.0"},
        {1048575999.0 / 1048576, 1, "1,000.0"},
        {1234567.891, 2, "1,234,567.89"},
        {-1234.25, 1, "-1,234.2"},
        {-0.01, 1, "0.0"},
        {100, 0, "100"},
        {0, 0, "0"},
    };
    for (const auto& c : cases) {
        TScopedSeparators sep(".", ",");
        EXPECT_EQ(FormatNumberN(c.value, c.decimals), c.dotComma);
        TScopedSeparators swapped(",", ".");
        std::string expected = c.dotComma;
        for (char& ch : expected)
            ch = ch == '.' ? ',' : ch == ',' ? '.' : ch;
        EXPECT_EQ(FormatNumberN(c.value, c.decimals), expected);
    }
}
