// A fixed-seed, single-thread render of the bundled sample must stay the
// same to the bit: the sums and sample counts of every pixel are hashed and
// compared with the values the engine gave when this test was written (with
// the ray kernel pinned to one instruction set, so every machine agrees). It
// guards changes to the integrators that must not change what they compute.
// Each case switches on other branches of the light transport; the dressed
// sample gives its surfaces a coat, a mirror, glass, a translucent sheet and
// a lamp. A case that fails prints the hash it got.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "SampleScene.h"
#include "render/HeadlessRender.h"
#include "render/LightChannels.h"
#include "render/LightPaths.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/SkyModel.h"
#include "scene/Global.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelReader.h"
#include "scene/RunState.h"
#include "scene/Triangle.h"
#include "scene/VecImage.h"

namespace cx {
namespace {

// FNV-1a over the bytes of the accumulation sums, then of the counts.
uint64_t HashBuffers()
{
    uint64_t h = 14695981039346656037ull;
    auto add = [&h](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    add(AccumBuffer.data(), AccumBuffer.size() * sizeof(TVec4));
    add(SampleCounts.data(), SampleCounts.size() * sizeof(SampleCounts[0]));
    return h;
}

TMaterial* MaterialNamed(const std::string& name)
{
    for (const auto& m : Materials)
        if (m && m->Name == name) return m.get();
    return nullptr;
}

// Every surface kind the integrators treat apart, on the sample's materials.
void DressSample()
{
    if (TMaterial* m = MaterialNamed("Plaster")) m->Shininess = 0.6f;
    if (TMaterial* m = MaterialNamed("Lawn")) m->Reflection = 0.35f;
    if (TMaterial* m = MaterialNamed("Glass")) m->Refraction = 1.5f;
    if (TMaterial* m = MaterialNamed("Roof Tiles")) {
        m->Transparency = 0.3f;
        m->Glossiness = 0.5f;
    }
    if (TMaterial* m = MaterialNamed("Walnut")) {
        m->Emitting = true;
        m->EmittingFace = 2;
        m->EmitterPower = 35.0f;
        m->LowPower = false;
    }
}

void LoadSample(bool dressed)
{
    ASSERT_NO_THROW(LoadModel(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"));
    if (dressed) DressSample();
    testing::PrepareSampleScene();
}

void FreeSample()
{
    testing::FreeSampleScene();
    CreateDefaultMaterials();
    ResetLightPaths();
    EnvironmentMap = TXKTSingleImage();
}

struct TRenderCase
{
    const char* name;
    bool dressed;
    int32_t flags;
    bool directIllumination;
    bool grainFree;
    bool preview;
    bool fog;
    uint64_t hash;
};
void PrintTo(const TRenderCase& c, std::ostream* os)
{
    *os << c.name;
}

class FixedSeedRender : public ::testing::TestWithParam<TRenderCase>
{
};

TEST_P(FixedSeedRender, AccumulationSumsStayTheSame)
{
    const TRenderCase& c = GetParam();
    ResetRenderSettings();
    ResetLightPaths();
    StopRequested = false;
    AbortRequested = false;
    // the kernel's hits differ in the last bits between instruction sets
    SetRayKernelConfig("isa=sse2");
    LoadSample(c.dressed);
    SetRayKernelConfig("");
    if (HasFatalFailure()) return;
    // a plain environment picture with a bright band (the built-in one lives
    // with the program)
    EnvironmentMap = TXKTSingleImage(8, 4, TImageFormat::A32R32G32B32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EnvironmentMap.SetPixelFP(
                x, y, y == 1 ? TColorFPRec{2.0f, 1.8f, 1.5f, 1} : TColorFPRec{0.6f, 0.5f, 0.4f, 1});
    EnvironmentMap.UpdateSize();
    EnvironmentMapType = 0;
    IlluminationFlags = c.flags;
    DirectIllumination = c.directIllumination;
    FasterShadows = c.grainFree;
    PerformanceMode = c.preview;
    FogEnabled = c.fog;
    FogStartDist = 200;
    FogEndDist = 2000;
    MaxPathDepth = 4;
    MaxShineDepth = 3;
    MaxReflectDepth = 10;
    MaxRefractDepth = 20;
    const THeadlessRenderResult r = RenderPassesHeadless(40, 30, 4, 1, 20261214u);
    EXPECT_EQ(r.pixels, 40u * 30u * 4u);
    EXPECT_GE(r.rays, r.pixels);
    bool lit = false;
    for (const TVec4& s : AccumBuffer)
        lit = lit || s.x > 0.0f;
    EXPECT_TRUE(lit);
    const uint64_t h = HashBuffers();
    char got[32];
    std::snprintf(got, sizeof got, "0x%016llxull", static_cast<unsigned long long>(h));
    EXPECT_EQ(h, c.hash) << c.name << " hashed to " << got;
    FasterShadows = false;
    PerformanceMode = false;
    FogEnabled = false;
    FreeSample();
    ResetRenderSettings();
}

constexpr int32_t kSunSky = IllumSun | IllumSky;

INSTANTIATE_TEST_SUITE_P(
    Sample, FixedSeedRender,
    ::testing::Values(
        TRenderCase{"SunSkyDirect", false, kSunSky, true, false, false, false, 0xa9626e0b2528133cull},
        TRenderCase{"SunSkyFog", false, kSunSky, false, false, false, true, 0x4962d1eef927e469ull},
        TRenderCase{"Environment", false, IllumEnv, true, false, false, false, 0xc2298d882407b6afull},
        TRenderCase{"Ambient", false, IllumAmb, false, false, false, false, 0x6b78e2ee70bd38e3ull},
        TRenderCase{"EyeShadow", false, IllumEyeShadow | IllumEnv, false, false, false, false,
                    0xd0bec60ac64f2bcaull},
        TRenderCase{"Preview", false, kSunSky, true, false, true, false, 0xec5b7bf1377016d3ull},
        TRenderCase{"DressedSunSky", true, kSunSky | IllumLights, true, false, false, false,
                    0x5a35428d44ced9aeull},
        TRenderCase{"DressedPortalsLights", true, IllumSky | IllumPortals | IllumLights, false, false, false,
                    false, 0x93c217c6fcdcaa3aull},
        TRenderCase{"DressedEnvironment", true, IllumEnv | IllumLights, false, false, false, true,
                    0x1a9607c9fe685cacull},
        TRenderCase{"GrainFree", false, kSunSky, true, true, false, false, 0x315215190cbc5c51ull},
        TRenderCase{"DressedGrainFree", true, kSunSky | IllumLights, true, true, false, true,
                    0x62dbe4ef8c072425ull},
        TRenderCase{"DressedGrainFreeEnvironment", true, IllumEnv | IllumLights, true, true, false, false,
                    0xf74d6ddac58ef525ull}),
    [](const ::testing::TestParamInfo<TRenderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace cx
