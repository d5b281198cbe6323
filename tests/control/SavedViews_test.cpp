/*
 * Tests the saved-views commands against a headless window. The fixture stands in for two things:
 * the window's menus, through ISavedViewMenus, and the user, through scripted prompts. Each test
 * adds views with AddSavedView, whose name and replace questions are answered from queues built by
 * Answers. It then reads back the views in doc.Scene.Scenes, the menu items captured on each
 * RebuildMenus call, and the camera, sun and history state. SetUp fixes a known camera and sun so
 * stored fields compare exactly: origin x 1, direction y 5, hour 15, latitude 51.5.
 */
#include "control/SavedViews.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <stdlib.h>

#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/RenderPass.h"
#include "control/ViewControl.h"
#include "control/ViewSun.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

// Is both the test document and the menus the views code rebuilds: SetUp installs this object, so
// each views change that rebuilds menus calls RebuildMenus here.
class SavedViews : public test_support::TDocumentTest, public ISavedViewMenus
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        doc.Scene.Scenes.clear();
        // Empty history lets the apply test expect exactly two entries after one jump.
        ClearCameraHistory(doc);
        // Cleared so a test can see whether a views command marks the settings changed.
        doc.State.SettingsChanged = false;
        rebuilds_ = 0;
        InstallSavedViewMenus(this);
        UpdateViewGeometry(doc.Camera, 320, 240);
        doc.Camera.FOV = 35;
        ApplyFieldOfView(doc.Camera);
        SetCamera(doc, Vec3(1, 2, 3), Vec3(4, 5, 0));
        doc.Sun.Year = SunYear, doc.Sun.Month = 6, doc.Sun.Day = 21, doc.Sun.Hour = 15, doc.Sun.Minute = 30,
        doc.Sun.Second = 0;
        doc.Sun.Zone = 1;
        doc.Sun.Latitude = 51.5f;
        doc.Sun.Longitude = -0.125f;
        doc.Sun.PM = false;
        // Both bits set means views added now get SunOn; the add test shows that 4 alone gives a
        // view without sun.
        doc.Settings.IlluminationFlags = 2 | 4;
    }
    void TearDown() override
    {
        // Uninstalled first so the views code keeps no pointer to this fixture after the test.
        InstallSavedViewMenus(nullptr);
        doc.Scene.Scenes.clear();
        doc.AnimFrames.clear();
        ClearCameraHistory(doc);
        StopRenderingAndWait(doc);
    }

    // Answers the name questions and the replace questions in order,
    // recording what was proposed and asked.
    TSavedViewPrompts Answers(std::deque<std::optional<std::string>> names, std::deque<TModalResult> replies)
    {
        names_ = std::move(names);
        replies_ = std::move(replies);
        proposed_.clear();
        asked_.clear();
        // The lambdas capture this and consume the fixture's queues, so the prompts are only
        // usable while the fixture lives, and each Answers call starts a fresh script.
        TSavedViewPrompts p;
        p.AskName = [this](const std::string& proposed) -> std::optional<std::string> {
            proposed_.push_back(proposed);
            // An empty queue answers nullopt, which the views code takes as a cancelled question.
            if (names_.empty()) return std::nullopt;
            auto a = names_.front();
            names_.pop_front();
            return a;
        };
        p.AskReplace = [this](const std::string& question) {
            asked_.push_back(question);
            // Running out of replies counts as Cancel.
            if (replies_.empty()) return mrCancel;
            TModalResult r = replies_.front();
            replies_.pop_front();
            return r;
        };
        return p;
    }

    cx::test_support::TTestFolder dir_{"cx-views-test"};
    // the window's menus: counted, and the items they would show kept
    void RebuildMenus() override
    {
        ++rebuilds_;
        // Keeps the items the menus would show after each change, so tests read the menus as the
        // user would see them.
        load_ = SavedViewLoadItems(doc);
        delete_ = SavedViewDeleteItems(doc);
    }
    int rebuilds_ = 0;
    std::vector<TSavedViewItem> load_, delete_;
    std::deque<std::optional<std::string>> names_;
    std::deque<TModalResult> replies_;
    std::vector<std::string> proposed_, asked_;
};

