#include "editors/widgets/SunSky.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "EditorsTest.h"
#include "control/Pause.h"
#include "control/SunSky.h"
#include "editors/core/ColorLogic.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/dlgColor.h"
#include "text/FormatText.h"

namespace cx {
namespace {

using test::EditorsTest;

// A typed value as the number edit over a slider hands it to the frame.
void EditCtrlCallbackWith(TSettingsFrame& frame, TXKTPanel* slider, const char* text)
{
    TNumberEdit* edit = frame.OpenNumberEdit(slider);
    edit->setText(text);
    frame.EditCtrlCallback(edit);
    delete edit;
}

// ---------------------------------------------------------------- value logic

TEST(SunSkyValues, MapClicksGiveLatitudeAndLongitude)
{
    struct Case
    {
        int x, y, w, h;
        double lat, lng;
    } cases[] = {
        {0, 0, 1000, 500, 90, -180},                        // top-left: clamped latitude
        {999, 499, 1000, 500, -90, 180},                    // bottom-right: both clamped
        {500, 250, 1000, 500, 249.0 / 500 * 182 - 90, 1.0}, // (h-1-y)/h x 182 - 90; x/w x 362 - 180
        {250, 100, 1000, 500, 399.0 / 500 * 182 - 90, 250.0 / 1000 * 362 - 180},
        {181, 0, 181, 90, 89.0 / 90 * 182 - 90, 180}, // the right edge reaches 180 exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        const TMapPlace p = MapPlaceAt(c.x, c.y, c.w, c.h);
        EXPECT_NEAR(p.latitude, c.lat, 1e-9);
        EXPECT_NEAR(p.longitude, c.lng, 1e-9);
    }
    // the bottom-right pixel of any map wider than 181 pixels is exactly 180
    EXPECT_DOUBLE_EQ(MapPlaceAt(305, 151, 306, 152).longitude, 180.0);
    EXPECT_EQ(WorldMapHeight(2042), 1020);
    EXPECT_EQ(WorldMapHeight(306), 152);
}

TEST(SunSkyValues, TimeZoneOfAMapPoint)
{
    EXPECT_FLOAT_EQ(ZoneOfRed(128), 0);
    EXPECT_FLOAT_EQ(ZoneOfRed(150), 5.5f);
    EXPECT_FLOAT_EQ(ZoneOfRed(100), -7);
    const TPixel p = ZonePixelAt(153, 76, 306, 152, 2042, 1020);
    EXPECT_EQ(p.x, 1021);
    EXPECT_EQ(p.y, 510);
    // the far edge wraps to the first pixel
    EXPECT_EQ(ZonePixelAt(306, 152, 306, 152, 2042, 1020).x, 0);
}

TEST(SunSkyValues, Captions)
{
    const TSunSkyLocale en = EnglishSunSkyLocale();
    EXPECT_EQ(MonthCaption(3, en), "Month = Mar");
    EXPECT_EQ(MonthCaption(12.4f, en), "Month = Dec");
    EXPECT_EQ(HourCaption(14, true, en), "Hour = 14");
    EXPECT_EQ(HourCaption(14, false, en), "Hour = 2 pm");
    EXPECT_EQ(HourCaption(0, false, en), "Hour = 12 am");
    EXPECT_EQ(HourCaption(12, false, en), "Hour = 12 pm");
    EXPECT_EQ(HourCaption(9, false, en), "Hour = 9 am");
}

// The field of a control's slider, from its setting's row.
TTypedField SunSkyField(TSunSkyControl control)
{
    static const std::pair<TSunSkyControl, const char*> keys[] = {{scLatitude, "Latitude"},
                                                                  {scLongitude, "Longitude"},
                                                                  {scElevation, "SolarElevation"},
                                                                  {scAzimuth, "SolarAzimuth"},
                                                                  {scHour, "Hour"},
                                                                  {scMinute, "Minute"},
                                                                  {scDay, "Day"},
                                                                  {scMonth, "Month"},
                                                                  {scSunIntensity, "SunIntensity"},
                                                                  {scSkyIntensity, "SkyIntensity"},
                                                                  {scTurbidity, "SkyTurbidity"}};
    for (const auto& [c, key] : keys)
        if (c == control) {
            const TSettingRow& row = SettingRow(key);
            return SliderField(row.type, float(SliderMin(row)), float(SliderMax(row)), false, muInch);
        }
    return TTypedField{};
}

// Typed place, date and time take the rule of typed numbers and the
// slider's range, told when they cannot be taken: once "95n" was held to 90
// and "13 pm" to 23 unsaid.
TEST(SunSkyValues, TypedPlaceDateAndTime)
{
    const TSunSkyLocale en = EnglishSunSkyLocale();
    struct Case
    {
        TSunSkyControl control;
        const char* text;
        std::optional<float> value;
        const char* why = "";
    } cases[] = {
        {scLatitude, "10s", -10.0f},
        {scLatitude, "-10s", -10.0f},
        {scLatitude, "45.5N", 45.5f},
        {scLongitude, "75w", -75.0f},
        {scLongitude, "  12e ", 12.0f},
        {scHour, "3 pm", 15.0f},
        {scHour, "12 pm", 12.0f},
        {scHour, "12 am", 0.0f},
        {scHour, "9 am", 9.0f},
        {scHour, "11PM", 23.0f},
        {scHour, "x pm", std::nullopt, "not a whole number"},
        {scHour, "13 pm", std::nullopt, "outside 1 to 12"},
        {scHour, "0 am", std::nullopt, "outside 1 to 12"},
        {scHour, "17", 17.0f},
        {scHour, "24", std::nullopt, "outside 0 to 23"},
        {scHour, "14.5", std::nullopt, "not a whole number"},
        {scMonth, "au", 8.0f},
        {scMonth, "dec", 12.0f},
        {scMonth, "j", 1.0f},
        {scMonth, "March", 3.0f},
        {scMonth, "7", 7.0f},
        {scMonth, "13", std::nullopt, "outside 1 to 12"},
        {scLatitude, "", std::nullopt, "not a number"},
        {scLatitude, "abc", std::nullopt, "not a number"},
        {scLatitude, "95n", std::nullopt, "outside -90 to 90"},
        {scLatitude, "95s", std::nullopt, "outside -90 to 90"},
        {scLatitude, "1,5", std::nullopt, "not a number"}, // ',' groups thousands here
        {scSunIntensity, "2.5", 2.5f},
        {scSunIntensity, "101", std::nullopt, "outside 0 to 100"},
    };
    {
        TScopedSeparators sep(".", ",");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            std::string why;
            EXPECT_EQ(SunSkyTypedValue(c.control, c.text, en, SunSkyField(c.control), why), c.value);
            EXPECT_TRUE(why.starts_with(c.why)) << why;
        }
    }
    // a decimal comma's point, in every field of the frame
    TScopedSeparators comma(",", ".");
    std::string why;
    EXPECT_EQ(SunSkyTypedValue(scLatitude, "1,5s", en, SunSkyField(scLatitude), why), -1.5f);
    EXPECT_EQ(SunSkyTypedValue(scTurbidity, "2,5", en, SunSkyField(scTurbidity), why), 2.5f);
    EXPECT_EQ(SunSkyTypedValue(scLatitude, "1.5", en, SunSkyField(scLatitude), why), std::nullopt);
    // a locale without designators still takes am and pm
    TSunSkyLocale bare = en;
    bare.am.clear();
    bare.pm.clear();
    EXPECT_EQ(SunSkyTypedValue(scHour, "4 pm", bare, SunSkyField(scHour), why), 16.0f);
}

class SunSkyTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        TfrmSunSky::SetLocale(EnglishSunSkyLocale());
        doc.Sun.Latitude = 45;
        doc.Sun.Longitude = 7;
        doc.Sun.Year = 2020;
        doc.Sun.Month = 6;
        doc.Sun.Day = 21;
        doc.Sun.Hour = 12;
        doc.Sun.Minute = 0;
        doc.Sun.Second = 30;
        doc.Sun.Zone = 1;
        doc.Settings.DirectSunAngles = false;
        doc.CustomSunColor = false;
        SunPickMode = false;
        doc.Sun.Use24HourClock = false;
        ComputeSunPosition(doc);
        UpdateSunSkyColors(doc);
    }
};

