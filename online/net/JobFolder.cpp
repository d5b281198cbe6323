#include "online/net/JobFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "formats/MaterialWriter.h"
#include "formats/ModelReader.h"
#include "online/net/NetSettings.h"
#include "online/net/NetSlave.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/Paths.h"
#include "scene/SettingsTable.h"
#include "store/AtomicFile.h"
#include "store/RunInputs.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"
#include "text/Lines.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

void ReportJob(const std::string& text)
{
    if (auto& report = NetworkPorts().Report) report(text);
}

// The model's textures folder name as a relative folder with '/'.
std::string TexturesFolder(const TScene& scene)
{
    std::string t = ToNativePath(scene.TexturesPath);
    while (!t.empty() && t.front() == '/')
        t.erase(0, 1);
    if (!t.empty() && t.back() != '/') t += '/';
    return t;
}

// A settings or material library line of a job: longer ones are no
// settings of the program's, and a file from a peer is bounded too.
constexpr size_t MaxJobLineLength = size_t(1) << 16;
constexpr uint64_t MaxJobFileBytes = uint64_t(64) << 20;

// The lines of a job's text file (the master's material library, the
// settings a slave is given).
std::vector<std::string> ReadLines(const std::string& path, bool& ok, bool tell = true)
{
    std::vector<std::string> lines;
    std::string text;
    try {
        const std::vector<uint8_t> bytes = ReadWholeFileLimited(path, MaxJobFileBytes);
        text.assign(bytes.begin(), bytes.end());
        ok = true;
    } catch (const std::exception& e) {
        if (tell) ReportJob(e.what());
        ok = false;
        return lines;
    }
    ForEachTextLine(
        text, MaxJobLineLength, [&](std::string_view line) { lines.emplace_back(line); },
        [&](std::string_view line) {
            if (tell)
                ReportJob("A line of \"" + path + "\" is too long and was left out: \"" + QuotedStart(line) +
                          "\"");
        });
    return lines;
}

// The file a model's path names: beside the model when it is relative and
// there, else as the readers find it.
std::string SourceOf(const std::string& name, const std::string& modelFolder)
{
    if (IsRelativeModelPath(name) && !modelFolder.empty() &&
        ModelFileExists(modelFolder + "/" + ToNativePath(name)))
        return ResolveModelPath(modelFolder + "/" + ToNativePath(name));
    return ResolveModelPath(name, modelFolder);
}

// The files written to the job folder, each with its seal, as the job's
// lines name them: relative to the shared folder.
class TJobFileList
{
  public:
    explicit TJobFileList(std::string share) : share_(std::move(share)) {}
    void Add(const std::string& path, const TFileSeal& seal)
    {
        std::string relative = path.compare(0, share_.size(), share_) == 0
                                   ? path.substr(share_.size())
                                   : fs::path(path).lexically_relative(share_).generic_string();
        // a file written twice (a picture two materials share) is named once,
        // as it was written last
        for (TJobFile& f : files_)
            if (f.Path == relative) {
                f.Seal = seal;
                return;
            }
        files_.push_back({std::move(relative), seal});
    }
    std::vector<TJobFile> Files() && { return std::move(files_); }

  private:
    std::string share_;
    std::vector<TJobFile> files_;
};

// The names of a job's files in its folder, one for each file it copies:
// two files of one name (a texture named by a path inside the shared folder
// and another of that name beside the model) never share a copy, no copy
// takes the name of a file the job copies from (a user's picture that lies
// in the job folder already is its own copy, at its own name), and names
// are told apart without regard to letter case, as a slave finds them and as
// some shares store them.
class TJobNames
{
  public:
    explicit TJobNames(std::string folder) : folder_(std::move(folder)) {}

    // A file the job copies from (all of them before the first name).
    void AddSource(const std::string& source) { sources_.push_back(IdentityOf(source)); }
    // A name (relative to the job folder) the job gives a file of its own.
    void Reserve(const std::string& relative, const std::string& source)
    {
        if (!Find(relative)) names_.push_back({LowerAscii(relative), relative, IdentityOf(source)});
    }
    // The name of the copy of `source`: `wanted` (relative), or, when
    // another file of the job has it, "<stem>-2<ext>", "-3" and on; the
    // same file the same name.
    std::string For(const std::string& source, const std::string& wanted)
    {
        const std::string id = IdentityOf(source);
        for (const TName& n : names_)
            if (n.source == id) return n.name;
        const fs::path w(wanted);
        std::string name = wanted;
        for (int i = 2; Taken(name, id); ++i)
            name = (w.parent_path() / (w.stem().string() + "-" + std::to_string(i) + w.extension().string()))
                       .generic_string();
        names_.push_back({LowerAscii(name), name, id});
        return name;
    }

