#include "control/ModelSettings.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "control/ActionStates.h"
#include "control/Background.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/FileUi.h"
#include "control/Illumination.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/RenderData.h"
#include "control/RenderSize.h"
#include "control/StoredSettings.h"
#include "control/SunSky.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/FileViews.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Ports.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"
#include "scene/TexCoords.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/AtomicFile.h"
#include "store/NoFollowFolder.h"
#include "store/SafePath.h"
#include "text/AsciiText.h"
#include "text/RegexHelpers.h"
#include "text/ValueText.h"

namespace cx {

namespace {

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
    std::string why;
    // no setting read: the writer's own check that its text reads back
    if (!std::isfinite(v) || SingleText(fixed, why) == std::optional<float>(v)) return fixed;
    return FloatToText(v);
}

std::string XyzText(const TVec3& v)
{
    return "x:" + SceneNumber(v.x, 6) + " y:" + SceneNumber(v.y, 6) + " z:" + SceneNumber(v.z, 6);
}

// ---------------------------------------------------------------- the reader's state

// What a load reads of the file, given by its caller.
struct TLoadScope
{
    bool materialsOnly = false;
    int32_t skipMask = 0; // the groups left out (skipMaterials ... skipWindow)
    // A network job's settings name pictures inside the job's folder only;
    // empty for any other file.
    std::string pictureRoot;
};

// The picture `name` as it may be read: inside the job's folder for a job's
// settings, as it stands otherwise.
std::optional<std::string> AllowedPicture(const TLoadScope& scope, const std::string& name)
{
    if (scope.pictureRoot.empty()) return name;
    // as written: the picture is then read without following a link there
    return LexicallyInside(scope.pictureRoot, name);
}

struct TReader
{
    TReader(TDocument& d, const TLoadScope& s) : document(d), doc(d.SettingsParts()), scope(s) {}

    TDocument& document;
    TSettingsDocument doc;
    const TLoadScope& scope;
    bool sunColorRead = false;
    std::vector<std::string> pictureErrors;
    // The background's offsets hold for the file's view size, which is read
    // after them and re-centres the picture: they are set again at the end.
    std::optional<int32_t> watermarkOffsetX, watermarkOffsetY;
    // The render size is set once, from both sides, at the end.
    std::optional<int32_t> viewWidth, viewHeight;
    std::vector<std::string> refused; // the lines whose values could not be taken (their starts)
    std::vector<std::string> notes;   // what else the user is told
    std::string source;               // the file, as messages name it
    // The file's saved views; they replace the model's.
    TFileViews views{TViewFrame::Settings};
    // The keys whose values were taken: a later line of one is refused.
    TKeysTaken keys;
    size_t line = 0; // the line being read, from 1
};

void SunUpdate(TDocument& doc)
{
    ComputeSunPosition(doc);
    UpdateSunSkyColors(doc);
}

// The camera placed by the file: the program's is shown where it now stands.
void PlaceCamera(TReader& r, const TVec3& eye, const TVec3& angles)
{
    if (r.document.Shown)
        SetCamera(r.document, eye, angles);
    else
        SetCameraPose(r.document.Camera, eye, angles);
}

void NoAuto()
{
    link::AutoIlluminateOnLoad = false;
}

void LoadEnvironmentMapFile(TReader& r, const std::string& name)
{
    TEnvironmentMapState& environment = r.document.Scene.Environment;
    const std::optional<std::string> allowed = name.empty() ? name : AllowedPicture(r.scope, name);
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
            const TReadingAs reading("the environment map");
            map.LoadFromFile(v, r.document.Session().Control);
        }
        environment.Map = std::move(map);
        if (!v.empty()) DetectEnvironmentMapType(environment);
        environment.Average = environment.Map.AverageColor();
    } catch (const std::exception& e) {
        environment.Loaded = false;
        const std::string name = v.empty() ? std::string("(built-in environment map)") : v;
        // with the reason (a picture too large for the memory, no picture)
        r.pictureErrors.push_back("Unable to load...\r\n" + name + "\r\n" + e.what());
    }
}

