// OBJ and MTL reading: the line readers behind the model reader's OBJ hook.
//
// OBJ files come from every exporter there is, so every index is checked
// before use: a corner that names no position ends the face's fan (inline
// comments, line continuations, short or corrupt faces), and texture and
// normal numbers that name nothing fall back to generated values.
//
// Speed: the "v", "vt", "vn" and "f" lines are nearly all of a file; they are
// scanned in place with no allocation and no pattern.

#include "formats/ObjMtl.h"
#include "store/AtomicFile.h"

#include "text/AsciiText.h"
#include "text/Lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "formats/ModelReader.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/LargeArrays.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Paths.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
#include "scene/Textures.h"
#include "store/AtomicFile.h"
#include "text/RegexHelpers.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

// Scene arrays grow by half of what they hold, by at least this many entries;
// the model reader trims them to their counts at the end of the load. (A
// fixed step copied the arrays once per step: quadratic in a large model.)
constexpr int32_t GrowStep = 1024;

inline std::size_t GrownSize(std::size_t size, int32_t count, int32_t margin)
{
    return std::max(std::size_t(count) + std::size_t(margin) + GrowStep, size + size / 2);
}
// An MTL library larger than this is not a material library.
constexpr std::uintmax_t MaxMtlFileSize = 64u << 20;
// No MTL setting comes near it (a picture's path, a few numbers).
constexpr std::size_t MaxMtlLineLength = std::size_t(64) << 10;

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips blanks, takes the run of characters in the set, cuts blanks, run and
// the stop character.
template <class InSet> std::string_view TakeNumberRun(std::string_view& text, InSet inSet, char& stop)
{
    size_t i = 0, n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    const size_t start = i;
    while (i < n && inSet(text[i]))
        ++i;
    std::string_view run = text.substr(start, i - start);
    stop = i < n ? text[i] : '\0';
    text.remove_prefix(i < n ? i + 1 : n);
    return run;
}

inline bool EnsureSize(TVec3Array& a, int32_t count, int32_t margin)
{
    if (int64_t(count) + margin >= int64_t(a.size())) GrowLarge(a, GrownSize(a.size(), count, margin));
    return true;
}

// Resolves a 1-based OBJ number (negative: from the end of what was read
// so far) to a 0-based entry, or -1 when it names none.
inline int32_t ResolvePosition(const TObjLists& obj, int32_t v)
{
    if (v < 0) v = obj.PositionCount + v + 1;
    return v >= 1 && v <= obj.PositionCount ? v - 1 : -1;
}

struct Corner
{
    int32_t v = -1; // 0-based position, -1 none
    int32_t t = -1; // 0-based texture coordinate, may name nothing
    int32_t n = -1; // 0-based normal, may name nothing
};

// Reads one corner "v", "v/t", "v//n" or "v/t/n". t and n keep their values
// when the corner gives none. False when the position names no entry.
bool ReadCorner(const TObjLists& obj, std::string_view& text, Corner& c)
{
    char stop = '\0';
    // no setting: a corner's numbers
    c.v = ResolvePosition(obj, TakeObjIndex(text, stop));
    // texture and normal numbers: 0-based, negative ones from the end; in 64
    // bits, as the smallest 32-bit number minus one does not fit
    auto entry = [](int32_t number, int32_t count) {
        int64_t i = int64_t(number) - 1;
        if (i < 0) i = int64_t(count) + i + 1;
        return i >= 0 && i < count ? int32_t(i) : -1;
    };
    if (stop == '/') {
        // no setting: a corner's numbers
        c.t = entry(TakeObjIndex(text, stop), obj.TexCoordCount);
        if (stop == '/') c.n = entry(TakeObjIndex(text, stop), obj.NormalCount);
    }
    return c.v >= 0;
}

inline bool ValidNormal(const TObjLists& obj, int32_t n)
{
    return n >= 0 && n < obj.NormalCount;
}
inline bool ValidTexCoord(const TObjLists& obj, int32_t t)
{
    return t >= 0 && t < obj.TexCoordCount;
}

inline TVec3 Sub(const TVec3& a, const TVec3& b)
{
    return TVec3{a.x - b.x, a.y - b.y, a.z - b.z, 0};
}

// |a x b| in double precision.
inline double CrossLength(const TVec3& a, const TVec3& b)
{
    const double x = double(a.y) * b.z - double(a.z) * b.y;
    const double y = double(a.z) * b.x - double(a.x) * b.z;
    const double z = double(a.x) * b.y - double(a.y) * b.x;
    return std::sqrt(x * x + y * y + z * z);
}

