#include "formats/MaterialFile.h"
#include "store/AtomicFile.h"
#include "text/AsciiText.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "runstate/PassControl.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Paths.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
#include "scene/TexCoords.h"
#include "scene/Textures.h"
#include "store/NoFollowFolder.h"
#include "text/RegexHelpers.h"
#include "text/SafeFileName.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

// A definition file is a few kilobytes of keys plus at most three embedded
// pictures; anything beyond this is not one.
constexpr uintmax_t MaxDefinitionFileBytes = uintmax_t(256) << 20;

// A value that cannot be taken: the line is refused, its setting keeps its
// value, and the reading goes on.
struct LineError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// An embedded picture that could not be written out (a full disk).
struct PictureNotWritten : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A value its field's row refuses, with why.
struct LineRefused : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

TGrassSettings& Grass(TMaterial& m, TModelUnit unit)
{
    if (!m.GrassSettings)
        CreateGrassSettings(m, unit);
    else
        m.IsGrass = true;
    return *m.GrassSettings;
}

// The 8-bit triple a colour is shown with: scaled into 0..1 by its largest
// channel when that exceeds 1, rounded half to even, low eight bits.
void Colour8(const TVec3& c, int32_t out[3])
{
    float r = c.x, g = c.y, b = c.z;
    const float mx = std::max(r, std::max(g, b));
    if (mx > 1) {
        r /= mx;
        g /= mx;
        b /= mx;
    }
    out[0] = RoundToInt(double(r * 255.0f)) & 0xFF;
    out[1] = RoundToInt(double(g * 255.0f)) & 0xFF;
    out[2] = RoundToInt(double(b * 255.0f)) & 0xFF;
}

// --- embedded picture checks --------------------------------------------------

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes at most `limit` bytes from the front of Base64 text.
std::vector<uint8_t> DecodeHead(std::string_view text, size_t limit)
{
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = Base64Value(c);
        if (v < 0) {
            if (c == '=') break;
            continue;
        }
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
            if (out.size() >= limit) break;
        }
    }
    return out;
}

uint32_t Be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t Le16(const uint8_t* p)
{
    return uint32_t(p[1]) << 8 | p[0];
}
int64_t Le32s(const uint8_t* p)
{
    return int32_t(uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// Width and height a picture's header states; false when the format is not
// one we can check.
bool HeaderSize(const std::vector<uint8_t>& d, int64_t& w, int64_t& h)
{
    const size_t n = d.size();
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && std::equal(png, png + 8, d.begin()) && d[12] == 'I' && d[13] == 'H' && d[14] == 'D' &&
        d[15] == 'R') {
        w = Be32(&d[16]);
        h = Be32(&d[20]);
        return true;
    }
    if (n >= 10 && d[0] == 'G' && d[1] == 'I' && d[2] == 'F') {
        w = Le16(&d[6]);
        h = Le16(&d[8]);
        return true;
    }
    if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
        w = Le32s(&d[18]);
        h = Le32s(&d[22]);
        if (h < 0) h = -h;
        return true;
    }
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        size_t i = 2;
        while (i + 4 <= n) {
            if (d[i] != 0xFF) {
                ++i;
                continue;
            }
            const uint8_t marker = d[i + 1];
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                i += 2;
                continue;
            }
            const uint32_t len = Be16(&d[i + 2]);
            const bool sof =
                marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (sof) {
                if (i + 9 > n) return false;
                h = Be16(&d[i + 5]);
                w = Be16(&d[i + 7]);
                return true;
            }
            if (len < 2) return false;
            i += 2 + len;
        }
        return false;
    }
    return false;
}

// --- the reader's state for one file ---------------------------------------------

struct FileRead
{
    TMaterial& m;
    // The scene whose texture table takes the pictures; null: the texture and
    // normal-map lines are read past.
    TScene* scene;
    const TPassControl& control; // its stop ends a picture's read
    bool makeTexture;
    bool pictures = true;      // texture and normal-map lines load their pictures
    std::string textureFolder; // empty: the file's name gives no safe folder
    std::string normalFolder;
    bool colorSeen = false;
    TVec3 savedTrue;
    std::vector<std::string> refused; // the lines whose values could not be taken (their starts)
    TModelUnit unit = muInch;         // the model's: grass lengths are kept in it
    // the keys taken, and the line being read (from 1): a later line of a key is refused
    TKeysTaken keys{};
    size_t line = 0;
};

// Library folders may be kept with either separator; files are opened by the
// native form.
std::string JoinFolder(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    const std::string f = ToNativePath(folder);
    if (!f.empty() && f.back() == '/') return f + name;
    return f + "/" + name;
}