void LoadWatermarkFile(TReader& r, const std::string& name)
{
    const std::optional<std::string> allowed = AllowedPicture(r.scope, name);
    TRenderSettings& settings = r.document.Settings;
    if (!allowed) {
        settings.ShowWatermark = false;
        r.pictureErrors.push_back("Unable to load...\r\n" + name);
        return;
    }
    const std::string& v = *allowed;
    settings.WatermarkFileName = v;
    settings.ShowWatermark = true;
    try {
        auto picture = std::make_unique<TXKTSingleImage>();
        const TReadingAs reading("the background picture");
        picture->LoadFromFile(v, r.document.Session().Control);
        if (!r.document.WatermarkSource) r.document.WatermarkSource = std::make_unique<TXKTSingleImage>();
        r.document.WatermarkSource->Assign(picture.get());
        r.document.WatermarkImage = std::move(picture);
    } catch (const std::exception& e) {
        // an empty background would be shown instead: it is switched off
        settings.ShowWatermark = false;
        r.pictureErrors.push_back("Unable to load...\r\n" + v + "\r\n" + e.what());
    }
}

// ---------------------------------------------------------------- the program's window

bool Normal(const TWindowGeometry& g)
{
    return !g.Maximized && !g.Minimized;
}

// The window's values of the file: the row's key, and the part of the
// window's placement it is (none: whether it is maximised).
struct TWindowPart
{
    std::string_view key;
    int32_t TWindowGeometry::*part;
};
constexpr TWindowPart kWindowParts[] = {
    {"WindowTop", &TWindowGeometry::Top},
    {"WindowLeft", &TWindowGeometry::Left},
    {"WindowWidth", &TWindowGeometry::Width},
    {"WindowHeight", &TWindowGeometry::Height},
    {"WindowMaximized", nullptr},
};

const TWindowPart* WindowPartOf(const TSettingRow& row)
{
    for (const TWindowPart& p : kWindowParts)
        if (p.key == row.key) return &p;
    return nullptr;
}

// What the writer writes for a row whose value lives in the window: the
// placement only while the window is neither maximised nor minimised.
std::optional<TSettingValue> WindowValue(const TSettingRow& row)
{
    const TWindowPart* p = WindowPartOf(row);
    if (!p) return std::nullopt;
    const TWindowGeometry g = FileUi().WindowGeometry();
    if (!p->part) return TSettingValue(g.Maximized);
    if (!Normal(g)) return std::nullopt;
    return TSettingValue(g.*(p->part));
}

void ApplyWindowValue(const TSettingRow& row, const TSettingValue& v)
{
    const TWindowPart* p = WindowPartOf(row);
    if (!p) return;
    if (!p->part) {
        if (std::get<bool>(v)) FileUi().MaximizeWindow();
        return;
    }
    TWindowGeometry g = FileUi().WindowGeometry();
    g.*(p->part) = std::get<int32_t>(v);
    FileUi().SetWindowBounds(g.Left, g.Top, g.Width, g.Height);
}

// ---------------------------------------------------------------- what a read value does

// Rows whose value does more than take its place: how the file applies it.
using TApply = void (*)(TReader& r, const TSettingRow& row, const TSettingValue& v);
struct TFileApply
{
    std::string_view key;
    TApply apply;
};