// One triangle of a face from corners a, b, c. False when it is degenerate;
// its vertex entries are then given back, so that Vertices and Normals stay
// paired entry by entry.
bool AddFaceTriangle(ModelReadState& state, const Corner& a, const Corner& b, const Corner& c)
{
    TScene& scene = *state.Scene;
    const TObjLists& obj = state.Obj;
    EnsureSize(scene.Vertices, state.VertexCount, 3);
    const int32_t i0 = state.VertexCount, i1 = i0 + 1, i2 = i0 + 2;
    scene.Vertices[std::size_t(i0)] = obj.Positions[std::size_t(a.v)];
    scene.Vertices[std::size_t(i1)] = obj.Positions[std::size_t(b.v)];
    scene.Vertices[std::size_t(i2)] = obj.Positions[std::size_t(c.v)];
    TMaterial* material = obj.CurrentMaterial ? obj.CurrentMaterial : scene.DefaultFrontMaterial;

    TTriangle t(scene, i0, i1, i2, material);
    const float area = t.Area(scene);
    if (!(double(area) >= 1e-6)) return false;
    state.VertexCount += 3;

    const Corner* order[3] = {&a, &b, &c};
    if (ValidNormal(obj, a.n) && ValidNormal(obj, b.n) && ValidNormal(obj, c.n)) {
        const TVec3& A = scene.Vertices[std::size_t(i0)];
        const TVec3& B = scene.Vertices[std::size_t(i1)];
        const TVec3& C = scene.Vertices[std::size_t(i2)];
        const TVec3 e1 = t.Edge01(scene), e2 = t.Edge02(scene);
        const TVec3 p{A.x + 1e-6f * e1.x + 1e-6f * e2.x, A.y + 1e-6f * e1.y + 1e-6f * e2.y,
                      A.z + 1e-6f * e1.z + 1e-6f * e2.z, 0};
        const float invArea = TTriangle::InverseArea(area);
        const float wb = float(CrossLength(Sub(p, C), Sub(A, C)) / 2) * invArea;
        const float wc = float(CrossLength(Sub(p, B), Sub(A, B)) / 2) * invArea;
        const float wa = 1.0f - wb - wc;
        const TVec3& na = obj.Normals[std::size_t(a.n)];
        const TVec3& nb = obj.Normals[std::size_t(b.n)];
        const TVec3& nc = obj.Normals[std::size_t(c.n)];
        const TVec3 n = Normalize(TVec3{wa * na.x + wb * nb.x + wc * nc.x, wa * na.y + wb * nb.y + wc * nc.y,
                                        wa * na.z + wb * nb.z + wc * nc.z, 0});
        // Only normals that clearly disagree turn the triangle: a zero
        // interpolated normal says nothing about the winding.
        if (n.x * t.Normal.x + n.y * t.Normal.y + n.z * t.Normal.z < 0) {
            t = TTriangle(scene, i2, i1, i0, material);
            order[0] = &c;
            order[2] = &a;
        }
    }

    for (int k = 0; k < 3; ++k) {
        t.NormalIndex[k] = ValidNormal(obj, order[k]->n) ? order[k]->n : -1;
        t.FrontUV[k] = ValidTexCoord(obj, order[k]->t) ? order[k]->t : -1;
    }
    t.BackMaterial = t.FrontMaterial;
    for (int k = 0; k < 3; ++k)
        t.BackUV[k] = t.FrontUV[k];
    t.SectionIndex = state.SectionStack.Peek();
    t.GroupId = state.GroupCounter;
    t.InstanceKind = TTriangle::KindOf(state.ScopeKind);
    if (state.ScopeKind == 1)
        t.InstanceIndex = state.TemplateOrdinal;
    else if (state.ScopeKind == 2 || state.ScopeKind == 3)
        t.InstanceIndex = state.InstanceOrdinal;

    EnsureSize(scene.Normals, state.NormalCount, 3);
    const bool ownNormals = t.NormalIndex[0] >= 0 && t.NormalIndex[1] >= 0 && t.NormalIndex[2] >= 0;
    for (int k = 0; k < 3; ++k) {
        scene.Normals[std::size_t(state.NormalCount + k)] =
            ownNormals ? obj.Normals[std::size_t(t.NormalIndex[k])] : t.Normal;
        t.NormalIndex[k] = state.NormalCount + k;
    }
    state.NormalCount += 3;

    if (int64_t(state.TexCoordCount) + 6 >= int64_t(scene.TexCoords.size()))
        GrowLarge(scene.TexCoords, GrownSize(scene.TexCoords.size(), state.TexCoordCount, 6));
    TVec2* uv = &scene.TexCoords[std::size_t(state.TexCoordCount)];
    if (t.FrontUV[0] >= 0 && t.FrontUV[1] >= 0 && t.FrontUV[2] >= 0) {
        for (int k = 0; k < 3; ++k) {
            uv[k] = obj.TexCoords[std::size_t(t.FrontUV[k])];
            uv[k + 3] = obj.TexCoords[std::size_t(t.BackUV[k])];
        }
    } else {
        static const TVec2 generated[6] = {{0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 0}, {0, 1}};
        for (int k = 0; k < 6; ++k)
            uv[k] = generated[k];
    }
    for (int k = 0; k < 3; ++k) {
        t.FrontUV[k] = state.TexCoordCount + k;
        t.BackUV[k] = state.TexCoordCount + 3 + k;
    }
    state.TexCoordCount += 6;

    t.Index = scene.Triangles.Count();
    scene.Triangles.Add(t);
    return true;
}