TEST_F(SunSkyTest, ApplyFollowsTheSender)
{
    TSunSkyControls c = SunSkyControlsOfSettings(doc);
    EXPECT_FALSE(SunSkySettingsDiffer(doc, c));

    // a direct angle: the sun is placed by its angles
    c.elevation = 30;
    c.azimuth = 10;
    ApplySunSkySettings(doc, c, scElevation);
    EXPECT_TRUE(doc.Settings.DirectSunAngles);
    EXPECT_DOUBLE_EQ(doc.Sun.SolarElevation, 30);
    EXPECT_DOUBLE_EQ(doc.Sun.SolarAzimuth, 190);
    EXPECT_EQ(doc.Sun.Year, 2020);

    // a hand-picked sun colour stays until a place or time is applied
    c.sun = RGBToColor(255, 0, 0);
    ApplySunSkySettings(doc, c, scSunColor);
    EXPECT_TRUE(doc.CustomSunColor);
    EXPECT_EQ(SwatchOfColor(doc.Settings.SunColor), RGBToColor(255, 0, 0));
    c.sunIntensity = 2;
    ApplySunSkySettings(doc, c, scSunIntensity);
    EXPECT_TRUE(doc.CustomSunColor);
    EXPECT_EQ(SwatchOfColor(doc.Settings.SunColor), RGBToColor(255, 0, 0));
    EXPECT_EQ(doc.Settings.SunIntensity, 2);

    // place and time: angles computed again and given back, the year fixed, the colour recomputed
    c.hour = 9.6f;
    ApplySunSkySettings(doc, c, scHour);
    EXPECT_FALSE(doc.Settings.DirectSunAngles);
    EXPECT_FALSE(doc.CustomSunColor);
    EXPECT_EQ(doc.Sun.Hour, 10);
    EXPECT_EQ(doc.Sun.Second, 0);
    EXPECT_EQ(doc.Sun.Year, 2014);
    EXPECT_FLOAT_EQ(c.elevation, float(doc.Sun.SolarElevation));
    EXPECT_FLOAT_EQ(c.azimuth, float(doc.Sun.SolarAzimuth - 180));
    EXPECT_NE(c.sun, RGBToColor(255, 0, 0));
    EXPECT_FALSE(SunSkySettingsDiffer(doc, c));
}

