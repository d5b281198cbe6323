#include "app/RenderSize.h"

#include <gtest/gtest.h>

#include "app/HeadlessWindow.h"
#include "app/Main.h"
#include "app/RenderPass.h"
#include "render/Camera.h"
#include "scene/Global.h"
#include "scene/RunState.h"

namespace cx {
namespace {

class RenderSize : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallHeadlessApp();
        PassGate = [] { return false; };  // sizes only: no pass starts
        UpdateViewGeometry(640, 480);
        SizeRule = srSetViewport;
        ShowWatermark = false;
    }
    void TearDown() override { PassGate = &DefaultPassGate; }
    static THeadlessMainForm& Form() { return HeadlessMainForm(); }
};

TEST_F(RenderSize, SameSizeDoesNothing)
{
    PassCount = 9;
    RestartPending = 0;
    KeepRenderBuffer = true;
    SetRenderSize(640, 480);
    EXPECT_EQ(PassCount.load(), 9);
    EXPECT_EQ(RestartPending.load(), 0);
    EXPECT_TRUE(KeepRenderBuffer.load());
}

TEST_F(RenderSize, NewSizeRestartsFromAnEmptyBuffer)
{
    PassCount = 9;
    KeepRenderBuffer = true;
    Form().areaWidth = 1000;
    Form().areaHeight = 700;
    SetRenderSize(300, 200);
    EXPECT_EQ(ViewWidth, 300);
    EXPECT_EQ(ViewHeight, 200);
    EXPECT_EQ(PassCount.load(), 0);
    EXPECT_EQ(RestartPending.load(), 1);
    EXPECT_FALSE(KeepRenderBuffer.load());
    EXPECT_EQ(PauseDepth.load(), 0);
    // centred in the view area, caption updated
    EXPECT_EQ(Form().viewLeft, 350);
    EXPECT_EQ(Form().viewTop, 250);
    EXPECT_EQ(Form().sizeCaption, "300x200");
    // a size above the area sits at the corner; sizes below 1 become 1
    SetRenderSize(2000, 0);
    EXPECT_EQ(Form().viewLeft, 0);
    EXPECT_EQ(ViewHeight, 1);
}

TEST_F(RenderSize, PercentagesOfTheModelViewTruncate)
{
    ModelViewWidth = 1000;
    ModelViewHeight = 563;
    acVPPercentExecute(srVP150);
    EXPECT_EQ(ViewWidth, 1500);
    EXPECT_EQ(ViewHeight, 844);
    EXPECT_EQ(Form().sizeRule, srVP150);
    acVPPercentExecute(srVP25);
    EXPECT_EQ(ViewWidth, 250);
    EXPECT_EQ(ViewHeight, 140);
}

TEST_F(RenderSize, FitOnceButAutoSizeFollows)
{
    Form().areaWidth = 801;
    Form().areaHeight = 600;
    acVPFitWindowExecute();
    EXPECT_EQ(ViewWidth, 801);
    EXPECT_EQ(ViewHeight, 600);
    EXPECT_EQ(SizeRule, srSetViewport);  // fitted once
    Form().areaWidth = 500;
    ScrollBox4Resize();
    EXPECT_EQ(ViewWidth, 801);  // a later resize only centres
    acVPAutoSizeExecute();
    EXPECT_EQ(ViewWidth, 500);
    Form().areaWidth = 1001;
    ShowWatermark = true;  // an odd width loses a pixel with the background picture
    ScrollBox4Resize();
    EXPECT_EQ(ViewWidth, 1000);
    ShowWatermark = false;
    // while the worker runs a task the size stays
    CurrentTask = wkLoadObj;
    Form().areaWidth = 700;
    ScrollBox4Resize();
    EXPECT_EQ(ViewWidth, 1000);
    CurrentTask = wkNone;
}

TEST_F(RenderSize, FitModelViewAndUnknownBaseSize)
{
    Form().areaWidth = 800;
    Form().areaHeight = 600;
    ModelViewWidth = 1600;
    ModelViewHeight = 900;
    ApplyViewSize(-1);
    EXPECT_EQ(ViewWidth, 800);
    EXPECT_EQ(ViewHeight, 450);
    EXPECT_FALSE(RenderActive.load());
    ModelViewWidth = 0;  // a model without a view size: no division by zero
    ApplyViewSize(-1);
    EXPECT_EQ(ViewWidth, 800);
    EXPECT_EQ(ViewHeight, 600);
}

TEST(StatusBar, PanelWidths)
{
    EXPECT_EQ(StatusPanelWidths(1000, 5, 150), (std::vector<int32_t>{200, 200, 200, 100, 150}));
    EXPECT_EQ(StatusPanelWidths(999, 5, 150), (std::vector<int32_t>{199, 199, 199, 99, 150}));
}

}  // namespace
}  // namespace cx
