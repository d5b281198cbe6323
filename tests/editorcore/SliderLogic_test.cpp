#include "editors/core/SliderLogic.h"

#include <gtest/gtest.h>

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

TEST(SliderLogic, TypedValues)
{
    TScopedSeparators seps(".", ",");
    struct Case
    {
        const char* text;
        bool length;
        TModelUnit unit;
        bool ok;
        float value;
    } cases[] = {
        {"3", false, muInch, true, 3},
        {" 2.5 ", false, muInch, true, 2.5f},
        {"abc", false, muInch, false, 0},
        {"", false, muInch, false, 0},
        {"2ft", true, muInch, true, 24},
        {"3m", true, muInch, true, 118.11024f},
        {"2in", true, muMillimeter, true, 50.8f},
        {"10\"", true, muCentimeter, true, 25.4f},
        {"12", true, muMeter, true, 12},        // no suffix: the model unit
        {"90i", false, muMillimeter, false, 0}, // no unit on a slider that is no length
        {"1,5", false, muInch, false, 0},
    };
    for (const Case& c : cases) {
        auto v = ParseSliderText(c.text, c.length, c.unit);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (c.ok && v) {
            EXPECT_NEAR(*v, c.value, 1e-3) << c.text;
        }
    }
    TScopedSeparators comma(",", ".");
    EXPECT_NEAR(ParseSliderText("2,5", false, muInch).value(), 2.5f, 1e-6);
}

} // namespace
} // namespace cx
