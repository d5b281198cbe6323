// Small fixed-seed renders of the bundled sample, one per case of the
// fixed-seed hashes (tests/render/SampleCases.h: both integrators, fog, the
// environment, ambient light, portals, the dressed surfaces), against a long
// reference render of the same case:
//  - every pixel lane (red, green, blue, and the coverage that the pixel
//    loop turns into alpha): its mean, by Bernstein's inequality with the
//    spread and the range of the lane's samples (a z-test of a few hundred
//    samples fails by chance where a rare sample, one of some thousands,
//    falls into them);
//  - the whole picture, and the pixels grouped by what their camera rays
//    meet first (each lobe kind of the surface met, emitters, the sky, the
//    environment, the background), each in colour (red + green + blue) and
//    in coverage, two ways: the squares of the pixels' z-values, against
//    the distribution the reference render measured for them (a chi-square
//    scaled by how much more they spread, from its passes taken in batches
//    as long as the short render: colour lanes of a pixel, and the pixels of
//    a grain-free pass, which share its light vertices, are not
//    independent), which catches biases of either sign scattered over the
//    group; and the z-value of the group's sum, whose variance over the
//    passes the reference measured, which catches a bias that brightens or
//    darkens the whole group however small its share of the picture.
//    A bias confined to one lobe or one material is not diluted by the rest
//    of the picture.
// Unlike the fixed-seed hash, this holds across changes that draw
// differently but estimate the same picture, and it fails a change that
// biases the estimate.
//
// The levels: each family of tests (every pixel lane of every case; every
// group test of every case) fails a correct engine at the nominal level of
// 1e-4 (Sidak). Rendered with 150 other seeds per case, the group tests
// fell below p = 1e-3 in 0.1 to 0.4 % of all and below 1e-4 in 0 to 0.06 %
// (nominal 0.1 % and 0.01 %) and no pixel lane failed; the tails' excess
// leaves the whole program's false alarms well below 1e-3. The renders are
// seeded, so a result never changes from run to run.
//
// The bias each group catches about half of the time, as the share of its
// light that every pixel of the group gets too much (CaughtBias; the
// smaller of its two tests): in the case where the group is seen best, and
// in the one where it is seen worst (Ambient renders four times the passes
// of the others: with as many its whole picture hid 3 %; the figures of the
// groups below were measured before). CX_PIXEL_MEANS_POWER=1 prints it per
// case and test.
//   group          colour                              coverage
//   picture        0.1 % (DressedGrainFreeEnvironment)  0.07 % .. 1.5 %
//                    .. 1.9 % (DressedGrainFree)
//   sky            0.01 % (DressedGrainFree) .. 0.3 %    0.6 % .. 1.5 %
//   environment    0.06 % .. 0.9 % (EyeShadow)           0.08 % .. 0.7 %
//   background     0.4 % (SunSkyFog) .. 13 % (Ambient)   1.3 % .. 6.5 %
//   diffuse        0.3 % (Preview) .. 11 %               4.6 % .. 7.6 %
//   mirror         1.6 % (DressedEnvironment) .. 16 %    4.7 % .. far beyond
//   coat           1.1 % (Preview) .. 32 %               40 % .. far beyond
//   glass          5.7 % (EveryLobeGrainFree) .. 6.5 %   4.6 % .. 6.4 %
//   transmission   1.1 % (Preview) .. 42 %               4.6 % .. far beyond
//   translucency   7.2 % (EveryLobe) .. 7.5 %            41 % .. 45 %
//   emitters       9.1 % (Lamp) .. 11 %                  44 % .. 47 %
// (far beyond: a group whose pixels show almost no background.)
// A bias confined to a group shows first in that group's tests: over the
// whole picture it would need to be larger. That a lobe's or a light's
// weight is right to 2 % is what tests/render/ClosedForms_test.cpp shows.
//
// The references are tests/data/pixel-means/CASE.txt, text to review in a
// diff, rendered by this engine: what pins them to the light the transport
// is meant to carry is tests/render/ClosedForms_test.cpp. One command
// renders them all again and says per case whether it changed (the renders
// reproduce to the byte) and, when it did, whether beyond its noise (the
// pixel lanes' and the groups' sums' tests of this program, between the old
// long render and the new one) with each group's shift and z-value; it keeps
// the old reference of a case that changed unless told that the change is
// meant:
//   make pixel-references [MEANT=1]     (scripts/update-pixel-references)
// (it runs this test with CX_WRITE_PIXEL_REFERENCES naming the folder, and
// CX_PIXEL_REFERENCES_MEANT set when the change is meant).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "SampleCases.h"
#include "control/HeadlessRender.h"
#include "control/PassValue.h"
#include "maths/ThreadRandom.h"
#include "render/Integrator.h"
#include "render/PassInputs.h"
#include "render/RayKernel.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Material.h"
#include "scene/Surface.h"
#include "scene/Triangle.h"
#include "tests/common/Statistics.h"
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

