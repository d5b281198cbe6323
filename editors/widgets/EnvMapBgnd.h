#pragma once
// The environment map frame: the 360-degree map that lights and surrounds
// the model (a file, a favourite, or the built-in one), its thumbnail, its
// rotation, brightness, whether it follows the camera, whether it is gamma
// corrected already, and whether back faces below the ground are hidden.

#include <functional>
#include <optional>
#include <string>

#include "editors/core/EnvMapValues.h"
#include "editors/widgets/SettingsFrame.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace cx {

class TfrmEnvMap : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmEnvMap(TDocument& doc, QWidget* parent = nullptr);
    ~TfrmEnvMap() override;

    // Loads a map file; with update (a file dropped on the main window) the
    // map is also applied as "Load..." does. False when it did not load (the
    // old map stays, the user was told).
    bool LoadEnvironmentMap(const std::string& fileName, bool update);
    void imgEnvMapClick(); // "Load..." and the thumbnail
    void Button2Click();   // "Use Default"
    void cbHDRIChange(int index);
    void CheckboxChange();
    void ShowMapThumbnail();

    TEnvMapControls Controls() const;
    bool MapChanged = false;

    // The open dialog: the chosen file, or nothing when cancelled.
    using TChooseFile =
        std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>;
    static void SetFileChooser(TChooseFile choose);

    QComboBox* cbHDRI = nullptr;
    TXKTPanel* ThumbnailPanel = nullptr;
    QPushButton* LoadButton = nullptr;
    QPushButton* DefaultMapButton = nullptr;
    TXKTPanel* RotationSlider = nullptr;
    TXKTPanel* BrightnessSlider = nullptr;
    QCheckBox* GammaCorrectedCheck = nullptr;
    QCheckBox* FollowCameraCheck = nullptr;
    QCheckBox* CullBackFacesCheck = nullptr;

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The steps after a map came from a file or the list.
    void MapLoaded(const std::string& fileName);
    void FitThumbnailHeight();
};

} // namespace cx
