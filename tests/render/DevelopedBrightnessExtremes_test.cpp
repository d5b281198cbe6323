// The brightness step of the development at values no setting's row lets
// through (a brightness far beyond -1 to 1, or not a number): its integer b
// is held to the integers, and each channel is developed by the step's
// formula without overflowing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "control/PassValue.h"
#include "render/Renderer.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

// b := Brightness x 256 + 256, truncated and held to the 32-bit integers (0
// when it is not a number); a channel c becomes (256 - b + c b) / 256,
// truncated, held to 0 to 255.
TEST(DevelopPixel, BrightnessBeyondTheIntegersIsHeldToThem)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    const test_support::TProcessStateScope processState{doc};
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    struct TCase
    {
        const char* what;
        float brightness;
        int32_t b;
    };
    const TCase cases[] = {
        {"within the row's range", 0.75f, 448},
        {"just past the integers", 8388608.0f, kMax},
        {"far beyond", 1e30f, kMax},
        {"infinite", std::numeric_limits<float>::infinity(), kMax},
        {"far below", -1e30f, kMin},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    const TVec4 sums[] = {
        {0, 0, 0, 0}, {0.001f, 0.02f, 0.3f, 0}, {0.5f, 0.75f, 1.0f, 0}, {2, 0.0005f, 0.1f, 0}};
    for (const TCase& c : cases) {
        doc.Settings.Brightness = c.brightness;
        const TDevelopParams p = CurrentDevelopParams(doc);
        EXPECT_EQ(p.brightness, c.b) << c.what;
        TDevelopParams neutral = p;
        neutral.brightness = 256;
        for (const TVec4& sum : sums) {
            const uint32_t before = DevelopPixel(neutral, sum, 1), got = DevelopPixel(p, sum, 1);
            for (const int shift : {16, 8, 0}) {
                const int64_t ch = (before >> shift) & 0xFF;
                const int64_t want = std::clamp<int64_t>((256 - int64_t(c.b) + ch * c.b) / 256, 0, 255);
                EXPECT_EQ((got >> shift) & 0xFF, static_cast<uint32_t>(want))
                    << c.what << ", the channel of " << ch << " (shift " << shift << ")";
            }
            EXPECT_EQ(got >> 24, before >> 24) << c.what << ": the coverage is the brightness step's own";
        }
    }
}

} // namespace
} // namespace cx