const TFileApply kFileApplies[] = {
    // An open model keeps its unit: its geometry was read in it, and the
    // file's lengths and densities (in inches and per square foot whatever
    // unit it names) read into it all the same.
    {"ModelUnit",
     [](TReader& r, const TSettingRow& row, const TSettingValue& v) {
         if (!r.document.State.ModelUnitFixed) row.set(r.doc, v);
     }},
    {"EnvironmentMapFileName",
     [](TReader& r, const TSettingRow&, const TSettingValue& v) {
         LoadEnvironmentMapFile(r, std::get<std::string>(v));
     }},
    {"WatermarkFileName", [](TReader& r, const TSettingRow&,
                             const TSettingValue& v) { LoadWatermarkFile(r, std::get<std::string>(v)); }},
    {"WatermarkOffsetX",
     [](TReader& r, const TSettingRow& row, const TSettingValue& v) {
         row.set(r.doc, v);
         r.watermarkOffsetX = std::get<int32_t>(v);
     }},
    {"WatermarkOffsetY",
     [](TReader& r, const TSettingRow& row, const TSettingValue& v) {
         row.set(r.doc, v);
         r.watermarkOffsetY = std::get<int32_t>(v);
     }},
    // the stored year is not used: the sun's positions of one year serve all
    {"Year", [](TReader& r, const TSettingRow&, const TSettingValue&) { r.doc.Sun.Year = 2014; }},
    // the sun placed by the file's earlier lines first, then its own colour;
    // the sun is not computed over it at the end
    {"SunColor",
     [](TReader& r, const TSettingRow& row, const TSettingValue& v) {
         SunUpdate(r.document);
         row.set(r.doc, v);
         r.sunColorRead = true;
     }},
    {"CameraOrigin",
     [](TReader& r, const TSettingRow&, const TSettingValue& v) {
         PlaceCamera(r, std::get<TVec3>(v), r.doc.Camera.CameraDirection);
     }},
    {"CameraDirection",
     [](TReader& r, const TSettingRow&, const TSettingValue& v) {
         PlaceCamera(r, r.doc.Camera.CameraOrigin, std::get<TVec3>(v));
     }},
    {"ViewWidth",
     [](TReader& r, const TSettingRow&, const TSettingValue& v) { r.viewWidth = std::get<int32_t>(v); }},
    {"ViewHeight",
     [](TReader& r, const TSettingRow&, const TSettingValue& v) { r.viewHeight = std::get<int32_t>(v); }},
};

const TFileApply* FileApplyOf(const TSettingRow& row)
{
    for (const TFileApply& a : kFileApplies)
        if (a.key == row.key) return &a;
    return nullptr;
}

// A line told with why, its value not taken.
void Refuse(TReader& r, const std::string& line, const std::string& why)
{
    r.refused.push_back(QuotedStart(TrimControls(line)) + " (" + why + ")");
}

// A line that is no "key = value": a blank line says nothing, any other is
// told.
void NoKeyLine(TReader& r, const std::string& line)
{
    if (!TrimControls(line).empty()) Refuse(r, line, "no \"key = value\"");
}

// One settings line: the row's rule, then the value in its place.
void ReadSettingLine(TReader& r, const TSettingRow& row, const std::string& line, const std::string& value)
{
    if (row.skipGroup & r.scope.skipMask) return;
    // a file that names the sun's colour keeps it, taken or refused: the sun
    // its lines place is not computed over it at the end
    if (row.key == "SunColor") r.sunColorRead = true;
    std::string why;
    const std::optional<TSettingValue> v = TakeSettingValue(row, value, why);
    if (!v || r.keys.Repeated(row.key, why)) {
        r.refused.push_back(QuotedStart(TrimControls(line)) + " (" + why + ")");
        return;
    }
    r.keys.Take(row.key, r.line);
    // derived from another key: checked as any other, never taken
    if (row.flags & sfNotRead) return;
    const bool program = r.document.Shown;
    if (const TFileApply* a = FileApplyOf(row))
        a->apply(r, row, *v);
    else if (!row.get) {
        // a document of its own has no window
        if (program) ApplyWindowValue(row, *v);
    } else
        row.set(r.doc, *v);
    if ((row.flags & sfNoAuto) && program) NoAuto();
    if (row.flags & sfDirectSunAngles) r.document.Settings.DirectSunAngles = true;
    if (row.flags & sfFieldOfView) ApplyFieldOfView(r.document.Camera);
    if (row.flags & sfSunUpdate) SunUpdate(r.document);
}

// ---------------------------------------------------------------- the material blocks

struct TMaterialReader
{
    TMaterial& m;
    TScene& scene;   // the one the material is of
    TModelUnit unit; // the model's: grass lengths are held in it
    const TLoadScope& scope;
    const TPassControl& control; // its stop ends a picture's read
    TVec3 colorBefore;           // the colour before the block's "Color" line
    // Loading a normal map sets the flag that uses it, and its file name is
    // written after the flag: the flag is set once the block is read, unless
    // the picture could not be loaded (then the loader's cleared flag stands).
    std::optional<bool> isNormalMap;
    bool normalMapFailed = false;
    // A portal is made fully transparent by its flag, which is written after
    // the transparency: the block's own transparency is set again at its end.
    std::optional<float> transparency;
    TKeysTaken keys; // of this block
};

