// Settings comments of the model file: "#", whitespace, a key phrase and its
// value. They carry the unit, the camera, the view size, the sun's date, time
// and place, the ground, sky and fog colours, a watermark, the host model's
// path and textures folder, the section planes and the saved scenes. OBJ
// files may carry them too.
//
// The first row whose pattern matches takes the line; the rows are tried in
// a fixed order (earlier rows shadow later ones, e.g. "units" with a blank).
// The unit, the camera and the render-surface steps are kept with the load
// and handed back to the program (scene/ModelReader.h), as are the messages;
// the other settings are set as they are read.
// Camera positions and directions are written with z up: file (x, y, z) is the
// scene's (x, z, -y).

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "codecs/VecImage.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelReader.h"
#include "scene/ModelUnit.h"
#include "scene/Paths.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "text/AsciiText.h"
#include "text/RegexHelpers.h"

namespace cx {

namespace {

// Unit word of a units comment; anything else is inches.
int32_t UnitOfWord(const std::string& word)
{
    std::string w = std::string(TrimControls(word));
    if (w == "feet") return 1;
    if (w == "millimeters") return 2;
    if (w == "centimeters") return 3;
    if (w == "meters") return 4;
    return 0;
}

double Atan2Degrees(double y, double x)
{
    // atan2(y, 0) is +-90 or 0 by the sign of y alone, whatever the sign of x's zero.
    if (x == 0.0) return y > 0 ? 90.0 : (y < 0 ? -90.0 : 0.0);
    return std::atan2(y, x) * (180.0 / M_PI);
}

// A place or time zone from the file beyond its range is held to it, and
// the user is told.
double HeldModelSunValue(ModelReadState& state, double value, const TSunRange& range, double current,
                         const std::string& text, const std::string& what)
{
    std::string message;
    const double held = HeldSunValue(value, range, current, what, "the model file", text, message);
    if (!message.empty()) state.Notes.Message(message);
    return held;
}

// A setting's value from a comment by the setting's own rule: none when
// its row refuses it, and then the user is told the line and why.
std::optional<TSettingValue> TakeCommentValue(TReadNotes& notes, std::string_view key,
                                              const std::string& text, const std::string& line)
{
    std::string why;
    std::optional<TSettingValue> v = TakeSettingValue(SettingRow(key), text, why);
    if (!v)
        notes.Message("This line of the model file could not be read; its setting keeps its value:\r\n" +
                      QuotedStart(TrimControls(line)) + " (" + why + ")");
    return v;
}

// One settings comment against the rows of the table, tried in the table's
// order; a step takes the rows of one kind, and a row of one step never
// matches a line that a row of another step would take.
class CommentReader
{
  public:
    CommentReader(ModelReadState& state, const std::string& line)
        : state_(state), scene(*state.Scene), line_(line), N(NumberClass()), nTail(N + ")"),
          xyzTail(N + "\\s+y\\s*:\\s*" + N + "\\s+z\\s*:\\s*" + N + ")")
    {
    }

    bool Run()
    {
        return Unit() || Camera() || ViewSize() || SunAndShadows() || GroundAndSky() || WatermarkRow() ||
               Fog() || FaceColours() || Paths() || SectionPlanes() || SavedScenes();
    }

  private:
    // Runs the pattern on the line; on a match LoaderMatches holds the groups.
    bool M(const std::string& pattern)
    {
        return RegexCollect(LoaderRegex, LoaderMatches, line_, pattern, true);
    }
    // A copy: the pattern parsers run the loader's engine again.
    std::string G(size_t i = 0) const { return i < LoaderMatches.size() ? LoaderMatches[i] : std::string(); }
    float Number(size_t i = 0)
    {
        std::string v = G(i);
        return ParseFloatAnySep(v);
    }
    int32_t Integer(size_t i = 0)
    {
        std::string v = G(i);
        return ParseIntValue(v);
    }
    void Tell(const std::string& message)
    {
        if (!message.empty()) state_.Notes.Message(message);
    }
    std::optional<TSettingValue> TakeCommentValue(std::string_view key, const std::string& text,
                                                  const std::string& line)
    {
        return cx::TakeCommentValue(state_.Notes, key, text, line);
    }

