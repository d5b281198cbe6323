#include "editors/core/SliderLogic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <cmath>

#include "scene/KeyValue.h"

namespace cx {
namespace {

TEST(SliderLogic, SplitAndClamp)
{
    EXPECT_EQ(SliderSplitShift(0.01f, 0.01f, 10), -100); // all white at the minimum
    EXPECT_EQ(SliderSplitShift(10, 0.01f, 10), 100);     // all blue at the maximum
    EXPECT_EQ(SliderSplitShift(0, -1, 1), 0);
    EXPECT_EQ(SliderSplitShift(0.25f, -1, 1), 25);
    EXPECT_EQ(SliderSplitShift(50, 0, 0), 0); // an empty range never divides by zero
    EXPECT_EQ(SliderSplitShift(5, 0, 1), 100);
    EXPECT_EQ(ClampSliderValue(12, 0, 10), 10);
    EXPECT_EQ(ClampSliderValue(-3, 0, 10), 0);
    EXPECT_EQ(ClampSliderValue(NAN, 1, 10), 1);
}

TEST(SliderLogic, DragStepsAndKeys)
{
    // gamma: precision 0.01, ten pixels per event
    EXPECT_NEAR(SliderDragStep(10, 0.01f, 0), 0.00434294, 1e-7);
    EXPECT_NEAR(SliderDragStep(10, 0.01f, 1), 0.0434294, 1e-6);      // Shift
    EXPECT_NEAR(SliderDragStep(-10, 0.01f, 2), -0.000434294, 1e-8);  // Ctrl
    EXPECT_NEAR(SliderDragStep(10, 0.01f, 3), 0.00000434294, 1e-10); // both
    EXPECT_DOUBLE_EQ(DragKeyFactor(0), 1.0);
    // the rendering frame's curve
    EXPECT_NEAR(RenderingDragStep(1, 1, 0), 0.1794, 1e-4);
    EXPECT_NEAR(RenderingDragStep(10, 1, 0), 0.4853, 1e-4);
    EXPECT_NEAR(RenderingDragStep(50, 1, 0), 1.6742, 1e-4);
    EXPECT_NEAR(RenderingDragStep(-10, 0.1f, 1), -0.4853, 1e-4);
    EXPECT_EQ(RenderingDragStep(0, 1, 0), 0);
}

TEST(SliderLogic, SmallMovementsAddUpToAVisibleStep)
{
    TSliderValues gamma{0.01f, 10, 2.2f, 2.2f, 2.2f, "Gamma = %.2f", 0.01f};
    int applied = 0, events = 0;
    while (applied == 0 && events < 10) {
        TDragOutcome out = DragSlider(gamma, SliderDragStep(10, gamma.precision, 0));
        ++events;
        if (out.apply) {
            ++applied;
            gamma.value = gamma.last = out.value;
        } else {
            gamma.last = out.value;
        }
    }
    EXPECT_EQ(events, 3); // 3 x 0.00434 is the first sum above 0.01
    EXPECT_NEAR(gamma.value, 2.2 + 3 * 0.00434294, 1e-5);
    // with Shift the first event is applied
    TSliderValues g2{0.01f, 10, 2.2f, 2.2f, 2.2f, "Gamma = %.2f", 0.01f};
    EXPECT_TRUE(DragSlider(g2, SliderDragStep(10, g2.precision, 1)).apply);
    // a whole-number caption needs a whole step
    TSliderValues depth{0, 12, 5, 5, 12, "Trace Depth = %.0f", 0.1f};
    EXPECT_FALSE(DragSlider(depth, 0.9f).apply);
    EXPECT_TRUE(DragSlider(depth, 1.0f).apply);
}

TEST(SliderLogic, RecentringAfterAPauseOrAVerticalMove)
{
    EXPECT_TRUE(DragRecentres(0, 1000, 990));
    EXPECT_FALSE(DragRecentres(5, 1000, 900));
    EXPECT_TRUE(DragRecentres(5, 1201, 1000));
    EXPECT_FALSE(DragRecentres(5, 5, 0xFFFFFFF0u)); // across the tick wrap
}

TEST(SliderLogic, CaptionsWithTheModelUnit)
{
    TScopedSeparators seps(".", ",");
    EXPECT_EQ(SliderCaption("Gamma = %.2f", 2.2f, muInch).value(), "Gamma = 2.20");
    EXPECT_EQ(SliderCaption("Start = %.2f %s", 35, muInch).value(), "Start = 35.00 in");
    EXPECT_EQ(SliderCaption("Z = %.6f %s", 2540, muMillimeter).value(), "Z = 2540.000000 mm");
    EXPECT_FALSE(SliderCaption("Month = %s", 3, muInch));
    // the float's own digits, never its binary remainder
    EXPECT_EQ(SliderCaption("Z = %.6f %s", 1066.8f, muCentimeter).value(), "Z = 1066.800000 cm");
    EXPECT_EQ(SliderCaption("X = %.6f %s", 1e15f, muCentimeter).value(), "X = 1000000000000000.000000 cm");
    EXPECT_EQ(SliderCaption("Y = %.6f %s", -0.1f, muMeter).value(), "Y = -0.100000 m");
    // more digits than the format shows: the float itself is rounded
    EXPECT_EQ(SliderCaption("IOR = %.4f", 1.33335f, muInch).value(), "IOR = 1.3333");
}

TEST(SliderLogic, LengthSlidersFollowTheUnit)
{
    struct Case
    {
        TModelUnit unit;
        const char* format;
        float precision;
    } cases[] = {
        {muInch, "Start = %.2f %s", 1},       {muCentimeter, "Start = %.2f %s", 1},
        {muFeet, "Start = %.3f %s", 0.1f},    {muMillimeter, "Start = %.1f %s", 10},
        {muMeter, "Start = %.5f %s", 0.001f},
    };
    for (const Case& c : cases) {
        std::string f = "Start = %.2f %s";
        float p = 1;
        AdjustLengthSlider(f, p, c.unit);
        EXPECT_EQ(f, c.format) << c.unit;
        EXPECT_FLOAT_EQ(p, c.precision) << c.unit;
    }
    // six decimals stay six
    std::string f = "X = %.6f %s";
    float p = 1;
    AdjustLengthSlider(f, p, muMeter);
    EXPECT_EQ(f, "X = %.6f %s");
}

// A value typed into a slider takes the one rule of typed numbers: the
// grammar of its row's type, the unit typed, the slider's range, and the
// decimal point of the locale (with the other of '.' and ',' unless the
// locale groups thousands with it). Once "0.001" and "99" typed into Gamma
// (0.01 to 10) became 0.01 and 10 unsaid, "2,5" was refused under a decimal
// comma's neighbour rules and "1,000" could be read as 1.
TEST(SliderLogic, TypedValuesTakeTheRuleOfTypedNumbers)
{
    const TTypedField gamma = SliderField(TSettingType::Number, 0.01f, 10, false, muInch);
    const TTypedField depth = SliderField(TSettingType::Whole, 1, 99, false, muInch);
    const TTypedField eyeMm = SliderField(TSettingType::Point, -1e6f, 1e6f, true, muMillimeter);
    const TTypedField eyeIn = SliderField(TSettingType::Point, -1e6f, 1e6f, true, muInch);
    const TTypedField tilt = SliderField(TSettingType::Number, -360, 360, false, muInch);
    const TTypedField sections = SliderField(TSettingType::Enumeration, 0, 3, false, muInch);
    struct Case
    {
        const char* point;    // the system's decimal separator
        const char* grouping; // and its thousands separator
        const TTypedField* field;
        const char* text;
        std::optional<float> value;
        const char* why; // the start of why, when refused
    } cases[] = {
        {".", ",", &gamma, "2.5", 2.5f, ""},
        {".", ",", &gamma, " 10 ", 10.0f, ""},
        {".", ",", &gamma, "0.01", 0.01f, ""},
        {".", ",", &gamma, "0.001", std::nullopt, "outside 0.01 to 10"},
        {".", ",", &gamma, "99", std::nullopt, "outside 0.01 to 10"},
        {".", ",", &gamma, "2,5", std::nullopt, "not a number (the decimal point here is \".\""},
        {".", ",", &gamma, "1,000", std::nullopt, "not a number"},
        {".", ",", &gamma, "", std::nullopt, "not a number"},
        {".", ",", &gamma, "abc", std::nullopt, "not a number"},
        {".", ",", &gamma, "nan", std::nullopt, "not a number"},
        {".", ",", &gamma, "1e99", std::nullopt, "beyond any number"},
        {".", "", &gamma, "2,5", 2.5f, ""}, // a point without grouping takes either
        {",", ".", &gamma, "2,5", 2.5f, ""},
        {",", ".", &gamma, "2.5", std::nullopt, "not a number (the decimal point here is \",\""},
        {",", "", &gamma, "2.5", 2.5f, ""},
        {".", ",", &depth, "12", 12.0f, ""},
        {".", ",", &depth, "+12", 12.0f, ""},
        {".", ",", &depth, "5.5", std::nullopt, "not a whole number"},
        {".", ",", &depth, "0", std::nullopt, "outside 1 to 99"},
        {".", ",", &depth, "0x10", std::nullopt, "not a whole number"},
        {".", ",", &sections, "2", 2.0f, ""},
        {".", ",", &eyeIn, "2ft", 24.0f, ""},
        {".", ",", &eyeIn, "3m", 118.11024f, ""},
        {".", ",", &eyeIn, "10\"", 10.0f, ""},
        {".", ",", &eyeMm, "2in", 50.8f, ""},
        {".", ",", &eyeMm, "12", 12.0f, ""}, // no unit: the model's
        {",", ".", &eyeMm, "2,5 cm", 25.0f, ""},
        {".", ",", &eyeIn, "1e6 m", std::nullopt, "outside -1000000 to 1000000 in"},
        {".", ",", &tilt, "90i", std::nullopt, "not a number"}, // no unit on a slider of no length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " under " + c.point);
        TScopedSeparators seps(c.point, c.grouping);
        std::string why;
        const std::optional<float> v = ParseSliderText(c.text, *c.field, why);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << why;
        if (v) {
            EXPECT_NEAR(*v, *c.value, 1e-4);
        } else {
            EXPECT_TRUE(why.starts_with(c.why)) << why;
        }
    }
}

} // namespace
} // namespace cx
