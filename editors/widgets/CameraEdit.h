#pragma once
// The camera frame: the eye position, the three view angles, the field of
// view with its focal length, the stereo eye distance; the orbit axis locks;
// and the whole camera copied and pasted as one line of text.

#include "editors/core/CameraValues.h"
#include "editors/widgets/SettingsFrame.h"

class QPushButton;
class QToolButton;

namespace cx {

class TfrmCam : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmCam(TDocument& doc, QWidget* parent = nullptr);

    TXKTPanel* Slider(TCameraSlider s) const { return sliders_[s]; }
    QToolButton* XAxisLockButton = nullptr;
    QToolButton* YAxisLockButton = nullptr;
    QPushButton* CopyButton = nullptr;  // "Copy Camera Settings"
    QPushButton* PasteButton = nullptr; // "Paste Camera Settings"

    // The lock's tag: 1 or 2 unlocked, -1 or -2 locked.
    static int SpriteTag(const QToolButton* sprite);
    void BGRASpriteAnimation1Click(QToolButton* sprite);
    void Button1Click();
    void Button2Click();

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;
    void SliderChangedByUser(TXKTPanel* slider) override;
    float SliderDefault(TXKTPanel* slider) override;
    std::optional<float> TypedValue(TXKTPanel* slider, const std::string& text, std::string& why) override;

  private:
    void InitAxisLockSprites();
    void ShowSprite(QToolButton* sprite, int tag);

    TXKTPanel* sliders_[9] = {};
};

} // namespace cx