bool ColourMoved(const TVec3& a, const TVec3& b)
{
    return std::fabs(a.x - b.x) >= 0.0001f || std::fabs(a.y - b.y) >= 0.0001f ||
           std::fabs(a.z - b.z) >= 0.0001f;
}

// The value is kept as read; the texture coordinates are made again only
// for a change that shows (at the given decimals).
void ApplyTextureValue(TScene& scene, TMaterial& m, float& field, float value, int32_t decimals)
{
    const bool shows = DiffersAtDecimals(field, value, decimals);
    field = value;
    if (shows) ApplyTextureTransform(scene, m);
}

// A material's value as the file's line holds it (its lengths held in unit).
std::string MaterialLine(const TMaterialRow& row, const TMaterial& m, TModelUnit unit)
{
    return FormatString(row.key, MaterialValueText(row, row.get(m), unit));
}

bool WrittenForMaterial(const TMaterialRow& row, const TMaterial& m)
{
    if (row.key == "surfacedepth") return false; // read, never written
    if (row.grass) return m.IsGrass && m.GrassSettings;
    if (row.key == "NormalFileName") return !m.NormalFileName.empty();
    if (row.key.starts_with("Texture")) return !m.TextureFileName.empty();
    return true;
}

void WriteMaterial(TLines& out, const TMaterial& m, TModelUnit unit)
{
    out.push_back("[MATERIAL=BEGIN]");
    out.push_back(FormatString("Name", OneLine(m.Name)));
    for (const TMaterialRow& row : MaterialRows())
        if (WrittenForMaterial(row, m)) out.push_back(MaterialLine(row, m, unit));
    out.push_back("[MATERIAL=END]");
}

// Fields whose value does more than take its place: how a block applies it.
using TMaterialApply = void (*)(TMaterialReader& r, const TMaterialRow& row, const TSettingValue& v);
struct TMaterialFileApply
{
    std::string_view key;
    TMaterialApply apply;
};

float NumberOf(const TSettingValue& v)
{
    return float(SettingNumber(v));
}

const TMaterialFileApply kMaterialApplies[] = {
    {"RecreateUV",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         r.m.RecreateUV = std::get<bool>(v);
         r.m.UVsRecreated = std::get<bool>(v);
     }},
    {"ProjAngle",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) { SetBeamAngle(r.m, NumberOf(v)); }},
    {"EmitterEnabled",
     [](TMaterialReader& r, const TMaterialRow& row, const TSettingValue& v) {
         row.set(r.m, v, r.unit);
         r.m.Color = r.m.TrueColor;
     }},
    {"IsNormalMap", [](TMaterialReader& r, const TMaterialRow&,
                       const TSettingValue& v) { r.isNormalMap = std::get<bool>(v); }},
    {"Transparency",
     [](TMaterialReader& r, const TMaterialRow& row, const TSettingValue& v) {
         row.set(r.m, v, r.unit);
         r.transparency = r.m.Transparency;
     }},
    {"Color",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         TMaterial& m = r.m;
         const TVec3 c = std::get<TVec3>(v);
         r.colorBefore = m.Color;
         m.Color = c;
         m.TrueColor = c;
         m.UpdateLuminance();
         m.NeedsRetint = !m.Emitting && ColourMoved(c, r.colorBefore);
     }},
    {"TrueColor",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         TMaterial& m = r.m;
         m.TrueColor = std::get<TVec3>(v);
         m.NeedsRetint = !m.Emitting && ColourMoved(m.Color, r.colorBefore);
     }},
    {"IsPortal",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         r.m.IsPortal = std::get<bool>(v);
         if (r.m.IsPortal) r.m.Transparency = 1;
     }},
    {"IsGrass",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         TMaterial& m = r.m;
         if (std::get<bool>(v)) {
             if (!m.GrassSettings) CreateGrassSettings(m, r.unit);
             m.IsGrass = true;
         } else {
             FreeGrassSettings(m);
         }
     }},
    {"TextureFileName",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         TMaterial& m = r.m;
         const std::optional<std::string> name = AllowedPicture(r.scope, std::get<std::string>(v));
         if (name && !SameTextAscii(*name, m.TextureFileName)) {
             std::string error;
             LoadTexture(r.scene, r.control, m, *name, error, false); // a missing texture is not reported
         }
         try {
             RetintTexture(m, r.scene.ModelFile, r.control);
         } catch (const std::exception&) {
             // the picture is not there: it keeps its texels
         }
         if (m.RecreateUV) RecreateUVs(r.scene, m, true, r.unit);
     }},
    {"TexturePosX",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         ApplyTextureValue(r.scene, r.m, r.m.TexturePosX, NumberOf(v), 2);
     }},
    {"TexturePosY",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         ApplyTextureValue(r.scene, r.m, r.m.TexturePosY, NumberOf(v), 2);
     }},
    {"TextureRotation",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         ApplyTextureValue(r.scene, r.m, r.m.TextureRotation, NumberOf(v), 2);
     }},
    {"TextureWidthMult",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         ApplyTextureValue(r.scene, r.m, r.m.TextureWidthMult, NumberOf(v), 3);
     }},
    {"TextureHeightMult",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         ApplyTextureValue(r.scene, r.m, r.m.TextureHeightMult, NumberOf(v), 3);
     }},
    {"NormalFileName",
     [](TMaterialReader& r, const TMaterialRow&, const TSettingValue& v) {
         const std::optional<std::string> name = AllowedPicture(r.scope, std::get<std::string>(v));
         if (name && !SameTextAscii(*name, r.m.NormalFileName)) {
             std::string error;
             r.normalMapFailed = !LoadNormalMap(r.scene, r.control, r.m, *name, error, false);
         }
     }},
};

