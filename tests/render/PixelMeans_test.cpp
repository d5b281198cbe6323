// Small fixed-seed renders of the bundled sample, one per case of the
// fixed-seed hashes (tests/render/SampleCases.h: both integrators, fog, the
// environment, ambient light, portals, the dressed surfaces), against the
// mean and the variance every pixel had in a long reference render of the
// same case. Each pixel's mean must lie where the variances allow (a z-test
// per pixel and channel), and the squares of all the z-values of a case
// together must fit their chi-square distribution, which catches a bias too
// small in each pixel to fail its own test. The levels are corrected for the
// number of checks and of cases. Unlike the fixed-seed hash, this holds
// across changes that draw differently but estimate the same picture, and it
// fails a change that biases the estimate.
//
// The references are tests/data/pixel-means/CASE.txt, text to review in a
// diff. One command renders them all again and reports, per case, how many
// pixel channels moved beyond four standard errors of the old reference:
//   make pixel-references     (scripts/update-pixel-references)
// (it runs this test with CX_WRITE_PIXEL_REFERENCES naming the folder).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "SampleCases.h"
#include "app/control/HeadlessRender.h"
#include "app/control/PassValue.h"
#include "render/Integrator.h"
#include "render/Renderer.h"
#include "scene/RunState.h"
#include "scene/ThreadContext.h"
#include "tests/common/Statistics.h"