using testing::TSampleCase;
namespace stats = testing::stats;

constexpr int32_t kWidth = 16, kHeight = 12;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int32_t kTestPasses = 256;
// the reference: batches of passes as long as the short render
constexpr int32_t kBatches = 128;
// What is kept per pixel: red, green, blue, coverage (each tested on its
// own), and colour, their sum (what the groups sum).
constexpr int kStats = 5;
constexpr int kOwnTests = 4;
constexpr int kCoverage = 3, kColour = 4;
constexpr double kFamilyLevel = 1e-4;
// Relative error a mean may carry from the rounding of single-precision sums
// of kTestPasses samples (about kTestPasses x 2^-24 at worst), far below any
// spread of the samples; a longer render's in proportion.
constexpr double kSumRounding = 2e-5;

// What a camera ray meets first, by group. A pixel belongs to every group
// one of its camera rays meets: a surface to each lobe its material has.
enum TSeen : uint32_t {
    kSeenCoat = 1u << 0,
    kSeenMirror = 1u << 1,
    kSeenGlass = 1u << 2,
    kSeenTransmission = 1u << 3,
    kSeenTranslucency = 1u << 4,
    kSeenDiffuse = 1u << 5,
    kSeenEmitter = 1u << 6,
    kSeenSky = 1u << 7,
    kSeenEnvironment = 1u << 8,
    kSeenBackground = 1u << 9,
};
// the groups, and last the whole picture
constexpr int kGroups = 10, kPicture = kGroups;
constexpr const char* kGroupNames[kGroups + 1] = {"coat",         "mirror",     "glass",    "transmission",
                                                  "translucency", "diffuse",    "emitters", "sky",
                                                  "environment",  "background", "picture"};
// camera rays per pixel that decide its groups
constexpr int kRaysPerPixel = 16;
// the group tests of a case: per group and the picture, colour and
// coverage, the sum of squares and the group's sum
constexpr int kGroupChecksPerCase = (kGroups + 1) * 2 * 2;

bool InGroup(uint32_t seen, int group)
{
    return group == kPicture || (seen & (1u << group)) != 0;
}

// A group's statistic (colour or coverage): the mean of its sum over a pass
// and that sum's variance over the passes; and the distribution of the sum
// of the squared z-values of its pixels in a short render, as scale x
// chi-square(dof), measured on the reference's batches.
struct TGroupSum
{
    int32_t pixels = 0;
    double mean = 0, variance = 0;
    double scale = 1, dof = 0;
};

// Per pixel and statistic: the mean over the passes, the variance of the
// samples and their range (largest less smallest); per group (and the
// picture), colour and coverage, its sums.
struct TPixelReference
{
    int32_t passes = 0;
    std::vector<double> mean, variance, range; // kStats per pixel
    TGroupSum groups[kGroups + 1][2];          // [group][0 colour, 1 coverage]
};

// The passes of a case's short render: more where the noise of its pixels
// would leave a bias of 3 % over the whole picture unseen (ambient light,
// whose every sample is one occlusion ray).
int32_t TestPasses(const TSampleCase& c)
{
    return std::string(c.name) == "Ambient" ? 4 * kTestPasses : kTestPasses;
}

std::string ReferenceFile(const std::string& folder, const TSampleCase& c)
{
    return folder + "/" + c.name + ".txt";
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

bool ParseNumber(const char*& p, const char* end, double& v)
{
    while (p < end && (*p == ' ' || *p == '\n'))
        ++p;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    return true;
}

bool ParseReference(std::istream& in, TPixelReference& ref)
{
    std::string line, numbers;
    bool groups[kGroups + 1] = {};
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("group ", 0) != 0) {
            numbers += line + '\n';
            continue;
        }
        // group NAME PIXELS, then for colour and for coverage: MEAN VARIANCE SCALE DOF
        std::istringstream words(line.substr(6));
        std::string name;
        words >> name;
        int g = 0;
        while (g <= kGroups && name != kGroupNames[g])
            ++g;
        if (g > kGroups) return false;
        std::string rest;
        std::getline(words, rest);
        const char* p = rest.data();
        double v[9];
        for (double& x : v)
            if (!ParseNumber(p, rest.data() + rest.size(), x)) return false;
        for (int k = 0; k < 2; ++k)
            ref.groups[g][k] =
                TGroupSum{static_cast<int32_t>(v[0]), v[1 + 4 * k], v[2 + 4 * k], v[3 + 4 * k], v[4 + 4 * k]};
        groups[g] = true;
    }
    const char* p = numbers.data();
    const char* end = p + numbers.size();
    double w = 0, h = 0, passes = 0;
    if (!ParseNumber(p, end, w) || !ParseNumber(p, end, h) || !ParseNumber(p, end, passes) || w != kWidth ||
        h != kHeight || !(passes > 1))
        return false;
    ref.passes = static_cast<int32_t>(passes);
    ref.mean.clear();
    ref.variance.clear();
    ref.range.clear();
    for (size_t i = 0; i < kPixels; ++i) {
        double v[3 * kStats];
        for (double& x : v)
            if (!ParseNumber(p, end, x)) return false;
        ref.mean.insert(ref.mean.end(), v, v + kStats);
        ref.variance.insert(ref.variance.end(), v + kStats, v + 2 * kStats);
        ref.range.insert(ref.range.end(), v + 2 * kStats, v + 3 * kStats);
    }
    double extra;
    return !ParseNumber(p, end, extra) &&
           std::all_of(std::begin(groups), std::end(groups), [](bool b) { return b; });
}