    bool Unit();
    bool Camera();
    bool ViewSize();
    bool SunAndShadows();
    bool GroundAndSky();
    bool WatermarkRow();
    bool Fog();
    bool FaceColours();
    bool Paths();
    bool SectionPlanes();
    bool SavedScenes();

    bool SceneLine(int row);
    void SectionPlane(bool withGroup);
    void Watermark();

    ModelReadState& state_;
    TScene& scene;
    const std::string& line_;
    // the number pattern, and the tails of one number and of x, y, z
    const std::string N, nTail, xyzTail;
    static inline const std::string colour = "(r:[0-9]+\\s+g:[0-9]+\\s+b:[0-9]+)";
};

// Rows 1 to 6: the model's length unit, kept with the load (OBJ positions
// after it are read in it) and handed back to the program.
bool CommentReader::Unit()
{
    int32_t unit = -1;
    if (M("^\\#\\s+units\\s+(.*)") || M("^\\#\\s+File\\s+units\\s*=\\s*.*\\s+to\\s+(.*)")) {
        unit = UnitOfWord(G());
    } else {
        static const char* const unitRows[] = {"feet", "millimeters", "centimeters", "meters"};
        for (int u = 0; u < 4 && unit < 0; ++u)
            if (M(std::string("^\\#\\s+units\\s*=\\s*") + unitRows[u])) unit = u + 1;
    }
    if (unit < 0) return false;
    state_.Unit = static_cast<TModelUnit>(unit);
    state_.UnitGiven = true;
    return true;
}

// Rows 7, 10 and 11: the field of view, the eye and the view direction, on
// the load's camera as the camera itself would take them.
bool CommentReader::Camera()
{
    TModelCamera& camera = state_.Camera;
    if (M("^\\#\\s+camera\\s+fov\\s*=\\s*(" + nTail)) {
        if (const auto v = TakeCommentValue("FOV", G(), line_)) {
            camera.View.FOV = float(SettingNumber(*v));
            ApplyFieldOfView(camera.View);
            camera.FieldOfViewGiven = true;
        }
        return true;
    }
    if (M("^\\#\\s+camera\\s+eye\\s*=\\s*(x\\s*:\\s*" + xyzTail)) {
        const std::string given = G();
        TVec3 p = ParseXYZ(given);
        TVec3 eye{p.x, p.z, -p.y, 0};
        Tell(HeldCameraPositionMessage(eye, camera.View.Origin, state_.Unit, "the model's settings", given));
        camera.View.Origin = eye;
        camera.PlaceGiven = true;
        return true;
    }
    // An eye that is no position ("x:nan y:0 z:0") once left the camera
    // where it started, looking at nothing, without a word: it is told, and
    // held as any camera out of range is.
    if (M("^\\#\\s+camera\\s+eye\\s*=\\s*(.*)")) {
        const std::string given(TrimControls(G()));
        TVec3 eye{std::nanf(""), std::nanf(""), std::nanf(""), 0};
        Tell(HeldCameraPositionMessage(eye, camera.View.Origin, state_.Unit, "the model's settings", given));
        camera.View.Origin = eye;
        camera.PlaceGiven = true;
        return true;
    }
    if (M("^\\#\\s+camera\\s+dir\\s*=\\s*(x\\s*:\\s*" + xyzTail)) {
        TVec3 d = ParseXYZ(G());
        camera.View.Direction = ViewAnglesOfDirection(d.x, d.y, d.z);
        camera.PlaceGiven = true;
        return true;
    }
    return false;
}

// Rows 8, 9 and 12: the design view's size, and the render-size step of the
// export resolution, as steps for the program to take in file order.
bool CommentReader::ViewSize()
{
    const bool width = M("^\\#\\s+view\\s+width\\s*=\\s*(\\d+)");
    if (width || M("^\\#\\s+view\\s+height\\s*=\\s*(\\d+)")) {
        // The design view sizes the render surface: bounded before use.
        int32_t v = Integer();
        if (v >= 1 && v <= MaxModelViewSize) {
            (width ? scene.BaseViewWidth : scene.BaseViewHeight) = v;
            state_.ViewSteps.push_back(
                TViewStep{TViewStep::SurfaceSize, scene.BaseViewWidth, scene.BaseViewHeight, 0});
        }
        return true;
    }
    if (M("^\\#\\s+Export\\s+Resolution\\s*=\\s*([-0-9]+)")) {
        state_.FitViewAtEnd = false;
        int32_t v = StrictInt(G());
        switch (v) {
        case 0:
        case 1:
        case 25:
        case 50:
        case 75:
        case 100:
        case 125:
        case 150:
        case 200:
            state_.ViewSteps.push_back(TViewStep{TViewStep::RenderSize, 0, 0, v});
            break;
        default:
            break;
        }
        return true;
    }
    return false;
}

// Rows 13 to 22: shadows, and the sun's date, time and place.
bool CommentReader::SunAndShadows()
{
    if (M("^\\#\\s+shadows\\s*=\\s*true")) {
        ModelShadowsOn = true;
        return true;
    }
    if (M("^\\#\\s+year\\s*=\\s*([0-9]+)")) {
        Year = 2014; // the sun tables are made for that year
        return true;
    }
    if (M("^\\#\\s+month\\s*=\\s*([0-9]+)")) {
        if (const auto v = TakeCommentValue("Month", G(), line_))
            Month = static_cast<uint16_t>(std::get<int32_t>(*v));
        return true;
    }
    if (M("^\\#\\s+day\\s*=\\s*([0-9]+)")) {
        if (const auto v = TakeCommentValue("Day", G(), line_))
            Day = static_cast<uint16_t>(std::get<int32_t>(*v));
        return true;
    }
    if (M("^\\#\\s+hour\\s*=\\s*([0-9]+)")) {
        if (const auto v = TakeCommentValue("Hour", G(), line_))
            Hour = static_cast<uint16_t>(std::get<int32_t>(*v));
        PM = false;
        return true;
    }
    if (M("^\\#\\s+min\\s*=\\s*([0-9]+)")) {
        if (const auto v = TakeCommentValue("Minute", G(), line_))
            Minute = static_cast<uint16_t>(std::get<int32_t>(*v));
        PM = false;
        return true;
    }
    if (M("^\\#\\s+sec\\s*=\\s*([0-9]+)")) {
        if (const auto v = TakeCommentValue("Second", G(), line_))
            Second = static_cast<uint16_t>(std::get<int32_t>(*v));
        PM = false;
        return true;
    }
    if (M("^\\#\\s+zone\\s*=\\s*([\\-\\.0-9]+)")) {
        if (const auto v = TakeCommentValue("Zone", G(), line_)) Zone = float(SettingNumber(*v));
        return true;
    }
    if (M("^\\#\\s+latitude\\s*=\\s*(" + nTail)) {
        if (const auto v = TakeCommentValue("Latitude", G(), line_)) Latitude = SettingNumber(*v);
        return true;
    }
    if (M("^\\#\\s+longitude\\s*=\\s*(" + nTail)) {
        if (const auto v = TakeCommentValue("Longitude", G(), line_)) Longitude = SettingNumber(*v);
        return true;
    }
    return false;
}

// Rows 23 to 28: the ground, the horizon and the sky.
bool CommentReader::GroundAndSky()
{
    if (M("^\\#\\s+backgroundcolor\\s*=\\s*" + colour)) {
        GroundColor = ParseRGB255(G());
        state_.RememberedGroundColor = GroundColor;
        return true;
    }
    if (M("^\\#\\s+groundcolor\\s*=\\s*" + colour)) {
        state_.RememberedGroundColor = ParseRGB255(G());
        return true;
    }
    if (M("^\\#\\s+drawground\\s*=\\s*true")) {
        NoGround = false;
        GroundColor = state_.RememberedGroundColor;
        return true;
    }
    if (M("^\\#\\s+horizoncolor\\s*=\\s*" + colour)) {
        TVec3 c = ParseRGB255(G());
        HorizonColor = MaxComponent(c) > 0 ? c : TVec3{1, 1, 1, 0};
        return true;
    }
    if (M("^\\#\\s+skycolor\\s*=\\s*" + colour)) {
        SkyColor = ParseRGB255(G());
        return true;
    }
    if (M("^\\#\\s+drawhorizon\\s*=\\s*false")) {
        SkyColor = GroundColor;
        HorizonColor = GroundColor;
        return true;
    }
    return false;
}

// Row 29: the watermark picture.
bool CommentReader::WatermarkRow()
{
    if (!M("^\\#\\s+watermark\\s*=\\s*(.*)")) return false;
    Watermark();
    return true;
}

// Rows 30 to 33: fog.
bool CommentReader::Fog()
{
    if (M("^\\#\\s+displayfog\\s*=\\s*true")) {
        FogEnabled = true;
        return true;
    }
    if (M("^\\#\\s+fogcolor\\s*=\\s*" + colour)) {
        FogColor = ParseRGB255(G());
        return true;
    }
    if (M("^\\#\\s+fogstartdist\\s*=\\s*(" + nTail)) {
        if (const auto v = TakeCommentValue("FogStartDist", G(), line_))
            FogStartDist = float(SettingNumber(*v));
        return true;
    }
    if (M("^\\#\\s+fogenddist\\s*=\\s*(" + nTail)) {
        if (const auto v = TakeCommentValue("FogEndDist", G(), line_)) FogEndDist = float(SettingNumber(*v));
        if (!(FogEndDist - FogStartDist > 0)) FogEnabled = false;
        return true;
    }
    return false;
}

// Rows 34 and 35: the host's default face colours.
bool CommentReader::FaceColours()
{
    const bool front = M("^\\#\\s+facefrontcolor\\s*=\\s*" + colour);
    if (!front && !M("^\\#\\s+facebackcolor\\s*=\\s*" + colour)) return false;
    TVec3 c = ParseRGB255(G());
    TMaterial* m = front ? scene.DefaultFrontMaterial : scene.DefaultBackMaterial;
    m->Color = c;
    m->TrueColor = c;
    return true;
}

// Rows 36 and 37: the host model's path and the textures folder.
bool CommentReader::Paths()
{
    if (M("^\\#\\s+file\\s+origin\\s*=\\s*(.*)")) {
        std::string origin = std::string(TrimControls(G()));
        for (char& c : origin)
            if (c == '/') c = '\\';
        if (!origin.empty() && origin[0] == '.') origin = state_.ModelFolder + origin;
        scene.FileOrigin = origin;
        return true;
    }
    if (M("^\\#\\s+Textures Path\\s*=\\s*(.*)")) {
        std::string t = std::string(TrimControls(G()));
        for (char& c : t)
            if (c == '/') c = '\\';
        if (!t.empty() && t.back() == '\\') t.pop_back();
        size_t cut = t.find_last_of('\\');
        if (cut != std::string::npos) t.erase(0, cut + 1);
        scene.TexturesPath = t + "\\";
        return true;
    }
    return false;
}

// Rows 38 to 41: the root-sections block and the section planes.
bool CommentReader::SectionPlanes()
{
    if (M("^\\#\\sroot\\ssections\\sstart")) {
        state_.InRootSections = true;
        scene.RootSections = true;
        return true;
    }
    if (M("^\\#\\sroot\\ssections\\send")) {
        state_.InRootSections = false;
        return true;
    }
    const std::string plane = "^\\#\\s+SectionPlane\\s*=\\s*(x\\s*:\\s*" + N + "\\s+y\\s*:\\s*" + N +
                              "\\s+z\\s*:\\s*" + N + "\\s+w\\s*:\\s*" + N;
    if (M(plane + "\\s+g\\s*:\\s*" + nTail)) {
        SectionPlane(true);
        return true;
    }
    if (M(plane + ")")) {
        SectionPlane(false);
        return true;
    }
    return false;
}

// Rows 42 to 47: the saved scenes.
bool CommentReader::SavedScenes()
{
    if (M("^\\#\\s+scene\\s+delay\\s*=\\s*(\\d+)")) {
        scene.SceneTransitionTime = Number();
        return true;
    }
    if (M("^\\#\\s+scene\\s+\\d+\\s+name\\s*=\\s*(.*)")) return SceneLine(43);
    if (M("^\\#\\s+scene\\s+\\d+\\s+camera\\s+eye\\s*=\\s*(x\\s*:\\s*" + xyzTail)) return SceneLine(44);
    if (M("^\\#\\s+scene\\s+\\d+\\s+camera\\s+dir\\s*=\\s*(x\\s*:\\s*" + xyzTail)) return SceneLine(45);
    if (M("^\\#\\s+scene\\s+\\d+\\s+camera\\s+FOV\\s*=\\s*(" + nTail)) return SceneLine(46);
    if (M("^\\#\\s+scene\\s+\\d+\\s+shadow\\s*=\\s*(yr\\s*:\\s*" + N + "\\s+mt\\s*:\\s*" + N +
          "\\s+dy\\s*:\\s*" + N + "\\s+hr\\s*:\\s*" + N + "\\s+mn\\s*:\\s*" + N + "\\s+sc\\s*:\\s*" + N +
          "\\s+dst\\s*:\\s*" + N + "\\s+tz\\s*:\\s*" + N + "\\s+lat\\s*:\\s*" + N + "\\s+lng\\s*:\\s*" +
          nTail))
        return SceneLine(47);
    return false;
}

void CommentReader::Watermark()
{
    WatermarkFileName = std::string(TrimControls(G()));
    std::string path = WatermarkFileName;
    bool absolute =
        (path.size() > 1 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
    if (!absolute) path = state_.ModelFolder + path;
    bool loaded = false;
    try {
        if (MayReadModelFile(state_, path)) {
            if (!WatermarkImage) WatermarkImage = std::make_unique<TXKTSingleImage>();
            WatermarkImage->LoadFromFile(ResolveModelPath(path, state_.ModelFolder));
            loaded = true;
        }
    } catch (const std::exception&) {
        loaded = false;
    }
    if (loaded) {
        if (!WatermarkSource) WatermarkSource = std::make_unique<TXKTSingleImage>();
        WatermarkSource->Assign(WatermarkImage.get());
        ShowWatermark = true;
    } else {
        ShowWatermark = false;
        Tell("Unable to load...\r\n" + WatermarkFileName);
    }
}

void CommentReader::SectionPlane(bool withGroup)
{
    TSectionPlanes entry;
    entry.ChildIndex = -1;
    if (withGroup) {
        int32_t g = 0;
        TVec3 p = ParseXYZWG(line_, g); // the group number is checked, not used
        entry.Plane = p;
        entry.Group = state_.GroupCounter;
        entry.ParentIndex = state_.SectionStack.Peek();
        entry.IsRoot = state_.InRootSections;
        int32_t index = static_cast<int32_t>(scene.SectionPlanes.size());
        if (entry.ParentIndex >= 0)
            scene.SectionPlanes[static_cast<size_t>(entry.ParentIndex)].ChildIndex = index;
        scene.SectionPlanes.push_back(entry);
        state_.SectionStack.Push(index);
    } else {
        entry.Plane = ParseXYZW(line_);
        entry.ParentIndex = -1;
        entry.Group = 0;
        entry.IsRoot = false;
        scene.SectionPlanes.push_back(entry);
    }
}

bool CommentReader::SceneLine(int row)
{
    // Keep the row's groups: the scene number is matched with its own pattern.
    TStringList groups = LoaderMatches;
    std::string number;
    if (!RegexGroup(LoaderRegex, line_, "^\\#\\s+scene\\s+(\\d+)", number, 1)) return true;
    int32_t n = ParseIntValue(number);
    // Scenes are numbered from 1; a number beyond the cap is taken as a broken
    // line rather than a request for that many saved views.
    if (n < 1 || n > MaxModelScenes) return true;
    if (static_cast<size_t>(n) > scene.Scenes.size()) {
        scene.Scenes.resize(static_cast<size_t>(n));
        CaptureScene(scene, n - 1, state_.Camera.View);
        if (row == 43 || row == 44 || row == 45) scene.Scenes[static_cast<size_t>(n - 1)].SunOn = false;
    }
    TSkpScene& s = scene.Scenes[static_cast<size_t>(n - 1)];
    const std::string group = groups.empty() ? std::string() : groups[0];
    switch (row) {
    case 43:
        s.Name = group;
        break;
    case 44: {
        TVec3 p = ParseXYZ(group);
        s.CameraOrigin = TVec3{p.x, p.z, -p.y, 0};
        Tell(HeldCameraPositionMessage(s.CameraOrigin, state_.Camera.View.Origin, state_.Unit,
                                       "the model's scenes", group));
        break;
    }
    case 45: {
        TVec3 d = ParseXYZ(group);
        s.CameraDirection = ViewAnglesOfDirection(d.x, d.y, d.z);
        break;
    }
    case 46: {
        std::string v = group;
        s.FOV = ParseFloatAnySep(v);
        break;
    }
    case 47: {
        auto field = [&](const char* key) -> std::string {
            std::string g;
            RegexGroup(LoaderRegex, line_, std::string(key) + "\\s*:\\s*(" + NumberClass() + ")", g, 1);
            return g;
        };
        auto integer = [&](const char* key) {
            std::string g = field(key);
            return ParseIntValue(g);
        };
        auto number = [&](const char* key) {
            std::string g = field(key);
            return ParseFloatAnySep(g);
        };
        auto held = [&](const char* key, const TSunRange& range, float current, const char* what) {
            return static_cast<float>(
                HeldModelSunValue(state_, number(key), range, current, field(key),
                                  std::string(what) + " of scene " + std::to_string(n)));
        };
        s.Year = 2014;
        s.Month = static_cast<uint16_t>(integer("mt"));
        s.Day = static_cast<uint16_t>(integer("dy"));
        s.Hour = static_cast<uint16_t>(integer("hr"));
        s.Minute = static_cast<uint16_t>(integer("mn"));
        s.Second = 0;
        s.DST = static_cast<uint16_t>(integer("dst"));
        s.Zone = held("tz", ZoneRange, s.Zone, "time zone");
        s.Latitude = held("lat", LatitudeRange, s.Latitude, "latitude");
        s.Longitude = held("lng", LongitudeRange, s.Longitude, "longitude");
        s.SunOn = true;
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace

TVec3 ViewAnglesOfDirection(double dx, double dy, double dz)
{
    double pitch = Atan2Degrees(-dz, std::sqrt(dx * dx + dy * dy));
    double yaw = Atan2Degrees(dy, dx) - 90.0;
    return TVec3{static_cast<float>(pitch), static_cast<float>(yaw), 0, 0};
}

bool ReadSettingsComment(ModelReadState& state, const std::string& line)
{
    return CommentReader(state, line).Run();
}

void CloseSectionPlane(ModelReadState& state)
{
    TScene& scene = *state.Scene;
    int32_t index = state.SectionStack.Pop();
    if (index >= 0 && static_cast<size_t>(index) < scene.SectionPlanes.size())
        scene.SectionPlanes[static_cast<size_t>(index)].ChildIndex = -1;
}

void CaptureScene(TScene& scene, int32_t n)
{
    CaptureScene(scene, n, TCameraView{CameraOrigin, CameraDirection, FOV, FocalDistance});
}

void CaptureScene(TScene& scene, int32_t n, const TCameraView& view)
{
    if (n < 0 || static_cast<size_t>(n) >= scene.Scenes.size()) return;
    TSkpScene& s = scene.Scenes[static_cast<size_t>(n)];
    s.CameraOrigin = view.Origin;
    s.CameraDirection = view.Direction;
    s.FOV = view.FOV;
    s.SunOn = (IlluminationFlags & 2) != 0;
    s.AutoHideLevel = AutoHideLevel;
    s.Year = static_cast<uint16_t>(Year);
    s.Month = static_cast<uint16_t>(Month);
    s.Day = static_cast<uint16_t>(Day);
    s.Hour = static_cast<uint16_t>(Hour);
    s.Minute = static_cast<uint16_t>(Minute);
    s.Second = static_cast<uint16_t>(Second);
    s.DST = static_cast<uint16_t>(DST ? 1 : 0);
    s.Zone = Zone;
    s.Latitude = static_cast<float>(Latitude);
    s.Longitude = static_cast<float>(Longitude);
}

} // namespace cx
