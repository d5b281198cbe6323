/*
 * Tests for the settings menu. Each test builds a TSettingsMenu over the fixture's document,
 * drives it by header clicks or keys, and checks which frame is open, the order of headers on
 * screen and the global modes an opening clears. Frames come from a registry keyed by tag, so the
 * visible headers and what a click opens depend on what is registered. One test changes a
 * registration and restores it, since later menus read the same registry.
 */
#include "editors/widgets/SettingsMenu.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include "EditorsTest.h"
#include "control/EditorModes.h"
#include "control/Worker.h"
#include "editors/widgets/CameraEdit.h"
#include "editors/widgets/Fog.h"
#include "editors/widgets/PostProcessing.h"
#include "scene/CameraState.h"
#include "store/Registry.h"

namespace cx {
namespace {

using test::EditorsTest;

class SettingsMenuTest : public EditorsTest
{
};

TEST_F(SettingsMenuTest, HeadersOpenCloseAndReplaceFrames)
{
    TSettingsMenu menu(doc);
    menu.resize(300, 900);
    menu.show();
    // the headers of the frames there are, in their order on screen
    const std::pair<int, const char*> order[] = {{stRendering, "Rendering"},
                                                 {stPostProcessing, "Post Processing"},
                                                 {stIllumination, "Illumination"},
                                                 {stSunSky, "Sun & Sky"},
                                                 {stEnvironment, "Environment"},
                                                 {stCamera, "Camera"},
                                                 {stEffects, "Special Effects"},
                                                 {stAnimation, "Animation"},
                                                 {stMaterialEditor, "Material Editor"},
                                                 {stFog, "Fog"},
                                                 {stStaticBackground, "Static Background"}};
    std::vector<QString> expected, captions;
    // Only registered tags are expected, so a header whose frame is not registered must be absent
    // from HeadersOnScreen.
    for (auto [tag, caption] : order)
        if (SettingsFrameRegistered(tag)) expected.push_back(caption);
    for (TBCPanel* h : menu.HeadersOnScreen())
        captions.push_back(h->Caption());
    EXPECT_EQ(captions, expected);
    // These eight tags must be registered in any case, so the order check cannot pass with an
    // empty list.
    for (int tag : {stRendering, stPostProcessing, stIllumination, stCamera, stEffects, stAnimation, stFog,
                    stStaticBackground})
        EXPECT_TRUE(SettingsFrameRegistered(tag)) << tag;
    // Both modes are set first, so the click shows that opening a frame switches them off.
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
    // fog is a QPointer, so it turns null once the replaced frame is deleted; the check below
    // proves the old frame was destroyed, not just hidden.
    menu.ClickHeader(stCamera);
    EXPECT_NE(qobject_cast<TfrmCam*>(menu.OpenSettingsFrame()), nullptr);
    EXPECT_FALSE(fog);
    // the open frame's header closes it
    menu.ClickHeader(stCamera);
    EXPECT_EQ(menu.OpenSettingsFrame(), nullptr);
    EXPECT_EQ(menu.OpenTag(), -1);
    // Closing Camera puts Rendering first again, so a header moved to the top returns to its
    // place.
    EXPECT_EQ(menu.HeadersOnScreen().front()->Tag(), stRendering);
    // without "Move active to top of list" the header keeps its place
    menu.chkMoveActiveToTop->setChecked(false);
    // Unchecking writes false to the registry at once; the default true passed here would come
    // back if nothing had been written.
    EXPECT_FALSE(RegReadBool("MoveActiveToTop", true));
    menu.ClickHeader(stFog);
    EXPECT_EQ(menu.HeadersOnScreen().front()->Tag(), stRendering);
    // The second click closes Fog, leaving no frame open.
    menu.ClickHeader(stFog);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

TEST_F(SettingsMenuTest, NothingOpensWhileTheWorkerIsBusy)
{
    TSettingsMenu menu(doc);
    // wkLoadObj blocks opening but wkShowIllum does not, so not every task blocks the menu.
    CurrentTask = wkLoadObj;
    menu.ClickHeader(stFog);
    EXPECT_EQ(menu.OpenSettingsFrame(), nullptr);
    CurrentTask = wkShowIllum;
    menu.ClickHeader(stFog);
    EXPECT_NE(menu.OpenSettingsFrame(), nullptr);
    // Reset so the following tests do not start with a task set.
    CurrentTask = wkNone;
}

TEST_F(SettingsMenuTest, ReloadAfterALoadAndRebuildForANewUnit)
{
    TSettingsMenu menu(doc);
    menu.ClickHeader(stPostProcessing);
    auto* post = qobject_cast<TfrmPostProcessing*>(menu.OpenSettingsFrame());
    ASSERT_NE(post, nullptr);
    doc.Settings.Gamma = 1.5f;
    // With the unit unchanged, a refresh reloads the same frame object: the caption follows the
    // new gamma and OpenSettingsFrame still returns post.
    menu.RefreshAllFrames();
    EXPECT_EQ(post->Slider(ppGamma)->Caption(), "Gamma = 1.50");
    EXPECT_EQ(menu.OpenSettingsFrame(), post);

    menu.ClickHeader(stFog);
    doc.Settings.FogStartDist = 10;
    doc.Settings.FogEndDist = 20;
    QPointer<TSettingsFrame> before(menu.OpenSettingsFrame());
    doc.ModelUnit = muMillimeter;
    menu.RefreshAllFrames();
    // The unit change makes the refresh build the open frame anew; sending deferred deletes frees
    // the old one so before turns null. The start of 10 is shown as 10 × 25.4 = 254.0 mm.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* fog = qobject_cast<TfrmFog*>(menu.OpenSettingsFrame());
    ASSERT_NE(fog, nullptr);
    EXPECT_FALSE(before); // made again for the new unit
    EXPECT_EQ(fog->FogStartSlider->UserTextFormat, "Start = %.1f %s");
    EXPECT_EQ(fog->FogStartSlider->Caption(), "Start = 254.0 mm");
    EXPECT_EQ(menu.OpenTag(), stFog);
}

TEST_F(SettingsMenuTest, AFrameOfAnotherUnitCanJoinTheMenu)
{
    TSettingsMenu menu(doc);
    // Saved and put back at the end, because every menu made afterwards reads this registration.
    const TFrameFactory before = SettingsFrameFactory(stMaterialEditor);
    // With a null factory the header is still made but is not visible in its menu.
    RegisterSettingsFrame(stMaterialEditor, nullptr);
    TSettingsMenu without(doc);
    EXPECT_FALSE(without.Header(stMaterialEditor)->isVisibleTo(&without));
    // A post-processing frame is registered under the material editor's tag; the opened frame then
    // carries stMaterialEditor as its Tag, so the tag comes from the header.
    RegisterSettingsFrame(stMaterialEditor,
                          [](TDocument& doc, QWidget* p) { return new TfrmPostProcessing(doc, p); });
    TSettingsMenu with(doc);
    with.show();
    EXPECT_TRUE(with.Header(stMaterialEditor)->isVisible());
    int opened = 0;
    // FrameOpened must fire exactly once per opening.
    QObject::connect(&with, &TSettingsMenu::FrameOpened, [&](TSettingsFrame*) { ++opened; });
    with.ClickHeader(stMaterialEditor);
    EXPECT_EQ(with.OpenSettingsFrame()->Tag, stMaterialEditor);
    EXPECT_EQ(opened, 1);
    // the material editor has no room for the check box under it
    EXPECT_FALSE(with.chkMoveActiveToTop->isVisibleTo(&with));
    RegisterSettingsFrame(stMaterialEditor, before);
}

} // namespace
} // namespace cx

namespace cx {
namespace {

// The keyboard alone opens the frames: Tab reaches every header in its order
// on screen, shows where it is, and Space or Enter opens (and closes) its
// frame as a click does.
TEST_F(SettingsMenuTest, TabReachesEveryHeaderAndSpaceOrEnterOpensItsFrame)
{
    TSettingsMenu menu(doc);
    menu.resize(300, 900);
    menu.show();
    menu.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&menu));
    const std::vector<TBCPanel*> headers = menu.HeadersOnScreen();
    ASSERT_FALSE(headers.empty());
    // Focus starts on the first header; each Tab must then reach the next header on screen.
    headers.front()->setFocus(Qt::TabFocusReason);
    for (size_t i = 1; i < headers.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), headers[i]) << headers[i]->Caption().toStdString();
    }
    // Each key is pressed twice on Fog: the first press opens it, the second closes it and OpenTag
    // returns to -1.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        TBCPanel* fog = menu.Header(stFog);
        fog->setFocus(Qt::TabFocusReason);
        QTest::keyClick(fog, key);
        EXPECT_EQ(menu.OpenTag(), stFog) << key;
        QTest::keyClick(fog, key);
        EXPECT_EQ(menu.OpenTag(), -1) << key;
    }
}

} // namespace
} // namespace cx
