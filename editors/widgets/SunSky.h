#pragma once
// The sun and sky frame: the place on the earth (picked on the world map or
// typed), the local date and time, the sun's elevation and azimuth (which
// can also be set directly), the sun and sky intensities, the turbidity, and
// the ground and sun colours.

#include <QImage>

#include "codecs/VecImage.h"
#include "control/EditorModes.h"
#include "editors/core/SunSkyValues.h"
#include "editors/widgets/SettingsFrame.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace cx {

class TColorSwatch;

class TfrmSunSky : public TSettingsFrame
{
    Q_OBJECT
  public:
    explicit TfrmSunSky(TDocument& doc, QWidget* parent = nullptr);
    ~TfrmSunSky() override;

    void SetSliderValue(TXKTPanel* slider, float value) override;
    // The map's time zone at a point of the map (client pixels).
    void SetZoneFromMap(int x, int y);
    // Map clicks and drags as the mouse handlers see them (client pixels).
    void eqMapMouseDown(Qt::MouseButton button, QPoint at);
    void eqMapMouseMove(Qt::MouseButtons held, QPoint at);
    void eqMapMouseUp(Qt::MouseButton button);
    void BitBtn1Click();
    // A swatch's new colour from the picker.
    void SwatchColorChanged(TColorSwatch* swatch, TColorRef colour);

    // The locale texts of the captions and typed values (tests set English).
    static void SetLocale(const TSunSkyLocale& locale);
    static const TSunSkyLocale& Locale();

    TSunSkyControls Controls() const;
    TSunSkyControl ControlOf(const QObject* control) const;

    TXKTPanel* eqMap = nullptr;
    QLabel* lblTZ = nullptr;
    QGroupBox* LocationGroup = nullptr;
    TXKTPanel* LatitudeSlider = nullptr;
    TXKTPanel* LongitudeSlider = nullptr;
    QGroupBox* SunPositionGroup = nullptr;
    TXKTPanel* ElevationSlider = nullptr;
    TXKTPanel* AzimuthSlider = nullptr;
    QPushButton* SunFromMapButton = nullptr;
    QGroupBox* TimeGroup = nullptr;
    TXKTPanel* pnlHour = nullptr;
    TXKTPanel* MinuteSlider = nullptr;
    TXKTPanel* DaySlider = nullptr;
    TXKTPanel* pnlMonth = nullptr;
    TXKTPanel* SunIntensitySlider = nullptr;
    TXKTPanel* SkyIntensitySlider = nullptr;
    TXKTPanel* TurbiditySlider = nullptr;
    TColorSwatch* shGndClr = nullptr;
    TColorSwatch* shSunClr = nullptr;
    const TXKTSingleImage& TimeZoneImage() const { return timeZoneImage_; }

  protected:
    void DoLoadFrameSettings() override;
    void ApplyFrameSettings() override;
    void SliderChangedByUser(TXKTPanel* slider) override;
    float SliderDefault(TXKTPanel* slider) override;
    std::optional<float> TypedValue(TXKTPanel* slider, const std::string& text, std::string& why) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ResizeMap();
    void Apply(TSunSkyControl sender);

    TXKTSingleImage timeZoneImage_;
    TSunSkyControl sender_ = scMap;
    bool mapResizing_ = false;
    bool resizePosted_ = false;
    bool mapDragging_ = false;
};

// The world picture of the map (stored in the program; a plain map drawn
// from code when it has none).
QImage WorldMapPicture();

} // namespace cx