  private:
    struct TName
    {
        std::string lower, name, source;
    };
    // a file by what it is (device and inode), else by its path
    static std::string IdentityOf(const std::string& source)
    {
        struct stat st
        {
        };
        if (!source.empty() && ::stat(source.c_str(), &st) == 0)
            return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
        return "path:" + source;
    }
    const TName* Find(const std::string& name) const
    {
        const std::string lower = LowerAscii(name);
        for (const TName& n : names_)
            if (n.lower == lower) return &n;
        return nullptr;
    }
    // Another file of the job has the name, or it holds another file the
    // job copies from.
    bool Taken(const std::string& name, const std::string& id) const
    {
        if (Find(name)) return true;
        struct stat st
        {
        };
        if (::lstat((folder_ + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const std::string there =
            std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
        return there != id && std::find(sources_.begin(), sources_.end(), there) != sources_.end();
    }
    std::string folder_;
    std::vector<std::string> sources_;
    std::vector<TName> names_;
};

// A picture of the job: copied into the job's folder under the name the
// job gives it; "" (and `failed`) when it cannot be copied.
std::string CopyPicture(const std::string& name, const std::string& modelFolder, const std::string& folder,
                        const std::string& textures, TJobNames& names, TJobFileList& files,
                        std::string& failed)
{
    const std::string source = SourceOf(name, modelFolder);
    const std::string dest = folder + names.For(source, textures + ModelPathFileName(name));
    TFileSeal seal;
    if (std::string why; !CopySharedFile(source, dest, &why, &seal)) {
        failed = "Cannot copy " + source + " to the job folder: " + why;
        return {};
    }
    files.Add(dest, seal);
    return dest;
}

// The settings lines that point a material's pictures at their copies where
// the copies' names are not the ones the model's copy gives (a name two
// files had): a material block of its own, which the slave reads after the
// model.
std::vector<std::string> RenamedPictureLines(const std::string& name, const std::string& texture,
                                             const std::string& normalMap)
{
    std::string oneLine = name;
    std::replace_if(
        oneLine.begin(), oneLine.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    std::vector<std::string> lines{"[MATERIAL=BEGIN]", FormatString("Name", oneLine)};
    if (!texture.empty()) lines.push_back(FormatString("TextureFileName", texture));
    if (!normalMap.empty()) lines.push_back(FormatString("NormalFileName", normalMap));
    lines.push_back("[MATERIAL=END]");
    return lines;
}

} // namespace

std::string JobFolderFor(const std::string& sharedFolder, const std::string& modelFile)
{
    std::string shared = sharedFolder;
    if (!shared.empty() && shared.back() != '/') shared += '/';
    return shared + fs::path(modelFile).stem().string() + "/";
}

std::vector<std::string> RewriteMtlLines(const std::vector<std::string>& lines,
                                         const std::string& texturesFolder, const std::string& modelFolder)
{
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const std::string& line : lines) {
        const std::string_view t = TrimControls(line);
        if (t.size() < 3 || !SameTextAscii(t.substr(0, 3), "mp ")) {
            out.push_back(line);
            continue;
        }
        const std::string leaf = ModelPathFileName(TrimControls(t.substr(3)));
        const std::string relative = texturesFolder + leaf;
        // looked up beside the model, where the copies come from
        if (!leaf.empty() && ModelFileExists(modelFolder + "/" + relative))
            out.push_back("Mp " + relative);
        else
            out.emplace_back();
    }
    return out;
}

std::vector<std::string> JobSettingsLines(TDocument& doc, const std::string& backgroundCopy,
                                          const std::string& environmentCopy)
{
    std::vector<std::string> list;
    SaveModelSettings(doc, list);
    const fs::path folder = fs::path(NetSettings.NetSharedModel).parent_path();
    auto inJob = [&](const std::string& copy) {
        // named from the job's folder, wherever a slave sees it
        const std::string relative = fs::path(copy).lexically_relative(folder).generic_string();
        return relative.empty() ? copy : relative;
    };
    std::vector<std::string> out;
    out.reserve(list.size());
    for (std::string& line : list) {
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos
                                    ? std::string()
                                    : LowerAscii(TrimControls(std::string_view(line).substr(0, eq)));
        // the model's copy names the materials' pictures in the job folder
        if (key == "texturefilename" || key == "normalfilename") continue;
        if (key == "watermarkfilename" && !backgroundCopy.empty())
            line = FormatString("WatermarkFileName", inJob(backgroundCopy));
        else if (key == "environmentmapfilename" && !environmentCopy.empty())
            line = FormatString("EnvironmentMapFileName", inJob(environmentCopy));
        out.push_back(std::move(line));
    }
    return out;
}

TJobSettingsWriter& JobSettingsWriter()
{
    static TJobSettingsWriter writer = [](TDocument& doc, const std::string&, const std::string&) {
        return JobViewSettings(doc);
    };
    return writer;
}

namespace {

// The keys of a job's view, in the order they are written.
constexpr std::string_view kJobViewKeys[] = {"SwapYZ",          "FOV",       "CameraOrigin",
                                             "CameraDirection", "ViewWidth", "ViewHeight"};

} // namespace

std::vector<std::string> JobViewSettings(TDocument& doc)
{
    const TSettingsDocument parts = doc.SettingsParts();
    std::vector<std::string> lines;
    for (const std::string_view key : kJobViewKeys) {
        const TSettingRow& row = SettingRow(key);
        lines.push_back(SettingLine(row, row.get(parts)));
    }
    return lines;
}

bool JobRenderSize(const std::vector<std::string>& lines, int32_t& width, int32_t& height, std::string& why)
{
    std::optional<int32_t> w, h;
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string_view key = TrimControls(std::string_view(line).substr(0, eq));
        const bool isWidth = SameTextAscii(key, "ViewWidth");
        if (!isWidth && !SameTextAscii(key, "ViewHeight")) continue;
        const TSettingRow& row = SettingRow(isWidth ? "ViewWidth" : "ViewHeight");
        std::string refused;
        // the first line of a side wins, as everywhere
        if (isWidth ? w.has_value() : h.has_value()) continue;
        const std::optional<TSettingValue> v =
            TakeSettingValue(row, std::string_view(line).substr(eq + 1), refused);
        const int32_t* n = v ? std::get_if<int32_t>(&*v) : nullptr;
        if (!n || *n < 1) {
            why = "its render size is no size: \"" + QuotedStart(TrimControls(line)) + "\" (" +
                  (refused.empty() ? std::string("a side is at least 1 pixel") : refused) + ")";
            return false;
        }
        (isWidth ? w : h) = *n;
    }
    if (!w || !h) {
        why = "its settings give no render size";
        return false;
    }
    int32_t fw = *w, fh = *h;
    if (FitRenderSizeToBudget(fw, fh)) {
        why = "its render size " + std::to_string(*w) + " x " + std::to_string(*h) +
              " is larger than the render buffers hold (" + FormatThousands(MaxRenderPixels) +
              " pixels, at most " + std::to_string(MaxRenderSide) + " on a side)";
        return false;
    }
    width = *w;
    height = *h;
    return true;
}

namespace {

// The job's size from its settings lines (`ok`: the file was read), or the
// job refused: stopped, told here and to the master.
bool TakeJobRenderSize(TDocument& doc, const std::string& fileName, const std::vector<std::string>& lines,
                       bool ok, int32_t& width, int32_t& height)
{
    std::string why = "its settings \"" + fileName + "\" cannot be read";
    int32_t sealedWidth = 0, sealedHeight = 0;
    if (ok && JobRenderSize(lines, width, height, why)) {
        // the size its sealed line named, or nothing
        if (!TakenJobSize(sealedWidth, sealedHeight) || (sealedWidth == width && sealedHeight == height))
            return true;
        why = "its settings give the render size " + std::to_string(width) + " x " + std::to_string(height) +
              ", its job line " + std::to_string(sealedWidth) + " x " + std::to_string(sealedHeight);
    }
    // the samples of a slave land on the master's pixels: a job of another
    // size is no job, and a size the slave cannot hold is none it renders
    doc.Session().Control.StopRequested = true;
    ReportJob("Job refused: " + why);
    TellMasterJobRefused(why);
    return false;
}

} // namespace

bool TakeJobRenderSize(TDocument& doc, const std::string& fileName)
{
    bool ok = false;
    const std::vector<std::string> lines = ReadLines(fileName, ok, false);
    int32_t width = 0, height = 0;
    return TakeJobRenderSize(doc, fileName, lines, ok, width, height);
}

void LoadJobViewSettings(TDocument& doc, const std::string& fileName)
{
    TPassControl& control = doc.Session().Control;
    if (control.StopRequested) return;
    bool ok = false;
    const std::vector<std::string> lines = ReadLines(fileName, ok);
    int32_t width = 0, height = 0;
    if (!TakeJobRenderSize(doc, fileName, lines, ok, width, height)) return;
    TKeysTaken taken;
    size_t number = 0;
    for (const std::string& line : lines) {
        ++number;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string_view key = TrimControls(std::string_view(line).substr(0, eq));
        const TSettingRow* row = nullptr;
        for (const std::string_view k : kJobViewKeys)
            if (SameTextAscii(k, key)) row = &SettingRow(k);
        if (!row || row->key == "SwapYZ" || row->key == "ViewWidth" || row->key == "ViewHeight") continue;
        // each value by its row's rule: one it cannot take keeps the setting
        // as it was, and is told
        std::string why;
        std::optional<TSettingValue> v = TakeSettingValue(*row, std::string_view(line).substr(eq + 1), why);
        if (v && taken.Repeated(row->key, why)) v.reset();
        if (v) taken.Take(row->key, number);
        if (!v) {
            ReportJob("A line of \"" + fileName + "\" could not be read; its setting keeps its value: \"" +
                      QuotedStart(TrimControls(line)) + "\" (" + why + ")");
            continue;
        }
        if (row->key == "FOV") {
            doc.Camera.FOV = float(SettingNumber(*v));
            ApplyFieldOfView(doc.Camera);
        } else if (row->key == "CameraOrigin") {
            SetCamera(doc, std::get<TVec3>(*v), doc.Camera.CameraDirection);
        } else if (row->key == "CameraDirection") {
            SetCamera(doc, doc.Camera.CameraOrigin, std::get<TVec3>(*v));
        }
    }
    if (width != doc.Camera.ViewWidth || height != doc.Camera.ViewHeight) SetRenderSize(doc, width, height);
}

bool PrepareSharedScene(TDocument& doc, std::string* why)
{
    // each failure told, and named to the caller
    std::string failed;
    auto fail = [&](const std::string& text) {
        ReportJob(text);
        if (why) *why = text;
        return false;
    };
    TScene& scene = doc.Scene;
    NetSettings.NetRenderKind = doc.State.KeepRenderBuffer   ? nkResume
                                : doc.State.GrassRegenerated ? nkRestartRegenGrass
                                                             : nkRestart;
    NetSettings.NetJobFiles.clear();
    if (NetSettings.NetSharedFolder.empty()) return fail("No shared folder is set");
    // every file written below is bound to the job by its seal: a slave
    // takes none that is not as written
    TJobFileList files(NetSettings.NetSharedFolder);
    const std::string model = MainState.ModelFileName;
    const std::string modelFolder = fs::path(model).parent_path().string();
    const std::string folder = JobFolderFor(NetSettings.NetSharedFolder, model);
    const std::string textures = TexturesFolder(scene);
    NetSettings.NetSharedModel = folder + fs::path(model).filename().string();
    // every file of the job gets a name of its own; a file already in the
    // job folder (the model's own, say) keeps its name and is not copied
    TJobNames names(folder);
    names.Reserve(fs::path(model).filename().string(), model);
    names.Reserve(fs::path(model).stem().string() + ".ini", std::string());
    if (!scene.MtlFileName.empty())
        names.Reserve(ModelPathFileName(scene.MtlFileName), SourceOf(scene.MtlFileName, modelFolder));
    auto pictureSource = [&](const std::string& name) { names.AddSource(SourceOf(name, modelFolder)); };
    WithStableScene([&] {
        for (const auto& m : scene.Materials) {
            if (m->HasTexture && !m->TextureFileName.empty()) pictureSource(m->TextureFileName);
            if (m->NormalMapImage && !m->NormalFileName.empty()) pictureSource(m->NormalFileName);
        }
    });
    for (const std::string& name : {doc.Settings.WatermarkFileName, scene.Environment.FileName})
        if (!name.empty()) pictureSource(name);
    TFileSeal seal;
    if (!CopySharedFile(model, NetSettings.NetSharedModel, &failed, &seal))
        return fail("Cannot copy " + model + " to the job folder: " + failed);
    files.Add(NetSettings.NetSharedModel, seal);
    if (!scene.MtlFileName.empty()) {
        bool ok = false;
        const std::string source = SourceOf(scene.MtlFileName, modelFolder);
        // the model names its library: the copy keeps that name
        const std::string dest = folder + ModelPathFileName(scene.MtlFileName);
        std::vector<std::string> lines;
        {
            const TReadingAs reading("the material library");
            lines = ReadLines(source, ok);
        }
        // a job folder that is the model's own keeps its library as it is
        const std::string over = OutputReplacesInput(dest);
        failed = !over.empty() ? over
                 : !ok         ? "it cannot be read"
                       : WriteJobText(dest, JoinSettingsLines(RewriteMtlLines(lines, textures, modelFolder)),
                                      seal);
        if (!failed.empty())
            return fail("Cannot write the material library " + source + " to the job folder: " + failed);
        files.Add(dest, seal);
    }
    std::vector<std::string> renamed; // material blocks for copies of names of their own
    WithStableScene([&] {
        for (const auto& m : scene.Materials) {
            std::string texture, normalMap;
            // named in the job's folder as the model's copy does not name it
            auto renamedCopy = [&](const std::string& name, const std::string& copy) {
                const std::string given = folder + textures + ModelPathFileName(name);
                return copy == given ? std::string()
                                     : fs::path(copy).lexically_relative(fs::path(folder)).generic_string();
            };
            if (m->HasTexture && !m->TextureFileName.empty()) {
                const std::string copy =
                    CopyPicture(m->TextureFileName, modelFolder, folder, textures, names, files, failed);
                if (copy.empty()) return;
                texture = renamedCopy(m->TextureFileName, copy);
            }
            if (m->NormalMapImage && !m->NormalFileName.empty()) {
                const std::string copy =
                    CopyPicture(m->NormalFileName, modelFolder, folder, textures, names, files, failed);
                if (copy.empty()) return;
                normalMap = renamedCopy(m->NormalFileName, copy);
            }
            if (!texture.empty() || !normalMap.empty())
                for (std::string& line : RenamedPictureLines(m->Name, texture, normalMap))
                    renamed.push_back(std::move(line));
        }
    });
    if (!failed.empty()) return fail(failed);
    std::string background, environment;
    if (doc.Settings.ShowWatermark && !doc.Settings.WatermarkFileName.empty()) {
        background =
            CopyPicture(doc.Settings.WatermarkFileName, modelFolder, folder, textures, names, files, failed);
        if (background.empty()) return fail(failed);
    }
    if (scene.Environment.Loaded && !scene.Environment.FileName.empty() &&
        ModelFileExists(SourceOf(scene.Environment.FileName, modelFolder))) {
        environment =
            CopyPicture(scene.Environment.FileName, modelFolder, folder, textures, names, files, failed);
        if (environment.empty()) return fail(failed);
    }
    std::vector<std::string> settings;
    Synchronize([&] {
        if (JobSettingsWriter()) settings = JobSettingsWriter()(doc, background, environment);
        // the size the job's line names: the one its settings give
        NetSettings.NetJobWidth = doc.Camera.ViewWidth;
        NetSettings.NetJobHeight = doc.Camera.ViewHeight;
    });
    settings.insert(settings.end(), renamed.begin(), renamed.end());
    const std::string ini = ChangeFileExt(NetSettings.NetSharedModel, ".ini");
    if (failed = WriteJobText(ini, JoinSettingsLines(settings), seal); !failed.empty())
        return fail("Cannot write " + ini + ": " + failed);
    files.Add(ini, seal);
    NetSettings.NetJobFiles = std::move(files).Files();
    return true;
}

} // namespace cx
