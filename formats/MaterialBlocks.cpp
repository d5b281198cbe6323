// The first pass over a model file: its material blocks.
//
// The host writes the blocks after all face lines, but the face lines refer to
// them by number, so every block becomes a material before the first face is
// read. On the way the pass counts the face lines ahead of the first block, so
// that the main pass can size the attribute arrays once.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "formats/BufferedStreamReader.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/LargeArrays.h"
#include "scene/Material.h"
#include "scene/Paths.h"
#include "scene/SettingsTable.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"
#include "text/RegexHelpers.h"
#include "text/ValueText.h"

namespace cx {

namespace {

inline bool IsTrimmed(unsigned char c)
{
    return c <= 32;
}

// Trims codes 0..32 at both ends.
std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsTrimmed(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsTrimmed(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// (11 r + 16 g + 5 b) of Color summed in single precision, times 1/32 in double.
float LuminanceOf(const TVec3& c)
{
    float sum = 11.0f * c.x + 16.0f * c.y + 5.0f * c.z;
    return static_cast<float>(static_cast<double>(sum) * (1.0 / 32.0));
}

// The path of a texture or normal-map line: the line as read (letter case
// kept) without its key, '/' turned into '\', doubled backslashes made single;
// relative paths hang below the model folder; a job's model takes the file
// name from the job's own "_textures" folder.
std::string BlockPath(const ModelReadState& state, std::string_view trimmedLine, size_t keyLength,
                      const std::string& textureFolderName)
{
    std::string path(TrimView(trimmedLine.substr(std::min(keyLength, trimmedLine.size()))));
    for (char& c : path)
        if (c == '/') c = '\\';
    std::string single;
    single.reserve(path.size());
    for (char c : path)
        if (!(c == '\\' && !single.empty() && single.back() == '\\')) single.push_back(c);
    path = std::move(single);

    if (state.Options.JobModel) {
        size_t cut = path.find_last_of("\\:");
        std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        return state.ModelFolder + textureFolderName + name;
    }
    if (IsRelativeModelPath(path)) return state.ModelFolder + path;
    return path;
}

class MaterialBlockReader
{
  public:
    explicit MaterialBlockReader(ModelReadState& state) : state_(state), scene(*state.Scene)
    {
        std::filesystem::path p(state.FileName);
        textureFolder_ = p.stem().string() + "_textures\\";
    }

    void Run()
    {
        TBufferedStreamReader& reader = *state_.Reader;
        const int64_t size = reader.GetSize();
        // Counted here, not asked of the file per line (see the main pass).
        int64_t position = reader.GetPosition();
        std::string raw;
        bool inBlocks = false;
        while (!state_.Control->StopRequested.load(std::memory_order_relaxed)) {
            if (position >= size) break;
            int32_t p =
                static_cast<int32_t>(static_cast<double>(position) / static_cast<double>(size) * 100.0);
            if (p != lastProgress_) {
                ReportLoadProgress(state_, p, 100);
                lastProgress_ = p;
            }
            const int64_t read = reader.ReadLine(raw, true);
            if (read < 0) break;
            ++state_.LineNumber;
            position = std::min(size, position + read + 1);
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            std::string_view trimmed = TrimView(raw);
            if (trimmed.empty()) continue;
            state_.EndLineRead = trimmed.size() == 4 && LowerAscii(trimmed) == "!eof";

            if (!inBlocks) {
                // Phase A: only the face count and the first block matter, so
                // the (long) face lines are not copied or lower-cased.
                char c0 = trimmed[0];
                if (c0 == 'f' || c0 == 'F') {
                    if (faceCount_ < INT32_MAX) ++faceCount_;
                } else if (c0 == '[' && IsBlockStart(LowerAscii(trimmed))) {
                    inBlocks = true;
                    if (!StartBlock(position, size)) break;
                }
                continue;
            }

            // Phase B: block structure and key lines, face lines no longer counted.
            std::string lower = LowerAscii(trimmed);
            if (lower[0] == '[' && IsBlockStart(lower)) {
                if (!StartBlock(position, size)) break;
            } else if (lower[0] == '[' && RegexMatches(lower, "^\\[end\\]")) {
                current_ = nullptr;
            } else {
                KeyLine(trimmed, lower);
            }
        }

        // Size the attribute arrays for the main pass: three corners per face,
        // two texture coordinates per corner. A face line takes more than 64
        // bytes, so a file of short lines beginning with 'f' cannot make the
        // reader ask for more than its own size warrants.
        const int64_t plausible = std::min<int64_t>(faceCount_, size / 64);
        if (plausible > 0) {
            const size_t corners = static_cast<size_t>(plausible) * 3;
            ReserveLarge(scene.Vertices, corners);
            ReserveLarge(scene.Normals, corners);
            ReserveLarge(scene.TexCoords, 2 * corners);
            scene.Vertices.resize(corners);
            scene.Normals.resize(corners);
            scene.TexCoords.resize(2 * corners);
        }
    }

  private:
    static bool IsBlockStart(const std::string& lower)
    {
        return RegexMatches(lower, "^\\[material\\s+begin\\]");
    }

    // The line after "[material begin]" must name the material; otherwise it is
    // consumed all the same and no material is made. False at the end of the file.
    bool StartBlock(int64_t& position, int64_t size)
    {
        std::string nameLine;
        const int64_t read = state_.Reader->ReadLine(nameLine, true);
        if (read < 0) return false;
        ++state_.LineNumber;
        keys_ = TKeysTaken();
        position = std::min(size, position + read + 1);
        std::string name;
        if (RegexGroup(LoaderRegex, nameLine, "^\\s*name\\s+(.*)", name, 1)) {
            auto material =
                std::make_unique<TMaterial>(UniqueMaterialName(scene.Materials, std::string(TrimView(name))));
            TMaterial* m = material.get();
            m->ListIndex = scene.Materials.Add(std::move(material));
            current_ = m;
        }
        return true;
    }

    // The value of a key line: the line without its first k characters, trimmed.
    static std::string Value(std::string_view lower, size_t k)
    {
        return std::string(TrimView(lower.substr(std::min(k, lower.size()))));
    }

    static bool Key(const std::string& lower, const char* pattern) { return RegexMatches(lower, pattern); }

    TGrassSettings& Grass()
    {
        CreateGrassSettings(*current_, state_.Unit);
        return *current_->GrassSettings;
    }

    // A key's value by the rule of its material's field, once in the block:
    // none when refused, and the line is kept to be told with why.
    std::optional<TSettingValue> Take(std::string_view trimmed, std::string_view key, const char* field,
                                      const std::string& lower, size_t k,
                                      TMaterialForm form = TMaterialForm::Held)
    {
        std::string why;
        std::optional<TSettingValue> v =
            TakeMaterialValue(MaterialRow(field), Value(lower, k), form, state_.Unit, why);
        if (v && keys_.Repeated(key, why)) v.reset();
        if (!v) {
            state_.RefusedLines.push_back(QuotedStart(trimmed) + " (" + why + ")");
            return std::nullopt;
        }
        keys_.Take(key, state_.LineNumber);
        return v;
    }

    void KeyLine(std::string_view trimmed, const std::string& lower)
    {
        TMaterial* m = current_;
        const char c0 = lower[0];
        // Each key is tested on its first letter before a pattern runs.
        switch (c0) {
        case 'a':
            if (std::string digits; RegexGroup(LoaderRegex, lower, "^as\\s+(\\d+)", digits, 1)) {
                if (!m) return;
                // the number of the material it stands for: an index, no setting
                std::string why;
                const std::optional<int32_t> n = WholeText(digits, why);
                if (!n) throw std::runtime_error("List index (" + digits + ") out of bounds");
                m->AliasOf = *n;
                const int64_t target = static_cast<int64_t>(*n) + 2;
                if (target >= scene.Materials.Count())
                    throw std::runtime_error("List index (" + std::to_string(target) + ") out of bounds");
                scene.Materials[static_cast<int32_t>(target)]->IsAliasTarget = true;
            }
            return;
        case 'k':
            if (Key(lower, "^kd\\s") && m)
                if (const auto v = Take(trimmed, "kd", "Color", lower, 2, TMaterialForm::Numbers)) {
                    m->Color = std::get<TVec3>(*v);
                    m->TrueColor = m->Color;
                    m->Luminance = LuminanceOf(m->Color);
                }
            return;
        case 'd':
            if (Key(lower, "^d\\s")) {
                if (!m) return;
                // the opacity: a transparency's range
                const auto taken = Take(trimmed, "d", "Transparency", lower, 1);
                if (!taken) return;
                const float v = float(SettingNumber(*taken));
                m->Transparency = 1.0f - v;
                if (!m->Emitting) {
                    // Non-emitting see-through colours fold into a lighter colour.
                    if (m->Transparency < 1.0f) {
                        m->Color.x = m->TrueColor.x * v + (1.0f - v);
                        m->Color.y = m->TrueColor.y * v + (1.0f - v);
                        m->Color.z = m->TrueColor.z * v + (1.0f - v);
                    }
                    m->Transparency = 1.0f;
                }
                m->Luminance = LuminanceOf(m->Color);
            } else if (Key(lower, "^df\\s") && m) {
                if (const auto v = Take(trimmed, "df", "DiffusedColor", lower, 2, TMaterialForm::Packed))
                    m->DiffusedColor = std::get<TVec3>(*v);
            }
            return;
        case 'n':
            if (Key(lower, "^ni\\s") && m)
                if (const auto v = Take(trimmed, "ni", "Refraction", lower, 2))
                    if (SettingNumber(*v) > 1.0002926) m->Refraction = float(SettingNumber(*v));
            return;
        case 'm':
            if (Key(lower, "^map_kd\\s"))
                TextureLine(trimmed, 6);
            else if (Key(lower, "^mapkd\\s"))
                TextureLine(trimmed, 5);
            else if (Key(lower, "^mp\\s"))
                NormalMapLine(trimmed);
            return;
        case 's':
            SurfaceKey(trimmed, lower);
            return;
        case 'b':
            if (Key(lower, "^bg\\s") && m)
                if (const auto v = Take(trimmed, "bg", "IsBgnd", lower, 2)) m->IsBgnd = std::get<bool>(*v);
            return;
        case 'e':
            if (Key(lower, "^ev\\s") && m) {
                if (const auto v = Take(trimmed, "ev", "IsEnv", lower, 2)) m->IsEnv = std::get<bool>(*v);
            } else if (Key(lower, "^ep\\s") && m) {
                if (const auto v = Take(trimmed, "ep", "EnvMapPower", lower, 2))
                    m->EnvMapPower = float(SettingNumber(*v));
            }
            return;
        case 'g':
            GrassKey(trimmed, lower);
            return;
        default:
            return;
        }
    }

    void SurfaceKey(std::string_view trimmed, const std::string& lower)
    {
        TMaterial* m = current_;
        if (!m || lower.size() < 3) return;
        // "s" keys are two letters and whitespace.
        if (!Key(lower, "^s[egsyrbozpa]\\s")) return;
        static const struct
        {
            char letter;
            const char* field;
        } fields[] = {{'e', "Emitting"},          {'g', "Glossiness"},      {'s', "Shininess"},
                      {'y', "AdditiveShininess"}, {'r', "Reflection"},      {'b', "BumpLevel"},
                      {'o', "EmitterEnabled"},    {'z', "EmitterBeamKind"}, {'p', "EmitterPower"},
                      {'a', "ProjAngle"}};
        const char* field = nullptr;
        for (const auto& f : fields)
            if (f.letter == lower[1]) field = f.field;
        const auto taken = Take(trimmed, lower.substr(0, 2), field, lower, 2);
        if (!taken) return;
        const TSettingValue& value = *taken;
        const float v = float(SettingNumber(value));
        switch (lower[1]) {
        case 'e':
            m->Emitting = v != 0;
            m->Color = m->TrueColor;
            break;
        case 'g':
            if (v > 0) m->Glossiness = v;
            break;
        case 's':
            if (v > 0) m->Shininess = v;
            break;
        case 'y':
            if (v != 0) m->AdditiveShininess = true;
            break;
        case 'r':
            if (v > 0) m->Reflection = v;
            break;
        case 'b':
            if (v != 0) m->BumpLevel = v;
            break;
        case 'o':
            m->EmitterEnabled = v != 0;
            m->Emitting = true;
            break;
        case 'z':
            m->EmitterBeamKind = std::get<int32_t>(value);
            m->Emitting = true;
            break;
        case 'p':
            if (v > 0) {
                m->EmitterPower = v;
                if (m->EmitterEnabled) state_.Doc->Settings.ModelHasLights = true;
                m->Emitting = true;
            }
            break;
        case 'a':
            SetBeamAngle(*m, v);
            m->Emitting = true;
            break;
        }
    }

    void GrassKey(std::string_view trimmed, const std::string& lower)
    {
        if (!current_ || lower.size() < 4 || lower[1] != 'r') return;
        std::string digits;
        if (!RegexGroup(LoaderRegex, lower, "^gr(\\d+)\\s", digits, 1)) return;
        // gr1 .. gr14, each a field of the grass settings
        static const char* const fields[] = {
            "BladeLengthMin", "BladeLengthMax", "BaseWidthMin", "BaseWidthMax", "TiltMin",
            "TiltMax",        "GravityMinX",    "GravityMaxX",  "GravityMinY",  "GravityMaxY",
            "GravityMinZ",    "GravityMaxZ",    "TipCutOff",    "BladesPerSqFt"};
        size_t which = 0;
        for (size_t n = 1; n <= std::size(fields); ++n)
            if (digits == std::to_string(n)) which = n;
        if (which == 0) return;
        const std::string key = "gr" + digits;
        const auto taken = Take(trimmed, key, fields[which - 1], lower, key.size());
        if (!taken) return;
        const TMaterialRow& row = MaterialRow(fields[which - 1]);
        // the file's density is per square foot, the grass's per square inch
        const TSettingValue v =
            which == 14 ? TSettingValue(double(float(SettingNumber(*taken) / 144.0))) : *taken;
        Grass();
        row.set(*current_, v, state_.Unit);
    }

    void TextureLine(std::string_view trimmed, size_t k)
    {
        std::string path = BlockPath(state_, trimmed, k, textureFolder_);
        if (!current_) return;
        std::string error = PathMessage("File not found", path);
        if ((!MayReadModelFile(state_, path) ||
             !LoadTexture(scene, *state_.Control, *current_, path, error, false)) &&
            !state_.Options.JobModel)
            state_.Notes.Problem(error);
        current_->RecreateUV = false;
        current_->UVsRecreated = false;
        current_->FromModel = true;
    }

    void NormalMapLine(std::string_view trimmed)
    {
        if (!current_) return;
        std::string path = BlockPath(state_, trimmed, 2, textureFolder_);
        std::string error = PathMessage("File not found", path);
        if (ModelFileExists(path) && MayReadModelFile(state_, path)) {
            error.clear();
            if (!LoadNormalMap(scene, *state_.Control, *current_, path, error, false) &&
                !state_.Options.JobModel)
                state_.Notes.Problem(error);
        } else {
            state_.Notes.Problem(error);
        }
    }

    ModelReadState& state_;
    TScene& scene;
    std::string textureFolder_;
    TMaterial* current_ = nullptr;
    TKeysTaken keys_; // of the block being read
    int32_t faceCount_ = 0;
    int32_t lastProgress_ = -1;
};

} // namespace

void ReadMaterialBlocks(ModelReadState& state)
{
    MaterialBlockReader(state).Run();
}

} // namespace cx
