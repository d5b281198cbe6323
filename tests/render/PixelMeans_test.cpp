// A small fixed-seed render of the bundled sample against the mean and the
// variance every pixel had in a long reference render: each pixel's mean
// must lie where the variances allow (a z-test per pixel and channel, its
// level corrected for their number). Unlike the fixed-seed hash, this holds
// across changes that draw differently but estimate the same picture, and
// it fails a change that biases the estimate.
//
// The reference (tests/data/sample-pixel-means.txt) is written by this test
// when CX_WRITE_PIXEL_REFERENCE names a file:
//   CX_WRITE_PIXEL_REFERENCE=sample-pixel-means.txt cx_tests_render --gtest_filter='PixelMeans.*'
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "SampleScene.h"
#include "render/HeadlessRender.h"
#include "render/LightChannels.h"
#include "render/LightPaths.h"
#include "render/PassInputs.h"
#include "render/Renderer.h"
#include "scene/Global.h"
#include "scene/RunState.h"
#include "scene/ThreadContext.h"
#include "tests/common/Statistics.h"

namespace cx {
namespace {

constexpr int32_t kWidth = 16, kHeight = 12;
constexpr int32_t kReferencePasses = 2048;
constexpr int32_t kTestPasses = 64;
constexpr int kChannels = 3;

// Per pixel and channel: the mean of the samples and their variance.
struct TPixelReference
{
    int32_t passes = 0;
    std::vector<double> mean, variance; // kChannels per pixel
};

// The samples of the reference render, summed per pixel as they are taken.
std::vector<double> RecordedSum, RecordedSquares;

TVec4 RecordingSample(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
{
    const TVec4 s = PathRadiance(in, ctx, cameraSample);
    const size_t p = static_cast<size_t>(ctx.PixelIndex) * kChannels;
    const float lanes[kChannels] = {s.x, s.y, s.z};
    for (int c = 0; c < kChannels; ++c) {
        RecordedSum[p + c] += lanes[c];
        RecordedSquares[p + c] += static_cast<double>(lanes[c]) * lanes[c];
    }
    return s;
}

void RenderSettings()
{
    ResetRenderSettings();
    ResetLightPaths();
    StopRequested = false;
    AbortRequested = false;
    IlluminationFlags = IllumSun | IllumSky;
    DirectIllumination = true;
    MaxPathDepth = 4;
}

std::string WriteReference(const std::string& file)
{
    const size_t n = static_cast<size_t>(kWidth) * kHeight * kChannels;
    RecordedSum.assign(n, 0.0);
    RecordedSquares.assign(n, 0.0);
    PixelSampleFunction = &RecordingSample;
    RenderPassesHeadless(kWidth, kHeight, kReferencePasses, 1, 20261215u);
    PixelSampleFunction = &PathRadiance;
    std::ostringstream out;
    out << "# the bundled sample, sun and sky with direct light, path depth 4: per pixel the mean and the\n"
           "# variance of red, green and blue over the passes\n"
        << kWidth << ' ' << kHeight << ' ' << kReferencePasses << '\n';
    char buf[64];
    auto put = [&](double v, char after) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.write(buf, r.ptr - buf);
        out << after;
    };
    const double m = kReferencePasses;
    for (size_t p = 0; p < n; p += kChannels) {
        for (int c = 0; c < kChannels; ++c)
            put(RecordedSum[p + c] / m, ' ');
        for (int c = 0; c < kChannels; ++c) {
            const double mean = RecordedSum[p + c] / m;
            put(std::max(0.0, (RecordedSquares[p + c] - m * mean * mean) / (m - 1)),
                c + 1 < kChannels ? ' ' : '\n');
        }
    }
    std::ofstream f(file, std::ios::binary);
    f << out.str();
    return f ? std::string() : "cannot write " + file;
}

bool ReadReference(const std::string& file, TPixelReference& ref)
{
    std::ifstream f(file, std::ios::binary);
    std::string line, text;
    while (std::getline(f, line))
        if (!line.empty() && line[0] != '#') text += line + ' ';
    const char* p = text.data();
    const char* end = p + text.size();
    auto next = [&](double& v) {
        while (p < end && *p == ' ')
            ++p;
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        return true;
    };
    double w = 0, h = 0, passes = 0;
    if (!next(w) || !next(h) || !next(passes) || w != kWidth || h != kHeight) return false;
    ref.passes = static_cast<int32_t>(passes);
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    for (size_t i = 0; i < pixels; ++i) {
        double v[2 * kChannels];
        for (double& x : v)
            if (!next(x)) return false;
        for (int c = 0; c < kChannels; ++c) {
            ref.mean.push_back(v[c]);
            ref.variance.push_back(v[kChannels + c]);
        }
    }
    return true;
}

TEST(PixelMeans, EveryPixelMeanFitsTheReference)
{
    RenderSettings();
    testing::LoadSampleScene();
    if (HasFatalFailure()) return;
    if (const char* file = std::getenv("CX_WRITE_PIXEL_REFERENCE")) {
        const std::string error = WriteReference(file);
        testing::FreeSampleScene();
        ASSERT_TRUE(error.empty()) << error;
        GTEST_SKIP() << "reference written to " << file;
    }
    TPixelReference ref;
    ASSERT_TRUE(ReadReference(std::string(CX_TEST_DATA) + "/sample-pixel-means.txt", ref));
    const THeadlessRenderResult r = RenderPassesHeadless(kWidth, kHeight, kTestPasses, 1, 77u);
    ASSERT_EQ(r.dropped, 0u);
    const int checks = kWidth * kHeight * kChannels;
    int failed = 0;
    for (size_t p = 0; p < AccumBuffer.size(); ++p) {
        ASSERT_EQ(SampleCounts[p], kTestPasses);
        const float lanes[kChannels] = {AccumBuffer[p].x, AccumBuffer[p].y, AccumBuffer[p].z};
        for (int c = 0; c < kChannels; ++c) {
            const size_t i = p * kChannels + static_cast<size_t>(c);
            const double var = ref.variance[i] * (1.0 / kTestPasses + 1.0 / ref.passes);
            const auto z = testing::stats::MeanZ(lanes[c] / static_cast<double>(kTestPasses), var,
                                                 ref.mean[i], 0.01, checks, 1e-4);
            if (!z && ++failed <= 5) ADD_FAILURE() << "pixel " << p << " channel " << c << ": " << z.detail;
        }
    }
    EXPECT_EQ(failed, 0);
    testing::FreeSampleScene();
}

} // namespace
} // namespace cx