void EmbeddedPicture(FileRead& r, int kind, std::string_view data)
{
    if (kind != 2 && !r.pictures) return;
    std::string reason;
    if (!CheckEmbeddedPicture(data, &reason)) throw LineError(reason);
    // a picture that cannot be written (a full disk) is told with the lines refused
    std::string why;
    if (kind == 0) {
        const std::string name = NewTextureFileName(*r.scene);
        LoadTextureData(*r.scene, r.control, r.m, name, std::string(data), &why);
    } else if (kind == 1) {
        const std::string name = NewTextureFileName(*r.scene);
        LoadNormalMapData(*r.scene, r.control, r.m, name, std::string(data), true, &why);
    } else {
        LoadIconData(r.m, std::string(data));
    }
    // (not a LineError: a short data line that does not decode is passed
    // over unsaid, a picture that cannot be written never is)
    if (!why.empty()) throw PictureNotWritten(why);
}

// The field a definition file's key sets, and whether the key carries the
// value as held (the library writer's own keys) rather than the file's form.
const TMaterialRow* DefinitionRowOf(const std::string& key, bool& asHeld)
{
    struct TAlias
    {
        const char* key;
        const char* field;
        bool asHeld;
    };
    static const TAlias aliases[] = {
        {"power", "EmitterPower", true},
        {"beamkind", "EmitterBeamKind", false},
        {"emitterbrightness", "EmitterBrightness", true},
        {"true color", "TrueColor", false},
        {"cast shadows", "IsBgnd", false},
    };
    asHeld = false;
    for (const TAlias& a : aliases)
        if (key == a.key) {
            asHeld = a.asHeld;
            return FindMaterialRow(a.field);
        }
    return FindMaterialDefinitionRow(key);
}

void KeyLine(FileRead& r, const std::string& key, std::string_view value)
{
    TMaterial& m = r.m;
    m.Changed = true;
    if (key == "texture") {
        const std::string name = LibraryPictureName(value);
        if (r.pictures && !name.empty() && !r.textureFolder.empty()) {
            std::string error;
            LoadTexture(*r.scene, r.control, m, JoinFolder(r.textureFolder, name), error, false);
        }
        r.colorSeen = false;
        return;
    }
    if (key == "normal map") {
        const std::string name = LibraryPictureName(value);
        if (r.pictures && !name.empty() && !r.normalFolder.empty()) {
            std::string error;
            LoadNormalMap(*r.scene, r.control, m, JoinFolder(r.normalFolder, name), error, r.makeTexture);
        }
        return;
    }
    if (key == "texture data" || key == "normal map data" || key == "icon") {
        // A small picture's data line is short; it is still the picture. One
        // that does not decode is refused and told with the others.
        try {
            EmbeddedPicture(r, key == "texture data" ? 0 : key == "icon" ? 2 : 1, value);
        } catch (const LineError& e) {
            throw LineRefused(e.what());
        }
        return;
    }
    // the value by its field's rule: one that is not of the field's type or
    // lies outside its range is refused, and the field keeps its value; the
    // value the rule gave is the value kept
    bool asHeld = false;
    const TMaterialRow* row = DefinitionRowOf(key, asHeld);
    if (!row) throw LineRefused("no key of a material definition");
    std::string why;
    const std::optional<TSettingValue> taken =
        TakeMaterialValue(*row, value, asHeld ? TMaterialForm::Held : TMaterialForm::Definition, r.unit, why);
    if (!taken || r.keys.Repeated(key, why)) throw LineRefused(why);
    r.keys.Take(key, r.line);
    const TSettingValue& v = *taken;
    const auto truth = [&] { return std::get<bool>(v); };
    if (key == "isportal") {
        m.IsPortal = truth();
        if (m.IsPortal) m.Transparency = 1;
    } else if (key == "projangle") {
        SetBeamAngle(m, float(SettingNumber(v)));
    } else if (key == "on") {
        m.EmitterEnabled = truth();
        m.Color = m.TrueColor;
    } else if (key == "color") {
        m.Color = std::get<TVec3>(v);
        m.UpdateLuminance();
        r.colorSeen = true;
    } else if (key == "truecolor") {
        m.TrueColor = std::get<TVec3>(v);
        if (m.GrassSettings) m.TrueColor = m.Color;
        r.savedTrue = m.TrueColor;
    } else if (key == "cast shadows") {
        m.IsBgnd = !truth();
    } else if (key == "recreate uv") {
        if (!m.RecreateUV) {
            m.RecreateUV = truth();
            m.UVsRecreated = m.RecreateUV;
        }
    } else if (key == "isgrass") {
        if (truth()) CreateGrassSettings(m, r.unit);
    } else {
        if (row->grass) Grass(m, r.unit);
        row->set(m, v, r.unit);
    }
}