bool ReadReference(const std::string& file, TPixelReference& ref)
{
    std::ifstream f(file, std::ios::binary);
    return f && ParseReference(f, ref);
}

// The lobes a material's surface may send a camera ray into.
uint32_t LobesOf(const TMaterial& m)
{
    constexpr float e = 1e-4f, almostOne = 0.9999f;
    uint32_t seen = 0;
    if (m.Shininess > e) seen |= kSeenCoat;
    if (m.Reflection > e) seen |= kSeenMirror;
    if (m.Refraction > e && m.Transparency > e) seen |= kSeenGlass;
    if (m.Transparency > e) seen |= kSeenTransmission;
    if (m.Transparency > e && m.Glossiness > e) seen |= kSeenTranslucency;
    if (!(m.Reflection > almostOne) && !(m.Transparency > almostOne)) seen |= kSeenDiffuse;
    return seen;
}

// What the camera ray of the context's pixel meets first: portals are
// passed, as every integrator passes them.
uint32_t FirstSeen(const TPassInputs& in, TThreadContext& ctx)
{
    const int32_t flags = in.Settings.IlluminationFlags;
    bool hit = TraceRay(in, ctx, true);
    for (int pass = 0; hit && pass < 64; ++pass) {
        const TMaterial* m = HitMaterial(*ctx.HitTriangle, ctx);
        if (!m || !m->IsPortal) break;
        ctx.RayOrigin = ctx.HitPoint;
        hit = TraceRay(in, ctx, false);
    }
    if (!hit) {
        if (flags & IllumEnv) return kSeenEnvironment;
        if (ctx.RayDir.y >= 0.0f && (flags & IllumSky)) return kSeenSky;
        return kSeenBackground;
    }
    const TMaterial& m = *HitMaterial(*ctx.HitTriangle, ctx);
    if (m.IsBgnd) return kSeenBackground;
    if (m.Emitting && m.EmitterEnabled && m.EmitterPower > 1e-4f && (flags & IllumLights) &&
        EmitsToward(m, ctx.BackFace))
        return kSeenEmitter;
    return LobesOf(m);
}

// The groups of every pixel of the view the last render sized.
std::vector<uint32_t> WhatPixelsSee(TDocument& doc, const TScene& scene, TRenderSession& session)
{
    const TPassInputs in = TakePassInputs(doc, scene, session);
    TThreadRandom random(20261216u);
    std::vector<uint32_t> seen(kPixels, 0);
    for (size_t p = 0; p < seen.size(); ++p)
        for (int k = 0; k < kRaysPerPixel; ++k) {
            TThreadContext ctx{};
            ctx.Random = &random;
            ctx.PixelIndex = static_cast<int32_t>(p);
            ctx.MediumIOR = 1.0002927f;
            seen[p] |= FirstSeen(in, ctx);
        }
    return seen;
}

// A sample as the pixel loop adds it (negative lanes count as 0), as the
// statistics kept per pixel.
void SampleStats(const TVec4& s, double out[kStats])
{
    for (int k = 0; k < 4; ++k)
        out[k] = std::max(0.0, static_cast<double>(s[k]));
    out[kColour] = out[0] + out[1] + out[2];
}

// While the session's integrator is the recording one: the samples of the pass
// being rendered, and the smallest and the largest of every pixel
// statistic since the last Reset.
struct TRecorder
{
    std::vector<double> pass, low, high;
    void Reset()
    {
        pass.assign(kPixels * kStats, 0.0);
        low.assign(kPixels * kStats, HUGE_VAL);
        high.assign(kPixels * kStats, -HUGE_VAL);
    }
};
TRecorder Recorder;

