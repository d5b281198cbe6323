// The model reader: LoadModel and its line dispatch.
//
// A load empties the scene it is given, gives the per-model settings their start
// values and reads the file in two passes through one buffered reader: the
// material blocks first (model files only, so that face lines can refer to
// materials by number), then every line. It always ends with the finishing
// step, also when reading ends by a stop or an error; an error then passes on
// to the worker with its text.
//
// Speed: every line is tested on its first character before any pattern runs,
// and the face lines (nearly all of a file) never meet a pattern at all.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <new>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codecs/VecImage.h"
#include "formats/BufferedStreamReader.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Instances.h"
#include "scene/KeyValue.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Paths.h"
#include "scene/Ports.h"
#include "scene/SunState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/AtomicFile.h"
#include "store/SafePath.h"
#include "store/Stream.h"
#include "text/AsciiText.h"
#include "text/RegexHelpers.h"

namespace cx {

namespace {
// Set by the OBJ and MTL reader's start-up; null: OBJ lines are ignored.
ObjLineHandler ObjLineHook = nullptr;
} // namespace

void InstallObjLineHandler(ObjLineHandler handler)
{
    ObjLineHook = handler;
}

// Every program that loads models reads OBJ files too: this reference links
// the OBJ and MTL reader (formats/ObjMtl.h) in with the model reader, and its
// start-up sets the hook before main. (Its header is not included: the
// model reader reaches the OBJ reader through the hooks alone.)
void InstallObjMtlReader();
namespace {
[[gnu::used]] void (*const LinkObjMtlReader)() = &InstallObjMtlReader;
} // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

ModelReadState::ModelReadState(TDocument& doc, TScene& scene, TPassControl& control)
    : Doc(&doc), Scene(&scene), Control(&control), Unit(doc.ModelUnit.load())
{
}
ModelReadState::~ModelReadState() = default;
ModelReadState::ModelReadState(ModelReadState&&) noexcept = default;
ModelReadState& ModelReadState::operator=(ModelReadState&&) noexcept = default;

void ModelReadState::Reset()
{
    auto reader = std::move(Reader);
    ILoadProgress* progress = Progress;
    const TModelReadOptions options = Options;
    *this = ModelReadState(*Doc, *Scene, *Control);
    Reader = std::move(reader);
    Progress = progress;
    Options = options;
}

void ReportLoadProgress(ModelReadState& state, int32_t position, int32_t maximum)
{
    if (state.Progress) state.Progress->Progress(position, maximum);
}

namespace {

inline bool IsRegexSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Settings a model may set start from these values at every load, and the
// scene's environment map from the built-in one.
void ApplyModelStartValues(TDocument& doc, TScene& scene)
{
    // each from the start value of its setting (scene/Global.h, CameraState.h, SunState.h, Scene.h)
    const TRenderSettingsValue& start = RenderSettingsStart();
    ResetPostProcessSettings(doc.Settings);
    doc.Settings.AutoHideLevel = start.AutoHideLevel;
    doc.Settings.UseTextures = start.UseTextures;
    doc.Settings.AllColorsAsWhite = start.AllColorsAsWhite;
    ResetLensSettings(doc.Camera);
    doc.Settings.FogColor = start.FogColor;
    doc.Settings.SunIntensity = start.SunIntensity;
    doc.Settings.SkyIntensity = start.SkyIntensity;
    ResetSunPlace(doc.Sun);
    SetSunClockNow(doc.Sun);

    scene.Environment.Clear();
    if (auto hdr = ResourceStore().FindItem("mxhdr")) {
        try {
            scene.Environment.Map.LoadFromStream(std::span<const uint8_t>(hdr->data(), hdr->size()));
            scene.Environment.Average = scene.Environment.Map.AverageColor();
        } catch (const std::exception&) {
            scene.Environment.Map.Clear();
        }
    }
    doc.Settings.EnvMapIntensity = start.EnvMapIntensity;

    doc.Settings.WatermarkFileName.clear();
    if (doc.WatermarkImage) doc.WatermarkImage->Clear();
    if (doc.WatermarkSource) doc.WatermarkSource->Clear();
    doc.Settings.ShowWatermark = false;
}

// Trims codes 0..32 at both ends, in place in the line's buffer; returns the
// start and sets `length`.
char* TrimLine(std::string& raw, size_t& length)
{
    size_t e = raw.size();
    if (e > 0 && raw[e - 1] == '\r') --e;
    size_t b = 0;
    while (b < e && static_cast<unsigned char>(raw[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 32)
        --e;
    raw[e] = '\0'; // e <= size(): the string's own terminator at worst
    length = e - b;
    return raw.data() + b;
}

// Lower-cases the ASCII letters of a trimmed line in place.
void LowerLine(char* p, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') p[i] = static_cast<char>(c - 'A' + 'a');
    }
}

// A settings comment: "#" and a blank.
bool IsSettingsComment(const char* line, size_t length)
{
    return length > 1 && line[0] == '#' && IsRegexSpace(line[1]);
}

class MainPass
{
  public:
    explicit MainPass(ModelReadState& state) : state_(state), scene(*state.Scene) {}

    void Run()
    {
        TBufferedStreamReader& reader = *state_.Reader;
        const int64_t size = reader.GetSize();
        const double sizeD = static_cast<double>(size);
        // The position is counted here rather than asked of the file for
        // every line: each line moves it by its length and the LF.
        int64_t position = reader.GetPosition();
        std::string raw;
        while (!state_.Control->StopRequested.load(std::memory_order_relaxed)) {
            if (position >= size) break;
            if (MemoryIsLow(*state_.Control)) {
                state_.Notes.Message("Free memory is getting too low!");
                break;
            }
            const int64_t read = reader.ReadLine(raw, true);
            if (read < 0) break;
            ++state_.LineNumber;
            position = std::min(size, position + read + 1);
            size_t length = 0;
            char* line = TrimLine(raw, length);
            if (length == 0) continue;
            // a settings comment's values are taken as written (a view's
            // name, a picture's path); the model's own lines in lower case
            if (!IsSettingsComment(line, length)) LowerLine(line, length);
            int32_t p = static_cast<int32_t>(static_cast<double>(position) / sizeD * 100.0);
            if (p != state_.LastProgress) {
                ReportLoadProgress(state_, p, 100);
                state_.LastProgress = p;
            }
            Line(line, length);
        }
    }

  private:
    void Line(char* line, size_t length)
    {
        const char c0 = line[0];
        if (c0 == '[') {
            // The header names the format; every other "[" line (the block
            // lines of the first pass) is done here.
            if (RegexMatches(std::string_view(line, length), "\\[candelorix\\s+v(" + NumberClass() + ")]"))
                scene.IsOwnModelFormat = true;
            return;
        }
        if (IsSettingsComment(line, length)) {
            ReadSettingsComment(state_, std::string(line, length));
            return;
        }
        if (scene.IsOwnModelFormat)
            OwnLine(line, length);
        else
            ObjLine(line, length);
    }

    void OwnLine(char* line, size_t length)
    {
        const char c0 = line[0];
        const std::string_view text(line, length);
        if (c0 == 'g' && length > 1 && IsRegexSpace(line[1])) {
            GroupLine(text);
            return;
        }
        if (state_.InIesLightGroup) return;
        if (c0 == 'f' && length > 1 && IsRegexSpace(line[1])) {
            ReadModelFace(state_, line);
            return;
        }
        state_.InVRayLightGroup = false;
        if (c0 == 'e') {
            if (length > 1 && IsRegexSpace(line[1]))
                ReadModelEdge(state_, line);
            else if (length == 2 && line[1] == 'p')
                CloseSectionPlane(state_);
            return;
        }
        if (c0 == 'g' && length > 2) InstanceLine(text);
    }

    void GroupLine(std::string_view text)
    {
        state_.InIesLightGroup = false;
        state_.InVRayLightGroup = false;
        std::string name;
        if (RegexGroup(LoaderRegex, text, "^g\\s\\d+\\s(.*)", name, 1)) {
            name = std::string(TrimControls(name));
            if (name == "v-ray ies light") {
                state_.InIesLightGroup = true;
                return;
            }
            if (name == "v-ray rectangle light" || name == "v-ray omni light") state_.InVRayLightGroup = true;
        }
        state_.GroupCounter++;
    }

    // "gt" opens an instancing scope; "gm", "gl" and "go" carry the matrix, the
    // reciprocal scale and the orientation of a placed instance.
    void InstanceLine(std::string_view text)
    {
        const char c1 = text[1];
        static const std::string num = "([-eE\\.0-9]+)";
        if (c1 == 't') {
            if (RegexCollect(LoaderRegex, LoaderMatches, text, "^gt\\s+(\\d+)\\s+(\\d+)", true)) {
                TStringList groups = LoaderMatches;
                // no setting: an instancing scope's kind and key
                state_.ScopeKind = StrictInt(groups[0]);
                state_.ScopeKey = StrictInt(groups[1]);
                if (state_.ScopeKind == 1)
                    state_.TemplateOrdinal++;
                else if (state_.ScopeKind == 2 || state_.ScopeKind == 3)
                    state_.InstanceOrdinal++;
                instanceEntryOpen_ = false;
            }
            return;
        }
        if (c1 == 'm' || c1 == 'o') {
            std::string pattern = c1 == 'm' ? "^gm" : "^go";
            for (int i = 0; i < 9; ++i)
                pattern += "\\s+" + num;
            if (!RegexCollect(LoaderRegex, LoaderMatches, text, pattern, true)) return;
            if (state_.ScopeKind != 2 && state_.ScopeKind != 3) return;
            TMatrix3x3 m;
            for (int i = 0; i < 9; ++i)
                // no setting: an instance's matrix
                m.m[i] = ParseFloatValue(LoaderMatches[static_cast<size_t>(i)]);
            if (c1 == 'm') {
                scene.Instances.Matrices.push_back(m);
                scene.Instances.ReciprocalScales.push_back(TVec3{});
                scene.Instances.Orientations.push_back(TMatrix3x3::Identity());
                instanceEntryOpen_ = true;
            } else if (instanceEntryOpen_ && !scene.Instances.Orientations.empty()) {
                scene.Instances.Orientations.back() = m;
            }
            return;
        }
        if (c1 == 'l') {
            if (!RegexCollect(LoaderRegex, LoaderMatches, text, "^gl\\s+" + num + "\\s+" + num + "\\s+" + num,
                              true))
                return;
            if ((state_.ScopeKind == 2 || state_.ScopeKind == 3) && instanceEntryOpen_ &&
                !scene.Instances.ReciprocalScales.empty())
                scene.Instances.ReciprocalScales.back() =
                    // no setting: an instance's reciprocal scale
                    TVec3{ParseFloatValue(LoaderMatches[0]), ParseFloatValue(LoaderMatches[1]),
                          ParseFloatValue(LoaderMatches[2]), 0};
        }
    }

    void ObjLine(char* line, size_t length)
    {
        const std::string_view text(line, length);
        if (line[0] == 'g' && length > 1) {
            if (IsRegexSpace(line[1])) {
                state_.GroupCounter++;
                return;
            }
            std::string kind;
            if (line[1] == 't' && RegexGroup(LoaderRegex, text, "^gt\\s(.*)", kind, 1)) {
                // no setting: an OBJ instancing scope's kind
                state_.ScopeKind = StrictInt(kind);
                return;
            }
        }
        if (ObjLineHook) ObjLineHook(state_, line, length);
    }

    ModelReadState& state_;
    TScene& scene;
    bool instanceEntryOpen_ = false;
};

bool HasCmzExtension(const std::string& fileName)
{
    std::string ext = std::filesystem::path(fileName).extension().string();
    if (ext.size() != 4) return false;
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".cmz";
}

} // namespace

namespace {

// The saved views the comments gave, each made from the load's camera, and
// what the comments and blocks could not take, told once.
void FinishSettingsLines(ModelReadState& state)
{
    const std::string source =
        "the model file \"" + std::filesystem::path(state.FileName).filename().string() + "\"";
    std::vector<std::string> gaps;
    if (!state.Views.Empty())
        state.Scene->Scenes =
            state.Views.Make([&](TSkpScene& s) { CaptureView(*state.Doc, state.Camera.View, s); }, gaps);
    if (!state.RefusedLines.empty()) state.Notes.Message(RefusedLinesText(source, state.RefusedLines));
    if (!gaps.empty()) state.Notes.Message(ViewGapsText(source, gaps));
}

// What the reading found beside the scene, taken out of its state.
TModelRead TakeRead(ModelReadState& state)
{
    FinishSettingsLines(state);
    TModelRead read;
    read.Notes = std::move(state.Notes);
    if (state.UnitGiven) read.Unit = state.Unit;
    read.Camera = state.Camera;
    read.ViewSteps = std::move(state.ViewSteps);
    return read;
}

void Status(ModelReadState& state, const std::string& text)
{
    if (state.Progress) state.Progress->Status(text);
}

} // namespace

TModelRead LoadModel(TDocument& doc, TScene& scene, TPassControl& control, const std::string& fileName,
                     ILoadProgress* progress, const TModelReadOptions& options)
{
    BuildNumberClass();
    RaySceneOwner().FreeRayScene();
    ClearTextures(scene);
    scene.Triangles.Clear();
    scene.ClearMaterials();

    ModelReadState state(doc, scene, control);
    state.Progress = progress;
    state.Options = options;
    scene.Clear();
    scene.SectionPlanes.clear();
    RaySceneOwner().EmptyRenderBuffers();
    CreateDefaultMaterials(scene);

    ApplyModelStartValues(doc, scene);
    state.RememberedGroundColor = doc.Settings.GroundColor;
    // the comments move the camera as it stands after the start values
    state.Camera.View = TCameraView{doc.Camera.CameraOrigin, doc.Camera.CameraDirection, doc.Camera.FOV,
                                    doc.Camera.FocalDistance};

    if (MemoryIsLow(control)) {
        state.Notes.Message("Free memory is getting too low!");
        return TakeRead(state);
    }

    scene.FileOrigin.clear();
    scene.MtlFileName.clear();
    doc.Settings.ModelHasLights = false;
    doc.Settings.ModelShadowsOn = false;
    scene.RootSections = false;
    scene.IsOwnModelFormat = false;
    // pictures named by another machine's path are looked up beside it
    scene.ModelFile = fileName;
    state.FileName = fileName;
    {
        std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
        state.ModelFolder = folder.empty() ? std::string("./") : folder.string() + "/";
    }

    int64_t size = 0;
    try {
        const TReadingAs reading("the model file");
        auto* file = new TFileStream(fileName, TFileStream::fmOpenRead);
        // no larger a buffer than the file needs (a small model, many loads)
        size = file->GetSize();
        const int32_t buffer = int32_t(std::clamp<int64_t>(size + 1, int64_t(64) << 10, int64_t(32) << 20));
        state.Reader = std::make_unique<TBufferedStreamReader>(file, true, buffer);
    } catch (const std::exception& e) {
        state.Notes.Message(e.what());
        control.StopRequested = true;
        control.AbortRequested = true;
        return TakeRead(state);
    }
    state.Reader->SetLineDelimiter("\n");
    state.Reader->SetPosition(0);

    std::exception_ptr error;
    try {
        ReportLoadProgress(state, 0, 100);
        if (HasCmzExtension(fileName)) {
            Status(state, "Loading materials");
            ReadMaterialBlocks(state);
            Status(state, "Loading model");
        }
        state.Reader->SetPosition(0);
        state.LineNumber = 0;
        state.InIesLightGroup = false;
        state.InVRayLightGroup = false;
        state.LastProgress = -1;
        MainPass(state).Run();
        if (state.FitViewAtEnd) state.ViewSteps.push_back(TViewStep{TViewStep::RenderSize, 0, 0, -1});
    } catch (const std::bad_alloc&) {
        // A model too large for this computer: say so rather than "bad_alloc".
        error = std::make_exception_ptr(std::runtime_error("Free memory is getting too low!"));
    } catch (...) {
        error = std::current_exception();
    }

    try {
        FinishModelLoad(state);
    } catch (...) {
        // the reading's own error is the one the user needs to see
        if (!error) error = std::current_exception();
    }
    // the OBJ lists are not needed beyond the load
    state.Obj = TObjLists{};
    TModelRead read = TakeRead(state);
    // A model file whose last line is not "!EOF" was not written to the end
    // (an export that failed or was stopped): what was read is not the
    // model, so the load fails with the reason, also when nothing else did.
    const bool endsEarly =
        !control.StopRequested && scene.IsOwnModelFormat && HasCmzExtension(fileName) && !state.EndLineRead;
    const std::string endsEarlyText = "The model file ends early: \"" +
                                      std::filesystem::path(fileName).filename().string() +
                                      "\" has no \"!EOF\" line at its end, so the export that wrote it did "
                                      "not finish.";
    if (!error) {
        if (endsEarly) {
            read.Error = endsEarlyText;
        } else if (size == 0 && !control.StopRequested) {
            // an empty file is no model (a save that never wrote it), not an empty scene
            read.Error = "The model file \"" + std::filesystem::path(fileName).filename().string() +
                         "\" is empty: it holds no model.";
        }
        return read;
    }
    // A model file that stops short usually fails at a face whose material
    // block was never written: the cause first, then the reader's own text.
    // What is no error of the file (the caller's own, from its progress
    // hook) goes on to the caller.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        read.Error = endsEarly ? endsEarlyText + "\r\n" + e.what() : std::string(e.what());
    }
    return read;
}

bool MayReadModelFile(const ModelReadState& state, std::string_view path)
{
    if (!state.Options.JobModel) return true;
    // below the job's folder as written: the file itself is then read
    // without following a link there, and a refused one is told
    return LexicallyInside(state.ModelFolder, ResolveModelPath(path, state.ModelFolder)).has_value();
}

namespace {

// How much of a file's beginning says whether it is a model: its first lines,
// within a bound (a large file without line breaks is not read whole).
constexpr size_t ModelLookBytes = size_t(1) << 20;
constexpr int ModelLookLines = 4096;

// Whether a line opens a model: a model file's header, or an OBJ line of
// geometry (the reader takes both from a file of either name).
bool ModelLine(std::string_view l)
{
    if (l.size() >= 11 && SameTextAscii(l.substr(0, 11), "[candelorix")) return true;
    const size_t end = l.find_first_of(" \t");
    if (end == std::string_view::npos) return false;
    const std::string_view word = l.substr(0, end);
    return word == "v" || word == "vt" || word == "vn" || word == "f";
}

} // namespace

// Whether the start of a file reads as a model: a model file's header line,
// or vertex or face lines.
bool LooksLikeModelFile(const std::string& path)
{
    const TReadingAs reading("the model file");
    std::string head = ReadFileStart(path, ModelLookBytes);
    std::string_view rest(head);
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    for (int n = 0; n < ModelLookLines && !rest.empty(); ++n) {
        const size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        const size_t start = line.find_first_not_of(" \t\r");
        if (start != std::string_view::npos && ModelLine(line.substr(start))) return true;
    }
    return false;
}

} // namespace cx
