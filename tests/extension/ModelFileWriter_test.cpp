// Number forms, text fields and small rules of the model file writer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "extension/export/ModelFileWriter.h"
#include "tests/common/CNumber.h"

using namespace cx::ext;

namespace {

TEST(ModelFileNumbers, GeneralForms)
{
    struct Case
    {
        double value;
        const char* g6;
        const char* g15;
    };
    const Case cases[] = {
        {0, "0", "0"},
        {-0.0, "0", "0"},
        {1, "1", "1"},
        {-2.5, "-2.5", "-2.5"},
        {0.1, "0.1", "0.1"},
        {128.0 / 255.0, "0.501961", "0.501960784313725"},
        {1e-7, "1E-7", "1E-7"},
        {-1.5e-7, "-1.5E-7", "-1.5E-7"},
        {0.00001, "0.00001", "0.00001"},
        {0.000012345678, "0.0000123457", "0.000012345678"},
        {1e20, "1E20", "1E20"},
        {123456789012345678.0, "1.23457E17", "1.23456789012346E17"},
        {999999.4, "999999", "999999.4"},
        {999999.5, "1E6", "999999.5"},
        {9.9999996, "10", "9.9999996"},
        {100000.5, "100000", "100000.5"}, // a tie in binary: to even, as the exact rounding does
        {100001.5, "100002", "100001.5"},
        {static_cast<double>(35.1f), "35.1", "35.0999984741211"},
        {-273.15, "-273.15", "-273.15"},
        {std::nan(""), "0", "0"},
        {INFINITY, "0", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G6(c.value), c.g6) << c.value;
        EXPECT_EQ(G15(c.value), c.g15) << c.value;
    }
}

// The fast six-digit form gives exactly what the exact rounding gives, over
// every magnitude the coordinates take and the awkward ones around them.
TEST(ModelFileNumbers, FastSixDigitsMatchTheExactForm)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-9, 9);
    for (int i = 0; i < 200000; ++i) {
        double v = mantissa(random) * std::pow(10.0, exponent(random));
        if (i % 3 == 0) v = std::nearbyint(v * 1e6) / 1e6; // values that were written before
        if (i % 2) v = -v;
        std::string exact, fast;
        AppendGeneral(exact, v, 6);
        AppendG6(fast, v);
        ASSERT_EQ(fast, exact) << v;
    }
    // The C library's %.6g (in the "C" locale) agrees but for the exponent's spelling.
    for (double v : {0.333333333, 12345.65, 1.0000005, 4.99999949999, 0.000999999})
        EXPECT_EQ(G6(v), cx::test_support::CGeneral(v, 6)) << v;
}

TEST(ModelFileNumbers, ZoneNeverNeedsAnExponent)
{
    EXPECT_EQ(ZoneText(5.5), "5.5");
    EXPECT_EQ(ZoneText(-3.5), "-3.5");
    EXPECT_EQ(ZoneText(0), "0");
    EXPECT_EQ(ZoneText(-3.5e-15), "0");
}

TEST(ModelFileText, FieldsStayOnTheirLine)
{
    EXPECT_EQ(OneLine("a\r\n[end]\n!EOF"), "a  [end] !EOF");
    EXPECT_EQ(OneLine("tab\there"), "tab here");
    EXPECT_EQ(TrimmedField("  \tC:\\m\\house.skp \r\n"), "C:\\m\\house.skp");
    EXPECT_EQ(TrimmedField("Grün\nWiese "), "Grün Wiese");
}

TEST(ModelFileText, TextureFileNames)
{
    struct Case
    {
        const char* raw;
        const char* file;
    };
    const Case cases[] = {
        {"a/b:c.png", "b_c.png"},
        {"Brick.jpg", "Brick.jpg"},
        {"C:\\tex\\Wood grain.JPG", "Wood_grain.JPG"},
        {"q?*|<>\".png", "q______.png"},
        {"line\nbreak.png", "line_break.png"},
        {"dir/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextureFileName(c.raw), c.file) << c.raw;
}

TEST(ModelFileTime, UnixSecondsSplitWithoutZone)
{
    struct Case
    {
        int64_t seconds;
        int64_t year;
        int month, day, hour, minute, second;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0},
        {1036762200, 2002, 11, 8, 13, 30, 0},
        {-1, 1969, 12, 31, 23, 59, 59},
        {4102444799, 2099, 12, 31, 23, 59, 59},
    };
    for (const Case& c : cases) {
        const TCalendarTime t = SplitUnixTime(c.seconds);
        EXPECT_EQ(t.year, c.year) << c.seconds;
        EXPECT_EQ(t.month, c.month) << c.seconds;
        EXPECT_EQ(t.day, c.day) << c.seconds;
        EXPECT_EQ(t.hour, c.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.minute) << c.seconds;
        EXPECT_EQ(t.second, c.second) << c.seconds;
    }
    // Far beyond any calendar a host uses: still a date, no overflow.
    EXPECT_GT(SplitUnixTime(INT64_MAX).year, 1000000);
}

TEST(ModelFileWriterOutput, LinesEndInCrLfAndFailuresAreReported)
{
    const std::string path = ::testing::TempDir() + "cx_writer_lines.txt";
    {
        TModelFileWriter w;
        ASSERT_TRUE(w.Create(path));
        w.Line("[Candelorix v4.00+]");
        w.BlankLine();
        w.Text() += "f 1/2/3";
        w.EndLine();
        w.Close();
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "[Candelorix v4.00+]\r\n\r\nf 1/2/3\r\n");
    std::remove(path.c_str());

    TModelFileWriter w;
    EXPECT_FALSE(w.Create("/nonexistent-folder/x.cmz"));
    // A full disk: the write fails and says so rather than leaving a short file silently.
    if (w.Create("/dev/full")) {
        w.Line(std::string(100, 'x'));
        EXPECT_THROW(w.Close(), EModelWriteError);
    }
}

} // namespace
