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
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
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
#include "text/Decimal.h"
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

// A line whose value (or part of it) a row refused: the user is told the
// line and why.
void TellRefused(TReadNotes& notes, const std::string& line, const std::string& why)
{
    notes.Message("This line of the model file could not be read; its setting keeps its value:\r\n" +
                  QuotedStart(TrimControls(line)) + " (" + why + ")");
}

std::vector<TCommentSetting> MakeCommentSettings()
{
    auto own = [](std::string_view phrase, TSettingType type, double min, double max) {
        TSettingRow row;
        row.key = phrase;
        row.type = type;
        row.min = min;
        row.max = max;
        return row;
    };
    const double any = std::numeric_limits<float>::max();
    return {
        {"camera fov", SettingRow("FOV")},
        {"camera eye", SettingRow("CameraOrigin")},
        {"camera dir", SettingRow("CameraDirection")},
        // the design view sizes the render surface: bounded before use
        {"view width", own("view width", TSettingType::Whole, 1, MaxModelViewSize)},
        {"view height", own("view height", TSettingType::Whole, 1, MaxModelViewSize)},
        {"month", SettingRow("Month")},
        {"day", SettingRow("Day")},
        {"hour", SettingRow("Hour")},
        {"min", SettingRow("Minute")},
        {"sec", SettingRow("Second")},
        {"zone", SettingRow("Zone")},
        {"latitude", SettingRow("Latitude")},
        {"longitude", SettingRow("Longitude")},
        {"backgroundcolor", SettingRow("GroundColor")},
        {"groundcolor", SettingRow("GroundColor")},
        {"horizoncolor", SettingRow("HorizonColor")},
        {"skycolor", SettingRow("SkyColor")},
        {"fogcolor", SettingRow("FogColor")},
        {"fogstartdist", SettingRow("FogStartDist")},
        {"fogenddist", SettingRow("FogEndDist")},
        {"facefrontcolor", own("facefrontcolor", TSettingType::Colour, 0, any)},
        {"facebackcolor", own("facebackcolor", TSettingType::Colour, 0, any)},
        {"scene delay", SettingRow("SceneTransitionTime")},
    };
}

// A setting's value from a comment by its row's rule: none when the row
// refuses it, and then the user is told the line and why.
std::optional<TSettingValue> TakeCommentValue(TReadNotes& notes, std::string_view phrase,
                                              const std::string& text, const std::string& line)
{
    const TCommentSetting* setting = nullptr;
    for (const TCommentSetting& c : CommentSettings())
        if (c.phrase == phrase) setting = &c;
    if (!setting) throw std::logic_error("no settings comment \"" + std::string(phrase) + "\"");
    std::string why;
    std::optional<TSettingValue> v = TakeSettingValue(setting->row, text, why);
    if (!v) TellRefused(notes, line, why);
    return v;
}

// A colour of the file, 0 to 255 a channel, as the settings hold it.
TVec3 Colour255(const TSettingValue& v)
{
    constexpr float kInv255 = 1.0f / 255.0f; // the single nearest 1/255
    TVec3 c = std::get<TVec3>(v);
    return TVec3{c.x * kInv255, c.y * kInv255, c.z * kInv255, 0};
}

// A direction of the file (z up) as view angles.
TVec3 AnglesOf(const TSettingValue& v)
{
    const TVec3 d = std::get<TVec3>(v);
    return ViewAnglesOfDirection(d.x, d.y, d.z);
}

// A position of the file (z up) in the scene (y up).
TVec3 PositionOf(const TSettingValue& v)
{
    const TVec3 p = std::get<TVec3>(v);
    return TVec3{p.x, p.z, -p.y, 0};
}