TEST_F(SunSkyTest, FrameAppliesOnlyChangesWithOnePause)
{
    TfrmSunSky frame(doc);
    frame.resize(306, 600);
    EXPECT_EQ(frame.pnlHour->Caption(), "Hour = 12 pm");
    EXPECT_EQ(frame.pnlMonth->Caption(), "Month = " + QLocale::system().monthName(6, QLocale::ShortFormat));
    const int32_t depth = RunState.PauseDepth.load();
    doc.State.RestartPending = 0;
    doc.State.SettingsChanged = false;

    // an edit that leaves every control equal to its setting: no pause, no restart
    EditCtrlCallbackWith(frame, frame.LatitudeSlider, "45.001");
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_FALSE(doc.State.SettingsChanged.load());

    // a typed latitude: applied, restarted, the angles written back
    EditCtrlCallbackWith(frame, frame.LatitudeSlider, "10s");
    EXPECT_DOUBLE_EQ(doc.Sun.Latitude, -10);
    EXPECT_GT(doc.State.RestartPending.load(), 0);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_TRUE(doc.State.GLUpdateMask.load() & glShadowMap);
    EXPECT_FLOAT_EQ(frame.ElevationSlider->UserValue, float(doc.Sun.SolarElevation));
    EXPECT_EQ(RunState.PauseDepth.load(), depth);

    // the elevation slider sets the sun directly
    DoubleClick(frame.ElevationSlider);
    EXPECT_TRUE(doc.Settings.DirectSunAngles);
    EXPECT_DOUBLE_EQ(doc.Sun.SolarElevation, 0);
    // a typed month moves it back to place and time
    EditCtrlCallbackWith(frame, frame.pnlMonth, "dec");
    EXPECT_EQ(doc.Sun.Month, 12);
    EXPECT_FALSE(doc.Settings.DirectSunAngles);
    EXPECT_EQ(RunState.PauseDepth.load(), depth);

    // "Set from environment map" arms the pick in the view and nothing else
    frame.SunFromMapButton->click();
    EXPECT_TRUE(SunPickMode);
}

// Colours typed into the picker while a render runs: each arrives while the
// apply before it waits for the draw threads to stop. Swatch, settings and
// picker end on what was typed last.
TEST_F(SunSkyTest, ColoursTypedWhileTheApplyWaitsForThePauseAreKept)
{
    TfrmSunSky frame(doc);
    frame.resize(306, 600);
    frame.show();
    QTest::mouseClick(frame.shSunClr, Qt::LeftButton);
    TfrmColor& picker = frmColor();
    ASSERT_TRUE(picker.isVisible());
    auto type = [](QSpinBox* box, const char* text) {
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    };
    {
        // a colour, and another channel while its apply waits
        test::TBusyRenderWindow render;
        render.whileWaiting = [&] { type(picker.seBlue, "200"); };
        type(picker.seRed, "128");
        EXPECT_FALSE(render.whileWaiting);
        const TColorRef typed = RGBToColor(128, ColorGreen(picker.CurrentColor()), 200);
        EXPECT_EQ(picker.CurrentColor(), typed);
        EXPECT_EQ(frame.shSunClr->Color(), typed);
        EXPECT_EQ(SwatchOfColor(doc.Settings.SunColor), typed);
        EXPECT_TRUE(doc.CustomSunColor);
    }
    {
        // a typed hour, and a colour while its apply waits: the hour moves the
        // sun, the colour stays the one picked
        test::TBusyRenderWindow render;
        render.whileWaiting = [&] { type(picker.seGreen, "64"); };
        EditCtrlCallbackWith(frame, frame.pnlHour, "15");
        EXPECT_FALSE(render.whileWaiting);
        EXPECT_EQ(doc.Sun.Hour, 15);
        const TColorRef typed = RGBToColor(128, 64, 200);
        EXPECT_EQ(picker.CurrentColor(), typed);
        EXPECT_EQ(frame.shSunClr->Color(), typed);
        EXPECT_EQ(SwatchOfColor(doc.Settings.SunColor), typed);
    }
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    delete &frmColor();
}

