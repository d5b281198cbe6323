#include "control/SavedViews.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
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
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

class SavedViews : public ::testing::Test, public ISavedViewMenus
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(ProgramDocument);
        ProgramDocument.Scene.Scenes.clear();
        ClearCameraHistory(ProgramDocument);
        ProgramDocument.State.SettingsChanged = false;
        rebuilds_ = 0;
        InstallSavedViewMenus(this);
        UpdateViewGeometry(ProgramDocument.Camera, 320, 240);
        ProgramDocument.Camera.FOV = 35;
        ApplyFieldOfView(ProgramDocument.Camera);
        SetCamera(ProgramDocument, Vec3(1, 2, 3), Vec3(4, 5, 0));
        ProgramDocument.Sun.Year = 2026, ProgramDocument.Sun.Month = 6, ProgramDocument.Sun.Day = 21,
        ProgramDocument.Sun.Hour = 15, ProgramDocument.Sun.Minute = 30, ProgramDocument.Sun.Second = 0;
        ProgramDocument.Sun.Zone = 1;
        ProgramDocument.Sun.Latitude = 51.5f;
        ProgramDocument.Sun.Longitude = -0.125f;
        ProgramDocument.Sun.PM = false;
        ProgramDocument.Settings.IlluminationFlags = 2 | 4;
    }
    void TearDown() override
    {
        InstallSavedViewMenus(nullptr);
        ProgramDocument.Scene.Scenes.clear();
        ProgramDocument.AnimFrames.clear();
        ClearCameraHistory(ProgramDocument);
        StopRenderingAndWait(ProgramDocument);
    }

    // Answers the name questions and the replace questions in order,
    // recording what was proposed and asked.
    TSavedViewPrompts Answers(std::deque<std::optional<std::string>> names, std::deque<TModalResult> replies)
    {
        names_ = std::move(names);
        replies_ = std::move(replies);
        proposed_.clear();
        asked_.clear();
        TSavedViewPrompts p;
        p.AskName = [this](const std::string& proposed) -> std::optional<std::string> {
            proposed_.push_back(proposed);
            if (names_.empty()) return std::nullopt;
            auto a = names_.front();
            names_.pop_front();
            return a;
        };
        p.AskReplace = [this](const std::string& question) {
            asked_.push_back(question);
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
        load_ = SavedViewLoadItems(ProgramDocument);
        delete_ = SavedViewDeleteItems(ProgramDocument);
    }
    int rebuilds_ = 0;
    std::vector<TSavedViewItem> load_, delete_;
    std::deque<std::optional<std::string>> names_;
    std::deque<TModalResult> replies_;
    std::vector<std::string> proposed_, asked_;
};

TEST_F(SavedViews, CaptionsAndTagsOfBothMenus)
{
    TScene& scene = ProgramDocument.Scene;
    scene.Scenes.resize(3);
    scene.Scenes[0].Name = "  Front\t";
    scene.Scenes[1].Name = "Garden & pool";
    scene.Scenes[2].Name = " \r\n";
    BuildSceneMenu(ProgramDocument);
    ASSERT_EQ(load_.size(), 3u);
    EXPECT_EQ(load_[0].Caption, "Front");
    EXPECT_EQ(load_[1].Caption, "Garden & pool");
    EXPECT_EQ(load_[2].Caption, "Scene 3");
    EXPECT_EQ(load_[2].Tag, 3);
    ASSERT_EQ(delete_.size(), 3u);
    EXPECT_EQ(delete_[0].Caption, "Delete Front");
    EXPECT_EQ(delete_[2].Caption, "Delete Scene 3");
    EXPECT_EQ(delete_[0].Tag, -1);
    EXPECT_EQ(delete_[2].Tag, -3);
}

TEST_F(SavedViews, AddTrimsTheNameAndFillsTheViewFromCameraAndSun)
{
    TScene& scene = ProgramDocument.Scene;
    EXPECT_TRUE(AddSavedView(ProgramDocument, Answers({"  Front  "}, {})));
    EXPECT_EQ(proposed_, std::vector<std::string>{"Scene 1"});
    ASSERT_EQ(scene.Scenes.size(), 1u);
    const TSkpScene& v = scene.Scenes[0];
    EXPECT_EQ(v.Name, "Front");
    EXPECT_EQ(v.CameraOrigin.x, 1);
    EXPECT_EQ(v.CameraDirection.y, 5);
    EXPECT_EQ(v.FOV, 35);
    EXPECT_TRUE(v.SunOn);
    EXPECT_EQ(v.Year, 2026);
    EXPECT_EQ(v.Minute, 30);
    EXPECT_FLOAT_EQ(v.Latitude, 51.5f);
    EXPECT_TRUE(ProgramDocument.State.SettingsChanged.load());
    EXPECT_EQ(rebuilds_, 1);
    ASSERT_EQ(load_.size(), 1u);
    // the path through the views is rebuilt with them
    ProgramDocument.Settings.IlluminationFlags = 4;
    EXPECT_TRUE(AddSavedView(ProgramDocument, Answers({"Back"}, {})));
    EXPECT_EQ(proposed_, std::vector<std::string>{"Scene 2"});
    EXPECT_FALSE(scene.Scenes[1].SunOn);
    EXPECT_EQ(rebuilds_, 2);
}