TMaterial* FindMaterialExact(ModelReadState& state, const std::string& name)
{
    const TMaterialList& materials = state.Scene->Materials;
    TObjLists& obj = state.Obj;
    for (; obj.MaterialsIndexed < materials.Count(); ++obj.MaterialsIndexed)
        obj.MaterialByName.emplace(materials[obj.MaterialsIndexed]->Name, obj.MaterialsIndexed);
    auto it = obj.MaterialByName.find(name);
    if (it != obj.MaterialByName.end() && it->second < materials.Count() &&
        materials[it->second]->Name == name)
        return materials[it->second];
    // The list changed behind the index (never during a load): walk it.
    obj.MaterialByName.clear();
    obj.MaterialsIndexed = 0;
    for (int32_t i = 0; i < materials.Count(); ++i)
        if (materials[i]->Name == name) return materials[i];
    return nullptr;
}

// ---- MTL ---------------------------------------------------------------------------

// The number group of the name tags: digits, '.', ',' and the system separators.
std::string TagNumber()
{
    std::string cls = "([";
    for (char c : {SystemDecimalSeparator(), SystemThousandsSeparator()})
        if (c != '\0' && c != '.' && c != ',') {
            cls += '\\';
            cls += c;
        }
    cls += "\\.\\,0-9]+)";
    return cls;
}

// What an MTL library could not take: the lines (their starts) and why.
using TRefused = std::vector<std::string>;

// A material's value by the rule of its field, held as the file gives it:
// none when refused, and `quoted` (the line, or a name's tag) is told with
// why.
std::optional<TSettingValue> TakeField(const char* field, std::string_view text, TMaterialForm form,
                                       TModelUnit unit, const std::string& quoted, TRefused& refused)
{
    std::string why;
    std::optional<TSettingValue> v = TakeMaterialValue(MaterialRow(field), text, form, unit, why);
    if (!v) refused.push_back(QuotedStart(quoted) + " (" + why + ")");
    return v;
}

// A number tag of a material's name ("refl 0.5") by the rule of its field;
// none when the name has no such tag or its number is refused.
std::optional<float> TagValue(std::string_view name, const std::string& pattern, const char* field,
                              TRefused& refused)
{
    std::string group, whole;
    if (!RegexCapture(name, pattern, group, 1) || !RegexCapture(name, pattern, whole, 0)) return std::nullopt;
    const auto v = TakeField(field, group, TMaterialForm::Held, muInch, "the tag \"" + whole + "\"", refused);
    if (!v) return std::nullopt;
    return float(SettingNumber(*v));
}

// The light-power tag and its beam-angle follow-up. False when absent.
bool ApplyLightPowerTag(TRenderSettings& settings, std::string_view text, TMaterial& m,
                        const std::string& num, TRefused& refused)
{
    std::string group;
    const std::string pattern = "light[\\s_]po?we?r[\\s_]" + num;
    if (!RegexCapture(text, pattern, group, 1)) return false;
    const std::optional<float> v = TagValue(text, pattern, "EmitterPower", refused);
    m.Emitting = true;
    m.EmitterPower = v && *v > 0 ? *v : 1.0f;
    if (const std::optional<float> angle = TagValue(text, "[\\s_]pa[\\s_]" + num, "ProjAngle", refused)) {
        SetBeamAngle(m, *angle);
        m.EmitterEnabled = true;
        m.EmitterBeamKind = 0;
        settings.ModelHasLights = true;
    }
    return true;
}

