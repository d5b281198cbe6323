#include "control/ModelSettings.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "control/Background.h"
#include "control/CameraView.h"
#include "control/EngineLink.h"
#include "control/FileUi.h"
#include "control/Illumination.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/ProgramScene.h"
#include "control/RenderData.h"
#include "control/RenderSize.h"
#include "control/SunSky.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelReader.h"
#include "scene/ModelUnit.h"
#include "scene/Ports.h"
#include "scene/SunState.h"
#include "scene/TexCoords.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/AtomicFile.h"
#include "store/Registry.h"
#include "store/SafePath.h"
#include "text/AsciiText.h"
#include "text/RegexHelpers.h"

namespace cx {

int32_t SettingsSkipMask = 0;

namespace {

// A settings line is a key and a value of a few hundred characters at most
// (a path, a material's name); a longer one is damage and is refused unread.
constexpr size_t MaxSettingsLineLength = 64 * 1024;

using TLines = std::vector<std::string>;

// ---------------------------------------------------------------- value forms

// Text values are written as they are; a line break in one would start a
// line of its own, so it becomes a blank.
std::string OneLine(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// "%.Nf" with the system decimal separator.
std::string Fixed(double v, int decimals)
{
    if (!std::isfinite(v)) v = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == '.') c = SystemDecimalSeparator();
    return s;
}

// A view's number: "%.Nf" when that reads back as held, else the single's
// general form (which always does).
std::string SceneNumber(float v, int decimals)
{
    const std::string fixed = Fixed(v, decimals);
    if (!std::isfinite(v) || ParseFloatValue(fixed) == v) return fixed;
    return FloatToText(v);
}

std::string XyzText(const TVec3& v)
{
    return "x:" + SceneNumber(v.x, 6) + " y:" + SceneNumber(v.y, 6) + " z:" + SceneNumber(v.z, 6);
}

// A value that cannot be taken throws (EConvertError, ENumberRange): the
// reader refuses that line, its setting keeps its value, and reading goes on.
bool ReadBool(const std::string& v)
{
    return StrictBool(v);
}

float ReadNumber(const std::string& v)
{
    return StrictNumber(v);
}

// A number written with the digits its setting needs (ExactNumberText).
double ReadDouble(const std::string& v)
{
    return StrictDouble(v);
}

// A setting held in double precision: a single's form where it is one, else
// the digits it takes to read back.
double ReadHeldDouble(const std::string& v)
{
    StrictDouble(v);
    return FiniteNumber(ParseHeldDouble(v));
}

std::string FormatDouble(const char* key, double held)
{
    return FormatString(
        key, ExactNumberText(held, [held](const std::string& t) { return ParseHeldDouble(t) == held; }));
}

// Whole numbers only: "1.5" in an integer key is refused, not cut to 1.
int32_t ReadInt(const std::string& v)
{
    return StrictInt(v);
}

// The three numbers the last match collected (LoaderMatches) of the text
// `v`, each one of the strict grammar; with `finite` none beyond a single.
TVec3 MatchedVector(const std::string& v, const char* what, bool finite)
{
    float c[3] = {};
    for (size_t i = 0; i < 3; ++i)
        if (i >= LoaderMatches.size() || !ParseDecimalFloat(LoaderMatches[i], '.', ',', c[i]))
            throw EConvertError("\"" + QuotedStart(v) + "\" is not a valid " + what);
    const TVec3 r{c[0], c[1], c[2], 0};
    return finite ? FiniteNumber(r) : r;
}

// Exactly the written form: "a:" number, one white-space character, "b:" ...
// With `finite` a component beyond a single is refused; without, it is read
// as the infinity it is (a camera position is then held to its range).
TVec3 ReadLabelled(const std::string& v, std::initializer_list<const char*> labels, const char* what,
                   bool finite = true)
{
    std::string pattern = "^";
    const std::string n = NumberClass();
    bool first = true;
    for (const char* l : labels) {
        if (!first) pattern += "\\s";
        first = false;
        pattern += l;
        pattern += ":(" + n + ")";
    }
    pattern += "$";
    if (!RegexCollect(LoaderRegex, LoaderMatches, v, pattern, true))
        throw EConvertError("\"" + QuotedStart(v) + "\" is not a valid " + what);
    return MatchedVector(v, what, finite);
}

TVec3 ReadRgb(const std::string& v)
{
    return ReadLabelled(v, {"r", "g", "b"}, "colour");
}

TVec3 ReadXyz(const std::string& v)
{
    return ReadLabelled(v, {"x", "y", "z"}, "vector");
}

// A camera position: one out of range (or beyond the single range) is held
// to the range a camera can stand in, with a message (CheckCameraPosition).
TVec3 ReadEye(const std::string& v)
{
    return ReadLabelled(v, {"x", "y", "z"}, "vector", false);
}

// ---------------------------------------------------------------- the reader's state

// A network job's settings name pictures inside the job's folder only (set
// while such a file is read).
std::string JobPictureRoot;

// The picture `name` as it may be read: inside the job's folder while a
// job's settings are read (resolved there), as it stands otherwise.
std::optional<std::string> AllowedPicture(const std::string& name)
{
    if (JobPictureRoot.empty()) return name;
    return ResolveInside(JobPictureRoot, name);
}

struct TReader
{
    bool materialsOnly = false;
    bool sunColorRead = false;
    std::vector<std::string> pictureErrors;
    // The background's offsets hold for the file's view size, which is read
    // after them and re-centres the picture: they are set again at the end.
    std::optional<int32_t> watermarkOffsetX, watermarkOffsetY;
    std::vector<std::string> refused;    // the lines whose values could not be taken (their starts)
    std::vector<std::string> heldValues; // what was said of places and sun angles beyond their ranges
    std::string source;                  // the file, as messages name it
    // The file's first saved view replaces the model's; each view is made
    // from the current one when the file first names it, and no later line
    // of it makes it again.
    bool scenesStarted = false;
    std::vector<bool> scenesSeen;
};

// A place, time zone or sun angle beyond its range: the sun computed from it
// would be no number, or a sun of nowhere. It is held to the range, and the
// user is told at the end of the reading.
double Held(TReader& r, double value, const TSunRange& range, double current, const char* what,
            const std::string& text)
{
    std::string message;
    const double held = HeldSunValue(value, range, current, what, r.source, text, message);
    if (!message.empty()) r.heldValues.push_back(message);
    return held;
}

void SunUpdate()
{
    ComputeSunPosition();
    UpdateSunSkyColors();
}

void NoAuto()
{
    link::AutoIlluminateOnLoad = false;
}

void LoadEnvironmentMapFile(TReader& r, const std::string& name)
{
    TEnvironmentMapState& environment = ProgramScene().Environment;
    const std::optional<std::string> allowed = name.empty() ? name : AllowedPicture(name);
    if (!allowed) {
        environment.Loaded = false;
        r.pictureErrors.push_back("Unable to load...\r\n" + name);
        return;
    }
    const std::string& v = *allowed;
    environment.FileName = v;
    environment.Loaded = true;
    try {
        TXKTSingleImage map;
        if (v.empty()) {
            auto item = ResourceStore().FindItem("mxhdr");
            if (!item) throw std::runtime_error("no built-in map");
            map.LoadFromStream(std::span<const uint8_t>(item->data(), item->size()));
        } else {
            map.LoadFromFile(v);
        }
        environment.Map = std::move(map);
        if (!v.empty()) DetectEnvironmentMapType(environment);
        environment.Average = environment.Map.AverageColor();
    } catch (const std::exception&) {
        environment.Loaded = false;
        const std::string name = v.empty() ? std::string("(built-in environment map)") : v;
        r.pictureErrors.push_back("Unable to load...\r\n" + name);
    }
}

void LoadWatermarkFile(TReader& r, const std::string& name)
{
    const std::optional<std::string> allowed = AllowedPicture(name);
    if (!allowed) {
        ShowWatermark = false;
        r.pictureErrors.push_back("Unable to load...\r\n" + name);
        return;
    }
    const std::string& v = *allowed;
    WatermarkFileName = v;
    ShowWatermark = true;
    try {
        auto picture = std::make_unique<TXKTSingleImage>();
        picture->LoadFromFile(v);
        if (!WatermarkSource) WatermarkSource = std::make_unique<TXKTSingleImage>();
        WatermarkSource->Assign(picture.get());
        WatermarkImage = std::move(picture);
    } catch (const std::exception&) {
        // an empty background would be shown instead: it is switched off
        ShowWatermark = false;
        r.pictureErrors.push_back("Unable to load...\r\n" + v);
    }
}

void SetWindowPart(int32_t TWindowGeometry::*part, int32_t value)
{
    if (SettingsSkipMask & skipWindow) return;
    TWindowGeometry g = FileUi().WindowGeometry();
    g.*part = value;
    FileUi().SetWindowBounds(g.Left, g.Top, g.Width, g.Height);
}

int32_t ViewSide(int32_t v)
{
    return std::clamp(v, 1, MaxModelViewSize);
}

// ---------------------------------------------------------------- the settings table

using TWrite = void (*)(TLines& out, const char* key);
using TRead = void (*)(TReader& r, const std::string& value);
struct TRow
{
    const char* key;
    TWrite write; // nullptr: not written
    TRead read;   // nullptr: not read
};

bool Normal(const TWindowGeometry& g)
{
    return !g.Maximized && !g.Minimized;
}

#define CX_W(expr) [](TLines& o, const char* k) { o.push_back(expr); }
#define CX_WIF(cond, expr)                                                                                   \
    [](TLines& o, const char* k) {                                                                           \
        if (cond) o.push_back(expr);                                                                         \
    }
#define CX_R(body)                                                                                           \
    [](TReader& r, [[maybe_unused]] const std::string& v) {                                                  \
        (void)r;                                                                                             \
        body;                                                                                                \
    }

#define CX_BOOL(key, var)                                                                                    \
    {                                                                                                        \
        key, CX_W(FormatBool(k, var)), CX_R(var = ReadBool(v))                                               \
    }
#define CX_NUM(key, var)                                                                                     \
    {                                                                                                        \
        key, CX_W(FormatFloat(k, var)), CX_R(var = ReadNumber(v))                                            \
    }
#define CX_RGB(key, var)                                                                                     \
    {                                                                                                        \
        key, CX_W(FormatRGB(k, var)), CX_R(var = ReadRgb(v))                                                 \
    }
#define CX_XYZ(key, var)                                                                                     \
    {                                                                                                        \
        key, CX_W(FormatXYZ(k, var)), CX_R(var = ReadXyz(v))                                                 \
    }
#define CX_SINT(key, var)                                                                                    \
    {                                                                                                        \
        key, CX_W(FormatInt(k, int32_t(var))), CX_R(var = ReadInt(v))                                        \
    }
#define CX_LINT(key, var)                                                                                    \
    {                                                                                                        \
        key, CX_W(FormatInt(k, int32_t(var))), CX_R(var = ReadInt(v))                                        \
    }
#define CX_BOOL_NOAUTO(key, var)                                                                             \
    {                                                                                                        \
        key, CX_W(FormatBool(k, var)), CX_R(var = ReadBool(v); NoAuto())                                     \
    }
#define CX_SUN_INT(key, var)                                                                                 \
    {                                                                                                        \
        key, CX_W(FormatInt(k, int32_t(var))), CX_R(var = uint16_t(ReadInt(v)); SunUpdate())                 \
    }

const std::vector<TRow>& SettingsRows()
{
    static const std::vector<TRow> rows = {
        {"ModelUnit", CX_W(FormatInt(k, int32_t(ModelUnit.load()))), CX_R({
             // An open model keeps its unit: its geometry was read in it, and
             // the file's lengths and densities (in inches and per square
             // foot whatever unit it names) read into it all the same. A unit
             // this program does not know keeps the current one too.
             const int32_t unit = ReadInt(v);
             if (!ModelUnitFixed && unit >= muInch && unit <= muMeter) ModelUnit = TModelUnit(unit);
         })},
        {"EnvironmentMapLoaded", CX_W(FormatBool(k, ProgramScene().Environment.Loaded)), nullptr},
        {"EnvironmentMapFileName",
         CX_WIF(ProgramScene().Environment.Loaded,
                FormatString(k, OneLine(ProgramScene().Environment.FileName))),
         CX_R(LoadEnvironmentMapFile(r, v))},
        {"EnvironmentMapFollowCamera",
         CX_WIF(ProgramScene().Environment.Loaded, FormatBool(k, ProgramScene().Environment.FollowCamera)),
         CX_R(ProgramScene().Environment.FollowCamera = ReadBool(v))},
        {"EnvironmentMapRotation",
         CX_WIF(ProgramScene().Environment.Loaded, FormatFloat(k, ProgramScene().Environment.Rotation)),
         CX_R(ProgramScene().Environment.Rotation = ReadNumber(v))},
        {"EnvironmentMapGammaCorrected",
         CX_WIF(ProgramScene().Environment.Loaded, FormatBool(k, ProgramScene().Environment.GammaCorrected)),
         CX_R(ProgramScene().Environment.GammaCorrected = ReadBool(v))},
        {"EnvironmentMapIsSkydome",
         CX_WIF(ProgramScene().Environment.Loaded, FormatBool(k, ProgramScene().Environment.IsSkydome)),
         CX_R(ProgramScene().Environment.IsSkydome = ReadBool(v))},
        {"EnvironmentMapType",
         CX_WIF(ProgramScene().Environment.Loaded, FormatInt(k, ProgramScene().Environment.Type)),
         CX_R(ProgramScene().Environment.Type = ReadInt(v))},
        {"ShowWatermark", CX_W(FormatBool(k, ShowWatermark)), nullptr},
        {"WatermarkFileName", CX_WIF(ShowWatermark, FormatString(k, OneLine(WatermarkFileName))),
         CX_R(LoadWatermarkFile(r, v))},
        {"WatermarkOffsetX", CX_WIF(ShowWatermark, FormatInt(k, WatermarkOffsetX)),
         CX_R(WatermarkOffsetX = ReadInt(v); r.watermarkOffsetX = WatermarkOffsetX)},
        {"WatermarkOffsetY", CX_WIF(ShowWatermark, FormatInt(k, WatermarkOffsetY)),
         CX_R(WatermarkOffsetY = ReadInt(v); r.watermarkOffsetY = WatermarkOffsetY)},
        {"WatermarkProp", CX_WIF(ShowWatermark, FormatInt(k, WatermarkProp)),
         CX_R(WatermarkProp = ReadInt(v))},
        // held in double precision: written with the digits that takes
        {"Latitude", CX_W(FormatDouble(k, Latitude)), CX_R({
             Latitude = Held(r, ReadHeldDouble(v), LatitudeRange, Latitude, "latitude", "Latitude = " + v);
             SunUpdate();
         })},
        {"Longitude", CX_W(FormatDouble(k, Longitude)), CX_R({
             Longitude =
                 Held(r, ReadHeldDouble(v), LongitudeRange, Longitude, "longitude", "Longitude = " + v);
             SunUpdate();
         })},
        // the stored year is not used: the sun's positions of one year serve all
        {"Year", CX_W(FormatInt(k, int32_t(Year))), CX_R(Year = 2014; SunUpdate())},
        CX_SUN_INT("Month", Month),
        CX_SUN_INT("Day", Day),
        CX_SUN_INT("Hour", Hour),
        CX_SUN_INT("Minute", Minute),
        CX_SUN_INT("Second", Second),
        {"PM", CX_W(FormatBool(k, PM)), CX_R(PM = ReadBool(v); SunUpdate())},
        // written as a number: zones of half and quarter hours are read as such
        {"Zone", CX_W(FormatFloat(k, Zone)), CX_R({
             Zone = float(Held(r, ReadNumber(v), ZoneRange, Zone, "time zone", "Zone = " + v));
             SunUpdate();
         })},
        {"DST", CX_W(FormatBool(k, DST)), CX_R(DST = ReadBool(v); SunUpdate())},
        {"SolarAzimuth", CX_W(FormatDouble(k, SolarAzimuth)), CX_R({
             SolarAzimuth = Held(r, ReadHeldDouble(v), AzimuthRange, SolarAzimuth, "sun's azimuth",
                                 "SolarAzimuth = " + v);
             DirectSunAngles = true;
             SunUpdate();
         })},
        {"SolarElevation", CX_W(FormatDouble(k, SolarElevation)), CX_R({
             SolarElevation = Held(r, ReadHeldDouble(v), ElevationRange, SolarElevation, "sun's elevation",
                                   "SolarElevation = " + v);
             DirectSunAngles = true;
             SunUpdate();
         })},
        CX_SINT("AutoHideLevel", AutoHideLevel),
        CX_BOOL("Stereo", Stereo),
        CX_BOOL("PhotonTraceMode", PhotonTraceMode),
        CX_BOOL("FullSpectrum", FullSpectrum),
        {"Lighting", CX_W(FormatString(k, FormatIllumination())), CX_R(ParseIllumination(v); NoAuto())},
        CX_BOOL_NOAUTO("TrueShadows", TrueShadows),
        CX_BOOL_NOAUTO("FasterShadows", FasterShadows),
        CX_BOOL_NOAUTO("FakeShadows", FakeShadows),
        CX_BOOL_NOAUTO("UseTextures", UseTextures),
        CX_BOOL_NOAUTO("AllColorsAsWhite", AllColorsAsWhite),
        {"PathAmbOcc", CX_W(FormatInt(k, PathAmbOcc)), CX_R(PathAmbOcc = ReadInt(v); NoAuto())},
        CX_BOOL_NOAUTO("PathFakeShadows", PathFakeShadows),
        CX_BOOL_NOAUTO("ShadowPT", ShadowPT),
        CX_BOOL("UsePhysicalSky", UsePhysicalSky),
        CX_NUM("SkyTurbidity", SkyTurbidity),
        {"SectionCuts", CX_W(FormatBool(k, SectionCuts)),
         CX_R(if (!(SettingsSkipMask & skipSectionCuts)) SectionCuts = ReadBool(v))},
        CX_BOOL("2PP", TwoPointPerspective),
        CX_BOOL("ParallelProjection", ParallelProjection),
        CX_BOOL("RenderTransparentBackground", RenderTransparentBackground),
        CX_SINT("MaxPathDepth", MaxPathDepth),
        {"Gamma", CX_W(FormatFloat(k, Gamma.load())), CX_R(Gamma = ReadNumber(v))},
        {"Intensity", CX_W(FormatFloat(k, Intensity.load())), CX_R({
             const float i = ReadNumber(v);
             Intensity = i;
             IntensityMult = i <= 0 ? 1.0f / (1.0f - i / 10.0f) : i / 10.0f + 1.0f;
         })},
        {"Exposure", CX_W(FormatFloat(k, Exposure.load())), CX_R(Exposure = ReadNumber(v))},
        {"Brightness", CX_W(FormatFloat(k, Brightness.load())), CX_R(Brightness = ReadNumber(v))},
        {"Contrast", CX_W(FormatFloat(k, Contrast.load())), CX_R(Contrast = ReadNumber(v))},
        {"Saturation", CX_W(FormatFloat(k, Saturation.load())), CX_R(Saturation = ReadNumber(v))},
        CX_NUM("PhotonRadiusMult", PhotonRadiusMult),
        {"AnimMinSamples", CX_W(FormatInt(k, SamplesPerFrame)),
         CX_R(SamplesPerFrame = RoundToInt(ReadNumber(v)))},
        {"UseToneMapping", CX_W(FormatBool(k, UseToneMapping)), nullptr},
        CX_BOOL("NoGround", NoGround),
        CX_RGB("GroundColor", GroundColor),
        CX_RGB("HorizonColor", HorizonColor),
        CX_RGB("HorizonDiffuseColor", HorizonDiffuseColor),
        CX_RGB("SkyColor", SkyColor),
        CX_RGB("SkyDiffuseColor", SkyDiffuseColor),
        {"SunColor", CX_W(FormatRGB(k, SunColor)), CX_R({
             // a refused colour keeps the sun's colour as it was, and the
             // sun the file places after it is not computed over at the end
             r.sunColorRead = true;
             const TVec3 c = ReadRgb(v);
             SunUpdate();
             SunColor = c;
             r.sunColorRead = true;
         })},
        CX_XYZ("SunPosition", SunPosition),
        CX_XYZ("SunDirection", SunDirection),
        CX_NUM("EnvMapIntensity", EnvMapIntensity),
        CX_NUM("EnvMapRotation", ProgramScene().Environment.Rotation),
        CX_BOOL("EnvMapFollowCamera", ProgramScene().Environment.FollowCamera),
        CX_NUM("SkyIntensity", SkyIntensity),
        CX_NUM("SunIntensity", SunIntensity),
        CX_BOOL("FogEnabled", FogEnabled),
        CX_RGB("FogColor", FogColor),
        CX_NUM("FogStartDist", FogStartDist),
        CX_NUM("FogEndDist", FogEndDist),
        CX_NUM("FogDensity", FogDensity),
        CX_BOOL("SwapYZ", SwapYZ),
        {"FOV", CX_W(FormatFloat(k, FOV)), CX_R({
             // an angle of 0 or 180 degrees has no image plane
             const float f = ReadNumber(v);
             if (f > 0 && f < 180) {
                 FOV = f;
                 ApplyFieldOfView();
             }
         })},
        CX_BOOL("EnableDOF", EnableDOF),
        CX_NUM("FocusDistance", FocusDistance),
        CX_NUM("ApertureSize", ApertureSize),
        {"CameraOrigin", CX_W(FormatXYZ(k, CameraOrigin)), CX_R({
             TVec3 p = ReadEye(v);
             if (!(SettingsSkipMask & skipCamera)) {
                 CheckCameraPosition(p, "the settings file", "CameraOrigin = " + v);
                 SetCamera(p, CameraDirection);
             }
         })},
        {"CameraDirection", CX_W(FormatXYZ(k, CameraDirection)), CX_R({
             const TVec3 d = ReadXyz(v);
             if (!(SettingsSkipMask & skipCamera)) SetCamera(CameraOrigin, d);
         })},
        CX_NUM("DistanceBetweenEyes", DistanceBetweenEyes),
        // held in inches, written in feet
        {"AmbientDistance",
         CX_W(FormatString(k, ExactNumberText(SceneBounds.Diagonal / 12.0,
                                              [](const std::string& feet) {
                                                  return float(ParseDoubleValue(feet) * 12.0) ==
                                                         SceneBounds.Diagonal;
                                              }))),
         CX_R({
             SceneBounds.Diagonal = FiniteNumber(float(ReadDouble(v) * 12.0));
             SceneBounds.InvDiagonal = SceneBounds.Diagonal != 0 ? 1.0f / SceneBounds.Diagonal : 0.0f;
         })},
        CX_NUM("AmbientIntMult", AmbientIntMult),
        CX_BOOL("RenderSelection", RenderSelection),
        {"RecLeft", CX_WIF(RenderSelection, FormatInt(k, RecLeft)), CX_R(RecLeft = ReadInt(v))},
        {"RecTop", CX_WIF(RenderSelection, FormatInt(k, RecTop)), CX_R(RecTop = ReadInt(v))},
        {"RecRight", CX_WIF(RenderSelection, FormatInt(k, RecRight)), CX_R(RecRight = ReadInt(v))},
        {"RecBottom", CX_WIF(RenderSelection, FormatInt(k, RecBottom)), CX_R(RecBottom = ReadInt(v))},
        {"WindowTop", CX_WIF(Normal(FileUi().WindowGeometry()), FormatInt(k, FileUi().WindowGeometry().Top)),
         CX_R(SetWindowPart(&TWindowGeometry::Top, ReadInt(v)))},
        {"WindowLeft",
         CX_WIF(Normal(FileUi().WindowGeometry()), FormatInt(k, FileUi().WindowGeometry().Left)),
         CX_R(SetWindowPart(&TWindowGeometry::Left, ReadInt(v)))},
        {"WindowWidth",
         CX_WIF(Normal(FileUi().WindowGeometry()), FormatInt(k, FileUi().WindowGeometry().Width)),
         CX_R(SetWindowPart(&TWindowGeometry::Width, ReadInt(v)))},
        {"WindowHeight",
         CX_WIF(Normal(FileUi().WindowGeometry()), FormatInt(k, FileUi().WindowGeometry().Height)),
         CX_R(SetWindowPart(&TWindowGeometry::Height, ReadInt(v)))},
        {"WindowMaximized", CX_W(FormatBool(k, FileUi().WindowGeometry().Maximized)), CX_R({
             if (ReadBool(v) && !(SettingsSkipMask & skipWindow)) FileUi().MaximizeWindow();
         })},
        {"ViewWidth", CX_W(FormatInt(k, ViewWidth)), CX_R({
             const int32_t w = ReadInt(v);
             if (!(SettingsSkipMask & skipViewport)) MainWindow().SetRenderSize(ViewSide(w), ViewHeight);
         })},
        {"ViewHeight", CX_W(FormatInt(k, ViewHeight)), CX_R({
             const int32_t h = ReadInt(v);
             if (!(SettingsSkipMask & skipViewport)) MainWindow().SetRenderSize(ViewWidth, ViewSide(h));
         })},
        {"GrassRandomSeed", CX_W(FormatInt(k, int32_t(GrassRandomSeed))),
         CX_R(GrassRandomSeed = uint32_t(ReadInt(v)))},
        CX_LINT("FramesPerSec", FramesPerSec),
        CX_LINT("SamplesPerFrame", SamplesPerFrame),
        CX_LINT("VideoQuality", VideoQuality),
        CX_NUM("ArcMult", ProgramScene().ArcMult),
        CX_NUM("SceneTransitionTime", ProgramScene().SceneTransitionTime),
        CX_NUM("SceneDelayTime", ProgramScene().SceneDelayTime),
        CX_BOOL("SceneLinearPaths", ProgramScene().SceneLinearPaths),
    };
    return rows;
}

// ---------------------------------------------------------------- the material blocks

struct TMaterialReader
{
    TMaterial& m;
    TVec3 colorBefore; // the colour before the block's "Color" line
    // Loading a normal map sets the flag that uses it, and its file name is
    // written after the flag: the flag is set once the block is read, unless
    // the picture could not be loaded (then the loader's cleared flag stands).
    std::optional<bool> isNormalMap;
    bool normalMapFailed = false;
    // A portal is made fully transparent by its flag, which is written after
    // the transparency: the block's own transparency is set again at its end.
    std::optional<float> transparency;
};

TGrassSettings& Grass(TMaterial& m)
{
    if (!m.GrassSettings) CreateGrassSettings(m);
    return *m.GrassSettings;
}

bool ColourMoved(const TVec3& a, const TVec3& b)
{
    return std::fabs(a.x - b.x) >= 0.0001f || std::fabs(a.y - b.y) >= 0.0001f ||
           std::fabs(a.z - b.z) >= 0.0001f;
}

using TMatWrite = void (*)(TLines& out, const char* key, const TMaterial& m);
using TMatRead = void (*)(TMaterialReader& r, const std::string& value);
struct TMatRow
{
    const char* key;
    TMatWrite write;
    TMatRead read;
};

#define CX_MW(expr) [](TLines& o, const char* k, const TMaterial& m) { o.push_back(expr); }
#define CX_MR(body)                                                                                          \
    [](TMaterialReader& r, const std::string& v) {                                                           \
        TMaterial& m = r.m;                                                                                  \
        (void)m;                                                                                             \
        body;                                                                                                \
    }
#define CX_MBOOL(key, field)                                                                                 \
    {                                                                                                        \
        key, CX_MW(FormatBool(k, m.field)), CX_MR(m.field = ReadBool(v))                                     \
    }
#define CX_MNUM(key, field)                                                                                  \
    {                                                                                                        \
        key, CX_MW(FormatFloat(k, m.field)), CX_MR(m.field = ReadNumber(v))                                  \
    }
#define CX_GNUM(key, field)                                                                                  \
    {                                                                                                        \
        key, CX_MW(FormatFloat(k, m.GrassSettings->field)), CX_MR(Grass(m).field = ReadNumber(v))            \
    }
#define CX_GLEN(key, field)                                                                                  \
    {                                                                                                        \
        key, CX_MW(FormatString(k, LengthInInchesText(m.GrassSettings->field, ModelUnit.load()))),           \
            CX_MR(Grass(m).field = FiniteNumber(LengthFromInches(ReadDouble(v), ModelUnit.load())))          \
    }

// Rows before the grass keys, the grass keys, and the picture keys.
const std::vector<TMatRow>& MaterialRows()
{
    static const std::vector<TMatRow> rows = {
        {"RecreateUV", CX_MW(FormatBool(k, m.UVsRecreated)), CX_MR({
             const bool b = ReadBool(v);
             m.RecreateUV = b;
             m.UVsRecreated = b;
         })},
        CX_MBOOL("Emitting", Emitting),
        CX_MBOOL("LowPower", LowPower),
        CX_MNUM("EmitterBrightness", EmitterBrightness),
        {"ProjAngle", CX_MW(FormatFloat(k, m.ProjAngle)), CX_MR(SetBeamAngle(m, ReadNumber(v)))},
        {"EmitterEnabled", CX_MW(FormatBool(k, m.EmitterEnabled)), CX_MR({
             m.EmitterEnabled = ReadBool(v);
             m.Color = m.TrueColor;
         })},
        {"EmitterPower",
         CX_MW(FormatString(k, ExactNumberText(m.EmitterPower * 24.0,
                                               [&m](const std::string& t) {
                                                   return float(ParseDoubleValue(t) / 24.0) == m.EmitterPower;
                                               }))),
         CX_MR(m.EmitterPower = FiniteNumber(float(ReadDouble(v) / 24.0)))},
        {"EmitterBeamKind", CX_MW(FormatInt(k, m.EmitterBeamKind)), CX_MR(m.EmitterBeamKind = ReadInt(v))},
        {"EmittingFace", CX_MW(FormatInt(k, m.EmittingFace)), CX_MR(m.EmittingFace = ReadInt(v))},
        CX_MNUM("EnvMapPower", EnvMapPower),
        CX_MBOOL("IsEnv", IsEnv),
        CX_MBOOL("IsBgnd", IsBgnd),
        {"IsNormalMap", CX_MW(FormatBool(k, m.IsNormalMap)), CX_MR(r.isNormalMap = ReadBool(v))},
        {"Transparency", CX_MW(FormatFloat(k, m.Transparency)),
         CX_MR(m.Transparency = ReadNumber(v); r.transparency = m.Transparency)},
        {"Color", CX_MW(FormatRGB(k, m.Color)), CX_MR({
             const TVec3 c = ReadRgb(v);
             r.colorBefore = m.Color;
             m.Color = c;
             m.TrueColor = c;
             m.UpdateLuminance();
             m.NeedsRetint = !m.Emitting && ColourMoved(c, r.colorBefore);
         })},
        {"TrueColor", CX_MW(FormatRGB(k, m.TrueColor)), CX_MR({
             m.TrueColor = ReadRgb(v);
             m.NeedsRetint = !m.Emitting && ColourMoved(m.Color, r.colorBefore);
         })},
        {"DiffusedColor", CX_MW(FormatRGB(k, m.DiffusedColor)), CX_MR(m.DiffusedColor = ReadRgb(v))},
        CX_MNUM("Reflection", Reflection),
        CX_MNUM("Refraction", Refraction),
        CX_MNUM("Shininess", Shininess),
        CX_MBOOL("AdditiveShininess", AdditiveShininess),
        CX_MNUM("Glossiness", Glossiness),
        {"surfacedepth", nullptr, CX_MR(m.SurfaceDepth = ReadNumber(v))},
        CX_MNUM("BumpLevel", BumpLevel),
        {"IsPortal", CX_MW(FormatBool(k, m.IsPortal)), CX_MR({
             m.IsPortal = ReadBool(v);
             if (m.IsPortal) m.Transparency = 1;
         })},
        {"IsGrass", CX_MW(FormatBool(k, m.IsGrass)), CX_MR({
             if (ReadBool(v)) {
                 if (!m.GrassSettings) CreateGrassSettings(m);
                 m.IsGrass = true;
             } else {
                 FreeGrassSettings(m);
             }
         })},
    };
    return rows;
}

const std::vector<TMatRow>& GrassRows()
{
    static const std::vector<TMatRow> rows = {
        {"BladeLengthRnd", CX_MW(FormatInt(k, m.GrassSettings->BladeLengthRnd)),
         CX_MR(Grass(m).BladeLengthRnd = ReadInt(v))},
        CX_GLEN("BladeLengthMin", BladeLengthMin),
        CX_GLEN("BladeLengthMax", BladeLengthMax),
        CX_GLEN("BaseWidthMin", BaseWidthMin),
        CX_GLEN("BaseWidthMax", BaseWidthMax),
        CX_GNUM("TiltMin", TiltMin),
        CX_GNUM("TiltMax", TiltMax),
        CX_GNUM("GravityMinX", GravityMinX),
        CX_GNUM("GravityMaxX", GravityMaxX),
        CX_GNUM("GravityMinY", GravityMinY),
        CX_GNUM("GravityMaxY", GravityMaxY),
        CX_GNUM("GravityMinZ", GravityMinZ),
        CX_GNUM("GravityMaxZ", GravityMaxZ),
        CX_GNUM("TipCutOff", TipCutOff),
        {"Sections", CX_MW(FormatInt(k, m.GrassSettings->Sections)), CX_MR(Grass(m).Sections = ReadInt(v))},
        // per square foot in the file, per square model unit in the settings
        {"BladesPerSqFt",
         CX_MW(FormatString(k, DensityPerSquareFootText(m.GrassSettings->BladesPerSqFt, ModelUnit.load()))),
         CX_MR(Grass(m).BladesPerSqFt =
                   FiniteNumber(DensityFromSquareFeet(ReadDouble(v), ModelUnit.load())))},
        {"GravityPull", CX_MW(FormatBool(k, m.GrassSettings->GravityPull)),
         CX_MR(Grass(m).GravityPull = ReadBool(v))},
    };
    return rows;
}

// The value is kept as read; the texture coordinates are made again only
// for a change that shows (at the given decimals).
void ApplyTextureValue(TMaterial& m, float& field, float value, int32_t decimals)
{
    TScene& scene = ProgramScene();
    const bool shows = DiffersAtDecimals(field, value, decimals);
    field = value;
    if (shows) ApplyTextureTransform(scene, m);
}

const std::vector<TMatRow>& PictureRows()
{
    static const std::vector<TMatRow> rows = {
        {"TextureFileName", CX_MW(FormatString(k, OneLine(m.TextureFileName))), CX_MR({
             const std::optional<std::string> name = AllowedPicture(v);
             if (name && !SameTextAscii(*name, m.TextureFileName)) {
                 std::string error;
                 LoadTexture(ProgramScene(), m, *name, error, false); // a missing texture is not reported
             }
             try {
                 RetintTexture(m, ProgramScene().ModelFile);
             } catch (const std::exception&) {
                 // the picture is not there: it keeps its texels
             }
             if (m.RecreateUV) RecreateUVs(ProgramScene(), m, true);
         })},
        {"TexturePosX", CX_MW(FormatFloat(k, m.TexturePosX)),
         CX_MR(ApplyTextureValue(m, m.TexturePosX, ReadNumber(v), 2))},
        {"TexturePosY", CX_MW(FormatFloat(k, m.TexturePosY)),
         CX_MR(ApplyTextureValue(m, m.TexturePosY, ReadNumber(v), 2))},
        {"TextureRotation", CX_MW(FormatFloat(k, m.TextureRotation)),
         CX_MR(ApplyTextureValue(m, m.TextureRotation, ReadNumber(v), 2))},
        {"TextureWidthMult", CX_MW(FormatFloat(k, m.TextureWidthMult)),
         CX_MR(ApplyTextureValue(m, m.TextureWidthMult, ReadNumber(v), 3))},
        {"TextureHeightMult", CX_MW(FormatFloat(k, m.TextureHeightMult)),
         CX_MR(ApplyTextureValue(m, m.TextureHeightMult, ReadNumber(v), 3))},
    };
    return rows;
}

const TMatRow& NormalRow()
{
    static const TMatRow row = {"NormalFileName", CX_MW(FormatString(k, OneLine(m.NormalFileName))), CX_MR({
                                    const std::optional<std::string> name = AllowedPicture(v);
                                    if (name && !SameTextAscii(*name, m.NormalFileName)) {
                                        std::string error;
                                        r.normalMapFailed =
                                            !LoadNormalMap(ProgramScene(), m, *name, error, false);
                                    }
                                })};
    return row;
}

void WriteMaterial(TLines& out, const TMaterial& m)
{
    out.push_back("[MATERIAL=BEGIN]");
    out.push_back(FormatString("Name", OneLine(m.Name)));
    for (const TMatRow& row : MaterialRows())
        if (row.write) row.write(out, row.key, m);
    if (m.IsGrass && m.GrassSettings)
        for (const TMatRow& row : GrassRows())
            row.write(out, row.key, m);
    if (!m.TextureFileName.empty())
        for (const TMatRow& row : PictureRows())
            row.write(out, row.key, m);
    if (!m.NormalFileName.empty()) NormalRow().write(out, NormalRow().key, m);
    out.push_back("[MATERIAL=END]");
}

const TMatRow* FindMaterialRow(const std::string& lowerKey)
{
    for (const auto* table : {&MaterialRows(), &GrassRows(), &PictureRows()})
        for (const TMatRow& row : *table)
            if (LowerAscii(row.key) == lowerKey) return &row;
    if (lowerKey == "normalfilename") return &NormalRow();
    return nullptr;
}

const TRow* FindSettingsRow(const std::string& lowerKey)
{
    for (const TRow& row : SettingsRows())
        if (LowerAscii(row.key) == lowerKey) return &row;
    return nullptr;
}

// ---------------------------------------------------------------- scene lines

void WriteScenes(TLines& out)
{
    TScene& scene = ProgramScene();
    for (size_t i = 0; i < scene.Scenes.size(); ++i) {
        const TSkpScene& s = scene.Scenes[i];
        const std::string key = "Scene " + std::to_string(i + 1) + " ";
        out.push_back(key + "Name = " + OneLine(s.Name));
        out.push_back(key + "Camera eye = " + XyzText(s.CameraOrigin));
        out.push_back(key + "Camera dir = " + XyzText(s.CameraDirection));
        out.push_back(key + "Camera FOV = " + SceneNumber(s.FOV, 6));
        out.push_back(key + "Camera XRay = " + std::to_string(s.AutoHideLevel));
        out.push_back(key + "Camera UseSectionCuts = " + (s.SectionCuts ? "-1" : "0"));
        out.push_back(key + "Shadow = yr:" + std::to_string(s.Year) + " mt:" + std::to_string(s.Month) +
                      " dy:" + std::to_string(s.Day) + " hr:" + std::to_string(s.Hour) +
                      " mn:" + std::to_string(s.Minute) + " sc:" + std::to_string(s.Second) +
                      " dst:" + std::to_string(s.DST ? 1 : 0) + " tz:" + SceneNumber(s.Zone, 2) +
                      " lat:" + SceneNumber(s.Latitude, 6) + " lng:" + SceneNumber(s.Longitude, 6));
    }
}

bool M(const std::string& line, const std::string& pattern)
{
    return RegexCollect(LoaderRegex, LoaderMatches, line, pattern, true);
}

std::string G(size_t i)
{
    return i < LoaderMatches.size() ? LoaderMatches[i] : std::string();
}

// Entry n (from 1) of Scenes as the file's lines fill it. The first view
// line of a file empties the model's views; a view the file names for the
// first time is made from the current view (and so are the views before it
// that the file has not named yet, without a sun of their own): a view is
// never left at the origin with no direction, field of view or date. Later
// lines of the view change only their own part, whatever their order.
TSkpScene& FileScene(TReader& r, size_t n, bool clearSunOfNew)
{
    TScene& scene = ProgramScene();
    if (!r.scenesStarted) {
        scene.Scenes.clear();
        r.scenesStarted = true;
    }
    if (n > scene.Scenes.size()) {
        const size_t first = scene.Scenes.size();
        scene.Scenes.resize(n);
        for (size_t i = first; i < n; ++i) {
            CaptureScene(scene, int32_t(i));
            if (clearSunOfNew || i + 1 < n) scene.Scenes[i].SunOn = false;
        }
    }
    if (r.scenesSeen.size() < n) r.scenesSeen.resize(n, false);
    r.scenesSeen[n - 1] = true;
    return scene.Scenes[n - 1];
}

void ReadSceneLine(TReader& r, const std::string& line)
{
    if (!M(line, "^scene\\s+(\\d+)")) return;
    int32_t n = 0;
    const std::string digits = G(0);
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // a file can name any number: the list never grows past what a model can hold
    if (res.ec != std::errc() || n < 1 || n > MaxModelScenes) return;
    const std::string N = NumberClass();
    const size_t idx = size_t(n);
    if (M(line, "^scene\\s+\\d+\\s+name\\s*=\\s*(.*)")) {
        const std::string name(TrimControls(G(0)));
        FileScene(r, idx, true).Name = name;
        return;
    }
    // A value that fits its pattern but is no number (a view's "FOV = 1..5")
    // is refused as any other key's, never read as 0.
    const std::string xyz = "x\\s*:\\s*(" + N + ")\\s+y\\s*:\\s*(" + N + ")\\s+z\\s*:\\s*(" + N + ")";
    if (M(line, "^scene\\s+\\d+\\s+camera\\s+eye\\s*=\\s*" + xyz)) {
        TVec3 v = MatchedVector(line, "vector", false);
        CheckCameraPosition(v, "the settings file", QuotedStart(line));
        FileScene(r, idx, true).CameraOrigin = v;
        return;
    }
    if (M(line, "^scene\\s+\\d+\\s+camera\\s+dir\\s*=\\s*" + xyz)) {
        const TVec3 v = MatchedVector(line, "vector", true);
        FileScene(r, idx, true).CameraDirection = v;
        return;
    }
    if (M(line, "^scene\\s+\\d+\\s+camera\\s+FOV\\s*=\\s*(" + N + ")")) {
        const float f = ReadNumber(G(0));
        FileScene(r, idx, false).FOV = f;
        return;
    }
    if (M(line, "^scene\\s+\\d+\\s+camera\\s+XRay\\s*=\\s*(\\d+)")) {
        const int32_t level = ReadInt(G(0));
        FileScene(r, idx, false).AutoHideLevel = level;
        return;
    }
    if (M(line, "^scene\\s+\\d+\\s+camera\\s+UseSectionCuts\\s*=\\s*([\\-0-9]+)")) {
        const bool on = ReadBool(G(0));
        FileScene(r, idx, false).SectionCuts = on;
        return;
    }
    std::string shadow = "^scene\\s+\\d+\\s+shadow\\s*=\\s*(yr\\s*:\\s*" + N;
    static const char* const parts[] = {"mt", "dy", "hr", "mn", "sc", "dst", "tz", "lat", "lng"};
    for (const char* p : parts)
        shadow += std::string("\\s+") + p + "\\s*:\\s*" + N;
    shadow += ")";
    if (M(line, shadow)) {
        const std::string g = G(0);
        auto part = [&](const char* label) {
            return M(g, std::string(label) + "\\s*:\\s*(" + N + ")") ? G(0) : std::string();
        };
        const int32_t month = ReadInt(part("mt")), day = ReadInt(part("dy"));
        const int32_t hour = ReadInt(part("hr")), minute = ReadInt(part("mn"));
        const int32_t dst = ReadInt(part("dst"));
        const float tz = ReadNumber(part("tz")), lat = ReadNumber(part("lat")), lng = ReadNumber(part("lng"));
        TSkpScene& s = FileScene(r, idx, false);
        const std::string of = " of scene " + std::to_string(n);
        auto held = [&](float value, const TSunRange& range, float current, const std::string& what,
                        const char* label) {
            return float(
                Held(r, value, range, current, what.c_str(), std::string(label) + ":" + part(label)));
        };
        s.Year = 2014;
        s.Second = 0;
        s.Month = uint16_t(month);
        s.Day = uint16_t(day);
        s.Hour = uint16_t(hour);
        s.Minute = uint16_t(minute);
        s.DST = uint16_t(dst);
        s.Zone = held(tz, ZoneRange, s.Zone, "time zone" + of, "tz");
        s.Latitude = held(lat, LatitudeRange, s.Latitude, "latitude" + of, "lat");
        s.Longitude = held(lng, LongitudeRange, s.Longitude, "longitude" + of, "lng");
        s.SunOn = true;
    }
}

// ---------------------------------------------------------------- reading

// "^([^=]+)=(.*)": the key lower-cased and both parts trimmed.
bool SplitLine(const std::string& line, std::string& key, std::string& value)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    key = LowerAscii(TrimControls(std::string_view(line).substr(0, eq)));
    value = std::string(TrimControls(std::string_view(line).substr(eq + 1)));
    return true;
}

bool IsBlockLine(const std::string& key, const std::string& value, const char* which)
{
    return key == "[material" && LowerAscii(value) == which;
}

void ReportReadError(const std::string& text)
{
    if (IsNetworkSlave()) {
        ProgramControl().StopRequested = true;
        return;
    }
    MainWindow().ShowMessageDialog(text, mtError, mbOK);
}

} // namespace