TEST_F(SunSkyTest, MapClickSetsPlaceAndZone)
{
    TfrmSunSky frame(doc);
    frame.resize(306, 600);
    frame.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const QRect client = frame.eqMap->contentsRect();
    EXPECT_EQ(frame.eqMap->height(), WorldMapHeight(frame.eqMap->width()));
    ASSERT_FALSE(frame.TimeZoneImage().Empty());
    const int32_t depth = RunState.PauseDepth.load();

    doc.Settings.DirectSunAngles = true;
    frame.eqMapMouseDown(Qt::LeftButton, QPoint(client.left(), client.top()));
    EXPECT_EQ(pointer.confined, frame.eqMap);
    EXPECT_DOUBLE_EQ(doc.Sun.Latitude, 90);
    EXPECT_DOUBLE_EQ(doc.Sun.Longitude, -180);
    EXPECT_FALSE(doc.Settings.DirectSunAngles);
    // moving without the button held changes nothing
    frame.eqMapMouseMove(Qt::NoButton, QPoint(client.center()));
    EXPECT_DOUBLE_EQ(doc.Sun.Latitude, 90);
    // a drag with the button does
    frame.eqMapMouseMove(Qt::LeftButton,
                         QPoint(client.left() + client.width() / 2, client.top() + client.height() / 2));
    EXPECT_NEAR(doc.Sun.Longitude, double(client.width() / 2) / client.width() * 362 - 180, 0.01);
    // the zone comes from the time-zone picture under the point
    const TPixel px = ZonePixelAt(client.width() / 2, client.height() / 2, client.width(), client.height(),
                                  frame.TimeZoneImage().Width(), frame.TimeZoneImage().Height());
    EXPECT_FLOAT_EQ(doc.Sun.Zone, ZoneOfRed(uint8_t(frame.TimeZoneImage().GetPixel32(px.x, px.y) >> 16)));
    EXPECT_EQ(frame.lblTZ->text(),
              QString::fromStdString(FormatValue("Time Zone = %.2f", double(doc.Sun.Zone)).value()));
    frame.eqMapMouseUp(Qt::LeftButton);
    EXPECT_TRUE(pointer.confined.isNull());
    EXPECT_EQ(RunState.PauseDepth.load(), depth);
}

TEST_F(SunSkyTest, ClicksOnKnownPlacesGiveTheirZones)
{
    TfrmSunSky frame(doc);
    frame.resize(1000, 900);
    frame.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const QRect client = frame.eqMap->contentsRect();
    struct Case
    {
        const char* place;
        double lat, lng;
        float zone;
    } cases[] = {
        {"Paris", 48.85, 2.35, 1},    {"New York", 40.7, -74, -5},      {"Kolkata", 22.6, 88.4, 5.5f},
        {"Sydney", -33.9, 151.2, 10}, {"Kathmandu", 27.7, 85.3, 5.75f}, {"Mid Atlantic", 30, -40, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        // the pixel of the place: MapPlaceAt the other way round
        const int x = int((c.lng + 180) / 362 * client.width());
        const int y = int(client.height() - 1 - (c.lat + 90) / 182 * client.height());
        frame.eqMapMouseDown(Qt::LeftButton, client.topLeft() + QPoint(x, y));
        frame.eqMapMouseUp(Qt::LeftButton);
        EXPECT_NEAR(doc.Sun.Latitude, c.lat, 0.5);
        EXPECT_NEAR(doc.Sun.Longitude, c.lng, 0.5);
        EXPECT_FLOAT_EQ(doc.Sun.Zone, c.zone);
    }
}

TEST_F(SunSkyTest, SunColourFromThePicker)
{
    TfrmSunSky frame(doc);
    frame.SwatchColorChanged(frame.shSunClr, RGBToColor(255, 128, 0));
    EXPECT_TRUE(doc.CustomSunColor);
    EXPECT_TRUE(doc.Settings.DirectSunAngles);
    EXPECT_EQ(SwatchOfColor(doc.Settings.SunColor), RGBToColor(255, 128, 0));
    frame.SwatchColorChanged(frame.shGndClr, RGBToColor(10, 20, 30));
    EXPECT_EQ(SwatchOfColor(doc.Settings.GroundColor), RGBToColor(10, 20, 30));
    EXPECT_TRUE(doc.CustomSunColor);
}

} // namespace
} // namespace cx
