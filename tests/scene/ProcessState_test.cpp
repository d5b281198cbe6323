// The shared state's one owner: the structs made from the lists, the old names
// as references into them, the one reset and the test scope.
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
    EXPECT_EQ(&FOV, &ProgramDocument.Camera.FOV);
    EXPECT_EQ(&Gamma, &ProgramDocument.Settings.Gamma);
    EXPECT_EQ(&GroundColor, &ProgramDocument.Settings.GroundColor);
    EXPECT_EQ(&Latitude, &ProgramDocument.Sun.Latitude);
    EXPECT_EQ(&PassCount, &RunState.PassCount);
}

// Every kind of state, changed, comes back to its start value: a setting, an
// atomic display value, the camera, the place, a run flag, the model unit, the
// library's own lists, and a reset that a higher library added (the program's
// scene is one: tests/control).
TEST(ProcessState, ResetBringsEveryPartBack)
{
    TPassControl& control = ProgramControl();
    SunIntensity = 3;
    Gamma = 1.0f;
    GroundColor = TVec3{1, 0, 0, 0};
    WatermarkFileName = "x.png";
    FOV = 80;
    ViewWidth = 640;
    Latitude = -33;
    Hour = 3;
    control.StopRequested = true;
    RestartPending = 5;
    NetworkState = nsSlave;
    ModelUnit = muMeter;
    FilesToDelete.push_back("made.png");
    const int before = higherResets;

    ResetProcessState();

    EXPECT_EQ(SunIntensity, 1.0f);
    EXPECT_EQ(Gamma.load(), 2.2f);
    EXPECT_FLOAT_EQ(GroundColor.y, 189.0f / 255.0f);
    EXPECT_TRUE(WatermarkFileName.empty());
    EXPECT_EQ(FOV, 35.0f);
    EXPECT_EQ(ViewWidth, 0);
    EXPECT_EQ(Latitude, 40.77);
    EXPECT_EQ(Hour, 12);
    EXPECT_FALSE(control.StopRequested);
    EXPECT_EQ(RestartPending.load(), 0);
    EXPECT_EQ(NetworkState.load(), nsNone);
    EXPECT_EQ(ModelUnit.load(), muInch);
    EXPECT_TRUE(FilesToDelete.empty());
    EXPECT_EQ(higherResets, before + 1);
}

TEST(ProcessState, ScopeStartsFromStartValuesAndGivesTheOldOnesBack)
{
    FogEnabled = true;
    Exposure = 0.5f;
    CameraOrigin = TVec3{1, 2, 3, 0};
    Month = 7;
    PassCount = 9;
    ModelUnit = muFeet;
    {
        test_support::TProcessStateScope scope;
        EXPECT_FALSE(FogEnabled);
        EXPECT_EQ(Exposure.load(), 0.0f);
        EXPECT_EQ(CameraOrigin.x, 0.0f);
        EXPECT_EQ(Month, 1);
        EXPECT_EQ(PassCount.load(), 0);
        FogEnabled = false;
        Exposure = -1.0f;
        CameraOrigin.x = 50;
        PassCount = 1;
        ModelUnit = muMillimeter;
    }
    EXPECT_TRUE(FogEnabled);
    EXPECT_EQ(Exposure.load(), 0.5f);
    EXPECT_EQ(CameraOrigin.z, 3.0f);
    EXPECT_EQ(Month, 7);
    EXPECT_EQ(PassCount.load(), 9);
    EXPECT_EQ(ModelUnit.load(), muFeet);
    ResetProcessState();
}

} // namespace
} // namespace cx
