#pragma once
// The static background frame: loads the picture shown behind the model
// wherever a camera ray escapes, places it (stretched, fitted, original
// size), unloads it, and arms the positioning of the picture in the view.

#include <functional>
#include <optional>
#include <string>

#include "editors/widgets/SettingsFrame.h"

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace cx {

class TfrmStaticBgnd : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmStaticBgnd(TDocument& doc, QWidget* parent = nullptr);
    ~TfrmStaticBgnd() override;

    QPushButton* LoadButton = nullptr;     // "Load..."
    QPushButton* UnloadButton = nullptr;   // "Unload"
    QGroupBox* PositioningGroup = nullptr; // "Image Positioning"
    QRadioButton* rbStretch = nullptr;
    QRadioButton* rbFit = nullptr;
    QRadioButton* rbManPos = nullptr;
    QPushButton* BeginPositioningButton = nullptr; // "Begin positioning"
    TXKTPanel* PreviewPanel = nullptr;             // the picture, a click loads another

    void XKTPanel2Click(); // load
    void Button2Click();   // unload
    void BitBtn1Click();   // begin positioning
    void rbStretchChange();

    // The open dialog: the chosen file, or nothing when cancelled. Given the
    // folder and the name to start with.
    using TChooseFile =
        std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>;
    static void SetFileChooser(TChooseFile choose);
    // Where the pointer goes when the positioning begins (the render view's
    // centre on the screen); nothing moves without it.
    static void SetRenderViewCentre(std::function<std::optional<QPoint>()> centre);

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override {}
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void UpdatePicturePanel();
    void FitPreviewHeight();
};

} // namespace cx