TVec4 RecordingSample(const TPassInputs& in, TThreadContext& ctx, bool cameraSample)
{
    const TVec4 s = ChooseIntegrator(in.Settings).Sample(in, ctx, cameraSample);
    double v[kStats];
    SampleStats(s, v);
    const size_t p = static_cast<size_t>(ctx.PixelIndex) * kStats;
    for (size_t k = 0; k < kStats; ++k) {
        Recorder.pass[p + k] = v[k];
        Recorder.low[p + k] = std::min(Recorder.low[p + k], v[k]);
        Recorder.high[p + k] = std::max(Recorder.high[p + k], v[k]);
    }
    return s;
}

// The engine's integrator, its samples recorded.
TIntegrator RecordingIntegrator(const TRenderSettingsValue& settings)
{
    return TIntegrator{&RecordingSample, ChooseIntegrator(settings).ShootLightPaths};
}

// An estimate of every statistic of every pixel of a case (the mean, the
// variance of the mean, the range of the samples, their count) and of
// every group's sums (the mean, and the variance of the mean).
struct TEstimate
{
    std::vector<double> mean, variance, range;
    int32_t samples = 0;
    double groupMean[kGroups + 1][2] = {};
    double groupVariance[kGroups + 1][2] = {};
};

// One test of a group (or the picture), in colour or in coverage.
struct TGroupTest
{
    std::string name;
    bool sumOfSquares = false; // else: the z-value of the group's sum
    int count = 0;             // pixels in the sum of squares
    double statistic = 0, scale = 1, dof = 0;
    // for the power: the z-value's shift per unit of bias (for the sum of
    // squares, the squares of its z-values' shifts, summed)
    double shift = 0, shift2 = 0;
    stats::TCheck check;
};

// The comparison of two estimates of one case: the pixel lanes that fail
// their own test (the first few described), and every group test.
struct TMeansCheck
{
    int failed = 0;
    std::string failures;
    std::vector<TGroupTest> groups;

    const TGroupTest* Find(const std::string& name) const
    {
        for (const TGroupTest& t : groups)
            if (t.name == name) return &t;
        return nullptr;
    }
    std::string FailedGroups() const
    {
        std::string out;
        for (const TGroupTest& t : groups)
            if (!t.check) out += (out.empty() ? "" : "; ") + t.name + ": " + t.check.detail;
        return out;
    }
};

int CaseCount()
{
    return static_cast<int>(testing::SampleCases().size());
}

// The z-value of each pixel statistic of a against b (0 where neither
// spreads), and the shift one unit of relative bias gives it.
void ZValues(const TEstimate& a, const TEstimate& b, double rounding, std::vector<double>& z,
             std::vector<double>& shift, std::vector<bool>& spread)
{
    z.assign(b.mean.size(), 0.0);
    shift.assign(b.mean.size(), 0.0);
    spread.assign(b.mean.size(), false);
    for (size_t i = 0; i < b.mean.size(); ++i) {
        const double noise = a.variance[i] + b.variance[i];
        const double round2 = std::pow(rounding * b.mean[i], 2.0);
        if (!(noise > round2)) continue;
        spread[i] = true;
        z[i] = (a.mean[i] - b.mean[i]) / std::sqrt(noise + round2);
        shift[i] = b.mean[i] / std::sqrt(noise + round2);
    }
}

