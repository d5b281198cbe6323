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

#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/BufferedStreamReader.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/LargeArrays.h"
#include "scene/Material.h"
#include "scene/ModelReader.h"
#include "scene/Paths.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "text/AsciiText.h"
#include "text/RegexHelpers.h"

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
// relative paths hang below the model folder; a network slave takes the file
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

    if (IsNetworkSlave()) {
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
    static float Number(std::string_view lower, size_t k)
    {
        std::string v = Value(lower, k);
        return ParseFloatAnySep(v);
    }
    static int32_t Integer(std::string_view lower, size_t k)
    {
        std::string v = Value(lower, k);
        return ParseIntValue(v);
    }

    static bool Key(const std::string& lower, const char* pattern) { return RegexMatches(lower, pattern); }

    TGrassSettings& Grass()
    {
        CreateGrassSettings(*current_, state_.Unit);
        return *current_->GrassSettings;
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
                int32_t n = ParseIntValue(digits);
                m->AliasOf = n;
                if (n >= 0) {
                    const int64_t target = static_cast<int64_t>(n) + 2;
                    if (target >= scene.Materials.Count())
                        throw std::runtime_error("List index (" + std::to_string(target) + ") out of bounds");
                    scene.Materials[static_cast<int32_t>(target)]->IsAliasTarget = true;
                }
            }
            return;
        case 'k':
            if (RegexCollect(LoaderRegex, LoaderMatches, lower,
                             "^kd\\s(" + NumberClass() + ")\\s(" + NumberClass() + ")\\s(" + NumberClass() +
                                 ")",
                             true)) {
                if (!m) return;
                TVec3 c{ParseFloatValue(LoaderMatches[0]), ParseFloatValue(LoaderMatches[1]),
                        ParseFloatValue(LoaderMatches[2]), 0};
                m->Color = c;
                m->TrueColor = c;
                m->Luminance = LuminanceOf(m->Color);
            }
            return;
        case 'd':
            if (Key(lower, "^d\\s")) {
                if (!m) return;
                float v = Number(lower, 1);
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
            } else if (Key(lower, "^df\\s")) {
                if (m) ColorToVec3(m->DiffusedColor, static_cast<uint32_t>(Integer(lower, 2)));
            }
            return;
        case 'n':
            if (Key(lower, "^ni\\s")) {
                if (!m) return;
                float v = Number(lower, 2);
                if (static_cast<double>(v) > 1.0002926) m->Refraction = v;
            }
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
            SurfaceKey(lower);
            return;
        case 'b':
            if (Key(lower, "^bg\\s") && m) m->IsBgnd = Number(lower, 2) != 0;
            return;
        case 'e':
            if (Key(lower, "^ev\\s")) {
                if (m) m->IsEnv = Number(lower, 2) != 0;
            } else if (Key(lower, "^ep\\s")) {
                if (m) m->EnvMapPower = Number(lower, 2);
            }
            return;
        case 'g':
            GrassKey(lower);
            return;
        default:
            return;
        }
    }

    void SurfaceKey(const std::string& lower)
    {
        TMaterial* m = current_;
        if (!m || lower.size() < 3) return;
        // "s" keys are two letters and whitespace.
        if (!Key(lower, "^s[egsyrbozpa]\\s")) return;
        float v = Number(lower, 2);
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
            if (std::fabs(v) != 0) m->AdditiveShininess = true;
            break;
        case 'r':
            if (v > 0) m->Reflection = v;
            break;
        case 'b':
            if (v != 0) m->BumpLevel = v;
            break;
        case 'o':
            m->EmitterEnabled = std::fabs(v) > 0.0001f;
            m->Emitting = true;
            break;
        case 'z':
            m->EmitterBeamKind = TruncToInt(v);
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
            if (v > 0) {
                SetBeamAngle(*m, v);
                m->Emitting = true;
            }
            break;
        }
    }

    void GrassKey(const std::string& lower)
    {
        if (!current_ || lower.size() < 4 || lower[1] != 'r') return;
        std::string digits;
        if (!RegexGroup(LoaderRegex, lower, "^gr(\\d+)\\s", digits, 1)) return;
        int32_t which = 0;
        for (char c : digits) {
            which = which * 10 + (c - '0');
            if (which > 99) return;
        }
        const size_t k = which >= 10 ? 4 : 3;
        if (which >= 1 && which <= 6) {
            float v = Number(lower, k);
            TGrassSettings& g = Grass();
            float* fields[] = {&g.BladeLengthMin, &g.BladeLengthMax, &g.BaseWidthMin,
                               &g.BaseWidthMax,   &g.TiltMin,        &g.TiltMax};
            *fields[which - 1] = v;
        } else if (which >= 7 && which <= 12) {
            float n = static_cast<float>(Integer(lower, k));
            TGrassSettings& g = Grass();
            float* fields[] = {&g.GravityMinX, &g.GravityMaxX, &g.GravityMinY,
                               &g.GravityMaxY, &g.GravityMinZ, &g.GravityMaxZ};
            *fields[which - 7] = n;
        } else if (which == 13) {
            float v = Number(lower, k);
            Grass().TipCutOff = v;
        } else if (which == 14) {
            int32_t n = Integer(lower, k);
            Grass().BladesPerSqFt = static_cast<float>(static_cast<double>(n) / 144.0);
        }
    }

    void TextureLine(std::string_view trimmed, size_t k)
    {
        std::string path = BlockPath(state_, trimmed, k, textureFolder_);
        if (!current_) return;
        std::string error = PathMessage("File not found", path);
        if ((!MayReadModelFile(state_, path) ||
             !LoadTexture(scene, *state_.Control, *current_, path, error, false)) &&
            !IsNetworkSlave())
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
            if (!LoadNormalMap(scene, *state_.Control, *current_, path, error, false) && !IsNetworkSlave())
                state_.Notes.Problem(error);
        } else {
            state_.Notes.Problem(error);
        }
    }

    ModelReadState& state_;
    TScene& scene;
    std::string textureFolder_;
    TMaterial* current_ = nullptr;
    int32_t faceCount_ = 0;
    int32_t lastProgress_ = -1;
};

} // namespace

void ReadMaterialBlocks(ModelReadState& state)
{
    MaterialBlockReader(state).Run();
}

} // namespace cx
