#include "editors/SettingsMenu.h"

#include <QCheckBox>

#include "EditorsTest.h"
#include "app/EditorModes.h"
#include "editors/CameraEdit.h"
#include "editors/Fog.h"
#include "editors/PostProcessing.h"
#include "render/Camera.h"
#include "scene/Registry.h"

namespace cx {
namespace {

using test::EditorsTest;

class SettingsMenuTest : public EditorsTest {};

TEST_F(SettingsMenuTest, HeadersOpenCloseAndReplaceFrames)
{
    TSettingsMenu menu;
    menu.resize(300, 900);
    menu.show();
    // the built frames' headers, in their order on screen
    std::vector<QString> captions;
    for (TBCPanel* h : menu.HeadersOnScreen())
        captions.push_back(h->Caption());
    EXPECT_EQ(captions, (std::vector<QString>{"Rendering", "Post Processing", "Illumination", "Camera",
                                              "Special Effects", "Fog", "Static Background"}));
    SunPickMode = true;
    BackgroundPositionMode = true;
    menu.ClickHeader(stFog);
    EXPECT_FALSE(SunPickMode);
    EXPECT_FALSE(BackgroundPositionMode);
    ASSERT_NE(qobject_cast<TfrmFog*>(menu.OpenSettingsFrame()), nullptr);
    EXPECT_EQ(menu.OpenTag(), stFog);
    // moved to the top of the list
    EXPECT_EQ(menu.HeadersOnScreen().front()->Tag(), stFog);
    // another header replaces the frame
    QPointer<TSettingsFrame> fog(menu.OpenSettingsFrame());
    menu.ClickHeader(stCamera);
    EXPECT_NE(qobject_cast<TfrmCam*>(menu.OpenSettingsFrame()), nullptr);
    EXPECT_FALSE(fog);
    // the open frame's header closes it
    menu.ClickHeader(stCamera);
    EXPECT_EQ(menu.OpenSettingsFrame(), nullptr);
    EXPECT_EQ(menu.OpenTag(), -1);
    EXPECT_EQ(menu.HeadersOnScreen().front()->Tag(), stRendering);
    // without "Move active to top of list" the header keeps its place
    menu.chkMoveActiveToTop->setChecked(false);
    EXPECT_FALSE(RegReadBool("MoveActiveToTop", true));
    menu.ClickHeader(stFog);
    EXPECT_EQ(menu.HeadersOnScreen().front()->Tag(), stRendering);
    menu.ClickHeader(stFog);
    EXPECT_EQ(PauseDepth.load(), 0);
}

TEST_F(SettingsMenuTest, NothingOpensWhileTheWorkerIsBusy)
{
    TSettingsMenu menu;
    CurrentTask = wkLoadObj;
    menu.ClickHeader(stFog);
    EXPECT_EQ(menu.OpenSettingsFrame(), nullptr);
    CurrentTask = wkShowIllum;
    menu.ClickHeader(stFog);
    EXPECT_NE(menu.OpenSettingsFrame(), nullptr);
    CurrentTask = wkNone;
}

TEST_F(SettingsMenuTest, ReloadAfterALoadAndRebuildForANewUnit)
{
    TSettingsMenu menu;
    menu.ClickHeader(stPostProcessing);
    auto* post = qobject_cast<TfrmPostProcessing*>(menu.OpenSettingsFrame());
    ASSERT_NE(post, nullptr);
    Gamma = 1.5f;
    menu.RefreshAllFrames();
    EXPECT_EQ(post->Slider(0)->Caption(), "Gamma = 1.50");
    EXPECT_EQ(menu.OpenSettingsFrame(), post);

    menu.ClickHeader(stFog);
    FogStartDist = 10;
    FogEndDist = 20;
    QPointer<TSettingsFrame> before(menu.OpenSettingsFrame());
    ModelUnit = muMillimeter;
    menu.RefreshAllFrames();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* fog = qobject_cast<TfrmFog*>(menu.OpenSettingsFrame());
    ASSERT_NE(fog, nullptr);
    EXPECT_FALSE(before);  // made again for the new unit
    EXPECT_EQ(fog->XKTPanel1->UserTextFormat, "Start = %.1f %s");
    EXPECT_EQ(fog->XKTPanel1->Caption(), "Start = 254.0 mm");
    EXPECT_EQ(menu.OpenTag(), stFog);
}

TEST_F(SettingsMenuTest, AFrameOfAnotherUnitCanJoinTheMenu)
{
    EXPECT_FALSE(SettingsFrameRegistered(stAnimation));
    TSettingsMenu menu;
    EXPECT_EQ(menu.Header(stAnimation)->isVisibleTo(&menu), false);
    RegisterSettingsFrame(stAnimation, [](QWidget* p) { return new TfrmPostProcessing(p); });
    TSettingsMenu second;
    second.show();
    EXPECT_TRUE(second.Header(stAnimation)->isVisible());
    second.ClickHeader(stAnimation);
    EXPECT_EQ(second.OpenSettingsFrame()->Tag, stAnimation);
    RegisterSettingsFrame(stAnimation, nullptr);
}

}  // namespace
}  // namespace cx