// Compares the estimate a of a case with the estimate b: every pixel lane,
// and the groups' sums; with `squares` (a short render against its
// reference) also the groups' sums of squares, against the distribution the
// reference measured. rounding: the relative error of a's single-precision
// sums.
TMeansCheck Compare(const TEstimate& a, const TEstimate& b, const std::vector<uint32_t>& seen,
                    double rounding, const TPixelReference* squares)
{
    TMeansCheck result;
    const int pixelChecks = static_cast<int>(kPixels) * kOwnTests * CaseCount();
    const int groupChecks = kGroupChecksPerCase * CaseCount();
    const double largest = 1.0 / std::min(a.samples, b.samples);
    for (size_t i = 0; i < b.mean.size(); ++i) {
        if (static_cast<int>(i % kStats) >= kOwnTests) continue;
        const double noise = a.variance[i] + b.variance[i] + std::pow(rounding * b.mean[i], 2.0);
        const stats::TCheck t =
            stats::BernsteinMeans(a.mean[i] - b.mean[i], noise, std::max(a.range[i], b.range[i]) * largest,
                                  kFamilyLevel, pixelChecks, 1e-4, b.mean[i]);
        if (!t && ++result.failed <= 5)
            result.failures += "pixel " + std::to_string(i / kStats) + " lane " + std::to_string(i % kStats) +
                               ": " + t.detail + "\n";
    }
    std::vector<double> z, shift;
    std::vector<bool> spread;
    ZValues(a, b, rounding, z, shift, spread);
    for (int g = 0; g <= kGroups; ++g)
        for (int k = 0; k < 2; ++k) {
            const int stat = k == 0 ? kColour : kCoverage;
            const std::string what = std::string(kGroupNames[g]) + (k == 0 ? " colour" : " coverage");
            TGroupTest sum;
            sum.name = what + ", sum";
            const double noise = a.groupVariance[g][k] + b.groupVariance[g][k];
            const double round2 = std::pow(rounding * b.groupMean[g][k], 2.0);
            if (!(noise + round2 > 0)) continue;
            sum.check =
                stats::MeanZ(a.groupMean[g][k], noise + round2, b.groupMean[g][k], kFamilyLevel, groupChecks);
            sum.statistic = sum.check.statistic;
            sum.shift = b.groupMean[g][k] / std::sqrt(noise + round2);
            result.groups.push_back(sum);
            if (!squares || !(squares->groups[g][k].dof > 0)) continue;
            TGroupTest s;
            s.name = what + ", sum of squares";
            s.sumOfSquares = true;
            s.scale = squares->groups[g][k].scale;
            s.dof = squares->groups[g][k].dof;
            for (size_t p = 0; p < kPixels; ++p) {
                const size_t i = p * kStats + static_cast<size_t>(stat);
                if (!InGroup(seen[p], g) || !spread[i]) continue;
                s.statistic += z[i] * z[i];
                s.shift2 += shift[i] * shift[i];
                ++s.count;
            }
            s.check = stats::ScaledChiSquareTail(s.statistic, s.scale, s.dof, kFamilyLevel, groupChecks,
                                                 "sum of z^2");
            result.groups.push_back(s);
        }
    return result;
}

// The bias b > 0 (every pixel of the group b times too bright) that a group
// test catches about half of the time, whatever the seed: for the group's
// sum, where b shift reaches the critical value; for the sum of squares,
// where its mean under the bias, scale x dof + b^2 sum shift^2, does.
double CaughtBias(const TGroupTest& t)
{
    const double level = stats::CorrectedLevel(kFamilyLevel, kGroupChecksPerCase * CaseCount());
    double lo = 0, hi = t.sumOfSquares ? 1e6 : 40;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double p = t.sumOfSquares ? stats::GammaQ(0.5 * t.dof, 0.5 * mid) : stats::NormalTwoSided(mid);
        (p < level ? hi : lo) = mid;
    }
    if (!t.sumOfSquares) return t.shift > 0 ? hi / t.shift : -1;
    if (!(t.shift2 > 0)) return -1;
    return std::sqrt(std::max(0.0, t.scale * (hi - t.dof)) / t.shift2);
}

std::string PowerReport(const TSampleCase& c, const TMeansCheck& check)
{
    std::ostringstream out;
    for (const TGroupTest& t : check.groups) {
        const double b = CaughtBias(t);
        if (b < 0) continue;
        out << c.name << ' ' << t.name;
        if (t.sumOfSquares) out << " (" << t.count << " pixels, scale " << t.scale << ")";
        out << ": " << 100.0 * b << " %\n";
    }
    return out.str();
}

// A reference as an estimate.
TEstimate AsEstimate(const TPixelReference& r)
{
    TEstimate e;
    e.mean = r.mean;
    e.range = r.range;
    e.samples = r.passes;
    for (double v : r.variance)
        e.variance.push_back(v / r.passes);
    for (int g = 0; g <= kGroups; ++g)
        for (int k = 0; k < 2; ++k) {
            e.groupMean[g][k] = r.groups[g][k].mean;
            e.groupVariance[g][k] = r.groups[g][k].variance / r.passes;
        }
    return e;
}

// Whether the pixels the reference grouped are the ones grouped now.
bool SameGroups(const TPixelReference& ref, const std::vector<uint32_t>& seen)
{
    for (int g = 0; g <= kGroups; ++g) {
        int32_t n = 0;
        for (uint32_t s : seen)
            n += InGroup(s, g) ? 1 : 0;
        if (n != ref.groups[g][0].pixels) return false;
    }
    return true;
}

