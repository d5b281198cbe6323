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
#include "tests/common/TestDocument.h"

namespace cx {
namespace {

class IlluminationTest : public test_support::TDocumentTest
{
  protected:
    test_support::TProcessStateScope processState_{doc};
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
        doc.Settings.IlluminationFlags = c.flags;
        doc.Settings.AmbientMode = c.mode;
        doc.Settings.DirectIllumination = c.di;
        EXPECT_EQ(FormatIllumination(doc), c.text);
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
    TSettingsDocument parts = doc.SettingsParts();
    for (const auto& c : cases) {
        doc.Settings.AmbientMode = 7;
        doc.Settings.IlluminationFlags = 99;
        doc.Settings.DirectIllumination = !c.di;
        std::string why;
        const auto v = TakeSettingValue(row, c.text, why);
        ASSERT_TRUE(v) << c.text << ": " << why;
        row.set(parts, *v);
        EXPECT_EQ(doc.Settings.IlluminationFlags, c.flags) << c.text;
        EXPECT_EQ(doc.Settings.AmbientMode, c.mode) << c.text;
        EXPECT_EQ(doc.Settings.DirectIllumination, c.di) << c.text;
    }
    std::string why;
    row.set(parts, *TakeSettingValue(row, "AmbInt+Sun", why));
    EXPECT_EQ(FormatIllumination(doc), "AmbInt+Sun");
    for (const char* bad :
         {"Bogus+Stuff", "Sky+Stuff", "Environment; portals and LIGHTS", "Sky Sun", "Sky,Sun"}) {
        EXPECT_FALSE(TakeSettingValue(row, bad, why)) << bad;
        EXPECT_NE(why.find("is none of its names"), std::string::npos) << why;
    }
}

TEST_F(IlluminationTest, AutomaticChannelsAddToWhatIsSet)
{
    // no ray-kernel scene of it: the camera counts as inside
    doc.Settings.IlluminationFlags = IllumSky; // from the first show
    doc.Settings.ModelShadowsOn = false;
    doc.Settings.ModelHasLights = true;
    AutoIllumination(doc, scene, session);
    EXPECT_TRUE(doc.Settings.FasterShadows);
    EXPECT_TRUE(doc.Settings.DirectIllumination);
    EXPECT_EQ(doc.Settings.IlluminationFlags, IllumSky | IllumLights);
    EXPECT_EQ(doc.Settings.AmbientMode, 2);
    EXPECT_EQ(doc.Settings.AmbientIntMult, 0.35f);

    // nothing lights the model and the camera is inside: ambient occlusion
    doc.Settings.IlluminationFlags = IllumEyeShadow;
    doc.Settings.ModelHasLights = false;
    doc.Settings.PathAmbOcc = 0;
    AutoIllumination(doc, scene, session);
    EXPECT_EQ(doc.Settings.IlluminationFlags, IllumAmb);
    EXPECT_EQ(doc.Settings.PathAmbOcc, 1);
    EXPECT_EQ(doc.Settings.AmbientIntMult, 1.0f);

    // a loaded environment map switches Env on and Sky off
    doc.Settings.IlluminationFlags = IllumSky;
    doc.Settings.ModelShadowsOn = true;
    scene.Environment.Loaded = true;
    scene.Environment.FileName = "sky.hdr";
    AutoIllumination(doc, scene, session);
    EXPECT_EQ(doc.Settings.IlluminationFlags, IllumSun | IllumEnv);
}

} // namespace
} // namespace cx
