// Light channels: text form, parsing and the automatic choice for a model.
#include <gtest/gtest.h>

#include <string>

#include "control/Illumination.h"
#include "render/RenderSession.h"
#include "scene/Global.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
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
        ProgramDocument.Settings.IlluminationFlags = c.flags;
        ProgramDocument.Settings.AmbientMode = c.mode;
        ProgramDocument.Settings.DirectIllumination = c.di;
        EXPECT_EQ(FormatIllumination(ProgramDocument), c.text);
    }
}

// The "Lighting" row takes channel words joined by "+", in any letter case
// and order; a text with a word that names no channel is refused whole
// (once "Bogus+Stuff" read as no light at all).
TEST_F(IlluminationTest, TheLightingRowTakesItsWordsAndRefusesOthers)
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
        {"AmbExt+AmbInt", IllumAmb, 0, false}, // the exterior mode comes first
        {"sky", IllumSky, 7, false},
        {"Env + portals+LIGHTS", IllumEnv | IllumPortals | IllumLights, 7, false},
        {"Amb+EyeShadow+Env+Portals+Lights+Sun+Sky+DI", 127, 2, true},
    };
    const TSettingRow& row = SettingRow("Lighting");
    TSettingsDocument doc = ProgramDocument.SettingsParts();
    for (const auto& c : cases) {
        ProgramDocument.Settings.AmbientMode = 7;
        ProgramDocument.Settings.IlluminationFlags = 99;
        ProgramDocument.Settings.DirectIllumination = !c.di;
        std::string why;
        const auto v = TakeSettingValue(row, c.text, why);
        ASSERT_TRUE(v) << c.text << ": " << why;
        row.set(doc, *v);
        EXPECT_EQ(ProgramDocument.Settings.IlluminationFlags, c.flags) << c.text;
        EXPECT_EQ(ProgramDocument.Settings.AmbientMode, c.mode) << c.text;
        EXPECT_EQ(ProgramDocument.Settings.DirectIllumination, c.di) << c.text;
    }
    std::string why;
    row.set(doc, *TakeSettingValue(row, "AmbInt+Sun", why));
    EXPECT_EQ(FormatIllumination(ProgramDocument), "AmbInt+Sun");
    for (const char* bad :
         {"Bogus+Stuff", "Sky+Stuff", "Environment; portals and LIGHTS", "Sky Sun", "Sky,Sun"}) {
        EXPECT_FALSE(TakeSettingValue(row, bad, why)) << bad;
        EXPECT_NE(why.find("is none of its names"), std::string::npos) << why;
    }
}

TEST_F(IlluminationTest, AutomaticChannelsAddToWhatIsSet)
{
    // no ray-kernel scene of it: the camera counts as inside
    ProgramDocument.Settings.IlluminationFlags = IllumSky; // from the first show
    ProgramDocument.Settings.ModelShadowsOn = false;
    ProgramDocument.Settings.ModelHasLights = true;
    AutoIllumination(ProgramDocument, scene, session);
    EXPECT_TRUE(ProgramDocument.Settings.FasterShadows);
    EXPECT_TRUE(ProgramDocument.Settings.DirectIllumination);
    EXPECT_EQ(ProgramDocument.Settings.IlluminationFlags, IllumSky | IllumLights);
    EXPECT_EQ(ProgramDocument.Settings.AmbientMode, 2);
    EXPECT_EQ(ProgramDocument.Settings.AmbientIntMult, 0.35f);

    // nothing lights the model and the camera is inside: ambient occlusion
    ProgramDocument.Settings.IlluminationFlags = IllumEyeShadow;
    ProgramDocument.Settings.ModelHasLights = false;
    ProgramDocument.Settings.PathAmbOcc = 0;
    AutoIllumination(ProgramDocument, scene, session);
    EXPECT_EQ(ProgramDocument.Settings.IlluminationFlags, IllumAmb);
    EXPECT_EQ(ProgramDocument.Settings.PathAmbOcc, 1);
    EXPECT_EQ(ProgramDocument.Settings.AmbientIntMult, 1.0f);

    // a loaded environment map switches Env on and Sky off
    ProgramDocument.Settings.IlluminationFlags = IllumSky;
    ProgramDocument.Settings.ModelShadowsOn = true;
    scene.Environment.Loaded = true;
    scene.Environment.FileName = "sky.hdr";
    AutoIllumination(ProgramDocument, scene, session);
    EXPECT_EQ(ProgramDocument.Settings.IlluminationFlags, IllumSun | IllumEnv);
}

} // namespace
} // namespace cx
