// A fixed-seed, single-thread render of the bundled sample must stay the
// same to the bit: the sums and sample counts of every pixel are hashed and
// compared with the values the engine gave when this test was written (with
// the ray kernel pinned to one instruction set, so every machine agrees). It
// guards changes to the integrators that must not change what they compute.
// The cases are the sample's renders of tests/render/SampleCases.h, which
// the per-pixel statistics check too. A case that fails prints the hash it
// got.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "SampleCases.h"
#include "control/HeadlessRender.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"

namespace cx {
namespace {

// The hash of every case of SampleCases().
const std::map<std::string, uint64_t> kHashes = {
    // clang-format off
    {"SunSkyDirect", 0x6862c849002181cdull},
    {"SunSkyFog", 0x1432ce132425023dull},
    {"Environment", 0xc2298d882407b6afull},
    {"Ambient", 0x6b78e2ee70bd38e3ull},
    {"EyeShadow", 0xd0bec60ac64f2bcaull},
    {"Preview", 0xec5b7bf1377016d3ull},
    {"DressedSunSky", 0xeca4580630f4f4deull},
    {"DressedPortalsLights", 0x849a2fd36f559e99ull},
    {"DressedEnvironment", 0x1a9607c9fe685cacull},
    {"GrainFree", 0x315215190cbc5c51ull},
    {"DressedGrainFree", 0x62dbe4ef8c072425ull},
    {"DressedGrainFreeEnvironment", 0xf74d6ddac58ef525ull},
    {"EveryLobe", 0x0b3ad79ad32b7faaull},
    {"EveryLobeGrainFree", 0xd46c5bdd1e982045ull},
    {"Lamp", 0xdc63cee0f28ca550ull},
    {"LampGrainFree", 0xdf1904229a43168bull},
    // clang-format on
};

class FixedSeedRender : public testing::TSampleCaseTest
{
};

TEST_P(FixedSeedRender, AccumulationSumsStayTheSame)
{
    const testing::TSampleCase& c = GetParam();
    testing::SetUpSampleCase(doc, scene, session, c);
    if (HasFatalFailure()) return;
    const THeadlessRenderResult r = RenderPassesHeadless(doc, session, scene, 40, 30, 4, 1, 20261214u);
    EXPECT_EQ(r.pixels, 40u * 30u * 4u);
    EXPECT_GE(r.rays, r.pixels);
    bool lit = false;
    for (const TVec4& s : session.Film.AccumBuffer)
        lit = lit || s.x > 0.0f;
    EXPECT_TRUE(lit);
    const uint64_t h = testing::FilmHash(session.Film);
    char got[32];
    std::snprintf(got, sizeof got, "0x%016llxull", static_cast<unsigned long long>(h));
    ASSERT_EQ(kHashes.count(c.name), 1u) << c.name << " has no hash; it hashed to " << got;
    EXPECT_EQ(h, kHashes.at(c.name)) << c.name << " hashed to " << got;
}

INSTANTIATE_TEST_SUITE_P(Sample, FixedSeedRender, ::testing::ValuesIn(testing::SampleCases()),
                         testing::SampleCaseName);

} // namespace
} // namespace cx
