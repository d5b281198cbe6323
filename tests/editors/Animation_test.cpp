#include "editors/widgets/Animation.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

#include <functional>
#include <vector>

#include "EditorsTest.h"
#include "control/CameraAnimation.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "scene/Triangle.h"
#include "store/Registry.h"
#include "tests/common/AnimationFixtures.h"

namespace cx {
namespace {

using test::EditorsTest;

// The main window's animation actions as the frame sees them.
class TRecordingActions : public IAnimationForm
{
  public:
    bool playEnabled = true;
    std::vector<int> playsFromScene; // AnimationStartScene at each play
    int saves = 0;
    void SetHintText(const std::string&) override {}
    bool PlayActionEnabled(const TDocument&) override { return playEnabled; }
    void PlayAnimation(TDocument& doc) override { playsFromScene.push_back(doc.Scene.AnimationStartScene); }
    void SaveAnimation() override { ++saves; }
};

class AnimationFrameTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        InstallAnimationForm(&actions);
        testing_anim::NewCameraPath(doc, 20, 4, false);
        for (const char* name : {"  Front ", "", "Back & yard"}) {
            TSkpScene k;
            k.Name = name;
            k.CameraOrigin = Vec3(float(doc.Scene.Scenes.size()) * 50, 0, 100);
            k.FOV = 35;
            doc.Scene.Scenes.push_back(k);
        }
    }
    void TearDown() override
    {
        InstallAnimationForm(nullptr);
        testing_anim::ClearCameraPath(doc);
        EditorsTest::TearDown();
    }
    static std::vector<QString> MenuCaptions(const TfrmAnimation& f)
    {
        std::vector<QString> v;
        for (QAction* a : f.SceneMenu->actions())
            v.push_back(a->text());
        return v;
    }
    TRecordingActions actions;
};

// The captions show the values they describe: the settings as loaded, and
// after a typed value the value the setting took (rounded, or held to the
// range), so caption and setting never disagree.
TEST_F(AnimationFrameTest, CaptionsShowTheSettingsAndTheScenesTheirNames)
{
    doc.Settings.FramesPerSec = 25;
    doc.Settings.SamplesPerFrame = 16;
    doc.Settings.VideoQuality = 75;
    doc.Scene.SceneTransitionTime = 6.5f;
    doc.Scene.SceneDelayTime = 1;
    doc.Scene.ArcMult = 2;
    doc.Scene.SceneLinearPaths = true;
    TfrmAnimation frame(doc);
    frame.show();
    EXPECT_EQ(frame.FramesPerSecSlider->Caption(), "Frames/Sec = 25");
    EXPECT_EQ(frame.SamplesPerFrameSlider->Caption(), "Samples/Frame = 16");
    EXPECT_EQ(frame.VideoQualitySlider->Caption(), "Video Quality = 75");
    EXPECT_EQ(frame.TransitionTimeSlider->Caption(), "Transition Time = 6.50 sec");
    EXPECT_EQ(frame.DelaySlider->Caption(), "Delay = 1.00 sec");
    EXPECT_EQ(frame.EllipticDistMultSlider->Caption(), "Elliptic Dist Mult = 2.00");
    EXPECT_TRUE(frame.LinearPathsCheck->isChecked());

    // typed values take their rows' rules within the sliders' ranges; one
    // they cannot take is told on the hint line and changes nothing (once
    // "500" became 120 and "12.6" became 13 unsaid)
    struct Typed
    {
        TXKTPanel* slider;
        const char* text;
        std::function<float()> setting;
        float value;
        const char* caption;
        const char* told; // the start of the hint, when refused
    } typed[] = {
        {frame.FramesPerSecSlider, "500", [&] { return float(doc.Settings.FramesPerSec); }, 25,
         "Frames/Sec = 25", "\"500\" is outside 1 to 120: "},
        {frame.FramesPerSecSlider, "60", [&] { return float(doc.Settings.FramesPerSec); }, 60,
         "Frames/Sec = 60", nullptr},
        {frame.SamplesPerFrameSlider, "12.6", [&] { return float(doc.Settings.SamplesPerFrame); }, 16,
         "Samples/Frame = 16", "\"12.6\" is not a whole number: "},
        {frame.SamplesPerFrameSlider, "13", [&] { return float(doc.Settings.SamplesPerFrame); }, 13,
         "Samples/Frame = 13", nullptr},
        {frame.VideoQualitySlider, "0", [&] { return float(doc.Settings.VideoQuality); }, 75,
         "Video Quality = 75", "\"0\" is outside 1 to 100: "},
        {frame.TransitionTimeSlider, "2.5", [&] { return float(doc.Scene.SceneTransitionTime); }, 2.5f,
         "Transition Time = 2.50 sec", nullptr},
        {frame.DelaySlider, "-3", [&] { return float(doc.Scene.SceneDelayTime); }, 1, "Delay = 1.00 sec",
         "\"-3\" is outside 0 to "},
        {frame.EllipticDistMultSlider, "0", [&] { return float(doc.Scene.ArcMult); }, 2,
         "Elliptic Dist Mult = 2.00", "\"0\" is outside 0.01 to "},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        HeadlessMainForm().hintText.clear();
        TypeAndPress(frame.OpenNumberEdit(t.slider), t.text, Qt::Key_Return);
        EXPECT_FLOAT_EQ(t.setting(), t.value);
        EXPECT_EQ(t.slider->Caption(), t.caption);
        if (t.told) {
            EXPECT_EQ(HeadlessMainForm().hintText.rfind(t.told, 0), 0u) << HeadlessMainForm().hintText;
        } else {
            EXPECT_TRUE(HeadlessMainForm().hintText.empty()) << HeadlessMainForm().hintText;
        }
    }
    // a reload shows the same
    frame.LoadFrameSettings();
    EXPECT_EQ(frame.FramesPerSecSlider->Caption(), "Frames/Sec = 60");
    EXPECT_EQ(frame.SamplesPerFrameSlider->Caption(), "Samples/Frame = 13");
    EXPECT_EQ(frame.DelaySlider->Caption(), "Delay = 1.00 sec");

    // the scene menu names each view, a nameless one by its number
    EXPECT_EQ(MenuCaptions(frame), (std::vector<QString>{"Front", "Scene 2", "Back && yard"}));
    EXPECT_TRUE(frame.btnPrevAnim->isEnabled());
    EXPECT_TRUE(frame.btnSaveAnim->isEnabled());

    // no views, and the window's play action off: nothing to choose or press
    doc.Scene.Scenes.clear();
    actions.playEnabled = false;
    frame.LoadFrameSettings();
    EXPECT_TRUE(frame.SceneMenu->actions().isEmpty());
    EXPECT_FALSE(frame.btnPrevAnim->isEnabled());
    EXPECT_FALSE(frame.btnSaveAnim->isEnabled());
    frame.SetAnimationButtons(true);
    EXPECT_TRUE(frame.btnSaveAnim->isEnabled());
}

