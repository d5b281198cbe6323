// What the program shows of the scene and the readers through the windows'
// ports: the scene's own code tells nothing, the program's control does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/MainWindowCore.h"
#include "control/WindowPorts.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Ports.h"
#include "tests/common/ProcessStateScope.h"
#include "text/Decimal.h"

using namespace cx;

namespace {
struct WindowPortsTest : ::testing::Test
{
    test_support::TProcessStateScope processState_;
};
} // namespace

TEST_F(WindowPortsTest, LightCountGoesToPanelFour)
{
    SetSystemSeparators(".", ",");
    TLights lights;
    lights.LightCount = 5;
    lights.PortalCount = 1;
    lights.LightsOnCount = 2;
    ShowLightCount(lights);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().statusPanels[4], "1 portal(s)  +  2/4 light(s)");
}

TEST_F(WindowPortsTest, CheckMemoryShowsTheGaugeWhenItsValueChanges)
{
    int32_t load = 90;
    SetMemoryLoadProvider([&] { return load; });
    SetMemoryCheckInterval(0);

    EXPECT_FALSE(CheckMemory());
    auto gauge = HeadlessEditorHooks().Snapshot();
    EXPECT_EQ(gauge.gaugeShift, -80);
    EXPECT_EQ(gauge.gaugeCaption, "Free mem = 10%");
    EXPECT_FALSE(CheckMemory());
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().gaugeUpdates, 1); // unchanged value: gauge untouched

    load = 91;
    EXPECT_TRUE(CheckMemory());
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().gaugeShift, -82);
    EXPECT_EQ(HeadlessEditorHooks().Snapshot().gaugeUpdates, 2);
}

TEST_F(WindowPortsTest, MessageDialogAndShiftStateGoThroughTheMainWindow)
{
    HeadlessMainWindow().SetShiftState(3);
    EXPECT_EQ(GetShiftState(), 3);
    EXPECT_EQ(ShowMessageDialog("Out of memory", mtError, mbOK), mrOk);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs, std::vector<std::string>{"Out of memory"});
}