int32_t SkipMaskOf(const TLoadSettingOptions& o)
{
    return (o.NoMat ? skipMaterials : 0) | (o.NoCam ? skipCamera : 0) | (o.NoScenes ? skipScenes : 0) |
           (o.NoViewport ? skipViewport : 0) | (o.NoSectionCuts ? skipSectionCuts : 0) |
           (o.NoWin ? skipWindow : 0);
}

void SaveModelSettings(std::vector<std::string>& list)
{
    list.clear();
    for (const TRow& row : SettingsRows())
        if (row.write) row.write(list, row.key);
    WriteScenes(list);
    for (const auto& m : ProgramScene().Materials)
        if (m->Changed) WriteMaterial(list, *m);
}

std::string JoinSettingsLines(const std::vector<std::string>& list)
{
    std::string text;
    for (const std::string& line : list) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> SplitSettingsLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        // of an over-long line only enough is kept to tell it
        lines.push_back(text.substr(i, std::min(end - i, MaxSettingsLineLength + 1)));
        if (last) break;
        i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

void LoadModelSettingsLines(const std::vector<std::string>& lines, bool materialsOnly,
                            const std::string& source, std::vector<size_t>* refusedLines)
{
    TPassControl& control = ProgramControl();
    if (refusedLines) refusedLines->clear();
    if (control.StopRequested) return;
    ShowModelStats();
    // a size read from the file stays as read instead of being fitted to the window
    SizeRule = srSetViewport;
    MainForm().SetSizeRuleChecked(srSetViewport);

    FasterShadows = false;
    FakeShadows = false;
    TrueShadows = true;
    UseTextures = true;
    AllColorsAsWhite = false;
    PathAmbOcc = 0;
    ShadowPT = true;
    ShowWatermark = false;
    WatermarkProp = 0;
    WatermarkOffsetX = 0;
    WatermarkOffsetY = 0;
    ProgramScene().Environment.Loaded = false;
    DirectSunAngles = false;

    if (NumberClass().empty()) BuildNumberClass();
    TReader reader;
    reader.materialsOnly = materialsOnly;
    reader.source = source;
    size_t i = 0;
    // One line's reading: a value that cannot be taken costs only its own
    // key, which keeps its value; the user hears of all such lines at once.
    auto apply = [&](auto&& read) {
        try {
            read();
        } catch (const std::exception&) {
            reader.refused.push_back(QuotedStart(TrimControls(lines[i])));
            if (refusedLines) refusedLines->push_back(i);
        }
    };
    // a line longer than any the writer writes is damage: refused unread
    auto tooLong = [&] {
        if (lines[i].size() <= MaxSettingsLineLength) return false;
        reader.refused.push_back(QuotedStart(TrimControls(lines[i])) + " (a line of more than " +
                                 std::to_string(MaxSettingsLineLength) + " characters)");
        if (refusedLines) refusedLines->push_back(i);
        return true;
    };
    try {
        for (; i < lines.size() && !control.StopRequested; ++i) {
            if (tooLong()) continue;
            std::string key, value;
            if (!SplitLine(lines[i], key, value)) continue;
            if (!materialsOnly) {
                if (key.rfind("scene ", 0) == 0) {
                    if (!(SettingsSkipMask & skipScenes))
                        apply([&] { ReadSceneLine(reader, std::string(TrimControls(lines[i]))); });
                } else if (const TRow* row = FindSettingsRow(key); row && row->read) {
                    apply([&] { row->read(reader, value); });
                }
            }
            if (!IsBlockLine(key, value, "begin]")) continue;
            // The block's first line names the material; a block without a
            // material of that name (or left out) is passed over whole.
            TMaterial* m = nullptr;
            std::string k2, v2;
            if (i + 1 < lines.size() && lines[i + 1].size() <= MaxSettingsLineLength &&
                SplitLine(lines[i + 1], k2, v2) && k2 == "name")
                m = FindMaterial(ProgramScene().Materials, v2);
            if (m && !(SettingsSkipMask & skipMaterials)) {
                ++i;
                m->Changed = true;
                TMaterialReader mr{*m, m->Color, std::nullopt, false, std::nullopt};
                for (++i; i < lines.size(); ++i) {
                    if (tooLong()) continue;
                    if (!SplitLine(lines[i], key, value)) continue;
                    if (IsBlockLine(key, value, "end]")) break;
                    if (const TMatRow* row = FindMaterialRow(key); row && row->read)
                        apply([&] { row->read(mr, value); });
                }
                if (mr.isNormalMap && !mr.normalMapFailed) m->IsNormalMap = *mr.isNormalMap;
                if (mr.transparency) m->Transparency = *mr.transparency;
            } else {
                for (++i; i < lines.size(); ++i)
                    if (lines[i].size() <= MaxSettingsLineLength && SplitLine(lines[i], key, value) &&
                        IsBlockLine(key, value, "end]"))
                        break;
            }
        }
    } catch (const std::exception& e) {
        ReportReadError(std::string(e.what()) + "\r\n(line " + std::to_string(i + 1) + " of " + source + ")");
        return;
    }
    for (std::string& held : reader.heldValues)
        reader.pictureErrors.push_back(std::move(held));
    if (!reader.refused.empty()) {
        std::string text =
            "These lines of " + source + " could not be read; their settings keep the values they had:";
        for (const std::string& line : reader.refused)
            text += "\r\n" + line;
        reader.pictureErrors.push_back(text);
    }
    if (!reader.pictureErrors.empty() && !IsNetworkSlave()) {
        std::string text;
        for (const std::string& e : reader.pictureErrors)
            text += (text.empty() ? "" : "\r\n\r\n") + e;
        MainWindow().ShowMessageDialog(text, mtWarning, mbOK);
    }
    if (control.StopRequested) return;
    if (reader.watermarkOffsetX) WatermarkOffsetX = *reader.watermarkOffsetX;
    if (reader.watermarkOffsetY) WatermarkOffsetY = *reader.watermarkOffsetY;
    if (ShowWatermark) FitWatermarkImage(false);
    if (!reader.sunColorRead) SunUpdate();
    SetCamera(CameraOrigin, CameraDirection);
    UpdateActionStates();
}

void LoadModelSettings(const std::string& fileName, bool materialsOnly)
{
    std::error_code ec;
    if (ProgramControl().StopRequested || !std::filesystem::is_regular_file(fileName, ec)) return;
    std::vector<uint8_t> bytes;
    try {
        // a settings file is a few kilobytes; more is not one
        bytes = ReadWholeFileLimited(fileName, 64u << 20);
    } catch (const std::exception& e) {
        ReportReadError(e.what());
        return;
    }
    LoadModelSettingsLines(SplitSettingsLines(std::string(bytes.begin(), bytes.end())), materialsOnly,
                           "\"" + fileName + "\"");
}

void LoadJobSettings(const std::string& fileName)
{
    struct TRoot
    {
        explicit TRoot(std::string root) { JobPictureRoot = std::move(root); }
        ~TRoot() { JobPictureRoot.clear(); }
    } root(FolderOf(fileName).empty() ? std::string(".") : FolderOf(fileName));
    LoadModelSettings(fileName, false);
}

bool acSaveSettingsExecute()
{
    if (SettingsFileName.empty()) return true;
    try {
        std::vector<std::string> list;
        SaveModelSettings(list);
        WriteFileAtomic(SettingsFileName, JoinSettingsLines(list));
        SettingsChanged = false;
        return true;
    } catch (const std::exception& e) {
        MainWindow().ShowMessageDialog(e.what(), mtError, mbOK);
        SettingsChanged = true;
        return false;
    }
}

void SaveModelSettingsQuiet()
{
    if (SettingsFileName.empty()) return;
    try {
        std::vector<std::string> list;
        SaveModelSettings(list);
        WriteFileAtomic(SettingsFileName, JoinSettingsLines(list));
    } catch (const std::exception&) {
        // quiet by design: the autosave menu saves in passing
    }
}

void acLoadSettingsFromExecute()
{
    std::optional<std::string> chosen =
        FileUi().LoadSettingsDialog(FolderOf(SettingsFileName), NameOf(SettingsFileName));
    if (!chosen) return;
    SettingsFileName = *chosen;
    SettingsSkipMask = 0;
    const TLoadSettingOptions options = FileUi().AskLoadSettingOptions(false);
    if (options.Choice == TLoadSettingOptions::LoadNothing) return;
    const bool materialsOnly = options.Choice == TLoadSettingOptions::MaterialsOnly;
    SettingsSkipMask = SkipMaskOf(options);
    ZoomExtentsOnLoad = false;
    // the camera a settings file brings is a jump: Last Cam goes back from it
    JumpCamera([materialsOnly] {
        // settings, camera, materials and textures change under the passes'
        // feet otherwise; the render starts afresh with them
        PauseGuard pause(true, true);
        LoadModelSettings(SettingsFileName, materialsOnly);
        KeepRenderBuffer = false;
        GLUpdateMask.fetch_or(glMaterials | glTextures | glShadowMap);
        if (RenderActive) RestartPending = 1;
    });
    SettingsSkipMask = 0;
    MainForm().RefreshAllFrames();
    // the saved views of the file replace the model's: their menus follow
    WorkerSteps().RebuildSceneMenu();
}

void LoadModelIniSettings()
{
    SettingsSkipMask = 0;
    // Render data opened with its model goes on with the settings it was
    // rendered with, kept beside it, whatever the model's settings file
    // holds now: all of them, and no question about their age.
    if (const std::string own = OpenedRenderSettings(); !own.empty()) {
        ZoomExtentsOnLoad = false;
        LoadModelSettings(own, false);
        RenderSettingsInEffect = own;
        return;
    }
    bool materialsOnly = false;
    std::error_code ec1, ec2;
    const auto settingsTime = std::filesystem::last_write_time(SettingsFileName, ec1);
    const auto modelTime = std::filesystem::last_write_time(ModelFileName, ec2);
    if (!ec1 && !ec2 && settingsTime < modelTime) {
        const TLoadSettingOptions options = FileUi().AskLoadSettingOptions(true);
        if (options.Choice == TLoadSettingOptions::LoadNothing) return;
        materialsOnly = options.Choice == TLoadSettingOptions::MaterialsOnly;
        SettingsSkipMask = SkipMaskOf(options);
    }
    ZoomExtentsOnLoad = false;
    LoadModelSettings(SettingsFileName, materialsOnly);
    SettingsSkipMask = 0;
}

bool AskObjModelUnit()
{
    int32_t unit = RegReadInteger("ModelUnitOBJ", 0);
    if (unit < 0 || unit > 4) unit = 0; // a stored value from elsewhere selects the first unit
    std::optional<int32_t> chosen = FileUi().AskModelUnit(unit);
    if (!chosen || *chosen < 0 || *chosen > 4) return false;
    ModelUnit = TModelUnit(*chosen);
    RegWriteInteger("ModelUnitOBJ", *chosen);
    return true;
}

} // namespace cx