// One settings comment against the rows of the table, tried in the table's
// order; a step takes the rows of one kind, and a row of one step never
// matches a line that a row of another step would take.
class CommentReader
{
  public:
    CommentReader(ModelReadState& state, const std::string& line)
        : state_(state), doc(*state.Doc), scene(*state.Scene), line_(line), N(NumberClass()), nTail(N + ")"),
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
    void Tell(const std::string& message)
    {
        if (!message.empty()) state_.Notes.Message(message);
    }
    // The line's value: all of it after the "=". A row's pattern tells the
    // line's key, and the value is the row's to judge whole ("0x10" is no
    // 0, and "x:1 y:2 z:3 w:4" no position).
    std::string Value() const
    {
        const size_t eq = line_.find('=');
        return eq == std::string::npos ? std::string() : std::string(TrimControls(line_.substr(eq + 1)));
    }
    // The value by the rule of the phrase's row (CommentSettings).
    std::optional<TSettingValue> Take(std::string_view phrase)
    {
        return TakeCommentValue(state_.Notes, phrase, Value(), line_);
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
    TDocument& doc;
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
        if (const auto v = Take("camera fov")) {
            camera.View.FOV = float(SettingNumber(*v));
            ApplyFieldOfView(camera.View);
            camera.FieldOfViewGiven = true;
        }
        return true;
    }
    // Any text after the key: the row takes it or tells why not ("x:nan"
    // is no position), and the camera stays where it was.
    if (M("^\\#\\s+camera\\s+eye\\s*=")) {
        if (const auto v = Take("camera eye")) {
            camera.View.Origin = PositionOf(*v);
            camera.PlaceGiven = true;
        }
        return true;
    }
    if (M("^\\#\\s+camera\\s+dir\\s*=\\s*(x\\s*:\\s*" + xyzTail)) {
        if (const auto v = Take("camera dir")) {
            camera.View.Direction = AnglesOf(*v);
            camera.PlaceGiven = true;
        }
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
        if (const auto v = Take(width ? "view width" : "view height")) {
            (width ? scene.BaseViewWidth : scene.BaseViewHeight) = std::get<int32_t>(*v);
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
        doc.Settings.ModelShadowsOn = true;
        return true;
    }
    if (M("^\\#\\s+year\\s*=\\s*([0-9]+)")) {
        doc.Sun.Year = 2014; // the sun tables are made for that year
        return true;
    }
    if (M("^\\#\\s+month\\s*=\\s*([0-9]+)")) {
        if (const auto v = Take("month")) doc.Sun.Month = static_cast<uint16_t>(std::get<int32_t>(*v));
        return true;
    }
    if (M("^\\#\\s+day\\s*=\\s*([0-9]+)")) {
        if (const auto v = Take("day")) doc.Sun.Day = static_cast<uint16_t>(std::get<int32_t>(*v));
        return true;
    }
    if (M("^\\#\\s+hour\\s*=\\s*([0-9]+)")) {
        if (const auto v = Take("hour")) doc.Sun.Hour = static_cast<uint16_t>(std::get<int32_t>(*v));
        doc.Sun.PM = false;
        return true;
    }
    if (M("^\\#\\s+min\\s*=\\s*([0-9]+)")) {
        if (const auto v = Take("min")) doc.Sun.Minute = static_cast<uint16_t>(std::get<int32_t>(*v));
        doc.Sun.PM = false;
        return true;
    }
    if (M("^\\#\\s+sec\\s*=\\s*([0-9]+)")) {
        if (const auto v = Take("sec")) doc.Sun.Second = static_cast<uint16_t>(std::get<int32_t>(*v));
        doc.Sun.PM = false;
        return true;
    }
    if (M("^\\#\\s+zone\\s*=\\s*([\\-\\.0-9]+)")) {
        if (const auto v = Take("zone")) doc.Sun.Zone = float(SettingNumber(*v));
        return true;
    }
    if (M("^\\#\\s+latitude\\s*=\\s*(" + nTail)) {
        if (const auto v = Take("latitude")) doc.Sun.Latitude = SettingNumber(*v);
        return true;
    }
    if (M("^\\#\\s+longitude\\s*=\\s*(" + nTail)) {
        if (const auto v = Take("longitude")) doc.Sun.Longitude = SettingNumber(*v);
        return true;
    }
    return false;
}

// Rows 23 to 28: the ground, the horizon and the sky.
bool CommentReader::GroundAndSky()
{
    if (M("^\\#\\s+backgroundcolor\\s*=\\s*" + colour)) {
        if (const auto v = Take("backgroundcolor")) {
            doc.Settings.GroundColor = Colour255(*v);
            state_.RememberedGroundColor = doc.Settings.GroundColor;
        }
        return true;
    }
    if (M("^\\#\\s+groundcolor\\s*=\\s*" + colour)) {
        if (const auto v = Take("groundcolor")) state_.RememberedGroundColor = Colour255(*v);
        return true;
    }
    if (M("^\\#\\s+drawground\\s*=\\s*true")) {
        doc.Settings.NoGround = false;
        doc.Settings.GroundColor = state_.RememberedGroundColor;
        return true;
    }
    if (M("^\\#\\s+horizoncolor\\s*=\\s*" + colour)) {
        if (const auto v = Take("horizoncolor")) {
            const TVec3 c = Colour255(*v);
            doc.Settings.HorizonColor = MaxComponent(c) > 0 ? c : TVec3{1, 1, 1, 0};
        }
        return true;
    }
    if (M("^\\#\\s+skycolor\\s*=\\s*" + colour)) {
        if (const auto v = Take("skycolor")) doc.Settings.SkyColor = Colour255(*v);
        return true;
    }
    if (M("^\\#\\s+drawhorizon\\s*=\\s*false")) {
        doc.Settings.SkyColor = doc.Settings.GroundColor;
        doc.Settings.HorizonColor = doc.Settings.GroundColor;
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
        doc.Settings.FogEnabled = true;
        return true;
    }
    if (M("^\\#\\s+fogcolor\\s*=\\s*" + colour)) {
        if (const auto v = Take("fogcolor")) doc.Settings.FogColor = Colour255(*v);
        return true;
    }
    if (M("^\\#\\s+fogstartdist\\s*=\\s*(" + nTail)) {
        if (const auto v = Take("fogstartdist")) doc.Settings.FogStartDist = float(SettingNumber(*v));
        return true;
    }
    if (M("^\\#\\s+fogenddist\\s*=\\s*(" + nTail)) {
        if (const auto v = Take("fogenddist")) doc.Settings.FogEndDist = float(SettingNumber(*v));
        if (!(doc.Settings.FogEndDist - doc.Settings.FogStartDist > 0)) doc.Settings.FogEnabled = false;
        return true;
    }
    return false;
}

// Rows 34 and 35: the host's default face colours.
bool CommentReader::FaceColours()
{
    const bool front = M("^\\#\\s+facefrontcolor\\s*=\\s*" + colour);
    if (!front && !M("^\\#\\s+facebackcolor\\s*=\\s*" + colour)) return false;
    if (const auto v = Take(front ? "facefrontcolor" : "facebackcolor")) {
        const TVec3 c = Colour255(*v);
        TMaterial* m = front ? scene.DefaultFrontMaterial : scene.DefaultBackMaterial;
        m->Color = c;
        m->TrueColor = c;
    }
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
        if (const auto v = Take("scene delay")) scene.SceneTransitionTime = float(SettingNumber(*v));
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
    doc.Settings.WatermarkFileName = std::string(TrimControls(G()));
    std::string path = doc.Settings.WatermarkFileName;
    bool absolute =
        (path.size() > 1 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
    if (!absolute) path = state_.ModelFolder + path;
    bool loaded = false;
    try {
        if (MayReadModelFile(state_, path)) {
            if (!doc.WatermarkImage) doc.WatermarkImage = std::make_unique<TXKTSingleImage>();
            doc.WatermarkImage->LoadFromFile(ResolveModelPath(path, state_.ModelFolder), *state_.Control);
            loaded = true;
        }
    } catch (const std::exception&) {
        loaded = false;
    }
    if (loaded) {
        if (!doc.WatermarkSource) doc.WatermarkSource = std::make_unique<TXKTSingleImage>();
        doc.WatermarkSource->Assign(doc.WatermarkImage.get());
        doc.Settings.ShowWatermark = true;
    } else {
        doc.Settings.ShowWatermark = false;
        Tell("Unable to load...\r\n" + doc.Settings.WatermarkFileName);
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
    const std::string value = Value();
    std::string number;
    if (!RegexGroup(LoaderRegex, line_, "^\\#\\s+scene\\s+(\\d+)", number, 1)) return true;
    // Scenes are numbered from 1; a number beyond the cap is taken as a broken
    // line rather than a request for that many saved views.
    int32_t n = 0;
    if (!ParseDecimalInt(number, n) || n < 1 || n > MaxModelScenes) {
        TellRefused(state_.Notes, line_, "views are numbered 1 to " + std::to_string(MaxModelScenes));
        return true;
    }
    // The line's value by the rule of its part; a refused one leaves the
    // views as they were.
    std::optional<TSettingValue> v;
    std::optional<std::vector<std::string_view>> shadow;
    std::string why;
    if (row != 47) {
        static const char* const parts[] = {"name", "camera eye", "camera dir", "camera fov"};
        v = TakeViewPartValue(*FindViewPartRow(parts[row - 43]), value, why);
    } else {
        shadow = SplitShadowValue(value, why);
    }
    if (!v && !shadow) {
        TellRefused(state_.Notes, line_, why);
        return true;
    }
    if (static_cast<size_t>(n) > scene.Scenes.size()) {
        scene.Scenes.resize(static_cast<size_t>(n));
        CaptureScene(doc, scene, n - 1, state_.Camera.View);
        if (row == 43 || row == 44 || row == 45) scene.Scenes[static_cast<size_t>(n - 1)].SunOn = false;
    }
    TSkpScene& s = scene.Scenes[static_cast<size_t>(n - 1)];
    switch (row) {
    case 43:
        s.Name = std::get<std::string>(*v);
        break;
    case 44:
        s.CameraOrigin = PositionOf(*v);
        break;
    case 45:
        s.CameraDirection = AnglesOf(*v);
        break;
    case 46:
        s.FOV = float(SettingNumber(*v));
        break;
    case 47: {
        // Each part by the rule of its setting; a refused part keeps the
        // view's value, and the parts refused are told together. The sun's
        // positions of one year serve all, and a view's sun stands on the
        // minute: the year and second are not read.
        std::string refused;
        size_t i = 0;
        for (const TShadowPart& part : ShadowParts()) {
            const std::string_view text = (*shadow)[i++];
            if (part.label == "yr" || part.label == "sc") continue;
            std::string partWhy;
            if (const auto taken = TakeShadowPart(part, text, partWhy))
                SetShadowPart(s, part, *taken);
            else
                refused += (refused.empty() ? "" : "; ") + partWhy;
        }
        s.Year = 2014;
        s.Second = 0;
        s.SunOn = true;
        if (!refused.empty()) TellRefused(state_.Notes, line_, refused);
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace

std::span<const TCommentSetting> CommentSettings()
{
    static const std::vector<TCommentSetting> settings = MakeCommentSettings();
    return settings;
}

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

void CaptureScene(TDocument& doc, int32_t n)
{
    CaptureScene(doc, doc.Scene, n,
                 TCameraView{doc.Camera.CameraOrigin, doc.Camera.CameraDirection, doc.Camera.FOV,
                             doc.Camera.FocalDistance});
}

void CaptureScene(const TDocument& doc, TScene& scene, int32_t n, const TCameraView& view)
{
    if (n < 0 || static_cast<size_t>(n) >= scene.Scenes.size()) return;
    TSkpScene& s = scene.Scenes[static_cast<size_t>(n)];
    s.CameraOrigin = view.Origin;
    s.CameraDirection = view.Direction;
    s.FOV = view.FOV;
    s.SunOn = (doc.Settings.IlluminationFlags & 2) != 0;
    s.AutoHideLevel = doc.Settings.AutoHideLevel;
    s.Year = static_cast<uint16_t>(doc.Sun.Year);
    s.Month = static_cast<uint16_t>(doc.Sun.Month);
    s.Day = static_cast<uint16_t>(doc.Sun.Day);
    s.Hour = static_cast<uint16_t>(doc.Sun.Hour);
    s.Minute = static_cast<uint16_t>(doc.Sun.Minute);
    s.Second = static_cast<uint16_t>(doc.Sun.Second);
    s.DST = static_cast<uint16_t>(doc.Sun.DST ? 1 : 0);
    s.Zone = doc.Sun.Zone;
    s.Latitude = static_cast<float>(doc.Sun.Latitude);
    s.Longitude = static_cast<float>(doc.Sun.Longitude);
}

} // namespace cx