void DataLine(FileRead& r, std::string_view line)
{
    const std::string_view head = line.substr(0, 128);
    if (RegexMatches(head, "^Texture\\sData\\s=\\s"))
        EmbeddedPicture(r, 0, line.substr(15));
    else if (RegexMatches(head, "^Normal\\sMap\\sData\\s=\\s"))
        EmbeddedPicture(r, 1, line.substr(18));
    else if (RegexMatches(head, "^Icon\\s=\\s"))
        EmbeddedPicture(r, 2, line.substr(7));
    else
        // no setting is this long: passed over, and named with the others
        throw LineError("a line of " + std::to_string(line.size()) + " characters that holds no picture");
}

void Line(FileRead& r, std::string_view line)
{
    ++r.line;
    if (line.size() > 1024) {
        try {
            DataLine(r, line);
        } catch (const std::exception& e) {
            r.refused.push_back(QuotedStart(TrimControls(line)) + " (" + e.what() + ")");
        }
        return;
    }
    // a comment ("# Author: ...", "# Title = ...") and a blank line say
    // nothing; any other line without a key is told
    const std::string_view trimmed = TrimControls(line);
    if (trimmed.empty() || trimmed.front() == '#') return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || TrimControls(line.substr(0, eq)).empty()) {
        r.refused.push_back(QuotedStart(trimmed) + " (no \"key = value\")");
        return;
    }
    const std::string key(TrimControls(LowerAscii(line.substr(0, eq))));
    try {
        KeyLine(r, key, TrimControls(line.substr(eq + 1)));
    } catch (const PictureNotWritten& e) {
        r.refused.push_back(QuotedStart(TrimControls(line)) + " (" + e.what() + ")");
    } catch (const LineRefused& e) {
        r.refused.push_back(QuotedStart(TrimControls(line)) + " (" + e.what() + ")");
    } catch (const std::exception&) {
        // this key keeps its value; the user hears of all such lines at once
        r.refused.push_back(QuotedStart(TrimControls(line)));
    }
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    try {
        const TReadingAs reading("the material definition");
        const std::vector<uint8_t> bytes = ReadWholeFileLimited(path, MaxDefinitionFileBytes);
        // a file saved as UTF-16 is read as it was written
        text = TextAsUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool SafeBase(const std::string& base)
{
    return !base.empty() && base != "." && base != ".." && base.find_first_of("/\\") == std::string::npos;
}

} // namespace

std::string LibraryPictureName(std::string_view value)
{
    return SafeFileName(value);
}

bool CheckEmbeddedPicture(std::string_view base64, std::string* reason)
{
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    int64_t digits = 0;
    for (char c : base64)
        if (Base64Value(c) >= 0) ++digits;
    if (digits * 3 / 4 > MaxEmbeddedPictureBytes) return fail("Embedded picture too large");
    const std::vector<uint8_t> head = DecodeHead(base64, 256 * 1024);
    int64_t w = 0, h = 0;
    if (!HeaderSize(head, w, h)) return fail("Embedded picture of unknown format");
    if (w <= 0 || h <= 0 || w > MaxEmbeddedPictureSide || h > MaxEmbeddedPictureSide)
        return fail("Embedded picture too large");
    return true;
}