TEST_F(SavedViews, AnExistingNameAsksToReplace)
{
    TScene& scene = ProgramDocument.Scene;
    ASSERT_TRUE(AddSavedView(ProgramDocument, Answers({"Front"}, {})));
    SetCamera(ProgramDocument, Vec3(7, 8, 9), Vec3(0, 0, 0));
    ProgramDocument.State.SettingsChanged = false;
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
        const size_t questions = c.replies.size();
        EXPECT_EQ(AddSavedView(ProgramDocument, Answers(c.names, c.replies)), c.changed);
        EXPECT_EQ(scene.Scenes.size(), c.count);
        EXPECT_EQ(proposed_, c.proposed);
        EXPECT_EQ(asked_.size(), questions);
        for (const std::string& q : asked_)
            EXPECT_EQ(q, "Scene already exist, replace?");
    }
    EXPECT_EQ(scene.Scenes[0].Name, "front");
    EXPECT_EQ(scene.Scenes[0].CameraOrigin.x, 7);
    EXPECT_EQ(scene.Scenes[1].Name, "Side");
}

TEST_F(SavedViews, ApplyMovesTheCameraPushesTheOldOneAndMovesTheSunOnlyWhenItDiffers)
{
    TScene& scene = ProgramDocument.Scene;
    ASSERT_TRUE(AddSavedView(ProgramDocument, Answers({"Here"}, {})));
    scene.Scenes[0].CameraOrigin = Vec3(100, 66, -40);
    scene.Scenes[0].CameraDirection = Vec3(0, 90, 0);
    scene.Scenes[0].FOV = 50;
    scene.Scenes[0].AutoHideLevel = 2;
    ProgramDocument.Settings.AutoHideLevel = 0;
    ProgramDocument.State.SkyDirty = true;
    const double elevation = ProgramDocument.Sun.SolarElevation;
    ApplySavedView(ProgramDocument, 0);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 100);
    EXPECT_EQ(ProgramDocument.Camera.CameraDirection.y, 90);
    EXPECT_EQ(ProgramDocument.Camera.FOV, 50);
    EXPECT_EQ(ProgramDocument.Settings.AutoHideLevel, 2);
    // the same date, time and place: the sun stays
    EXPECT_FALSE(ProgramDocument.State.SkyDirty.load());
    EXPECT_FALSE(ProgramDocument.State.SunChanged.load());
    EXPECT_EQ(ProgramDocument.Sun.SolarElevation, elevation);
    // the camera before the jump can be restored, and the jump itself
    ASSERT_EQ(ProgramDocument.CameraHistory.Index(), 1);
    EXPECT_EQ(ProgramDocument.CameraHistory.Entry(0).Origin.x, 1);
    EXPECT_EQ(ProgramDocument.CameraHistory.Entry(1).Origin.x, 100);

    // another hour, and the clock on PM: the sun follows the view
    struct Case
    {
        void (*change)();
    } changes[] = {
        {[] { ProgramDocument.Sun.Hour = 9; }},
        {[] { ProgramDocument.Sun.PM = true; }},
        {[] { ProgramDocument.Sun.Latitude = 40.0; }},
        {[] { ProgramDocument.Sun.Zone = -5; }},
    };
    for (const Case& c : changes) {
        c.change();
        ASSERT_TRUE(SavedViewMovesSun(ProgramDocument, scene.Scenes[0]));
        ApplySavedView(ProgramDocument, 0);
        EXPECT_TRUE(ProgramDocument.State.SkyDirty.load());
        EXPECT_TRUE(ProgramDocument.State.SunChanged.load());
        EXPECT_EQ(ProgramDocument.Sun.Hour, 15);
        EXPECT_FALSE(ProgramDocument.Sun.PM);
        EXPECT_FLOAT_EQ(float(ProgramDocument.Sun.Latitude), 51.5f);
        EXPECT_EQ(ProgramDocument.Sun.Zone, 1);
        EXPECT_FALSE(SavedViewMovesSun(ProgramDocument, scene.Scenes[0]));
    }
    // a view without a sun leaves the sun whatever its date
    scene.Scenes[0].SunOn = false;
    ProgramDocument.Sun.Hour = 3;
    ApplySavedView(ProgramDocument, 0);
    EXPECT_EQ(ProgramDocument.Sun.Hour, 3);
    // out of range: nothing
    SetCamera(ProgramDocument, Vec3(5, 5, 5), Vec3(0, 0, 0));
    SavedViewClick(ProgramDocument, 7);
    EXPECT_EQ(ProgramDocument.Camera.CameraOrigin.x, 5);
}

TEST_F(SavedViews, DeleteTheLastViewEmptiesTheMenusAndThePath)
{
    TScene& scene = ProgramDocument.Scene;
    ASSERT_TRUE(AddSavedView(ProgramDocument, Answers({"A"}, {})));
    ASSERT_TRUE(AddSavedView(ProgramDocument, Answers({"B"}, {})));
    ASSERT_TRUE(AddSavedView(ProgramDocument, Answers({"C"}, {})));
    ProgramDocument.State.SettingsChanged = false;
    SavedViewClick(ProgramDocument, -2);
    ASSERT_EQ(scene.Scenes.size(), 2u);
    EXPECT_EQ(scene.Scenes[1].Name, "C");
    EXPECT_EQ(load_[1].Caption, "C");
    EXPECT_EQ(load_[1].Tag, 2);
    EXPECT_TRUE(ProgramDocument.State.SettingsChanged.load());
    SavedViewClick(ProgramDocument, -1);
    SavedViewClick(ProgramDocument, -1);
    EXPECT_TRUE(scene.Scenes.empty());
    EXPECT_TRUE(load_.empty());
    EXPECT_TRUE(delete_.empty());
    EXPECT_TRUE(ProgramDocument.AnimFrames.empty());
    SavedViewClick(ProgramDocument, -1); // nothing left: nothing happens
    EXPECT_TRUE(scene.Scenes.empty());
}

} // namespace
} // namespace cx