// A short render of the set-up case against its reference.
TMeansCheck CheckAgainstReference(TDocument& doc, TScene& scene, TRenderSession& session,
                                  const TSampleCase& c, const TPixelReference& ref)
{
    const int32_t passes = TestPasses(c);
    EXPECT_EQ(ref.passes, kBatches * passes)
        << c.name << ": the reference is not of batches as long as the test's render (make pixel-references)";
    Recorder.Reset();
    session.IntegratorFor = &RecordingIntegrator;
    const THeadlessRenderResult r =
        RenderPassesHeadless(doc, session, scene, kWidth, kHeight, passes, 1, CaseSeed(c, 77u));
    session.IntegratorFor = &ChooseIntegrator;
    EXPECT_EQ(r.dropped, 0u);
    const std::vector<uint32_t> seen = WhatPixelsSee(doc, scene, session);
    const TFilm& film = session.Film;
    EXPECT_TRUE(SameGroups(ref, seen))
        << c.name << ": the reference grouped other pixels (make pixel-references)";
    TEstimate test;
    test.samples = passes;
    for (size_t p = 0; p < kPixels; ++p) {
        EXPECT_EQ(film.SampleCounts[p], passes);
        const TVec4& s = film.AccumBuffer[p];
        const double lanes[kStats] = {s.x, s.y, s.z, s.w, static_cast<double>(s.x) + s.y + s.z};
        for (int k = 0; k < kStats; ++k) {
            const size_t i = p * kStats + static_cast<size_t>(k);
            const double mean = lanes[k] / passes;
            test.mean.push_back(mean);
            // the spread of the short render's samples, as the reference saw it
            test.variance.push_back(ref.variance[i] / passes);
            test.range.push_back(Recorder.high[i] - Recorder.low[i]);
            for (int g = 0; g <= kGroups; ++g)
                if (InGroup(seen[p], g) && (k == kColour || k == kCoverage))
                    test.groupMean[g][k == kColour ? 0 : 1] += mean;
        }
    }
    for (int g = 0; g <= kGroups; ++g)
        for (int k = 0; k < 2; ++k)
            test.groupVariance[g][k] = ref.groups[g][k].variance / passes;
    return Compare(test, AsEstimate(ref), seen, kSumRounding * passes / kTestPasses, &ref);
}

// The distribution of a group's sum of squared z-values in a short render,
// from the reference's batches (each against the rest of the reference):
// scale x chi-square(dof) of the batches' mean and variance, the scale at
// least 1 (Satterthwaite).
void MeasureSquares(TPixelReference& ref, const std::vector<std::vector<double>>& batchSum,
                    const std::vector<double>& total, const std::vector<uint32_t>& seen, int32_t passes)
{
    const double n = passes, rest = static_cast<double>(kBatches - 1) * passes;
    std::vector<double> sums[kGroups + 1][2];
    for (const std::vector<double>& batch : batchSum) {
        TEstimate a, b;
        a.samples = passes;
        b.samples = static_cast<int32_t>(rest);
        for (size_t i = 0; i < total.size(); ++i) {
            a.mean.push_back(batch[i] / n);
            b.mean.push_back((total[i] - batch[i]) / rest);
            a.variance.push_back(ref.variance[i] / n);
            b.variance.push_back(ref.variance[i] / rest);
        }
        std::vector<double> z, shift;
        std::vector<bool> spread;
        ZValues(a, b, 0.0, z, shift, spread);
        for (int g = 0; g <= kGroups; ++g)
            for (int k = 0; k < 2; ++k) {
                double s = 0;
                for (size_t p = 0; p < kPixels; ++p) {
                    const size_t i = p * kStats + static_cast<size_t>(k == 0 ? kColour : kCoverage);
                    if (InGroup(seen[p], g) && spread[i]) s += z[i] * z[i];
                }
                sums[g][k].push_back(s);
            }
    }
    for (int g = 0; g <= kGroups; ++g)
        for (int k = 0; k < 2; ++k) {
            const std::vector<double>& s = sums[g][k];
            double mean = 0, var = 0;
            for (double v : s)
                mean += v / s.size();
            for (double v : s)
                var += (v - mean) * (v - mean) / (s.size() - 1);
            TGroupSum& out = ref.groups[g][k];
            out.scale = mean > 0 ? std::max(1.0, var / (2 * mean)) : 1.0;
            out.dof = mean / out.scale;
        }
}

