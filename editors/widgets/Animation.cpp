/*
 * The animation settings frame. Its constructor builds two groups of sliders, a straight-paths box
 * and two buttons, and loads the document's values into them. DoLoadFrameSettings fills the
 * controls from doc_. ApplyFrameSettings writes the sliders back, stores three of the values, and
 * rebuilds the animation frames. The scene menu is rebuilt from doc_.Scene.Scenes after every
 * load, apply or path toggle. Each entry sets AnimationStartScene and starts the same preview as
 * the preview button.
 */
#include "editors/widgets/Animation.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "control/ActionStates.h"
#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/StoredSettings.h"
#include "editors/widgets/DisabledHint.h"
#include "maths/XKTVectors.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Triangle.h"
#include "text/AsciiText.h"

namespace cx {

std::string AnimationSceneCaption(const std::string& name, int index)
{
    const std::string_view trimmed = TrimControls(name);
    // For example, a blank name at index 0 gives "Scene 1", and "  Hall " gives "Hall".
    return trimmed.empty() ? "Scene " + std::to_string(index + 1) : std::string(trimmed);
}

TfrmAnimation::TfrmAnimation(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmAnimation");
    // The frame's tag is set to FrameTag, so this frame is known by the value 6.
    Tag = FrameTag;

    QVBoxLayout* frames = nullptr;
    QGroupBox* framesBox = MakeGroup("Frames", frames);
    FramesPerSecSlider =
        MakeSlider(SettingSlider("XKTPanel2", "FramesPerSec", "Frames/Sec = %.0f", 1), framesBox);
    SamplesPerFrameSlider =
        MakeSlider(SettingSlider("XKTPanel3", "SamplesPerFrame", "Samples/Frame = %.0f", 1), framesBox);
    VideoQualitySlider =
        MakeSlider(SettingSlider("XKTPanel4", "VideoQuality", "Video Quality = %.0f", 1), framesBox);
    FramesPerSecSlider->setToolTip("Video frame rate. The numner of frames per second.");
    SamplesPerFrameSlider->setToolTip(
        "Sets the minimum number of samples\nto render before saving to a frame.");
    VideoQualitySlider->setToolTip("Set video quality where 100 is maximum quality.");
    for (TXKTPanel* s : {FramesPerSecSlider, SamplesPerFrameSlider, VideoQualitySlider})
        frames->addWidget(s);

    QVBoxLayout* scenes = nullptr;
    QGroupBox* scenesBox = MakeGroup("Scenes", scenes);
    TransitionTimeSlider = MakeSlider(
        SettingSlider("XKTPanel5", "SceneTransitionTime", "Transition Time = %.2f sec", 1), scenesBox);
    DelaySlider = MakeSlider(SettingSlider("XKTPanel6", "SceneDelayTime", "Delay = %.2f sec", 1), scenesBox);
    EllipticDistMultSlider =
        MakeSlider(SettingSlider("XKTPanel7", "ArcMult", "Elliptic Dist Mult = %.2f", 1), scenesBox);
    TransitionTimeSlider->setToolTip(
        "How long it takes to display all the scenes,\nnot including the delay between scenes.");
    DelaySlider->setToolTip("Delay time in between scenes.");
    EllipticDistMultSlider->setToolTip("Elliptical multiplier distance\nfrom the orbiting point.");
    LinearPathsCheck = new QCheckBox("Linear Paths (straight line)", scenesBox);
    LinearPathsCheck->setObjectName("CheckBox1");
    LinearPathsCheck->setToolTip("Use linear paths as oppose to elliptical like Sketchup.");
    for (TXKTPanel* s : {TransitionTimeSlider, DelaySlider, EllipticDistMultSlider})
        scenes->addWidget(s);
    scenes->addWidget(LinearPathsCheck);
    // also while loading: the box and the stored choice agree
    connect(LinearPathsCheck, &QCheckBox::toggled, this, [this] { CheckBox1Change(); });

    btnPrevAnim = new QPushButton("Preview Animation (draft)", this);
    btnPrevAnim->setObjectName("btnPrevAnim");
    btnPrevAnim->setToolTip("Play the scenes in draft mode.");
    btnSaveAnim = new QPushButton("Save Animation (rendered)", this);
    btnSaveAnim->setObjectName("btnSaveAnim");
    btnSaveAnim->setToolTip("Save the animation to a video file. Each frames will first be rendered.");
    SceneMenu = new QMenu(this);
    SceneMenu->setObjectName("PopupMenu1");
    // A right-click on the preview button opens the scene menu at the click point, mapped to
    // screen coordinates.
    btnPrevAnim->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(btnPrevAnim, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { SceneMenu->popup(btnPrevAnim->mapToGlobal(at)); });
    connect(btnPrevAnim, &QPushButton::clicked, this, [this] { btnPrevAnimClick(); });
    connect(btnSaveAnim, &QPushButton::clicked, this, [this] { btnSaveAnimClick(); });

    FrameLayout()->addWidget(framesBox);
    FrameLayout()->addWidget(scenesBox);
    FrameLayout()->addWidget(btnPrevAnim);
    FrameLayout()->addWidget(btnSaveAnim);
    FrameLayout()->addStretch(1);
    // The constructor ends by loading the document's current values into the controls just built.
    LoadFrameSettings();
}

void TfrmAnimation::SetAnimationButtons(bool playEnabled)
{
    // One flag drives both buttons, and the disabled reason is the one recorded for "btnPrevAnim"
    // in LastActionStates.
    SetAnimationButtons(playEnabled, playEnabled, LastActionStates().WhyDisabled("btnPrevAnim"));
}

void TfrmAnimation::SetAnimationButtons(bool previewEnabled, bool saveEnabled, const std::string& reason)
{
    // each button by its own rule: a button's isEnabled() is also false
    // while the menu around it is disabled, and it is no rule of the other
    SetEnabledWithReason(btnPrevAnim, previewEnabled, reason);
    SetEnabledWithReason(btnSaveAnim, saveEnabled, reason);
}

void TfrmAnimation::DoLoadFrameSettings()
{
    TScene& scene = doc_.Scene;
    SetAnimationButtons(AnimationForm().PlayActionEnabled(doc_));
    // setChecked emits toggled only when the state changes, and that runs CheckBox1Change.
    LinearPathsCheck->setChecked(scene.SceneLinearPaths);
    SetSliderValue(FramesPerSecSlider, float(doc_.Settings.FramesPerSec));
    SetSliderValue(SamplesPerFrameSlider, float(doc_.Settings.SamplesPerFrame));
    SetSliderValue(VideoQualitySlider, float(doc_.Settings.VideoQuality));
    SetSliderValue(TransitionTimeSlider, scene.SceneTransitionTime);
    SetSliderValue(DelaySlider, scene.SceneDelayTime);
    SetSliderValue(EllipticDistMultSlider, scene.ArcMult);
    FillSceneMenu();
}

void TfrmAnimation::ApplyFrameSettings()
{
    TScene& scene = doc_.Scene;
    // The draw threads read none of these: no pause, no restart, and the
    // model settings stay as they are.
    doc_.Settings.FramesPerSec = RoundToInt(FramesPerSecSlider->UserValue);
    doc_.Settings.SamplesPerFrame = RoundToInt(SamplesPerFrameSlider->UserValue);
    doc_.Settings.VideoQuality = RoundToInt(VideoQualitySlider->UserValue);
    scene.SceneTransitionTime = TransitionTimeSlider->UserValue;
    scene.SceneDelayTime = DelaySlider->UserValue;
    scene.ArcMult = EllipticDistMultSlider->UserValue;
    // Only the three video values go through WriteStoredSetting here; the scene timings are
    // written only to doc_.Scene.
    WriteStoredSetting(doc_, "AVI_FPS");
    WriteStoredSetting(doc_, "MinSamples");
    WriteStoredSetting(doc_, "AVIQuality");
    // The frames are rebuilt after all the values are in, so the path uses the new timing. The
    // menu and buttons are then read again from the rebuilt state.
    BuildAnimationFrames(doc_);
    FillSceneMenu();
    SetAnimationButtons(AnimationForm().PlayActionEnabled(doc_));
}

void TfrmAnimation::CheckBox1Change()
{
    TScene& scene = doc_.Scene;
    // Unlike an apply, a toggle rebuilds the path and the menu but leaves the buttons as they
    // were.
    scene.SceneLinearPaths = LinearPathsCheck->isChecked();
    WriteStoredSetting(doc_, "UseSceneLinearPaths");
    BuildAnimationFrames(doc_);
    FillSceneMenu();
}

void TfrmAnimation::FillSceneMenu()
{
    TScene& scene = doc_.Scene;
    // clear() drops the old actions, and their triggered connections go with them.
    SceneMenu->clear();
    for (size_t i = 0; i < scene.Scenes.size(); ++i) {
        // a "&" in a name is a letter, not a mnemonic
        QString caption = QString::fromStdString(AnimationSceneCaption(scene.Scenes[i].Name, int(i)));
        // Doubling the ampersand makes it show as a literal '&'.
        caption.replace("&", "&&");
        QAction* item = SceneMenu->addAction(caption);
        // The index is copied into the lambda, so each entry keeps its own scene number.
        const int tag = int(i);
        item->setData(tag);
        connect(item, &QAction::triggered, this, [this, tag] { SceneClick(tag); });
    }
}

void TfrmAnimation::SceneClick(int tag)
{
    // The chosen start scene stays in the document after this preview.
    doc_.Scene.AnimationStartScene = tag;
    btnPrevAnimClick();
}

void TfrmAnimation::btnPrevAnimClick()
{
    TBusyScope busy(*this);
    AnimationForm().PlayAnimation(doc_);
}

void TfrmAnimation::btnSaveAnimClick()
{
    // the export runs here, handling events until it ends
    TBusyScope busy(*this);
    // SaveAnimation takes no document argument, unlike PlayAnimation.
    AnimationForm().SaveAnimation();
}

} // namespace cx