namespace cx {
namespace {

using testing::TSampleCase;

constexpr int32_t kWidth = 16, kHeight = 12;
constexpr int32_t kReferencePasses = 8192;
constexpr int32_t kTestPasses = 64;
constexpr int kChannels = 3;
constexpr double kPixelAlpha = 0.01;
// Relative error a pixel's mean may carry from the rounding of its
// single-precision sum of kTestPasses samples (about kTestPasses x 2^-24
// at worst), far below any spread of the samples.
constexpr double kSumRounding = 1e-5;

// Per pixel and channel: the mean of the samples and their variance.
struct TPixelReference
{
    int32_t passes = 0;
    std::vector<double> mean, variance; // kChannels per pixel
};

std::string ReferenceFile(const std::string& folder, const TSampleCase& c)
{
    return folder + "/" + c.name + ".txt";
}

// The samples of the reference render, summed per pixel as they are taken.
std::vector<double> RecordedSum, RecordedSquares;

TVec4 RecordingSample(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
{
    const TVec4 s = ChooseIntegrator(in.Settings).Sample(in, ctx, cameraSample);
    const size_t p = static_cast<size_t>(ctx.PixelIndex) * kChannels;
    const float lanes[kChannels] = {s.x, s.y, s.z};
    for (int c = 0; c < kChannels; ++c) {
        RecordedSum[p + c] += lanes[c];
        RecordedSquares[p + c] += static_cast<double>(lanes[c]) * lanes[c];
    }
    return s;
}

// The case's seeds: the reference's and the test's differ, so the two are
// independent.
uint32_t CaseSeed(const TSampleCase& c, uint32_t base)
{
    uint32_t h = base;
    for (const char* p = c.name; *p; ++p)
        h = h * 31u + static_cast<unsigned char>(*p);
    return h;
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

// How many pixel channels of the new reference moved beyond four standard
// errors of the old one (both of them long renders).
int MovedChannels(const TPixelReference& old, const TPixelReference& now)
{
    int moved = 0;
    for (size_t i = 0; i < now.mean.size() && i < old.mean.size(); ++i) {
        const double var = old.variance[i] / old.passes + now.variance[i] / now.passes;
        const double d = std::fabs(now.mean[i] - old.mean[i]);
        if (var > 0 ? d > 4 * std::sqrt(var) : d > 1e-6 * std::max(1.0, std::fabs(old.mean[i]))) ++moved;
    }
    return moved;
}

// Renders the long reference of the case (set up) and writes it; the text
// says what moved against the file it replaces.
std::string WriteReference(TScene& scene, TRenderSession& session, const TSampleCase& c,
                           const std::string& folder)
{
    const size_t n = static_cast<size_t>(kWidth) * kHeight * kChannels;
    RecordedSum.assign(n, 0.0);
    RecordedSquares.assign(n, 0.0);
    session.IntegratorFor = [](const TRenderSettingsValue& settings) {
        return TIntegrator{&RecordingSample, ChooseIntegrator(settings).ShootLightPaths};
    };
    RenderPassesHeadless(session, scene, kWidth, kHeight, kReferencePasses, 1, CaseSeed(c, 20261215u));
    session.IntegratorFor = &ChooseIntegrator;
    std::ostringstream out;
    out << "# the bundled sample, case " << c.name
        << ": per pixel the mean and the variance of red, green and blue over the passes\n"
        << kWidth << ' ' << kHeight << ' ' << kReferencePasses << '\n';
    char buf[64];
    auto put = [&](double v, char after) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.write(buf, r.ptr - buf);
        out << after;
    };
    const double m = kReferencePasses;
    for (size_t p = 0; p < n; p += kChannels) {
        for (int k = 0; k < kChannels; ++k)
            put(RecordedSum[p + k] / m, ' ');
        for (int k = 0; k < kChannels; ++k) {
            const double mean = RecordedSum[p + k] / m;
            put(std::max(0.0, (RecordedSquares[p + k] - m * mean * mean) / (m - 1)),
                k + 1 < kChannels ? ' ' : '\n');
        }
    }
    const std::string file = ReferenceFile(folder, c);
    TPixelReference old, now;
    const bool hadOld = ReadReference(file, old);
    {
        std::ofstream f(file, std::ios::binary);
        f << out.str();
        if (!f) return "cannot write " + file;
    }
    if (!ReadReference(file, now)) return "cannot read back " + file;
    std::ostringstream report;
    report << c.name << ": ";
    if (hadOld)
        report << MovedChannels(old, now) << " of " << now.mean.size()
               << " pixel channels moved beyond four standard errors";
    else
        report << "new";
    std::printf("%s\n", report.str().c_str());
    return std::string();
}

// A short render of the set-up case against its reference: the pixel
// channels that fail their own test (the first few described), and the sum
// of the squared z-values of the channels whose samples spread.
struct TMeansCheck
{
    int failed = 0;
    std::string failures;
    testing::stats::TCheck all;
};

TMeansCheck CheckAgainstReference(TScene& scene, TRenderSession& session, const TSampleCase& c,
                                  const TPixelReference& ref)
{
    TMeansCheck result;
    const THeadlessRenderResult r =
        RenderPassesHeadless(session, scene, kWidth, kHeight, kTestPasses, 1, CaseSeed(c, 77u));
    EXPECT_EQ(r.dropped, 0u);
    const int cases = static_cast<int>(testing::SampleCases().size());
    const int checks = kWidth * kHeight * kChannels * cases;
    int spread = 0;
    double sumOfSquares = 0;
    const TFilm& film = session.Film;
    for (size_t p = 0; p < film.AccumBuffer.size(); ++p) {
        EXPECT_EQ(film.SampleCounts[p], kTestPasses);
        const float lanes[kChannels] = {film.AccumBuffer[p].x, film.AccumBuffer[p].y, film.AccumBuffer[p].z};
        for (int k = 0; k < kChannels; ++k) {
            const size_t i = p * kChannels + static_cast<size_t>(k);
            // the samples' spread, and the rounding of the single-precision
            // sums (a pixel whose samples are all alike has no other)
            const double noise = ref.variance[i] * (1.0 / kTestPasses + 1.0 / ref.passes);
            const double rounding = std::pow(kSumRounding * ref.mean[i], 2.0);
            const auto z = testing::stats::MeanZ(lanes[k] / static_cast<double>(kTestPasses),
                                                 noise + rounding, ref.mean[i], kPixelAlpha, checks, 1e-4);
            if (!z && ++result.failed <= 5)
                result.failures +=
                    "pixel " + std::to_string(p) + " channel " + std::to_string(k) + ": " + z.detail + "\n";
            // the sum takes the channels whose samples spread
            if (noise > rounding) {
                sumOfSquares += z.statistic * z.statistic;
                ++spread;
            }
        }
    }
    result.all = testing::stats::SumOfSquaresZ(sumOfSquares, spread, kPixelAlpha, cases);
    return result;
}

class PixelMeans : public testing::TSampleCaseTest
{
};

TEST_P(PixelMeans, EveryPixelMeanFitsTheReference)
{
    const TSampleCase& c = GetParam();
    testing::SetUpSampleCase(scene, session, c);
    if (HasFatalFailure()) return;
    if (const char* folder = std::getenv("CX_WRITE_PIXEL_REFERENCES")) {
        const std::string error = WriteReference(scene, session, c, folder);
        ASSERT_TRUE(error.empty()) << error;
        GTEST_SKIP();
    }
    TPixelReference ref;
    ASSERT_TRUE(ReadReference(ReferenceFile(std::string(CX_TEST_DATA) + "/pixel-means", c), ref))
        << "no reference for " << c.name << " (make pixel-references)";
    const TMeansCheck check = CheckAgainstReference(scene, session, c, ref);
    EXPECT_EQ(check.failed, 0) << check.failures;
    EXPECT_TRUE(check.all) << c.name << ": " << check.all.detail;
}

// The sum catches what no single pixel shows: ambient light 5 % too bright
// moves every pixel by less than its own test allows (each pixel's ambient
// sample is noisy), and the squares of all the z-values together fail.
TEST(PixelMeansCheck, ABiasTooSmallForAnyPixelFailsTheSum)
{
    const TSampleCase* ambient = nullptr;
    for (const TSampleCase& c : testing::SampleCases())
        if (std::string(c.name) == "Ambient") ambient = &c;
    ASSERT_NE(ambient, nullptr);
    test_support::TProcessStateScope processState;
    TScene scene;
    TRenderSession session;
    testing::SetUpSampleCase(scene, session, *ambient);
    if (HasFatalFailure()) return;
    TPixelReference ref;
    ASSERT_TRUE(ReadReference(ReferenceFile(std::string(CX_TEST_DATA) + "/pixel-means", *ambient), ref));
    AmbientIntMult = AmbientIntMult * 1.05f;
    const TMeansCheck check = CheckAgainstReference(scene, session, *ambient, ref);
    EXPECT_EQ(check.failed, 0) << check.failures;
    EXPECT_FALSE(check.all) << check.all.detail;
}

INSTANTIATE_TEST_SUITE_P(Sample, PixelMeans, ::testing::ValuesIn(testing::SampleCases()),
                         testing::SampleCaseName);

} // namespace
} // namespace cx