void ApplyNameTags(TRenderSettings& settings, TMaterial& m, const std::string& name, TRefused& refused)
{
    const std::string num = TagNumber();
    auto has = [&](const char* tag) { return name.find(tag) != std::string::npos; };
    // clear materials by name, in this order (a later word wins)
    static constexpr std::pair<const char*, float> ClearByName[] = {{"water", 1.33335f},
                                                                    {"glass", 1.51714f},
                                                                    {"plastic", 1.46f},
                                                                    {"diamond", 2.417f},
                                                                    {"plexiglas", 1.5f}};
    for (const auto& [word, index] : ClearByName)
        if (has(word)) {
            m.Refraction = index;
            m.Transparency = 1;
        }
    if (has("mirror")) {
        m.Reflection = 1;
        m.Transparency = 0;
    }
    // each tag of a field: the first the name has
    auto tag = [&](std::initializer_list<const char*> words, const char* field, float& to) {
        for (const char* word : words)
            if (const std::optional<float> v = TagValue(name, word + num, field, refused)) {
                to = *v;
                return;
            }
    };
    tag({"refl[\\s_]", "reflect[\\s_]", "reflection[\\s_]"}, "Reflection", m.Reflection);
    tag({"ior[\\s_]"}, "Refraction", m.Refraction);
    tag({"shine[\\s_]", "shinny[\\s_]"}, "Shininess", m.Shininess);
    tag({"frosty?[\\s_]", "glossy?[\\s_]"}, "Glossiness", m.Glossiness);
    tag({"bumpy?[\\s_]"}, "BumpLevel", m.BumpLevel);
    if (has("background")) m.IsBgnd = true;
    ApplyLightPowerTag(settings, name, m, num, refused);
}

// A texture path of an MTL line: '\' separators, doubled ones collapsed,
// relative paths taken from the model's folder.
std::string MtlPicturePath(const std::string& folder, std::string_view value)
{
    std::string path(value);
    for (char& c : path)
        if (c == '/') c = '\\';
    std::string collapsed;
    collapsed.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        collapsed += path[i];
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
    }
    if (IsRelativeModelPath(collapsed)) collapsed = folder + collapsed;
    return collapsed;
}

// The picture of a "map_kd" or "mp" value. Options written before the file
// name ("-s 1 1 1 wood.jpg") are passed over, and a picture that is not
// beside the model but beside a library in another folder is found there.
std::string MtlPicture(const ModelReadState& state, const std::string& mtlFolder, std::string_view value)
{
    if (!value.empty() && value[0] == '-') {
        const size_t last = value.find_last_of(" \t");
        if (last != std::string_view::npos) value = TrimControls(value.substr(last + 1));
    }
    std::string path = MtlPicturePath(state.ModelFolder, value);
    // a drive path of the computer the model was made on: the file of that
    // name beside the model
    if (HasDriveLetter(path) && !ModelFileExists(path) && ModelFileExists(path, state.ModelFolder))
        return ResolveModelPath(path, state.ModelFolder);
    if (!mtlFolder.empty() && mtlFolder != state.ModelFolder && !ModelFileExists(path)) {
        std::string there = MtlPicturePath(mtlFolder, value);
        if (ModelFileExists(there)) return there;
    }
    return path;
}

void ShowLoadError(ModelReadState& state, const std::string& error)
{
    if (!state.Options.JobModel && !error.empty()) state.Notes.Problem(error);
}

// Key lines: key length and action.
bool KeyIs(std::string_view line, std::string_view key)
{
    return line.size() > key.size() && line.substr(0, key.size()) == key && IsSpace(line[key.size()]);
}

// The keys of a material that the reader takes.
constexpr std::string_view kMtlKeys[] = {"kd", "d",  "ni", "map_kd", "mapkd", "mp", "se", "sg", "ss", "sy",
                                         "df", "sr", "sb", "bg",     "so",    "sz", "sp", "sa", "ev", "ep"};
// Keys of the format that no field of a material stands for (ambient and
// specular colours, illumination models, their maps, ...): passed over,
// as every library written by a modelling program holds them.
constexpr std::string_view kMtlKeysNotUsed[] = {
    "ka",     "ks",     "ke",       "ns",     "tr",       "tf",       "illum",   "sharpness", "map_ka",
    "map_ks", "map_ke", "map_ns",   "map_d",  "map_bump", "bump",     "disp",    "decal",     "refl",
    "norm",   "pr",     "pm",       "ps",     "pc",       "pcr",      "aniso",   "anisor",    "map_pr",
    "map_pm", "map_ps", "map_refl", "map_tr", "map_tf",   "map_disp", "map_norm"};