TEST_F(SavedViews, CaptionsAndTagsOfBothMenus)
{
    TScene& scene = doc.Scene;
    scene.Scenes.resize(3);
    // Captions are trimmed of blanks; a name of only blanks shows as "Scene N", N being its
    // position counted from 1.
    scene.Scenes[0].Name = "  Front\t";
    scene.Scenes[1].Name = "Garden & pool";
    scene.Scenes[2].Name = " \r\n";
    BuildSceneMenu(doc);
    ASSERT_EQ(load_.size(), 3u);
    EXPECT_EQ(load_[0].Caption, "Front");
    EXPECT_EQ(load_[1].Caption, "Garden & pool");
    EXPECT_EQ(load_[2].Caption, "Scene 3");
    EXPECT_EQ(load_[2].Tag, 3);
    ASSERT_EQ(delete_.size(), 3u);
    EXPECT_EQ(delete_[0].Caption, "Delete Front");
    EXPECT_EQ(delete_[2].Caption, "Delete Scene 3");
    // Load tags count from 1 and delete tags are their negatives, so one click handler tells the
    // two menus apart by sign.
    EXPECT_EQ(delete_[0].Tag, -1);
    EXPECT_EQ(delete_[2].Tag, -3);
}

TEST_F(SavedViews, AddTrimsTheNameAndFillsTheViewFromCameraAndSun)
{
    TScene& scene = doc.Scene;
    EXPECT_TRUE(AddSavedView(doc, Answers({"  Front  "}, {})));
    // The proposed name is "Scene" plus one more than the views already stored.
    EXPECT_EQ(proposed_, std::vector<std::string>{"Scene 1"});
    ASSERT_EQ(scene.Scenes.size(), 1u);
    const TSkpScene& v = scene.Scenes[0];
    EXPECT_EQ(v.Name, "Front");
    EXPECT_EQ(v.CameraOrigin.x, 1);
    EXPECT_EQ(v.CameraDirection.y, 5);
    EXPECT_EQ(v.FOV, 35);
    EXPECT_TRUE(v.SunOn);
    EXPECT_EQ(v.Year, SunYear);
    EXPECT_EQ(v.Minute, 30);
    EXPECT_FLOAT_EQ(v.Latitude, 51.5f);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(rebuilds_, 1);
    ASSERT_EQ(load_.size(), 1u);
    // the path through the views is rebuilt with them
    doc.Settings.IlluminationFlags = 4;
    EXPECT_TRUE(AddSavedView(doc, Answers({"Back"}, {})));
    EXPECT_EQ(proposed_, std::vector<std::string>{"Scene 2"});
    EXPECT_FALSE(scene.Scenes[1].SunOn);
    EXPECT_EQ(rebuilds_, 2);
}

TEST_F(SavedViews, AnExistingNameAsksToReplace)
{
    TScene& scene = doc.Scene;
    ASSERT_TRUE(AddSavedView(doc, Answers({"Front"}, {})));
    SetCamera(doc, Vec3(7, 8, 9), Vec3(0, 0, 0));
    doc.State.SettingsChanged = false;
    // The cases run in order on one list of views, so state carries over: after case four adds
    // "Side", case five is offered "Scene 3".
    struct Case
    {
        std::deque<std::optional<std::string>> names;
        std::deque<TModalResult> replies;
        bool changed;
        size_t count;
        std::vector<std::string> proposed;
    } cases[] = {
        // Cancel at the question: nothing changes
        {{"front"}, {mrCancel}, false, 1, {"Scene 2"}},
        // No: the name is asked again with the answer as typed; Cancel there
        {{" FRONT ", std::nullopt}, {mrNo}, false, 1, {"Scene 2", " FRONT "}},
        // an empty name ends without change
        {{"   "}, {}, false, 1, {"Scene 2"}},
        // No, then a new name: added
        {{"FRONT", "Side"}, {mrNo}, true, 2, {"Scene 2", "FRONT"}},
        // Yes: the view of that name is filled again
        {{"front"}, {mrYes}, true, 2, {"Scene 3"}},
    };
    for (Case& c : cases) {
        // Each reply answers one replace question, so the reply count is the number of questions
        // expected.
        const size_t questions = c.replies.size();
        // "front" and " FRONT " both hit the stored "Front", so matching ignores case and
        // surrounding blanks.
        EXPECT_EQ(AddSavedView(doc, Answers(c.names, c.replies)), c.changed);
        EXPECT_EQ(scene.Scenes.size(), c.count);
        EXPECT_EQ(proposed_, c.proposed);
        EXPECT_EQ(asked_.size(), questions);
        for (const std::string& q : asked_)
            EXPECT_EQ(q, "Scene already exist, replace?");
    }
    // The Yes case replaced both the name, kept as typed, and the camera, now at origin x 7.
    EXPECT_EQ(scene.Scenes[0].Name, "front");
    EXPECT_EQ(scene.Scenes[0].CameraOrigin.x, 7);
    EXPECT_EQ(scene.Scenes[1].Name, "Side");
}

