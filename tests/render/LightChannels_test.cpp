// Light channels: text form, parsing and the automatic choice for a model.
#include <gtest/gtest.h>

#include <string>

#include "control/Illumination.h"
#include "scene/Global.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "tests/common/ProcessStateScope.h"

namespace cx {
namespace {

class IlluminationTest : public ::testing::Test
{
  protected:
    test_support::TProcessStateScope processState_;
    TScene scene;
    TRenderSession session;
};

TEST_F(IlluminationTest, FormatInTheFixedWordOrder)
{
    struct Case
    {
        int32_t flags;
        int32_t mode;
        bool di;
        const char* text;
    } cases[] = {
        {0, 2, false, ""},
        {IllumSun | IllumSky, 2, true, "Sun+Sky+DI"},
        {IllumAmb | IllumSun, 1, false, "AmbInt+Sun"},
        {IllumAmb, 0, false, "AmbExt"},
        {IllumAmb, 2, false, "Amb"},
        {0, 2, true, "DI"},
        {127, 2, true, "Amb+EyeShadow+Env+Portals+Lights+Sun+Sky+DI"},
    };
    for (const auto& c : cases) {
        IlluminationFlags = c.flags;
        AmbientMode = c.mode;
        DirectIllumination = c.di;
        EXPECT_EQ(FormatIllumination(), c.text);
    }
}

TEST_F(IlluminationTest, ParseSearchesWordsAnywhere)
{
    struct Case
    {
        const char* text;
        int32_t flags;
        int32_t mode;
        bool di;
    } cases[] = {
        {"", 0, 7, false}, // the ambient mode stays as it was
        {"AmbInt+Sun", IllumAmb | IllumSun, 1, false},
        {"AmbExt+AmbInt", IllumAmb, 0, false}, // the exterior test comes first
        {"sky", IllumSky, 7, false},
        {"Environment; portals and LIGHTS", IllumEnv | IllumPortals | IllumLights, 7, false},
        {"Amb+EyeShadow+Env+Portals+Lights+Sun+Sky+DI", 127, 2, true},
    };
    for (const auto& c : cases) {
        AmbientMode = 7;
        IlluminationFlags = 99;
        DirectIllumination = !c.di;
        ParseIllumination(c.text);
        EXPECT_EQ(IlluminationFlags, c.flags) << c.text;
        EXPECT_EQ(AmbientMode, c.mode) << c.text;
        EXPECT_EQ(DirectIllumination, c.di) << c.text;
    }
    ParseIllumination("AmbInt+Sun");
    EXPECT_EQ(FormatIllumination(), "AmbInt+Sun");
}

TEST_F(IlluminationTest, AutomaticChannelsAddToWhatIsSet)
{
    // no ray-kernel scene of it: the camera counts as inside
    IlluminationFlags = IllumSky; // from the first show
    ModelShadowsOn = false;
    ModelHasLights = true;
    AutoIllumination(scene, session);
    EXPECT_TRUE(FasterShadows);
    EXPECT_TRUE(DirectIllumination);
    EXPECT_EQ(IlluminationFlags, IllumSky | IllumLights);
    EXPECT_EQ(AmbientMode, 2);
    EXPECT_EQ(AmbientIntMult, 0.35f);

    // nothing lights the model and the camera is inside: ambient occlusion
    IlluminationFlags = IllumEyeShadow;
    ModelHasLights = false;
    PathAmbOcc = 0;
    AutoIllumination(scene, session);
    EXPECT_EQ(IlluminationFlags, IllumAmb);
    EXPECT_EQ(PathAmbOcc, 1);
    EXPECT_EQ(AmbientIntMult, 1.0f);

    // a loaded environment map switches Env on and Sky off
    IlluminationFlags = IllumSky;
    ModelShadowsOn = true;
    scene.Environment.Loaded = true;
    scene.Environment.FileName = "sky.hdr";
    AutoIllumination(scene, session);
    EXPECT_EQ(IlluminationFlags, IllumSun | IllumEnv);
}

} // namespace
} // namespace cx