bool OneOf(std::string_view word, std::span<const std::string_view> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// One key line of a material: each value by the rule of its field, held as
// the line gives it, the first line of a key in the material holding; a
// value refused leaves the field as it was, and the line is told, as is a
// key the reader has no value of, or none of the format's.
void MtlKeyLine(ModelReadState& state, const std::string& mtlFolder, std::string_view line,
                std::string_view raw, TMaterial& m, TKeysTaken& keys, size_t lineNumber, TRefused& refused)
{
    const size_t end = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, end);
    if (!OneOf(word, kMtlKeys)) {
        if (!OneOf(word, kMtlKeysNotUsed))
            refused.push_back(QuotedStart(raw) + " (no key of a material library)");
        return;
    }
    if (end == std::string_view::npos) {
        refused.push_back(QuotedStart(raw) + " (no value)");
        return;
    }
    TScene& scene = *state.Scene;
    auto valueAfter = [&](size_t k) { return TrimControls(line.substr(k)); };
    auto field = [&](std::string_view key, const char* name, TMaterialForm form = TMaterialForm::Held) {
        std::string why;
        std::optional<TSettingValue> v = TakeMaterialValue(MaterialRow(name), valueAfter(key.size()), form,
                                                           state.Doc->ModelUnit.load(), why);
        if (v && keys.Repeated(key, why)) v.reset();
        if (!v) {
            refused.push_back(QuotedStart(raw) + " (" + why + ")");
            return v;
        }
        keys.Take(key, lineNumber);
        return v;
    };
    auto number = [](const TSettingValue& v) { return float(SettingNumber(v)); };

    if (KeyIs(line, "kd")) {
        const auto c = field("kd", "Color", TMaterialForm::Numbers);
        if (!c) return;
        m.Color = std::get<TVec3>(*c);
        m.TrueColor = m.Color;
        if (m.Transparency > 0.0001f) {
            const float tr = m.Transparency;
            m.Color.x = m.Color.x * (1 - tr) + tr;
            m.Color.y = m.Color.y * (1 - tr) + tr;
            m.Color.z = m.Color.z * (1 - tr) + tr;
        }
        m.UpdateLuminance();
    } else if (KeyIs(line, "d")) {
        // the opacity: a transparency's range
        const auto taken = field("d", "Transparency");
        if (!taken) return;
        const float v = number(*taken);
        m.Transparency = 1 - v;
        m.Color.x = m.TrueColor.x * v + m.Transparency;
        m.Color.y = m.TrueColor.y * v + m.Transparency;
        m.Color.z = m.TrueColor.z * v + m.Transparency;
        m.UpdateLuminance();
    } else if (KeyIs(line, "ni")) {
        if (const auto v = field("ni", "Refraction"); v && double(number(*v)) > 1.0002926)
            m.Refraction = number(*v);
    } else if (KeyIs(line, "map_kd") || KeyIs(line, "mapkd")) {
        const size_t k = line[3] == 'k' ? 5 : 6;
        const std::string path = MtlPicture(state, mtlFolder, valueAfter(k));
        std::string error = PathMessage("File not found", path);
        if (!MayReadModelFile(state, path) || !LoadTexture(scene, *state.Control, m, path, error, false))
            ShowLoadError(state, error);
        m.RecreateUV = false;
        m.UVsRecreated = false;
        m.FromModel = true;
    } else if (KeyIs(line, "mp")) {
        const std::string path = MtlPicture(state, mtlFolder, valueAfter(2));
        std::string error = PathMessage("File not found", path);
        if (ModelFileExists(path) && MayReadModelFile(state, path)) {
            error.clear();
            if (!LoadNormalMap(scene, *state.Control, m, path, error, false)) ShowLoadError(state, error);
        } else {
            state.Notes.Problem(error);
        }
    } else if (KeyIs(line, "se")) {
        if (const auto v = field("se", "Emitting")) m.Emitting = std::get<bool>(*v);
    } else if (KeyIs(line, "sg")) {
        if (const auto v = field("sg", "Glossiness"); v && number(*v) > 0) m.Glossiness = number(*v);
    } else if (KeyIs(line, "ss")) {
        if (const auto v = field("ss", "Shininess"); v && number(*v) > 0) m.Shininess = number(*v);
    } else if (KeyIs(line, "sy")) {
        if (const auto v = field("sy", "AdditiveShininess"); v && std::get<bool>(*v))
            m.AdditiveShininess = true;
    } else if (KeyIs(line, "df")) {
        if (const auto v = field("df", "DiffusedColor", TMaterialForm::Packed))
            m.DiffusedColor = std::get<TVec3>(*v);
    } else if (KeyIs(line, "sr")) {
        if (const auto v = field("sr", "Reflection"); v && number(*v) > 0) m.Reflection = number(*v);
    } else if (KeyIs(line, "sb")) {
        if (const auto v = field("sb", "BumpLevel"); v && number(*v) != 0) m.BumpLevel = number(*v);
    } else if (KeyIs(line, "bg")) {
        if (const auto v = field("bg", "IsBgnd")) m.IsBgnd = std::get<bool>(*v);
    } else if (KeyIs(line, "so")) {
        if (const auto v = field("so", "EmitterEnabled")) m.EmitterEnabled = std::get<bool>(*v);
    } else if (KeyIs(line, "sz")) {
        if (const auto v = field("sz", "EmitterBeamKind")) m.EmitterBeamKind = std::get<int32_t>(*v);
    } else if (KeyIs(line, "sp")) {
        if (const auto v = field("sp", "EmitterPower"); v && number(*v) > 0) {
            m.EmitterPower = number(*v);
            if (m.EmitterEnabled) state.Doc->Settings.ModelHasLights = true;
        }
    } else if (KeyIs(line, "sa")) {
        if (const auto v = field("sa", "ProjAngle")) SetBeamAngle(m, number(*v));
    } else if (KeyIs(line, "ev")) {
        if (const auto v = field("ev", "IsEnv")) m.IsEnv = std::get<bool>(*v);
    } else if (KeyIs(line, "ep")) {
        if (const auto v = field("ep", "EnvMapPower")) m.EnvMapPower = number(*v);
    }
}