namespace {

bool ReadDefinition(const TRenderSettings& settings, TScene* scene, const TPassControl& control, TMaterial& m,
                    const std::string& path, bool makeTexture, TModelUnit unit, TReadNotes* notes)
{
    const bool pictures = scene != nullptr;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::string text;
    if (!ReadWholeFile(path, text)) return false;
    if (NumberClass().empty()) BuildNumberClass();

    m.DefinitionFileName = path;
    const bool fromModel0 = m.FromModel;
    FileRead r{m, scene, control, makeTexture, pictures, {}, {}, false, m.TrueColor, {}, unit};

    const std::string base = fs::path(path).stem().string();
    if (SafeBase(base)) {
        r.textureFolder = JoinFolder(settings.MaterialTexturesFolder, base);
        r.normalFolder = JoinFolder(settings.MaterialNormalMapsFolder, base);
    }

    m.Emitting = false;
    m.IsPortal = false;
    FreeGrassSettings(m);

    bool complete = true;
    try {
        size_t pos = 0;
        const size_t n = text.size();
        while (pos < n) {
            size_t end = pos;
            while (end < n && text[end] != '\r' && text[end] != '\n')
                ++end;
            Line(r, std::string_view(text).substr(pos, end - pos));
            if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
            pos = end + 1;
        }
    } catch (const std::exception&) {
        complete = false;
    }
    if (!r.refused.empty() && notes) {
        std::string text =
            "These lines of \"" + path + "\" could not be read; the material keeps the values it had:";
        for (const std::string& line : r.refused)
            text += "\r\n" + line;
        notes->Problem(text);
    }

    if (m.IsGrass) {
        m.Emitting = false;
        m.IsEnv = false;
        m.IsBgnd = false;
        m.IsPortal = false;
        m.AdditiveShininess = false;
        m.Transparency = 0;
        m.Reflection = 0;
        m.Refraction = 0;
        m.Shininess = 0;
        m.Glossiness = 0;
        m.BumpLevel = 0;
    }

    if (r.colorSeen && m.HasTexture) {
        m.TrueColor = r.savedTrue;
        int32_t a[3], b[3];
        Colour8(m.Color, a);
        Colour8(m.TrueColor, b);
        m.NeedsRetint = a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        try {
            RetintTexture(m, scene ? std::string_view(scene->ModelFile) : std::string_view(), control);
        } catch (const std::exception&) {
            // the picture vanished from disk: it keeps its old texels
        }
    }

    if (scene && complete && m.HasTexture && (fromModel0 || m.RecreateUV) && !scene->Triangles.Empty()) {
        if (m.RecreateUV && !fromModel0)
            ApplyTextureTransform(*scene, m);
        else
            RecreateUVs(*scene, m, true, unit);
    }
    return complete;
}

} // namespace

bool ReadMaterialFile(const TRenderSettings& settings, TScene& scene, const TPassControl& control,
                      TMaterial& m, const std::string& path, bool makeTexture, TReadNotes& notes,
                      TModelUnit unit)
{
    return ReadDefinition(settings, &scene, control, m, path, makeTexture, unit, &notes);
}

bool ReadMaterialFileWithoutPictures(const TRenderSettings& settings, TMaterial& m, const std::string& path,
                                     TModelUnit unit)
{
    // no picture is read: nothing for a stop to end
    return ReadDefinition(settings, nullptr, NeverStops, m, path, false, unit, nullptr);
}

void ApplyMaterialLibrary(const TRenderSettings& settings, TScene& scene, const TPassControl& control,
                          TModelUnit unit, TReadNotes& notes)
{
    for (auto& mp : scene.Materials) {
        TMaterial& m = *mp;
        if (m.AliasOf >= 0) continue;
        const bool emitter = RegexMatches(m.Name, "^emitter");
        const bool portal = !emitter && RegexMatches(m.Name, "^portal");
        if (!emitter && !portal) continue;
        m.Emitting = true;
        m.EmitterEnabled = true;
        m.Reflection = 0;
        m.Shininess = 0;
        m.Refraction = 0;
        m.BumpLevel = 0;
        m.Glossiness = 0;
        m.IsBgnd = false;
        m.IsGrass = false;
        m.IsPortal = portal;
        m.EmitterPower = kDefaultEmitterPower;
    }

    // The library is listed once. Longer names come first, so a material takes
    // the most specific file whose name begins its own; files of equal length
    // go by name, without regard to case, so the choice never depends on the
    // file system's order.
    struct LibraryFile
    {
        std::string base;
        std::string path;
    };
    std::vector<LibraryFile> files;
    if (!settings.GlobalMaterialsFolder.empty()) {
        const std::string folder = ToNativePath(settings.GlobalMaterialsFolder);
        std::vector<std::string> names;
        ListFolder(folder, names); // (through the file door)
        for (const std::string& name : names) {
            std::error_code fec;
            const fs::path p = fs::path(folder) / name;
            if (!fs::is_regular_file(p, fec)) continue;
            if (!SameTextAscii(p.extension().string(), ".txt")) continue;
            std::string base = p.stem().string();
            // "".txt names no material; its empty name would begin every name
            if (base.empty()) continue;
            files.push_back({std::move(base), p.string()});
        }
    }
    std::sort(files.begin(), files.end(), [](const LibraryFile& a, const LibraryFile& b) {
        if (a.base.size() != b.base.size()) return a.base.size() > b.base.size();
        const std::string la = LowerAscii(a.base), lb = LowerAscii(b.base);
        return la != lb ? la < lb : a.base < b.base;
    });
    if (files.empty()) return;

    for (auto& mp : scene.Materials) {
        TMaterial& m = *mp;
        if (m.AliasOf >= 0) continue;
        for (const LibraryFile& f : files) {
            if (m.Name.size() >= f.base.size() &&
                SameTextAscii(std::string_view(m.Name).substr(0, f.base.size()), f.base)) {
                ReadMaterialFile(settings, scene, control, m, f.path, false, notes, unit);
                break;
            }
        }
    }
}

} // namespace cx