// The long reference render of the case set up and begun, pass by pass:
// kBatches batches of `passes`, the length of the case's short render.
TPixelReference RenderReference(THeadlessRender& render, TRenderSession& session,
                                const std::vector<uint32_t>& seen, int32_t passes)
{
    const int32_t total = kBatches * passes;
    const size_t n = kPixels * kStats;
    std::vector<double> sum(n, 0.0), squares(n, 0.0);
    std::vector<std::vector<double>> batchSum(kBatches, std::vector<double>(n, 0.0));
    double groupSum[kGroups + 1][2] = {}, groupSquares[kGroups + 1][2] = {};
    Recorder.Reset();
    session.IntegratorFor = &RecordingIntegrator;
    for (int32_t pass = 0; pass < total; ++pass) {
        render.Run(1);
        std::vector<double>& batch = batchSum[static_cast<size_t>(pass / passes)];
        double passGroup[kGroups + 1][2] = {};
        for (size_t i = 0; i < n; ++i) {
            const double v = Recorder.pass[i];
            sum[i] += v;
            squares[i] += v * v;
            batch[i] += v;
            const int k = static_cast<int>(i % kStats);
            if (k != kColour && k != kCoverage) continue;
            for (int g = 0; g <= kGroups; ++g)
                if (InGroup(seen[i / kStats], g)) passGroup[g][k == kColour ? 0 : 1] += v;
        }
        for (int g = 0; g <= kGroups; ++g)
            for (int k = 0; k < 2; ++k) {
                groupSum[g][k] += passGroup[g][k];
                groupSquares[g][k] += passGroup[g][k] * passGroup[g][k];
            }
    }
    session.IntegratorFor = &ChooseIntegrator;
    const double m = total;
    auto variance = [m](double s, double s2) { return std::max(0.0, (s2 - s * s / m) / (m - 1)); };
    TPixelReference ref;
    ref.passes = total;
    for (size_t i = 0; i < n; ++i) {
        ref.mean.push_back(sum[i] / m);
        ref.variance.push_back(variance(sum[i], squares[i]));
        ref.range.push_back(Recorder.high[i] - Recorder.low[i]);
    }
    for (int g = 0; g <= kGroups; ++g) {
        int32_t pixels = 0;
        for (uint32_t s : seen)
            pixels += InGroup(s, g) ? 1 : 0;
        for (int k = 0; k < 2; ++k)
            ref.groups[g][k] =
                TGroupSum{pixels, groupSum[g][k] / m, variance(groupSum[g][k], groupSquares[g][k])};
    }
    MeasureSquares(ref, batchSum, sum, seen, passes);
    return ref;
}

std::string ReferenceText(const TSampleCase& c, const TPixelReference& ref)
{
    std::ostringstream out;
    char buf[64];
    auto put = [&](double v, char after) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.write(buf, r.ptr - buf);
        out << after;
    };
    out << "# the bundled sample, case " << c.name
        << ": per pixel, of red, green, blue, coverage and colour\n"
        << "# (red + green + blue): the means over the passes, the variances, and the ranges (largest less\n"
        << "# smallest sample)\n"
        << kWidth << ' ' << kHeight << ' ' << ref.passes << '\n';
    for (size_t p = 0; p < kPixels; ++p) {
        for (int k = 0; k < kStats; ++k)
            put(ref.mean[p * kStats + k], ' ');
        for (int k = 0; k < kStats; ++k)
            put(ref.variance[p * kStats + k], ' ');
        for (int k = 0; k < kStats; ++k)
            put(ref.range[p * kStats + k], k + 1 < kStats ? ' ' : '\n');
    }
    out << "# per group of what the pixels' camera rays meet first (and the whole picture): its pixels, "
           "then\n"
        << "# for colour and for coverage the mean and the variance over the passes of the group's sum, and\n"
        << "# the scale and the degrees of freedom of the chi-square its sum of squared z-values follows in\n"
        << "# a render of " << ref.passes / kBatches << " passes\n";
    for (int g = 0; g <= kGroups; ++g) {
        out << "group " << kGroupNames[g] << ' ' << ref.groups[g][0].pixels;
        for (int k = 0; k < 2; ++k) {
            const TGroupSum& s = ref.groups[g][k];
            out << ' ';
            put(s.mean, ' ');
            put(s.variance, ' ');
            put(s.scale, ' ');
            put(s.dof, k == 0 ? ' ' : '\n');
        }
    }
    return out.str();
}