bool EndsWithCmz(std::string_view path)
{
    if (path.size() < 4) return false;
    std::string ext(path.substr(path.size() - 4));
    LowerAsciiInPlace(ext);
    return ext == ".cmz";
}

// Strips a UTF-8 byte-order mark and the blanks after it.
std::string_view WithoutBom(std::string_view line)
{
    if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
        static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
        return TrimControls(line.substr(3));
    return line;
}

// "mtllib": the path completed from the model's folder, each library once.
void MtlLibLine(ModelReadState& state, std::string_view rest)
{
    auto readOnce = [&](std::string_view name) {
        std::string path(name);
        if (IsRelativeModelPath(path)) path = state.ModelFolder + path;
        if (!state.MtlFilesRead.insert(path).second) return;
        ReadMtlFile(state, path);
    };
    std::string whole(rest);
    if (IsRelativeModelPath(whole)) whole = state.ModelFolder + whole;
    if (ModelFileExists(whole) || rest.find_first_of(" \t") == std::string_view::npos) {
        readOnce(rest);
        return;
    }
    // Several libraries on one line (names without blanks).
    while (!rest.empty()) {
        const size_t b = rest.find_first_not_of(" \t");
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        const size_t e = rest.find_first_of(" \t");
        readOnce(rest.substr(0, e));
        rest.remove_prefix(e == std::string_view::npos ? rest.size() : e);
    }
}

} // namespace

// ---- number scanners -------------------------------------------------------------------

// no setting: the scanners of the OBJ geometry lines
float TakeObjFloat(std::string_view& text)
{
    const char dec = SystemDecimalSeparator(), thou = SystemThousandsSeparator();
    char stop;
    const std::string_view run = TakeNumberRun(
        text,
        [&](char c) {
            return IsAsciiDigit(c) || c == '.' || c == ',' || c == '-' || c == '+' || c == 'e' || c == 'E' ||
                   c == dec || (thou != '\0' && c == thou);
        },
        stop);
    if (run.empty() || run.size() > 64) return 0.0f;
    char buf[72];
    size_t n = 0, points = 0;
    for (char c : run) {
        if (!(IsAsciiDigit(c) || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            c = '.';
            ++points;
        }
        buf[n++] = c;
    }
    if (points > 1) return 0.0f;
    const char* first = buf;
    const char* last = buf + n;
    // from_chars takes '-' but no leading '+'
    if (*first == '+' && n > 1 && first[1] != '-' && first[1] != '+') ++first;
    double value = 0;
    // no setting: a coordinate
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || ptr != last) return 0.0f;
    const float f = static_cast<float>(value);
    return std::isfinite(f) ? f : 0.0f;
}