TEST_F(AnimationFrameTest, TheSceneMenuStartsThePreviewAtTheChosenView)
{
    TfrmAnimation frame(doc);
    frame.SceneMenu->actions().at(2)->trigger();
    EXPECT_EQ(actions.playsFromScene, std::vector<int>{2});
    frame.btnPrevAnim->click();
    EXPECT_EQ(actions.playsFromScene.size(), 2u);
    frame.btnSaveAnim->click();
    EXPECT_EQ(actions.saves, 1);
}

TEST_F(AnimationFrameTest, AChangeRebuildsThePathAndStoresTheRateButTouchesNoRender)
{
    TScene& scene = doc.Scene;
    TfrmAnimation frame(doc);
    frame.show();
    RunState.RenderActive = true;
    doc.State.RestartPending = 0;
    doc.State.SettingsChanged = false;
    ASSERT_EQ(doc.State.AnimFrameCount.load(), 0); // not built yet

    // typed values: 30 frames a second; 13 samples
    TypeAndPress(frame.OpenNumberEdit(frame.FramesPerSecSlider), "30", Qt::Key_Return);
    EXPECT_EQ(doc.Settings.FramesPerSec, 30);
    EXPECT_EQ(RegReadInteger("AVI_FPS", 0), 30);
    EXPECT_EQ(doc.State.AnimFrameCount.load(), 30 * 4); // the path was rebuilt for the new rate
    TypeAndPress(frame.OpenNumberEdit(frame.SamplesPerFrameSlider), "13", Qt::Key_Return);
    EXPECT_EQ(doc.Settings.SamplesPerFrame, 13);
    EXPECT_EQ(RegReadInteger("MinSamples", 0), 13);
    DoubleClick(frame.VideoQualitySlider);
    EXPECT_EQ(doc.Settings.VideoQuality, 90);
    EXPECT_EQ(RegReadInteger("AVIQuality", 0), 90);
    TypeAndPress(frame.OpenNumberEdit(frame.EllipticDistMultSlider), "0.5", Qt::Key_Return);
    EXPECT_FLOAT_EQ(scene.ArcMult, 0.5f);
    // no number: the value stays, and the user is told why
    HeadlessMainForm().hintText.clear();
    TypeAndPress(frame.OpenNumberEdit(frame.FramesPerSecSlider), "abc", Qt::Key_Return);
    EXPECT_EQ(doc.Settings.FramesPerSec, 30);
    EXPECT_EQ(HeadlessMainForm().hintText.rfind("\"abc\" is not a whole number: ", 0), 0u)
        << HeadlessMainForm().hintText;

    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_FALSE(doc.State.SettingsChanged.load());
    EXPECT_EQ(RunState.PauseDepth.load(), 0);

    // straight paths: the choice is kept and the path built again
    doc.State.AnimFrameCount = 0;
    frame.LinearPathsCheck->setChecked(true);
    EXPECT_TRUE(scene.SceneLinearPaths);
    EXPECT_TRUE(RegReadBool("UseSceneLinearPaths", false));
    EXPECT_EQ(doc.State.AnimFrameCount.load(), 30 * 4);
    EXPECT_FALSE(doc.State.SettingsChanged.load());
}

} // namespace
} // namespace cx