TEST_F(SavedViews, ApplyMovesTheCameraPushesTheOldOneAndMovesTheSunOnlyWhenItDiffers)
{
    TScene& scene = doc.Scene;
    ASSERT_TRUE(AddSavedView(doc, Answers({"Here"}, {})));
    scene.Scenes[0].CameraOrigin = Vec3(100, 66, -40);
    scene.Scenes[0].CameraDirection = Vec3(0, 90, 0);
    scene.Scenes[0].FOV = 50;
    scene.Scenes[0].AutoHideLevel = 2;
    doc.Settings.AutoHideLevel = 0;
    // Set beforehand to show that applying a view with the same sun leaves the sky flag cleared.
    doc.State.SkyDirty = true;
    const double elevation = doc.Sun.SolarElevation;
    ApplySavedView(doc, 0);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 100);
    EXPECT_EQ(doc.Camera.CameraDirection.y, 90);
    EXPECT_EQ(doc.Camera.FOV, 50);
    EXPECT_EQ(doc.Settings.AutoHideLevel, 2);
    // the same date, time and place: the sun stays
    EXPECT_FALSE(doc.State.SkyDirty.load());
    EXPECT_FALSE(doc.State.SunChanged.load());
    EXPECT_EQ(doc.Sun.SolarElevation, elevation);
    // the camera before the jump can be restored, and the jump itself
    ASSERT_EQ(doc.CameraHistory.Index(), 1);
    EXPECT_EQ(doc.CameraHistory.Entry(0).Origin.x, 1);
    EXPECT_EQ(doc.CameraHistory.Entry(1).Origin.x, 100);

    // another hour, and the clock on PM: the sun follows the view
    struct Case
    {
        std::function<void()> change;
    } changes[] = {
        {[&] { doc.Sun.Hour = 9; }},
        {[&] { doc.Sun.PM = true; }},
        {[&] { doc.Sun.Latitude = 40.0; }},
        {[&] { doc.Sun.Zone = -5; }},
    };
    // Each change alone makes the sun differ; applying restores hour 15, AM, latitude 51.5 and
    // zone 1, so the changes never accumulate.
    for (const Case& c : changes) {
        c.change();
        ASSERT_TRUE(SavedViewMovesSun(doc, scene.Scenes[0]));
        ApplySavedView(doc, 0);
        EXPECT_TRUE(doc.State.SkyDirty.load());
        EXPECT_TRUE(doc.State.SunChanged.load());
        EXPECT_EQ(doc.Sun.Hour, 15);
        EXPECT_FALSE(doc.Sun.PM);
        EXPECT_FLOAT_EQ(float(doc.Sun.Latitude), 51.5f);
        EXPECT_EQ(doc.Sun.Zone, 1);
        EXPECT_FALSE(SavedViewMovesSun(doc, scene.Scenes[0]));
    }
    // a view without a sun leaves the sun whatever its date
    scene.Scenes[0].SunOn = false;
    doc.Sun.Hour = 3;
    ApplySavedView(doc, 0);
    EXPECT_EQ(doc.Sun.Hour, 3);
    // out of range: nothing
    SetCamera(doc, Vec3(5, 5, 5), Vec3(0, 0, 0));
    // Tag 7 names no view when only one exists, so the camera stays at x 5.
    SavedViewClick(doc, 7);
    EXPECT_EQ(doc.Camera.CameraOrigin.x, 5);
}

TEST_F(SavedViews, DeleteTheLastViewEmptiesTheMenusAndThePath)
{
    TScene& scene = doc.Scene;
    ASSERT_TRUE(AddSavedView(doc, Answers({"A"}, {})));
    ASSERT_TRUE(AddSavedView(doc, Answers({"B"}, {})));
    ASSERT_TRUE(AddSavedView(doc, Answers({"C"}, {})));
    doc.State.SettingsChanged = false;
    // Tag -2 deletes the second view; "C" moves to index 1 and its load tag becomes 2.
    SavedViewClick(doc, -2);
    ASSERT_EQ(scene.Scenes.size(), 2u);
    EXPECT_EQ(scene.Scenes[1].Name, "C");
    EXPECT_EQ(load_[1].Caption, "C");
    EXPECT_EQ(load_[1].Tag, 2);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    SavedViewClick(doc, -1);
    SavedViewClick(doc, -1);
    EXPECT_TRUE(scene.Scenes.empty());
    EXPECT_TRUE(load_.empty());
    EXPECT_TRUE(delete_.empty());
    // Removing the last view also empties the animation frames built from the views.
    EXPECT_TRUE(doc.AnimFrames.empty());
    SavedViewClick(doc, -1); // nothing left: nothing happens
    EXPECT_TRUE(scene.Scenes.empty());
}

} // namespace
} // namespace cx