// no setting: an index of the geometry lines
int32_t TakeObjIndex(std::string_view& text, char& stop)
{
    const std::string_view run = TakeNumberRun(
        text, [](char c) { return IsAsciiDigit(c) || c == '-' || c == '+'; }, stop);
    if (run.empty()) return 0;
    const char* first = run.data();
    const char* last = first + run.size();
    if (*first == '+' && run.size() > 1 && first[1] != '-' && first[1] != '+') ++first;
    int32_t v = 0;
    // no setting: an index
    auto [ptr, ec] = std::from_chars(first, last, v);
    return ec == std::errc() && ptr == last ? v : 0;
}

// ---- OBJ line readers ------------------------------------------------------------------

void ReadObjVertex(TObjLists& obj, std::string_view rest, TModelUnit unit)
{
    // no setting: geometry
    const float x = TakeObjFloat(rest), y = TakeObjFloat(rest), z = TakeObjFloat(rest);
    if (unit == muInch)
        obj.Positions.push_back(TVec3{x, y, z, 0});
    else
        obj.Positions.push_back(TVec3{ConvertLength(x, unit, muInch), ConvertLength(y, unit, muInch),
                                      ConvertLength(z, unit, muInch), 0});
    obj.PositionCount = int32_t(obj.Positions.size());
}

void ReadObjNormal(TObjLists& obj, std::string_view rest)
{
    // no setting: geometry
    const float x = TakeObjFloat(rest), y = TakeObjFloat(rest), z = TakeObjFloat(rest);
    obj.Normals.push_back(TVec3{x, y, z, 0});
    obj.NormalCount = int32_t(obj.Normals.size());
}

void ReadObjTexCoord(TObjLists& obj, std::string_view rest)
{
    // no setting: geometry
    const float u = TakeObjFloat(rest), v = TakeObjFloat(rest);
    obj.TexCoords.push_back(TVec2{u, v});
    obj.TexCoordCount = int32_t(obj.TexCoords.size());
}

void ReadObjFace(ModelReadState& state, std::string_view rest)
{
    // An inline comment ends the corners.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);
    const TObjLists& obj = state.Obj;
    Corner a, b, c;
    if (!ReadCorner(obj, rest, a) || !ReadCorner(obj, rest, b) || !ReadCorner(obj, rest, c)) return;
    // Triangle counts and entry numbers are 32-bit: stop well before they wrap.
    constexpr int32_t Limit = 0x7FFFFFFF - 2 * GrowStep;
    for (;;) {
        if (state.VertexCount >= Limit || state.TexCoordCount >= Limit ||
            state.Scene->Triangles.Count() >= Limit)
            return;
        // A degenerate triangle is left out; the rest of the fan still counts.
        AddFaceTriangle(state, a, b, c);
        rest = TrimControls(rest);
        if (rest.empty()) return;
        b = c;
        if (!ReadCorner(obj, rest, c)) return;
    }
}

void ReadObjLine(ModelReadState& state, std::string_view rest)
{
    const TObjLists& obj = state.Obj;
    char stop;
    // no setting: a line's end points
    const int32_t p = ResolvePosition(obj, TakeObjIndex(rest, stop));
    const int32_t q = ResolvePosition(obj, TakeObjIndex(rest, stop));
    if (p < 0 || q < 0) return;
    state.Scene->Edges.push_back(TEdge{obj.Positions[std::size_t(p)], obj.Positions[std::size_t(q)]});
}

void ReadObjUseMtl(ModelReadState& state, std::string_view name)
{
    const std::string key(name);
    if (TMaterial* m = FindMaterialExact(state, key)) {
        state.Obj.CurrentMaterial = m;
        m->UseCount++;
        return;
    }
    auto m = std::make_unique<TMaterial>(key);
    TMaterial* raw = m.get();
    raw->ListIndex = state.Scene->Materials.Add(std::move(m));
    raw->UseCount = 1;
    state.Obj.CurrentMaterial = raw;
}