// One line of a material block: the field's rule, then the value in its place.
void ReadMaterialLine(TReader& r, TMaterialReader& mr, const std::string& line, const std::string& key,
                      const std::string& value)
{
    const TMaterialRow* row = FindMaterialRow(key);
    if (!row) {
        Refuse(r, line, "no field of a material");
        return;
    }
    std::string why;
    const std::optional<TSettingValue> v =
        TakeMaterialValue(*row, value, TMaterialForm::SettingsFile, mr.unit, why);
    if (!v || mr.keys.Repeated(row->key, why)) {
        r.refused.push_back(QuotedStart(TrimControls(line)) + " (" + why + ")");
        return;
    }
    mr.keys.Take(row->key, r.line);
    for (const TMaterialFileApply& a : kMaterialApplies)
        if (a.key == row->key) {
            a.apply(mr, *row, *v);
            return;
        }
    row->set(mr.m, *v, mr.unit);
}

// ---------------------------------------------------------------- saved views

void WriteScenes(const TScene& scene, TLines& out)
{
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

// One "Scene N part = value" line: kept in its view, or told why not.
void ReadViewLine(TReader& r, const std::string& line, const std::string& key, const std::string& value)
{
    if (const std::string why = r.views.Read(key, value, line); !why.empty())
        r.refused.push_back(QuotedStart(TrimControls(line)) + " (" + why + ")");
}

// The file's views replace the model's, each made from the current view.
void TakeFileViews(TReader& r)
{
    if (r.views.Empty()) return;
    TDocument& doc = r.document;
    const TCameraView current{doc.Camera.CameraOrigin, doc.Camera.CameraDirection, doc.Camera.FOV,
                              doc.Camera.FocalDistance};
    doc.Scene.Scenes = r.views.Make([&](TSkpScene& s) { CaptureView(doc, current, s); }, r.notes);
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

void ReportReadError(TPassControl& control, const std::string& text)
{
    if (IsNetworkSlave()) {
        control.StopRequested = true;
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

void SaveModelSettings(TDocument& document, std::vector<std::string>& list)
{
    list.clear();
    const TSettingsDocument doc = document.SettingsParts();
    for (const TSettingRow& row : SettingRows()) {
        if (row.flags & sfNotWritten) continue;
        if (row.written && !row.written(doc)) continue;
        const std::optional<TSettingValue> value = row.get          ? std::optional(row.get(doc))
                                                   : document.Shown ? WindowValue(row)
                                                                    : std::nullopt;
        if (value) list.push_back(SettingLine(row, *value));
    }
    WriteScenes(document.Scene, list);
    const TModelUnit unit = document.ModelUnit.load();
    for (const auto& m : document.Scene.Materials)
        if (m->Changed) WriteMaterial(list, *m, unit);
}

namespace {

void LoadLines(TDocument& document, const std::vector<std::string>& lines, const TLoadScope& scope,
               const std::string& source, std::vector<size_t>* refusedLines)
{
    const bool program = document.Shown;
    TPassControl& control = document.Session().Control;
    if (refusedLines) refusedLines->clear();
    if (control.StopRequested) return;
    if (program) ShowModelStats(document);

    TReader reader(document, scope);
    // what a file that lacks these keys was made with (their rows say why)
    for (const TSettingRow& row : SettingRows())
        if (row.loadValue) row.set(reader.doc, *row.loadValue);
    // the file's own sun angles set it again
    document.Settings.DirectSunAngles = false;

    if (NumberClass().empty()) BuildNumberClass();
    reader.source = source;
    size_t i = 0;
    // One line's reading: a value that cannot be taken costs only its own
    // key, which keeps its value; the user hears of all such lines at once.
    auto apply = [&](auto&& read) {
        const size_t before = reader.refused.size();
        reader.line = i + 1;
        try {
            read();
        } catch (const std::exception& e) {
            reader.refused.push_back(QuotedStart(TrimControls(lines[i])) + " (" + e.what() + ")");
        }
        if (refusedLines && reader.refused.size() > before) refusedLines->push_back(i);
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
            if (!SplitLine(lines[i], key, value)) {
                apply([&] { NoKeyLine(reader, lines[i]); });
                continue;
            }
            const bool blockLine = key == "[material";
            if (!scope.materialsOnly && !blockLine) {
                if (key.rfind("scene ", 0) == 0) {
                    if (!(scope.skipMask & skipScenes))
                        apply([&] { ReadViewLine(reader, lines[i], key, value); });
                } else if (const TSettingRow* row = FindSettingRow(key)) {
                    apply([&] { ReadSettingLine(reader, *row, lines[i], value); });
                } else if (std::string why; IsRenderDataLine(key, value, why)) {
                    // read where the render data opens; its value is told here
                    if (!why.empty()) apply([&] { Refuse(reader, lines[i], why); });
                } else {
                    apply([&] { Refuse(reader, lines[i], "no setting of the file"); });
                }
            }
            if (blockLine && !IsBlockLine(key, value, "begin]")) {
                apply([&] { Refuse(reader, lines[i], "no material block is open"); });
                continue;
            }
            if (!IsBlockLine(key, value, "begin]")) continue;
            // The block's first line names the material; a block without a
            // material of that name (or left out) is passed over whole.
            TMaterial* m = nullptr;
            std::string k2, v2;
            if (i + 1 < lines.size() && lines[i + 1].size() <= MaxSettingsLineLength &&
                SplitLine(lines[i + 1], k2, v2) && k2 == "name")
                m = FindMaterial(document.Scene.Materials, v2);
            // A block passed over is told by its first line; it is no line
            // refused for its own value (the block's lines go with it).
            if (!m && !(scope.skipMask & skipMaterials))
                Refuse(reader, k2 == "name" ? lines[i + 1] : lines[i],
                       k2 == "name"
                           ? "the model has no material of that name; its block is passed over"
                           : "a material block whose first line names no material; it is passed over");
            if (m && !(scope.skipMask & skipMaterials)) {
                ++i;
                m->Changed = true;
                TMaterialReader mr{*m,           document.Scene, document.ModelUnit.load(),
                                   scope,        control,        m->Color,
                                   std::nullopt, false,          std::nullopt,
                                   TKeysTaken()};
                for (++i; i < lines.size(); ++i) {
                    if (tooLong()) continue;
                    if (!SplitLine(lines[i], key, value)) {
                        apply([&] { NoKeyLine(reader, lines[i]); });
                        continue;
                    }
                    if (IsBlockLine(key, value, "end]")) break;
                    apply([&] { ReadMaterialLine(reader, mr, lines[i], key, value); });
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
        ReportReadError(control,
                        std::string(e.what()) + "\r\n(line " + std::to_string(i + 1) + " of " + source + ")");
        return;
    }
    if (!control.StopRequested) TakeFileViews(reader);
    if (!reader.refused.empty()) reader.pictureErrors.push_back(RefusedLinesText(source, reader.refused));
    if (!reader.notes.empty()) reader.pictureErrors.push_back(ViewGapsText(source, reader.notes));
    if (!reader.pictureErrors.empty() && !IsNetworkSlave()) {
        std::string text;
        for (const std::string& e : reader.pictureErrors)
            text += (text.empty() ? "" : "\r\n\r\n") + e;
        MainWindow().ShowMessageDialog(text, mtWarning, mbOK);
    }
    if (control.StopRequested) return;
    TRenderSettings& settings = document.Settings;
    TCameraState& camera = document.Camera;
    // the size from both of the file's sides at once: a side it lacks (or
    // that was refused) stays as it is, and a view not yet sized is left to
    // its program
    if (reader.viewWidth || reader.viewHeight) {
        const int32_t w = reader.viewWidth.value_or(camera.ViewWidth);
        const int32_t h = reader.viewHeight.value_or(camera.ViewHeight);
        if (w > 0 && h > 0) {
            if (program)
                MainWindow().SetRenderSize(w, h);
            else
                UpdateViewGeometry(camera, w, h);
        }
    }
    if (reader.watermarkOffsetX) settings.WatermarkOffsetX = *reader.watermarkOffsetX;
    if (reader.watermarkOffsetY) settings.WatermarkOffsetY = *reader.watermarkOffsetY;
    if (program && settings.ShowWatermark) FitWatermarkImage(document, false);
    if (!reader.sunColorRead) SunUpdate(document);
    PlaceCamera(reader, camera.CameraOrigin, camera.CameraDirection);
    if (program) UpdateActionStates(document);
}

void LoadFile(TDocument& document, const std::string& fileName, const TLoadScope& scope)
{
    TPassControl& control = document.Session().Control;
    if (control.StopRequested) return;
    // looked at through the file door: in the shared folder never through a link
    struct stat status
    {
    };
    if (!LookAtPath(fileName, status)) return; // none: the defaults stay
    if (!S_ISREG(status.st_mode)) {
        // something else at its name is told, never passed over in silence
        if (!IsNetworkSlave())
            MainWindow().ShowMessageDialog("The model settings file \"" + fileName +
                                               "\" was not read: it is " +
                                               (S_ISDIR(status.st_mode) ? "a folder" : "no plain file") + ".",
                                           mtWarning, mbOK);
        return;
    }
    std::vector<std::string> lines;
    try {
        lines = ReadSettingsFile(fileName);
    } catch (const std::exception& e) {
        ReportReadError(control, e.what());
        return;
    }
    LoadLines(document, lines, scope, "\"" + fileName + "\"", nullptr);
}

} // namespace

void LoadModelSettingsLines(TDocument& doc, const std::vector<std::string>& lines, bool materialsOnly,
                            const std::string& source, std::vector<size_t>* refusedLines, int32_t skipMask)
{
    LoadLines(doc, lines, TLoadScope{materialsOnly, skipMask, {}}, source, refusedLines);
}

void LoadModelSettings(TDocument& doc, const std::string& fileName, bool materialsOnly, int32_t skipMask)
{
    LoadFile(doc, fileName, TLoadScope{materialsOnly, skipMask, {}});
}

void LoadShownModelSettings(TDocument& doc, const std::string& fileName, bool materialsOnly, int32_t skipMask)
{
    std::error_code ec;
    // a size read from the file stays as read instead of being fitted to the window
    if (doc.Shown && !doc.Session().Control.StopRequested && std::filesystem::is_regular_file(fileName, ec))
        SetSizeRule(srSetViewport);
    LoadModelSettings(doc, fileName, materialsOnly, skipMask);
}

void LoadJobSettings(TDocument& doc, const std::string& fileName)
{
    LoadFile(doc, fileName,
             TLoadScope{false, 0, FolderOf(fileName).empty() ? std::string(".") : FolderOf(fileName)});
}

namespace {

// The settings file in use written whole; its own earlier content it may
// replace, nothing else the run reads.
void WriteSettingsFileInUse(TDocument& doc)
{
    const TMayReplace own("the model settings file");
    if (const std::string why = OutputReplacesInput(MainState.SettingsFileName); !why.empty())
        throw EFileWriteError(why);
    std::vector<std::string> list;
    SaveModelSettings(doc, list);
    WriteSettingsFile(MainState.SettingsFileName, list);
}

} // namespace

bool acSaveSettingsExecute(TDocument& doc)
{
    if (MainState.SettingsFileName.empty()) return true;
    try {
        WriteSettingsFileInUse(doc);
        doc.State.SettingsChanged = false;
        SaySaved("Model settings", MainState.SettingsFileName);
        return true;
    } catch (const std::exception& e) {
        MainWindow().ShowMessageDialog(e.what(), mtError, mbOK);
        doc.State.SettingsChanged = true;
        return false;
    }
}

std::string SaveModelSettingsQuiet(TDocument& doc)
{
    if (MainState.SettingsFileName.empty()) return std::string();
    try {
        WriteSettingsFileInUse(doc);
        return std::string();
    } catch (const std::exception& e) {
        // what failed and what was kept; the caller tells it
        return e.what();
    }
}

void acLoadSettingsFromExecute(TDocument& doc)
{
    std::optional<std::string> chosen =
        FileUi().LoadSettingsDialog(FolderOf(MainState.SettingsFileName), NameOf(MainState.SettingsFileName));
    if (!chosen) return;
    // another model's settings say so, as another model's render data does
    if (const std::string question = OtherModelSettingsQuestion(*chosen, MainState.ModelFileName);
        !question.empty() && MainWindow().ShowMessageDialog(question, mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    MainState.SettingsFileName = *chosen;
    const TLoadSettingOptions options = FileUi().AskLoadSettingOptions(false);
    if (options.Choice == TLoadSettingOptions::LoadNothing) return;
    const bool materialsOnly = options.Choice == TLoadSettingOptions::MaterialsOnly;
    const int32_t skipMask = SkipMaskOf(options);
    doc.State.ZoomExtentsOnLoad = false;
    // the camera a settings file brings is a jump: Last Cam goes back from it
    JumpCamera(doc, TCommand::LoadSettingsFrom, [&doc, materialsOnly, skipMask] {
        // settings, camera, materials and textures change under the passes'
        // feet otherwise; the render starts afresh with them
        PauseGuard pause(doc, true, true);
        LoadShownModelSettings(doc, MainState.SettingsFileName, materialsOnly, skipMask);
        doc.State.KeepRenderBuffer = false;
        doc.State.GLUpdateMask.fetch_or(glMaterials | glTextures | glShadowMap);
        if (RunState.RenderActive) doc.State.RestartPending = 1;
    });
    MainForm().RefreshAllFrames();
    // the saved views of the file replace the model's: their menus follow
    WorkerSteps().RebuildSceneMenu(doc);
}

void LoadModelIniSettings(TDocument& doc)
{
    // Render data opened with its model goes on with the settings it was
    // rendered with, kept beside it, whatever the model's settings file
    // holds now: all of them, and no question about their age.
    if (const std::string own = OpenedRenderSettings(); !own.empty()) {
        doc.State.ZoomExtentsOnLoad = false;
        const TReadingAs reading("the render data file");
        LoadShownModelSettings(doc, own, false);
        RenderSettingsInEffect = own;
        return;
    }
    bool materialsOnly = false;
    int32_t skipMask = 0;
    std::error_code ec1, ec2;
    const auto settingsTime = std::filesystem::last_write_time(MainState.SettingsFileName, ec1);
    const auto modelTime = std::filesystem::last_write_time(MainState.ModelFileName, ec2);
    if (!ec1 && !ec2 && settingsTime < modelTime) {
        const TLoadSettingOptions options = FileUi().AskLoadSettingOptions(true);
        if (options.Choice == TLoadSettingOptions::LoadNothing) return;
        materialsOnly = options.Choice == TLoadSettingOptions::MaterialsOnly;
        skipMask = SkipMaskOf(options);
    }
    doc.State.ZoomExtentsOnLoad = false;
    LoadShownModelSettings(doc, MainState.SettingsFileName, materialsOnly, skipMask);
}

bool AskObjModelUnit(TDocument& doc)
{
    std::optional<int32_t> chosen = FileUi().AskModelUnit(ReadStoredWhole("ModelUnitOBJ"));
    if (!chosen || *chosen < 0 || *chosen > 4) return false;
    doc.ModelUnit = TModelUnit(*chosen);
    WriteStored("ModelUnitOBJ", *chosen);
    return true;
}

} // namespace cx