// Renders the long reference of the set-up case. The renders are seeded and
// reproduce to the byte: a reference that comes out other than the file is
// a change of the engine, and the file is replaced only when the change is
// meant. The line printed says whether it changed and, when it did, whether
// beyond its noise (the pixel lanes' and the groups' sums' tests between the
// old reference and the new), with every group's shift and z-value. False
// when it kept the old reference of a changed case.
bool WriteReference(TDocument& doc, TScene& scene, TRenderSession& session, const TSampleCase& c,
                    const std::string& folder, bool meant, std::string& error)
{
    THeadlessRender render(doc, session, scene, kWidth, kHeight, 1, CaseSeed(c, 20261215u));
    const std::vector<uint32_t> seen = WhatPixelsSee(doc, scene, session);
    const TPixelReference now = RenderReference(render, session, seen, TestPasses(c));
    const std::string text = ReferenceText(c, now);
    TPixelReference written;
    std::istringstream back(text);
    if (!ParseReference(back, written)) {
        error = "cannot read back the reference of " + std::string(c.name);
        return true;
    }
    const std::string file = ReferenceFile(folder, c);
    std::string before;
    if (std::ifstream in{file, std::ios::binary}) before.assign(std::istreambuf_iterator<char>(in), {});
    std::ostringstream v;
    bool keep = false;
    TPixelReference old;
    if (before.empty()) {
        v << "new";
    } else if (before == text) {
        v << "unchanged";
    } else {
        v << "CHANGED";
        if (!ReadReference(file, old) || !SameGroups(old, seen)) {
            v << ", its pixels grouped otherwise";
        } else {
            const TMeansCheck moved = Compare(AsEstimate(written), AsEstimate(old), seen, 0.0, nullptr);
            const std::string groups = moved.FailedGroups();
            if (moved.failed == 0 && groups.empty())
                v << " within its noise";
            else
                v << " beyond its noise (" << moved.failed << " pixel lanes fail their own test)";
            // every group's sum: its relative shift and its z-value
            for (int g = 0; g <= kGroups; ++g)
                for (int k = 0; k < 2; ++k) {
                    const double a = written.groups[g][k].mean, b = old.groups[g][k].mean;
                    const TGroupTest* t = moved.Find(std::string(kGroupNames[g]) +
                                                     (k == 0 ? " colour" : " coverage") + ", sum");
                    if (!t || a == b) continue;
                    char line[160];
                    std::snprintf(line, sizeof line, "\n  %s: shift %+.3f %%, z = %+.2f%s", t->name.c_str(),
                                  b != 0 ? 100.0 * (a - b) / b : 0.0, t->statistic,
                                  t->check ? "" : " (fails)");
                    v << line;
                }
        }
        keep = !meant;
        v << (keep ? "\n  kept the old reference (the change is not said to be meant)"
                   : "\n  written, as meant");
    }
    std::printf("%s: %s\n", c.name, v.str().c_str());
    if (keep) return false;
    if (before == text) return true;
    std::ofstream f(file, std::ios::binary);
    f << text;
    if (!f) error = "cannot write " + file;
    return true;
}

class PixelMeans : public testing::TSampleCaseTest
{
};

TEST_P(PixelMeans, EveryPixelMeanFitsTheReference)
{
    CX_SKIP_STATISTICS_UNDER_SANITIZERS();
    const TSampleCase& c = GetParam();
    testing::SetUpSampleCase(doc, scene, session, c);
    if (HasFatalFailure()) return;
    if (const char* folder = std::getenv("CX_WRITE_PIXEL_REFERENCES")) {
        std::string error;
        const bool written = WriteReference(doc, scene, session, c, folder,
                                            std::getenv("CX_PIXEL_REFERENCES_MEANT") != nullptr, error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_TRUE(written) << c.name << " changed; its reference was kept";
        GTEST_SKIP();
    }
    TPixelReference ref;
    ASSERT_TRUE(ReadReference(ReferenceFile(std::string(CX_TEST_DATA) + "/pixel-means", c), ref))
        << "no reference for " << c.name << " (make pixel-references)";
    const TMeansCheck check = CheckAgainstReference(doc, scene, session, c, ref);
    EXPECT_EQ(check.failed, 0) << check.failures;
    EXPECT_EQ(check.FailedGroups(), "") << c.name;
    if (std::getenv("CX_PIXEL_MEANS_POWER")) std::printf("%s", PowerReport(c, check).c_str());
}

// The sum catches what no single pixel shows: ambient light 5 % too bright
// moves every pixel by less than its own test allows (each pixel's ambient
// sample is noisy), and the squares of all the z-values together fail.
TEST(PixelMeansCheck, ABiasTooSmallForAnyPixelFailsTheSum)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    CX_SKIP_STATISTICS_UNDER_SANITIZERS();
    const TSampleCase* ambient = nullptr;
    for (const TSampleCase& c : testing::SampleCases())
        if (std::string(c.name) == "Ambient") ambient = &c;
    ASSERT_NE(ambient, nullptr);
    test_support::TProcessStateScope processState{doc};
    TScene scene;
    TRenderSession session;
    testing::SetUpSampleCase(doc, scene, session, *ambient);
    if (HasFatalFailure()) return;
    TPixelReference ref;
    ASSERT_TRUE(ReadReference(ReferenceFile(std::string(CX_TEST_DATA) + "/pixel-means", *ambient), ref));
    doc.Settings.AmbientIntMult = doc.Settings.AmbientIntMult * 1.03f;
    const TMeansCheck check = CheckAgainstReference(doc, scene, session, *ambient, ref);
    EXPECT_EQ(check.failed, 0) << check.failures;
    const TGroupTest* picture = check.Find("picture colour, sum of squares");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->check) << picture->check.detail;
}

INSTANTIATE_TEST_SUITE_P(Sample, PixelMeans, ::testing::ValuesIn(testing::SampleCases()),
                         testing::SampleCaseName);

} // namespace
} // namespace cx