void ReadMtlFile(ModelReadState& state, const std::string& path)
{
    TScene& scene = *state.Scene;
    if (!ModelFileExists(path, state.ModelFolder) || !MayReadModelFile(state, path)) return;
    const std::string file = ResolveModelPath(path, state.ModelFolder);
    std::string text;
    try {
        // through the file seam: a plain file, never through a link in a
        // folder others write too
        const TReadingAs reading("the material library");
        const std::vector<std::uint8_t> bytes = ReadWholeFileLimited(file, MaxMtlFileSize);
        // a library saved as UTF-16 is read as it was written
        text = TextAsUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception& e) {
        // a pipe, a folder, a file too large: its materials stay as they are, and the user hears why
        state.Notes.Problem("The material library cannot be read: " + std::string(e.what()) + ".");
        return;
    }
    scene.MtlFileName = path;
    const std::string mtlFolder = fs::path(file).parent_path().string() + "/";
    const bool ownFormat = EndsWithCmz(state.FileName);
    const std::string num = TagNumber();
    TMaterial* current = nullptr;
    TKeysTaken keys;  // of the current material
    TRefused refused; // the lines whose values could not be taken (their starts and why)
    size_t lineNumber = 0;

    bool first = true;
    std::string line;
    auto take = [&](std::string_view raw) {
        ++lineNumber;
        if (first) {
            raw = WithoutBom(raw);
            first = false;
        }
        raw = TrimControls(raw);
        if (raw.empty()) return;
        line.assign(raw);
        LowerAsciiInPlace(line);

        if (KeyIs(line, "newmtl")) {
            const std::string name = UniqueMaterialName(
                scene.Materials, std::string(TrimControls(std::string_view(line).substr(6))));
            auto m = std::make_unique<TMaterial>(name);
            current = m.get();
            keys = TKeysTaken();
            if (!ownFormat) ApplyNameTags(state.Doc->Settings, *current, name, refused);
            current->ListIndex = scene.Materials.Add(std::move(m));
            return;
        }
        // The light-power tag counts on any line of the material.
        if (current && ApplyLightPowerTag(state.Doc->Settings, line, *current, num, refused)) return;
        if (line.front() == '#') return; // a comment
        if (line == "newmtl") {
            refused.push_back(QuotedStart(raw) + " (no name)");
            return;
        }
        if (!current) {
            refused.push_back(QuotedStart(raw) + " (before the first \"newmtl\")");
            return;
        }
        MtlKeyLine(state, mtlFolder, line, raw, *current, keys, lineNumber, refused);
    };
    ForEachTextLine(text, MaxMtlLineLength, take, [&](std::string_view raw) {
        ++lineNumber;
        first = false;
        refused.push_back(QuotedStart(TrimControls(raw)) + " (a line of " + std::to_string(raw.size()) +
                          " bytes)");
    });
    // one bad line costs only its own key, and is told with the others
    if (!refused.empty()) {
        std::string text =
            "These lines of \"" + file + "\" could not be read; their materials keep the values they had:";
        for (const std::string& l : refused)
            text += "\r\n" + l;
        state.Notes.Problem(text);
    }
}

// ---- dispatch ------------------------------------------------------------------------------

void ObjLine(ModelReadState& state, char* linePtr, std::size_t length)
{
    std::string_view line = WithoutBom(std::string_view(linePtr, length));
    if (line.size() < 2) return;
    const char c0 = line[0], c1 = line[1];
    switch (c0) {
    case 'v':
        if (IsSpace(c1))
            ReadObjVertex(state.Obj, line.substr(2), state.Unit);
        else if (line.size() > 2 && IsSpace(line[2])) {
            if (c1 == 't')
                ReadObjTexCoord(state.Obj, TrimControls(line.substr(3)));
            else if (c1 == 'n')
                ReadObjNormal(state.Obj, TrimControls(line.substr(3)));
        }
        return;
    case 'f':
        if (IsSpace(c1)) ReadObjFace(state, TrimControls(line.substr(2)));
        return;
    case 'l':
        if (IsSpace(c1)) ReadObjLine(state, TrimControls(line.substr(2)));
        return;
    case 'u':
        if (KeyIs(line, "usemtl")) {
            ReadObjUseMtl(state, TrimControls(line.substr(7)));
            state.GroupCounter++;
        }
        return;
    case 'm':
        if (KeyIs(line, "mtllib")) MtlLibLine(state, TrimControls(line.substr(7)));
        return;
    case 'g':
        // Only reaches here behind a byte-order mark: the model reader
        // counts the other group lines itself.
        if (line.data() != linePtr && IsSpace(c1)) state.GroupCounter++;
        return;
    default:
        return;
    }
}

void InstallObjMtlReader()
{
    InstallObjLineHandler(&ObjLine);
}

namespace {
// Every program that can load a model reads OBJ files too: the model reader
// names InstallObjMtlReader, which links this file in, and the hook is set
// before main whether or not the unit start-up runs.
[[maybe_unused]] const bool ObjMtlReaderInstalled = (InstallObjMtlReader(), true);
} // namespace

} // namespace cx
