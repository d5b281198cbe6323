#pragma once
// The animation frame: the video's frame rate, samples per frame and
// quality, the path's transition time, delay at each view, look-ahead
// multiplier and straight paths; the draft preview (from any saved view,
// through the preview button's right-click menu) and the rendered video.
//
// Its changes neither pause nor restart the render and leave the model
// settings unflagged: they only rebuild the camera path.

#include <QWidget>

#include <string>

#include "editors/widgets/SettingsFrame.h"

class QCheckBox;
class QMenu;
class QPushButton;

namespace cx {

class TfrmAnimation : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmAnimation(TDocument& doc, QWidget* parent = nullptr);

    // The settings menu's tag of this frame.
    static constexpr int FrameTag = 6;

    // Both buttons follow the main window's play action.
    void SetAnimationButtons(bool playEnabled);
    // The buttons as the window's rules have them, with the reason when disabled.
    void SetAnimationButtons(bool previewEnabled, bool saveEnabled, const std::string& reason);
    // The scene menu from the saved views.
    void FillSceneMenu();

    void CheckBox1Change();
    void btnPrevAnimClick();
    void btnSaveAnimClick();
    void SceneClick(int tag);

    TXKTPanel* FramesPerSecSlider = nullptr;     // Frames/Sec
    TXKTPanel* SamplesPerFrameSlider = nullptr;  // Samples/Frame
    TXKTPanel* VideoQualitySlider = nullptr;     // Video Quality
    TXKTPanel* TransitionTimeSlider = nullptr;   // Transition Time
    TXKTPanel* DelaySlider = nullptr;            // Delay
    TXKTPanel* EllipticDistMultSlider = nullptr; // Elliptic Dist Mult
    QCheckBox* LinearPathsCheck = nullptr;
    QPushButton* btnPrevAnim = nullptr;
    QPushButton* btnSaveAnim = nullptr;
    QMenu* SceneMenu = nullptr;

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;
};

// The scene menu's caption of a saved view: its name without surrounding
// blanks, or "Scene " and its number from 1 when that leaves nothing.
std::string AnimationSceneCaption(const std::string& name, int index);

} // namespace cx
