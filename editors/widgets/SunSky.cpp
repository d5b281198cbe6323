/*
 * Edits the sun and sky settings: a world map for location and time zone, sliders for latitude,
 * longitude, sun elevation and azimuth, hour, minute, day, month, intensities and turbidity, and
 * swatches for the ground and sun colours. The sliders are built from kSliders, and ControlOf maps
 * each widget to a control id. That id is kept in sender_ by user slider moves or by Apply, and
 * ApplyFrameSettings passes it to ApplySunSkySettings. The values that call computes for
 * elevation, azimuth and sun colour are then written back to the controls. Map drags set the place
 * and zone and apply as the map. Month and am/pm texts come from a shared locale that SetLocale
 * replaces for every frame.
 */
#include "editors/widgets/SunSky.h"

#include <QApplication>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "control/Pause.h"
#include "control/SunSky.h"
#include "editors/core/ColorLogic.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/PointerControl.h"
#include "formats/mxStorage.h"
#include "scene/Global.h"
#include "text/FormatText.h"

namespace cx {

namespace {

// Months 1 to 12 fill indexes 0 to 11. Names and am/pm texts are lower-cased so that TypedValue,
// which lower-cases the typed text, matches them without regard to case.
TSunSkyLocale SystemLocaleTexts()
{
    const QLocale l = QLocale::system();
    TSunSkyLocale t;
    for (int m = 1; m <= 12; ++m)
        t.shortMonths[size_t(m - 1)] = l.monthName(m, QLocale::ShortFormat).toLower().toStdString();
    t.am = l.amText().toLower().toStdString();
    t.pm = l.pmText().toLower().toStdString();
    return t;
}

TSunSkyLocale& LocaleTexts()
{
    // Filled from the system locale on first call; SetLocale overwrites this one shared copy.
    static TSunSkyLocale locale = SystemLocaleTexts();
    return locale;
}

// The captions show the locale's own month names, not the lower-cased ones
// the typed values are matched against.
std::string ShownMonth(int month)
{
    return QLocale::system().monthName(month, QLocale::ShortFormat).toStdString();
}

// The order must match the targets array in the constructor, which pairs the two by index. Hour
// and Month use %s because SetSliderValue rewrites those captions with a time or a month name.
const TSliderRange kSliders[] = {
    SettingSlider("XKTPanel1", "Latitude", "Lat = %.2f°", 1),
    SettingSlider("XKTPanel2", "Longitude", "Lng = %.2f°", 1),
    SettingSlider("XKTPanel9", "SolarElevation", "EL = %.2f°", 1),
    SettingSlider("XKTPanel10", "SolarAzimuth", "AZ = %.2f°", 1),
    SettingSlider("pnlHour", "Hour", "Hour = %s", 0.1f),
    SettingSlider("XKTPanel4", "Minute", "Minute = %.0f", 0.1f),
    SettingSlider("XKTPanel5", "Day", "Day = %.0f", 0.1f),
    SettingSlider("pnlMonth", "Month", "Month = %s", 0.1f),
    SettingSlider("XKTPanel6", "SunIntensity", "Sun Intensity = %.2f", 0.1f),
    SettingSlider("XKTPanel7", "SkyIntensity", "Sky Intensity = %.2f", 0.1f),
    SettingSlider("XKTPanel8", "SkyTurbidity", "Turbidity = %.2f", 0.1f),
};

} // namespace

QImage WorldMapPicture()
{
    // Built once on first call. If the stored picture throws or does not decode, a drawn 1021×510
    // map is used instead.
    static const QImage picture = [] {
        QImage image;
        try {
            const std::span<const uint8_t> bytes = StoredItemBytes("frmSunSky.mx", "eqMap");
            image.loadFromData(bytes.data(), int(bytes.size()));
        } catch (const std::exception&) {
        }
        if (!image.isNull()) return image;
        // no stored picture: a plain graticule on a sea blue
        QImage plain(1021, 510, QImage::Format_RGB32);
        plain.fill(QColor(38, 72, 110));
        QPainter p(&plain);
        p.setPen(QColor(80, 120, 160));
        for (int lon = -180; lon <= 180; lon += 30)
            p.drawLine(int((lon + 180) / 360.0 * 1020), 0, int((lon + 180) / 360.0 * 1020), 509);
        for (int lat = -90; lat <= 90; lat += 30)
            p.drawLine(0, int((90 - lat) / 180.0 * 509), 1020, int((90 - lat) / 180.0 * 509));
        return plain;
    }();
    return picture;
}

void TfrmSunSky::SetLocale(const TSunSkyLocale& locale)
{
    LocaleTexts() = locale;
}

const TSunSkyLocale& TfrmSunSky::Locale()
{
    return LocaleTexts();
}

TfrmSunSky::TfrmSunSky(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmSunSky");
    eqMap = new TXKTPanel(this);
    eqMap->setObjectName("eqMap");
    eqMap->SetBevelOuter(bvNone);
    eqMap->setFrameShape(QFrame::NoFrame);
    eqMap->Background().PictureFill().SetPicture(WorldMapPicture());
    eqMap->Background().PictureFill().SetStyle(bgStretched);
    eqMap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    eqMap->setFixedHeight(112);
    eqMap->setMouseTracking(true);
    eqMap->setToolTip("Click on the map to set the location");
    eqMap->installEventFilter(this);
    FrameLayout()->addWidget(eqMap);
    lblTZ = new QLabel("Time Zone = 0", this);
    lblTZ->setToolTip("Current time zone");
    FrameLayout()->addWidget(lblTZ);

    TXKTPanel** targets[] = {&LatitudeSlider,     &LongitudeSlider, &ElevationSlider,
                             &AzimuthSlider,      &pnlHour,         &MinuteSlider,
                             &DaySlider,          &pnlMonth,        &SunIntensitySlider,
                             &SkyIntensitySlider, &TurbiditySlider};
    // Each slider built from a kSliders row is stored in the member named at the same index.
    for (size_t i = 0; i < std::size(kSliders); ++i)
        *targets[i] = MakeSlider(kSliders[i]);
    LatitudeSlider->setToolTip("Latitude (north/south) coordinate.\nSouth of equator is a negative value.");
    LongitudeSlider->setToolTip("Longitute (east/west) coordinate.\nWest is a negative value.");
    ElevationSlider->setToolTip("Sun elevation in the sky.");
    AzimuthSlider->setToolTip("Sun circular position in the sky");
    TurbiditySlider->setToolTip("The amount of 'pollution in the atmosphere");

    // The title goes bold and every existing child is reset to normal weight. findChildren sees
    // only widgets already parented, so this runs after each group's sliders are reparented and
    // added.
    auto bold = [](QGroupBox* g) {
        QFont title = g->font();
        title.setBold(true);
        g->setFont(title);
        // the children keep the normal weight
        QFont normal = title;
        normal.setBold(false);
        for (QWidget* w : g->findChildren<QWidget*>())
            w->setFont(normal);
    };
    QVBoxLayout* location = nullptr;
    LocationGroup = MakeGroup("Location:", location);
    LatitudeSlider->setParent(LocationGroup);
    LongitudeSlider->setParent(LocationGroup);
    location->addWidget(SideBySide(LocationGroup, LatitudeSlider, LongitudeSlider));
    bold(LocationGroup);
    FrameLayout()->addWidget(LocationGroup);

    QVBoxLayout* position = nullptr;
    SunPositionGroup = MakeGroup("Sun Position:", position);
    ElevationSlider->setParent(SunPositionGroup);
    AzimuthSlider->setParent(SunPositionGroup);
    position->addWidget(SideBySide(SunPositionGroup, ElevationSlider, AzimuthSlider));
    SunFromMapButton = new QPushButton("Set from environment map", SunPositionGroup);
    SunFromMapButton->setToolTip(
        "Click on the center of the sun in the environment map to set the sun position.\n"
        "If the environment map 'Follow camera' is set, the sun will follow the\n"
        "environment map when rotating it or while orbiting/rotating the model.");
    position->addWidget(SunFromMapButton);
    bold(SunPositionGroup);
    FrameLayout()->addWidget(SunPositionGroup);

    QVBoxLayout* time = nullptr;
    TimeGroup = MakeGroup("Time:", time);
    for (TXKTPanel* s : {pnlHour, MinuteSlider, DaySlider, pnlMonth})
        s->setParent(TimeGroup);
    time->addWidget(SideBySide(TimeGroup, pnlHour, MinuteSlider));
    time->addWidget(SideBySide(TimeGroup, DaySlider, pnlMonth));
    bold(TimeGroup);
    FrameLayout()->addWidget(TimeGroup);

    for (TXKTPanel* s : {SunIntensitySlider, SkyIntensitySlider, TurbiditySlider})
        FrameLayout()->addWidget(s);

    auto* colourRows = new QWidget(this);
    auto* colours = new QGridLayout(colourRows);
    colours->setContentsMargins(0, 4, 0, 0);
    colours->addWidget(new QLabel("Ground Color:", colourRows), 0, 0);
    shGndClr = new TColorSwatch(colourRows);
    shGndClr->setObjectName("shGndClr");
    shGndClr->setToolTip("Default ground color");
    colours->addWidget(new QLabel("Sun Color:", colourRows), 1, 0);
    shSunClr = new TColorSwatch(colourRows);
    shSunClr->setObjectName("shSunClr");
    shSunClr->setToolTip("Current sun color");
    for (TColorSwatch* s : {shGndClr, shSunClr}) {
        s->setFixedHeight(24);
        s->setCursor(Qt::PointingHandCursor);
    }
    colours->addWidget(shGndClr, 0, 1);
    colours->addWidget(shSunClr, 1, 1);
    colours->setColumnStretch(1, 1);
    FrameLayout()->addWidget(colourRows);
    FrameLayout()->addStretch();

    // Each swatch reports its own pointer so the handler can tell the ground colour from the sun
    // colour.
    for (TColorSwatch* swatch : {shGndClr, shSunClr})
        ConnectSwatch(swatch, [this, swatch](TColorRef c) { SwatchColorChanged(swatch, c); });
    connect(SunFromMapButton, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    try {
        const std::span<const uint8_t> png = StoredItemBytes("frmSunSky.mx", "mxtz");
        timeZoneImage_ = TXKTSingleImage::CreateFromStream(png);
    } catch (const std::exception&) {
        // without the time-zone picture a map click keeps the zone
    }
    // Called last so that every slider, swatch and label it fills already exists.
    LoadFrameSettings();
}

TfrmSunSky::~TfrmSunSky()
{
    // A drag still in progress when the frame is destroyed would otherwise leave the pointer
    // confined to the map.
    if (mapDragging_) PointerControl().ReleaseConfine();
}

TSunSkyControl TfrmSunSky::ControlOf(const QObject* c) const
{
    // Built on each call and searched in order; any object not listed, including a null pointer,
    // falls back to scMap.
    const std::pair<const QObject*, TSunSkyControl> table[] = {
        {LatitudeSlider, scLatitude},
        {LongitudeSlider, scLongitude},
        {ElevationSlider, scElevation},
        {AzimuthSlider, scAzimuth},
        {pnlHour, scHour},
        {MinuteSlider, scMinute},
        {DaySlider, scDay},
        {pnlMonth, scMonth},
        {SunIntensitySlider, scSunIntensity},
        {SkyIntensitySlider, scSkyIntensity},
        {TurbiditySlider, scTurbidity},
        {eqMap, scMap},
        {shGndClr, scGroundColor},
        {shSunClr, scSunColor},
    };
    for (const auto& [object, control] : table)
        if (object == c) return control;
    return scMap;
}

void TfrmSunSky::SetSliderValue(TXKTPanel* s, float v)
{
    TSettingsFrame::SetSliderValue(s, v);
    if (s == pnlMonth) {
        // The month is rounded and kept within 1 to 12, so 12.6 gives 12, and the caption shows
        // the locale's short name for it.
        const int m = std::clamp(int(std::nearbyint(s->UserValue)), 1, 12);
        s->SetCaption(QString::fromStdString("Month = " + ShownMonth(m)));
    } else if (s == pnlHour) {
        // The hour caption follows the document's 24-hour setting and the current locale's am/pm
        // texts.
        s->SetCaption(QString::fromStdString(HourCaption(s->UserValue, doc_.Sun.Use24HourClock, Locale())));
    }
}

TSunSkyControls TfrmSunSky::Controls() const
{
    TSunSkyControls c;
    c.latitude = LatitudeSlider->UserValue;
    c.longitude = LongitudeSlider->UserValue;
    c.elevation = ElevationSlider->UserValue;
    c.azimuth = AzimuthSlider->UserValue;
    c.hour = pnlHour->UserValue;
    c.minute = MinuteSlider->UserValue;
    c.day = DaySlider->UserValue;
    c.month = pnlMonth->UserValue;
    c.sunIntensity = SunIntensitySlider->UserValue;
    c.skyIntensity = SkyIntensitySlider->UserValue;
    c.turbidity = TurbiditySlider->UserValue;
    c.ground = shGndClr->Color();
    c.sun = shSunClr->Color();
    return c;
}

void TfrmSunSky::DoLoadFrameSettings()
{
    const TSunSkyControls c = SunSkyControlsOfSettings(doc_);
    SetSliderValue(LatitudeSlider, c.latitude);
    SetSliderValue(LongitudeSlider, c.longitude);
    SetSliderValue(pnlHour, c.hour);
    SetSliderValue(MinuteSlider, c.minute);
    SetSliderValue(DaySlider, c.day);
    SetSliderValue(pnlMonth, c.month);
    SetSliderValue(SunIntensitySlider, c.sunIntensity);
    SetSliderValue(SkyIntensitySlider, c.skyIntensity);
    SetSliderValue(TurbiditySlider, c.turbidity);
    SetSliderValue(ElevationSlider, c.elevation);
    SetSliderValue(AzimuthSlider, c.azimuth);
    shGndClr->SetColor(c.ground);
    shSunClr->SetColor(c.sun);
    // The zone is shown to two decimals, as SetZoneFromMap also does.
    lblTZ->setText(
        QString::fromStdString(FormatValue("Time Zone = %.2f", double(doc_.Sun.Zone)).value_or("")));
}

void TfrmSunSky::SliderChangedByUser(TXKTPanel* slider)
{
    // Only records which control the user moved, for the next apply to pass on as its sender.
    sender_ = ControlOf(slider);
}

void TfrmSunSky::Apply(TSunSkyControl sender)
{
    sender_ = sender;
    RunApply();
}

void TfrmSunSky::ApplyFrameSettings()
{
    TSunSkyControls c = Controls();
    // Returns without a pause when the controls already match the settings.
    if (!SunSkySettingsDiffer(doc_, c)) return;
    // The sender and the values are copied before the pause, during which more changes may arrive
    // and sender_ may change.
    const TSunSkyControl sender = sender_;
    const TSunSkyControls read = c;
    PauseGuard pause(doc_, true, true);
    // c is passed by reference, and the computed sun angles and colour are read back from it
    // below.
    ApplySunSkySettings(doc_, c, sender);
    // The pause let the window take more changes while it waited; they are
    // applied by the run that follows this one. What the user changed
    // meanwhile is not overwritten with what this run computed.
    const TSunSkyControls now = Controls();
    if (!doc_.Settings.DirectSunAngles) {
        // Angles go back to the sliders only when they are computed rather than set directly, and
        // only if the user left them alone: if elevation read 30 and the user dragged it to 35
        // meanwhile, the slider stays at 35.
        if (now.elevation == read.elevation) SetSliderValue(ElevationSlider, c.elevation);
        if (now.azimuth == read.azimuth) SetSliderValue(AzimuthSlider, c.azimuth);
    }
    if (now.sun == read.sun) shSunClr->SetColor(c.sun);
    MarkSunSkyChanged(doc_);
}

float TfrmSunSky::SliderDefault(TXKTPanel* slider)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Hour, minute, day and month default to the current local date and time; every other slider
    // uses its own stored default.
    if (slider == pnlHour) return float(now.time().hour());
    if (slider == MinuteSlider) return float(now.time().minute());
    if (slider == DaySlider) return float(now.date().day());
    if (slider == pnlMonth) return float(now.date().month());
    return slider->UserDefaultValue;
}

std::optional<float> TfrmSunSky::TypedValue(TXKTPanel* slider, const std::string& text, std::string& why)
{
    // The text is lower-cased to match the lower-cased locale names kept in LocaleTexts.
    return SunSkyTypedValue(ControlOf(slider), QString::fromStdString(text).toLower().toStdString(), Locale(),
                            SliderFieldOf(slider), why);
}

void TfrmSunSky::SwatchColorChanged(TColorSwatch* swatch, TColorRef colour)
{
    // Ignores a colour equal to the current one, so re-picking the same colour does not apply
    // anything.
    if (colour == swatch->Color()) return;
    swatch->SetColor(colour);
    TBusyScope busy(*this);
    Apply(ControlOf(swatch));
}

void TfrmSunSky::BitBtn1Click()
{
    // Only sets the shared flag; nothing is applied here.
    SunPickMode = true;
}

// ---------------------------------------------------------------- the map

void TfrmSunSky::SetZoneFromMap(int x, int y)
{
    // Without the time-zone picture the zone stays as it was.
    if (timeZoneImage_.Empty()) return;
    const QRect client = eqMap->contentsRect();
    const TPixel p =
        ZonePixelAt(x, y, client.width(), client.height(), timeZoneImage_.Width(), timeZoneImage_.Height());
    // Bits 16 to 23 of the 32-bit pixel, the red channel, give the value that ZoneOfRed turns into
    // a zone.
    const uint8_t red = uint8_t((timeZoneImage_.GetPixel32(p.x, p.y) >> 16) & 0xFF);
    doc_.Sun.Zone = ZoneOfRed(red);
    lblTZ->setText(
        QString::fromStdString(FormatValue("Time Zone = %.2f", double(doc_.Sun.Zone)).value_or("")));
}

void TfrmSunSky::eqMapMouseDown(Qt::MouseButton button, QPoint at)
{
    if (button != Qt::LeftButton) return;
    eqMap->setCursor(Qt::CrossCursor);
    // The pointer is confined to the map until the button is released. The press is then handled
    // as a move, so a single click sets the place.
    PointerControl().Confine(eqMap);
    mapDragging_ = true;
    eqMapMouseMove(Qt::LeftButton, at);
}

void TfrmSunSky::eqMapMouseMove(Qt::MouseButtons held, QPoint at)
{
    // Without the left button held, a move does nothing.
    if (!(held & Qt::LeftButton)) return;
    const QRect client = eqMap->contentsRect();
    // the pointer is kept inside the map; events may still report a point
    // just outside it
    const int x = std::clamp(at.x() - client.left(), 0, std::max(0, client.width() - 1));
    // For a 300-pixel-wide client, a point 305 pixels from the left edge becomes x = 299.
    const int y = std::clamp(at.y() - client.top(), 0, std::max(0, client.height() - 1));
    // Clears direct sun angles, so ApplyFrameSettings writes the computed elevation and azimuth
    // back to the sliders.
    doc_.Settings.DirectSunAngles = false;
    const TMapPlace place = MapPlaceAt(x, y, client.width(), client.height());
    TBusyScope busy(*this);
    SetSliderValue(LatitudeSlider, float(place.latitude));
    SetSliderValue(LongitudeSlider, float(place.longitude));
    SetZoneFromMap(x, y);
    // Sliders and zone are set before the apply, which then reads them through Controls.
    Apply(scMap);
}

void TfrmSunSky::eqMapMouseUp(Qt::MouseButton button)
{
    if (button != Qt::LeftButton) return;
    // Releases the confinement only when a drag had started, so a stray release does nothing more.
    if (mapDragging_) PointerControl().ReleaseConfine();
    mapDragging_ = false;
    eqMap->setCursor(Qt::ArrowCursor);
}

bool TfrmSunSky::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == eqMap) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            eqMapMouseDown(e->button(), e->position().toPoint());
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // Moves outside a drag pass no buttons, so hovering never changes the place. Mouse
            // events on the map are consumed, and other event types on it are passed on unhandled.
            eqMapMouseMove(mapDragging_ ? e->buttons() : Qt::NoButton, e->position().toPoint());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            eqMapMouseUp(static_cast<QMouseEvent*>(event)->button());
            return true;
        }
        default:
            return false;
        }
    }
    return TSettingsFrame::eventFilter(watched, event);
}

void TfrmSunSky::resizeEvent(QResizeEvent* event)
{
    TSettingsFrame::resizeEvent(event);
    // the height follows once the layout has settled
    if (mapResizing_ || resizePosted_) return;
    resizePosted_ = true;
    QMetaObject::invokeMethod(
        this, [this] { ResizeMap(); }, Qt::QueuedConnection);
}

void TfrmSunSky::ResizeMap()
{
    // Cleared first so a resize after this one can queue again. The map height is recomputed from
    // the settled width and kept at 1 or more.
    resizePosted_ = false;
    mapResizing_ = true;
    eqMap->setFixedHeight(std::max(1, WorldMapHeight(eqMap->width())));
    mapResizing_ = false;
}

} // namespace cx
