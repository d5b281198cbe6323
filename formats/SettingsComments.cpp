// Settings comments of the model file: "#", whitespace, a key phrase, "="
// and its value. They carry the unit, the camera, the view size, the sun's
// date, time and place, the ground, sky and fog colours, a watermark, the
// host model's path and textures folder, the section planes and the saved
// scenes. OBJ files may carry them too.
//
// Each phrase's whole value is taken by its row's rule (CommentSettings), the
// first line of a phrase holds, and the lines refused are told together at
// the end of the load. The unit, the camera and the render-surface steps are
// kept with the load and handed back to the program (formats/ModelReader.h);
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
#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Paths.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"
#include "scene/Triangle.h"
#include "store/RunInputs.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"
#include "text/RegexHelpers.h"

namespace cx {

namespace {

// The unit words of the units comments, by their numbers.
constexpr std::string_view kUnitWords[] = {"inches", "feet", "millimeters", "centimeters", "meters"};
// The export resolutions: fit to view, automatic, and per cents of the design view.
constexpr int32_t kExportResolutions[] = {0, 1, 25, 50, 75, 100, 125, 150, 200};

double Atan2Degrees(double y, double x)
{
    // atan2(y, 0) is +-90 or 0 by the sign of y alone, whatever the sign of x's zero.
    if (x == 0.0) return y > 0 ? 90.0 : (y < 0 ? -90.0 : 0.0);
    return std::atan2(y, x) * (180.0 / M_PI);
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
    TSettingRow units = own("units", TSettingType::Enumeration, 0, double(std::size(kUnitWords)) - 1);
    units.names = kUnitWords;
    units.flags = sfNameWord;
    TSettingRow resolution = own("export resolution", TSettingType::Whole, 0, 200);
    resolution.values = kExportResolutions;
    const TSettingRow truth = own("", TSettingType::Truth, 0, 0);
    auto named = [](TSettingRow row, std::string_view phrase) {
        row.key = phrase;
        return row;
    };
    constexpr TTextForm c255 = TTextForm::Colour255;
    return {
        {"units", units},
        {"camera fov", SettingRow("FOV")},
        {"camera eye", SettingRow("CameraOrigin")},
        {"camera dir", SettingRow("CameraDirection")},
        // the design view sizes the render surface: bounded before use
        {"view width", own("view width", TSettingType::Whole, 1, MaxModelViewSize)},
        {"view height", own("view height", TSettingType::Whole, 1, MaxModelViewSize)},
        {"export resolution", resolution},
        {"shadows", named(truth, "shadows")},
        {"year", SettingRow("Year")},
        {"month", SettingRow("Month")},
        {"day", SettingRow("Day")},
        {"hour", SettingRow("Hour")},
        {"min", SettingRow("Minute")},
        {"sec", SettingRow("Second")},
        {"zone", SettingRow("Zone")},
        {"latitude", SettingRow("Latitude")},
        {"longitude", SettingRow("Longitude")},
        {"backgroundcolor", SettingRow("GroundColor"), c255},
        {"groundcolor", SettingRow("GroundColor"), c255},
        {"drawground", named(truth, "drawground")},
        {"horizoncolor", SettingRow("HorizonColor"), c255},
        {"skycolor", SettingRow("SkyColor"), c255},
        {"drawhorizon", named(truth, "drawhorizon")},
        {"displayfog", named(truth, "displayfog")},
        {"fogcolor", SettingRow("FogColor"), c255},
        {"fogstartdist", SettingRow("FogStartDist")},
        {"fogenddist", SettingRow("FogEndDist")},
        {"facefrontcolor", own("facefrontcolor", TSettingType::Colour, 0, MaxColourChannel), c255},
        {"facebackcolor", own("facebackcolor", TSettingType::Colour, 0, MaxColourChannel), c255},
        {"scene delay", SettingRow("SceneTransitionTime")},
    };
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

// One settings comment: the phrase of the table it begins with, its whole
// value taken by the phrase's row, and what the value sets. The section
// planes, the paths and the background picture are no settings of the
// table and keep their own patterns.
class CommentReader
{
  public:
    CommentReader(ModelReadState& state, const std::string& line)
        : state_(state), doc(*state.Doc), scene(*state.Scene), line_(line), N(NumberClass()), nTail(N + ")")
    {
    }

    bool Run()
    {
        if (Unit() || SavedScenes()) return true;
        for (const TCommentSetting& c : CommentSettings())
            if (c.phrase != "units" && Key(c.phrase)) {
                if (const std::optional<TSettingValue> v = Take(c, Value())) Apply(c.phrase, *v);
                return true;
            }
        return WatermarkRow() || Paths() || SectionPlanes() || UnknownSetting();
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
    // Whether the line is "#", blanks, the phrase's words and "=".
    bool Key(std::string_view phrase)
    {
        std::string pattern = "^\\#\\s+";
        for (const char c : phrase)
            pattern += c == ' ' ? std::string("\\s+") : std::string(1, c);
        return M(pattern + "\\s*=");
    }
    // The line's value: all of it after the "=", the row's to judge whole
    // ("0x10" is no 0, "nan" no number, "x:1 y:2 z:3 w:4" no position).
    std::string Value() const
    {
        const size_t eq = line_.find('=');
        return eq == std::string::npos ? std::string() : std::string(TrimControls(line_.substr(eq + 1)));
    }
    // The value by the rule of the phrase's row, once for the file: none
    // when refused, and the line is kept to be told with why.
    std::optional<TSettingValue> Take(const TCommentSetting& c, std::string_view text)
    {
        std::string why;
        std::optional<TSettingValue> v = TakeSettingValue(c.row, text, c.form, muInch, why);
        if (v && state_.CommentKeys.Repeated(c.phrase, why)) v.reset();
        if (!v) {
            Refuse(why);
            return std::nullopt;
        }
        state_.CommentKeys.Take(c.phrase, state_.LineNumber);
        return v;
    }
    void Refuse(const std::string& why)
    {
        state_.RefusedLines.push_back(QuotedStart(TrimControls(line_)) + " (" + why + ")");
    }

    bool Unit();
    bool SavedScenes();
    bool UnknownSetting();
    void Apply(std::string_view phrase, const TSettingValue& v);
    bool WatermarkRow();
    bool Paths();
    bool SectionPlanes();

    void SectionPlane(bool withGroup);
    void Watermark();

    ModelReadState& state_;
    TDocument& doc;
    TScene& scene;
    const std::string& line_;
    // the number pattern, and the tail of one number
    const std::string N, nTail;
};

// The model's length unit, kept with the load (OBJ positions after it are
// read in it) and handed back to the program: "# units feet", "# units =
// feet" or the host's "# File units = inches to meters".
bool CommentReader::Unit()
{
    std::string word;
    if (M("^\\#\\s+File\\s+units\\s*=")) {
        // the unit after "to"
        const std::string value = Value();
        const size_t to = LowerAscii(value).rfind(" to ");
        if (to == std::string::npos) {
            Refuse("not of the form \"inches to <unit>\"");
            return true;
        }
        word = std::string(TrimControls(std::string_view(value).substr(to + 4)));
    } else if (M("^\\#\\s+units(\\s*=|\\s)(.*)")) {
        word = std::string(TrimControls(G(1)));
    } else {
        return false;
    }
    if (const std::optional<TSettingValue> v = Take(CommentSettings().front(), word)) {
        state_.Unit = static_cast<TModelUnit>(std::get<int32_t>(*v));
        state_.UnitGiven = true;
    }
    return true;
}

// The saved scenes: "# Scene N part = value", by the rules of a view's parts.
bool CommentReader::SavedScenes()
{
    if (M("^\\#\\s+scene\\s+delay\\s*=")) return false; // a setting of its own
    if (!M("^\\#\\s+(scene\\s+[^=]*)=")) return false;
    if (const std::string why = state_.Views.Read(G(0), Value(), line_); !why.empty()) Refuse(why);
    return true;
}

// What a setting's value does.
void CommentReader::Apply(std::string_view phrase, const TSettingValue& v)
{
    TModelCamera& camera = state_.Camera;
    TRenderSettings& settings = doc.Settings;
    const auto truth = [&] { return std::get<bool>(v); };
    const auto number = [&] { return float(SettingNumber(v)); };
    const auto whole = [&] { return std::get<int32_t>(v); };
    if (phrase == "camera fov") {
        // the field of view on the load's camera, as the camera itself would take it
        camera.View.FOV = number();
        ApplyFieldOfView(camera.View);
        camera.FieldOfViewGiven = true;
    } else if (phrase == "camera eye") {
        camera.View.Origin = PositionOf(v);
        camera.PlaceGiven = true;
    } else if (phrase == "camera dir") {
        camera.View.Direction = AnglesOf(v);
        camera.PlaceGiven = true;
    } else if (phrase == "view width" || phrase == "view height") {
        // a step of the render surface for the program to take in file order
        (phrase == "view width" ? scene.BaseViewWidth : scene.BaseViewHeight) = whole();
        state_.ViewSteps.push_back(
            TViewStep{TViewStep::SurfaceSize, scene.BaseViewWidth, scene.BaseViewHeight, 0});
    } else if (phrase == "export resolution") {
        state_.FitViewAtEnd = false;
        state_.ViewSteps.push_back(TViewStep{TViewStep::RenderSize, 0, 0, whole()});
    } else if (phrase == "shadows") {
        if (truth()) settings.ModelShadowsOn = true;
    } else if (phrase == "year") {
        doc.Sun.Year = 2014; // the sun tables are made for that year
    } else if (phrase == "month") {
        doc.Sun.Month = static_cast<uint16_t>(whole());
    } else if (phrase == "day") {
        doc.Sun.Day = static_cast<uint16_t>(whole());
    } else if (phrase == "hour" || phrase == "min" || phrase == "sec") {
        uint16_t& field = phrase == "hour" ? doc.Sun.Hour : phrase == "min" ? doc.Sun.Minute : doc.Sun.Second;
        field = static_cast<uint16_t>(whole());
        doc.Sun.PM = false;
    } else if (phrase == "zone") {
        doc.Sun.Zone = number();
    } else if (phrase == "latitude") {
        doc.Sun.Latitude = SettingNumber(v);
    } else if (phrase == "longitude") {
        doc.Sun.Longitude = SettingNumber(v);
    } else if (phrase == "backgroundcolor") {
        settings.GroundColor = std::get<TVec3>(v);
        state_.RememberedGroundColor = settings.GroundColor;
    } else if (phrase == "groundcolor") {
        state_.RememberedGroundColor = std::get<TVec3>(v);
    } else if (phrase == "drawground") {
        if (truth()) {
            settings.NoGround = false;
            settings.GroundColor = state_.RememberedGroundColor;
        }
    } else if (phrase == "horizoncolor") {
        const TVec3 c = std::get<TVec3>(v);
        settings.HorizonColor = MaxComponent(c) > 0 ? c : TVec3{1, 1, 1, 0};
    } else if (phrase == "skycolor") {
        settings.SkyColor = std::get<TVec3>(v);
    } else if (phrase == "drawhorizon") {
        if (!truth()) {
            settings.SkyColor = settings.GroundColor;
            settings.HorizonColor = settings.GroundColor;
        }
    } else if (phrase == "displayfog") {
        if (truth()) settings.FogEnabled = true;
    } else if (phrase == "fogcolor") {
        settings.FogColor = std::get<TVec3>(v);
    } else if (phrase == "fogstartdist") {
        settings.FogStartDist = number();
    } else if (phrase == "fogenddist") {
        settings.FogEndDist = number();
        if (!(settings.FogEndDist - settings.FogStartDist > 0)) settings.FogEnabled = false;
    } else if (phrase == "facefrontcolor" || phrase == "facebackcolor") {
        TMaterial* m = phrase == "facefrontcolor" ? scene.DefaultFrontMaterial : scene.DefaultBackMaterial;
        m->Color = std::get<TVec3>(v);
        m->TrueColor = m->Color;
    } else if (phrase == "scene delay") {
        scene.SceneTransitionTime = number();
    }
}

// The watermark picture.
bool CommentReader::WatermarkRow()
{
    if (!M("^\\#\\s+watermark\\s*=\\s*(.*)")) return false;
    Watermark();
    return true;
}

// The host model's path and the textures folder.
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

// The root-sections block and the section planes.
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

// A comment of the model's own format written as a setting ("# phrase =
// value") that no row takes is told: a misspelt phrase is never passed over
// unsaid. The exporter's "DST" is written and not read (the sun's daylight
// saving comes with the saved views); comments of other formats are their
// writers' own.
bool CommentReader::UnknownSetting()
{
    if (!scene.IsOwnModelFormat || !M("^\\#\\s+([^=]*[^=\\s])\\s*=")) return false;
    const std::string phrase = LowerAscii(G());
    if (phrase == "dst") return false;
    Refuse(phrase == "sectionplane" ? "not of the form \"x:.. y:.. z:.. w:..\""
                                    : "no setting of the model file's comments");
    return true;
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
            const TReadingAs reading("the background picture");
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
        // no setting: a section plane and its group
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
        // no setting: a section plane
        entry.Plane = ParseXYZW(line_);
        entry.ParentIndex = -1;
        entry.Group = 0;
        entry.IsRoot = false;
        scene.SectionPlanes.push_back(entry);
    }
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
    CaptureView(doc, view, scene.Scenes[static_cast<size_t>(n)]);
}

void CaptureView(const TDocument& doc, const TCameraView& view, TSkpScene& s)
{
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
