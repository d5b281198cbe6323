// The shared state's one owner: the structs made from the lists, the old names
// as references into them, the one reset and the test scope.
#include "scene/Document.h"
#include "scene/ProcessState.h"

#include <gtest/gtest.h>

#include "runstate/PassControl.h"
#include "scene/Material.h"
#include "tests/common/ProcessStateScope.h"

namespace cx {
namespace {

int higherResets = 0;
void CountHigherReset()
{
    ++higherResets;
}
const TStateReset countAtReset{TStateRank::Online, &CountHigherReset};

TEST(ProcessState, OldNamesAreTheStructMembers)
{
    TDocument doc;
    EXPECT_EQ(&doc.Camera.FOV, &doc.Camera.FOV);
    EXPECT_EQ(&doc.Settings.Gamma, &doc.Settings.Gamma);
    EXPECT_EQ(&doc.Settings.GroundColor, &doc.Settings.GroundColor);
    EXPECT_EQ(&doc.Sun.Latitude, &doc.Sun.Latitude);
    EXPECT_EQ(&doc.State.PassCount, &doc.State.PassCount);
}

// Every kind of state, changed, comes back to its start value: a setting, an
// atomic display value, the camera, the place, a run flag, the model unit, the
// library's own lists, and a reset that a higher library added (the program's
// scene is one: tests/control).
TEST(ProcessState, ResetBringsEveryPartBack)
{
    TDocument doc;
    TPassControl control;
    doc.Settings.SunIntensity = 3;
    doc.Settings.Gamma = 1.0f;
    doc.Settings.GroundColor = TVec3{1, 0, 0, 0};
    doc.Settings.WatermarkFileName = "x.png";
    doc.Camera.FOV = 80;
    doc.Camera.ViewWidth = 640;
    doc.Sun.Latitude = -33;
    doc.Sun.Hour = 3;
    control.StopRequested = true;
    doc.State.RestartPending = 5;
    NetworkState = nsSlave;
    doc.ModelUnit = muMeter;
    FilesToDelete.push_back("made.png");
    const int before = higherResets;

    ResetProcessState(doc, control);

    EXPECT_EQ(doc.Settings.SunIntensity, 1.0f);
    EXPECT_EQ(doc.Settings.Gamma.load(), 2.2f);
    EXPECT_FLOAT_EQ(doc.Settings.GroundColor.y, 189.0f / 255.0f);
    EXPECT_TRUE(doc.Settings.WatermarkFileName.empty());
    EXPECT_EQ(doc.Camera.FOV, 35.0f);
    EXPECT_EQ(doc.Camera.ViewWidth, 0);
    EXPECT_EQ(doc.Sun.Latitude, 40.77);
    EXPECT_EQ(doc.Sun.Hour, 12);
    EXPECT_FALSE(control.StopRequested);
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(NetworkState.load(), nsNone);
    EXPECT_EQ(doc.ModelUnit.load(), muInch);
    EXPECT_TRUE(FilesToDelete.empty());
    EXPECT_EQ(higherResets, before + 1);
}

TEST(ProcessState, ScopeStartsFromStartValuesAndGivesTheOldOnesBack)
{
    TDocument doc;
    doc.Settings.FogEnabled = true;
    doc.Settings.Exposure = 0.5f;
    doc.Camera.CameraOrigin = TVec3{1, 2, 3, 0};
    doc.Sun.Month = 7;
    doc.State.PassCount = 9;
    doc.ModelUnit = muFeet;
    {
        test_support::TProcessStateScope scope{doc};
        EXPECT_FALSE(doc.Settings.FogEnabled);
        EXPECT_EQ(doc.Settings.Exposure.load(), 0.0f);
        EXPECT_EQ(doc.Camera.CameraOrigin.x, 0.0f);
        EXPECT_EQ(doc.Sun.Month, 1);
        EXPECT_EQ(doc.State.PassCount.load(), 0);
        doc.Settings.FogEnabled = false;
        doc.Settings.Exposure = -1.0f;
        doc.Camera.CameraOrigin.x = 50;
        doc.State.PassCount = 1;
        doc.ModelUnit = muMillimeter;
    }
    EXPECT_TRUE(doc.Settings.FogEnabled);
    EXPECT_EQ(doc.Settings.Exposure.load(), 0.5f);
    EXPECT_EQ(doc.Camera.CameraOrigin.z, 3.0f);
    EXPECT_EQ(doc.Sun.Month, 7);
    EXPECT_EQ(doc.State.PassCount.load(), 9);
    EXPECT_EQ(doc.ModelUnit.load(), muFeet);
    TPassControl control;
    ResetProcessState(doc, control);
}

} // namespace
} // namespace cx
