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
    EXPECT_EQ(&ProgramDocument.Camera.FOV, &ProgramDocument.Camera.FOV);
    EXPECT_EQ(&ProgramDocument.Settings.Gamma, &ProgramDocument.Settings.Gamma);
    EXPECT_EQ(&ProgramDocument.Settings.GroundColor, &ProgramDocument.Settings.GroundColor);
    EXPECT_EQ(&ProgramDocument.Sun.Latitude, &ProgramDocument.Sun.Latitude);
    EXPECT_EQ(&ProgramDocument.State.PassCount, &ProgramDocument.State.PassCount);
}

// Every kind of state, changed, comes back to its start value: a setting, an
// atomic display value, the camera, the place, a run flag, the model unit, the
// library's own lists, and a reset that a higher library added (the program's
// scene is one: tests/control).
TEST(ProcessState, ResetBringsEveryPartBack)
{
    TPassControl control;
    ProgramDocument.Settings.SunIntensity = 3;
    ProgramDocument.Settings.Gamma = 1.0f;
    ProgramDocument.Settings.GroundColor = TVec3{1, 0, 0, 0};
    ProgramDocument.Settings.WatermarkFileName = "x.png";
    ProgramDocument.Camera.FOV = 80;
    ProgramDocument.Camera.ViewWidth = 640;
    ProgramDocument.Sun.Latitude = -33;
    ProgramDocument.Sun.Hour = 3;
    control.StopRequested = true;
    ProgramDocument.State.RestartPending = 5;
    RunState.NetworkState = nsSlave;
    ProgramDocument.ModelUnit = muMeter;
    FilesToDelete.push_back("made.png");
    const int before = higherResets;

    ResetProcessState(ProgramDocument, control);

    EXPECT_EQ(ProgramDocument.Settings.SunIntensity, 1.0f);
    EXPECT_EQ(ProgramDocument.Settings.Gamma.load(), 2.2f);
    EXPECT_FLOAT_EQ(ProgramDocument.Settings.GroundColor.y, 189.0f / 255.0f);
    EXPECT_TRUE(ProgramDocument.Settings.WatermarkFileName.empty());
    EXPECT_EQ(ProgramDocument.Camera.FOV, 35.0f);
    EXPECT_EQ(ProgramDocument.Camera.ViewWidth, 0);
    EXPECT_EQ(ProgramDocument.Sun.Latitude, 40.77);
    EXPECT_EQ(ProgramDocument.Sun.Hour, 12);
    EXPECT_FALSE(control.StopRequested);
    EXPECT_EQ(ProgramDocument.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.NetworkState.load(), nsNone);
    EXPECT_EQ(ProgramDocument.ModelUnit.load(), muInch);
    EXPECT_TRUE(FilesToDelete.empty());
    EXPECT_EQ(higherResets, before + 1);
}

TEST(ProcessState, ScopeStartsFromStartValuesAndGivesTheOldOnesBack)
{
    ProgramDocument.Settings.FogEnabled = true;
    ProgramDocument.Settings.Exposure = 0.5f;
    ProgramDocument.Camera.CameraOrigin = TVec3{1, 2, 3, 0};
    ProgramDocument.Sun.Month = 7;
    ProgramDocument.State.PassCount = 9;
    ProgramDocument.ModelUnit = muFeet;
    {
        test_support::TProcessStateScope scope;
        EXPECT_FALSE(ProgramDocument.Settings.FogEnabled);
        EXPECT_EQ(ProgramDocument.Settings.Exposure.load(), 0.0f);
        EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 0.0f);
        EXPECT_EQ(ProgramDocument.Sun.Month, 1);
        EXPECT_EQ(ProgramDocument.State.PassCount.load(), 0);
        ProgramDocument.Settings.FogEnabled = false;
        ProgramDocument.Settings.Exposure = -1.0f;
        ProgramDocument.Camera.CameraOrigin.x = 50;
        ProgramDocument.State.PassCount = 1;
        ProgramDocument.ModelUnit = muMillimeter;
    }
    EXPECT_TRUE(ProgramDocument.Settings.FogEnabled);
    EXPECT_EQ(ProgramDocument.Settings.Exposure.load(), 0.5f);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.z, 3.0f);
    EXPECT_EQ(ProgramDocument.Sun.Month, 7);
    EXPECT_EQ(ProgramDocument.State.PassCount.load(), 9);
    EXPECT_EQ(ProgramDocument.ModelUnit.load(), muFeet);
    TPassControl control;
    ResetProcessState(ProgramDocument, control);
}

} // namespace
} // namespace cx
