#include "online/net/JobFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>
#include <thread>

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
#include "store/FileOps.h"
#include "store/NoFollowFolder.h"
#include "store/SafePath.h"
#include "store/Stream.h"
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

std::string ResolvedFolder(const std::string& folder)
{
    std::error_code ec;
    const fs::path p = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(p, ec)) return {};
    return p.string();
}

// Where `path` lies: the folder it is reached from (the shared folder, the
// user's own setting, as given or resolved; else the path's own folder),
// the folders below that, and the file's name.
struct TSharePlace
{
    std::string root, below, name;
};

TSharePlace PlaceOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    TSharePlace place;
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    place.root = parent;
    if (!NetSettings.NetSharedFolder.empty()) {
        std::string given = NetSettings.NetSharedFolder;
        if (given.back() != '/') given += '/';
        std::string resolved = ResolvedFolder(NetSettings.NetSharedFolder);
        if (!resolved.empty() && resolved.back() != '/') resolved += '/';
        for (const std::string& root : {given, resolved})
            if (!root.empty() && parent.size() >= root.size() && parent.compare(0, root.size(), root) == 0) {
                place.root = root;
                place.below = parent.substr(root.size());
                break;
            }
    }
    return place;
}

// The folder of `path`, reached from the shared folder without following a
// link below it, and the file's name in it. A path outside the shared
// folder is reached from its own folder. Empty, or why.
std::string OpenFolderOf(const std::string& path, bool make, TNoFollowFolder& folder, std::string& name)
{
    const TSharePlace place = PlaceOf(path);
    name = place.name;
    return folder.Open(place.root, place.below, make);
}

// What a peer put at one of the job's names in place of the master's own
// plain file or folder (a link, a pipe, an empty folder) is removed, never
// what it leads to, and told: it costs its own name, not the job. Empty,
// or why it stays.
std::string RemovePlanted(TNoFollowFolder& folder, const std::string& name, const std::string& refusal)
{
    if (std::string stays = folder.RemovePlanted(name); !stays.empty()) return stays;
    ReportJob(refusal + " in the shared folder: it was removed (nothing it led to was touched)");
    return std::string();
}

// The folder of a file the master writes in the job folder, opened as
// OpenFolderOf opens it and made where missing, with whatever was planted
// on the way or at the file's own name cleared. Empty, or why.
std::string OpenForJobFile(const std::string& path, TNoFollowFolder& folder, std::string& name)
{
    const TSharePlace place = PlaceOf(path);
    name = place.name;
    std::string why;
    // one planted folder name cleared a round: the path has few
    for (int round = 0; round < 16; ++round) {
        why = folder.Open(place.root, place.below, true);
        if (why.empty() || !folder.Refused() || folder.RefusedName().empty()) break;
        const std::string refused = folder.RefusedName();
        const size_t slash = refused.find_last_of("/\\");
        TNoFollowFolder parent;
        if (parent
                .Open(place.root, slash == std::string::npos ? std::string() : refused.substr(0, slash),
                      false)
                .empty())
            why =
                RemovePlanted(parent, slash == std::string::npos ? refused : refused.substr(slash + 1), why);
        if (!why.empty()) return why;
    }
    if (!why.empty()) return why;
    if (std::string refused = folder.Look(name, nullptr); !refused.empty())
        return RemovePlanted(folder, name, refused);
    return std::string();
}

// Writes the text when it differs from what the file holds (a slave may be
// reading it); through a temporary file, so a reader never sees half of it.
// The file is in the shared folder, where any machine may put anything: only
// a plain file no longer than the text is read. Empty, or why.
std::string WriteIfChanged(const std::string& path, const std::string& text)
{
    TNoFollowFolder folder;
    std::string name;
    if (std::string why = OpenForJobFile(path, folder, name); !why.empty()) return why;
    std::vector<uint8_t> held;
    std::string longer;
    // the job's own copy, compared: no input of the run
    const TNotRunInput compared;
    if (folder.Read(name, text.size(), held, longer) &&
        std::string_view(reinterpret_cast<const char*>(held.data()), held.size()) == text)
        return std::string();
    return folder.Replace(name, text);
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
                        const std::string& textures, TJobNames& names, std::string& failed)
{
    const std::string source = SourceOf(name, modelFolder);
    const std::string dest = folder + names.For(source, textures + ModelPathFileName(name));
    if (std::string why; !CopySharedFile(source, dest, &why)) {
        failed = "Cannot copy " + source + " to the job folder: " + why;
        return {};
    }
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

// Whether `path` (lexically below `root`) is a plain file there, reached
// from root without following a link; else `why` (empty when it is not
// there).
bool IsPlainFileBelow(const std::string& root, const std::string& path, std::string& why)
{
    const fs::path p(path);
    const std::string below = p.parent_path().lexically_relative(fs::path(root).lexically_normal()).string();
    TNoFollowFolder folder;
    why = folder.Open(root, below == "." ? std::string() : below, false);
    struct stat st
    {
    };
    if (why.empty()) why = folder.Look(p.filename().string(), &st);
    return why.empty() && st.st_nlink != 0;
}

bool IsUpdateFileName(const std::string& name)
{
    // "$" + six letters or digits + ".tmp", as the slave makes them
    if (name.size() != 11 || name[0] != '$' || name.compare(7, 4, ".tmp") != 0) return false;
    for (size_t i = 1; i < 7; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> JobModelInShare(const std::string& shareRoot, std::string_view path,
                                           std::string* why)
{
    // as written, below the shared folder: no link there is followed, on the
    // way to the model or at its name
    const std::optional<std::string> model = LexicallyInside(shareRoot, path);
    if (!model || !(HasExtension(*model, ".cmz") || HasExtension(*model, ".obj"))) {
        if (why) *why = "\"" + EscapedText(path) + "\" is no model in the shared folder";
        return std::nullopt;
    }
    std::string bad;
    if (!IsPlainFileBelow(shareRoot, *model, bad)) {
        if (why) *why = bad;
        return std::nullopt;
    }
    return model;
}

std::optional<std::string> UpdateFileInJob(const std::string& shareRoot, const std::string& jobFolder,
                                           std::string_view file)
{
    const std::optional<std::string> update = LexicallyInside(shareRoot, file);
    const std::optional<std::string> job = LexicallyInside(shareRoot, jobFolder);
    std::string bad;
    // (a link is no file a slave makes)
    if (!update || !job || fs::path(*update).parent_path().string() != *job ||
        !IsUpdateFileName(fs::path(*update).filename().string()) ||
        !IsPlainFileBelow(shareRoot, *update, bad))
        return std::nullopt;
    return update;
}

std::string JobFolderFor(const std::string& sharedFolder, const std::string& modelFile)
{
    std::string shared = sharedFolder;
    if (!shared.empty() && shared.back() != '/') shared += '/';
    return shared + fs::path(modelFile).stem().string() + "/";
}

bool CopySharedFile(const std::string& source, const std::string& dest, std::string* why)
{
    std::string failed;
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    struct stat from
    {
    };
    if (::stat(source.c_str(), &from) != 0)
        return fail("\"" + source + "\" cannot be read: " + FsReason(errno));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // (a slave may hold the earlier copy open for a moment)
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        TNoFollowFolder folder;
        std::string name;
        if (failed = OpenForJobFile(dest, folder, name); !failed.empty()) {
            // a name that stays refused is no passing fault
            if (folder.Refused() || folder.IsOpen()) return fail(failed);
            continue;
        }
        struct stat to
        {
        };
        if (failed = folder.Look(name, &to); !failed.empty()) return fail(failed);
        if (to.st_nlink != 0 && to.st_size == from.st_size && to.st_mtim.tv_sec == from.st_mtim.tv_sec &&
            to.st_mtim.tv_nsec == from.st_mtim.tv_nsec)
            return true;
        NetSettings.NetRenderKind = nkRender; // something changed: the slaves start afresh
        std::unique_ptr<TFileStream> in;
        try {
            in = std::make_unique<TFileStream>(source, TFileStream::fmOpenRead);
        } catch (const std::exception& e) {
            failed = e.what();
            continue;
        }
        // under a staging name first, as every save: a slave never reads half
        // a file, a failed copy leaves the earlier one, and what a killed copy
        // left is cleared by the next; the copy keeps the source's date, so
        // that an unchanged file is not copied again
        failed = folder.Replace(
            name,
            [&](const TNoFollowFolder::TWriter& write) -> std::string {
                std::vector<char> chunk(size_t(1) << 20);
                for (;;) {
                    int64_t got = 0;
                    try {
                        got = in->Read(chunk.data(), int64_t(chunk.size()));
                    } catch (const std::exception& e) {
                        return std::string(e.what());
                    }
                    if (got < 0) return "\"" + source + "\" cannot be read: " + FsReason(errno);
                    if (got == 0) return std::string();
                    if (!write(chunk.data(), size_t(got)))
                        return "\"" + dest + "\" cannot be written: " + FsReason(errno);
                }
            },
            &from.st_mtim);
        if (failed.empty()) return true;
    }
    return fail(failed);
}

std::string WriteSharedFile(const std::string& path, std::span<const uint8_t> bytes)
{
    TNoFollowFolder folder;
    std::string name;
    if (std::string why = OpenFolderOf(path, false, folder, name); !why.empty()) return why;
    return folder.Replace(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int OpenSharedFile(const std::string& path, std::string& why)
{
    TNoFollowFolder folder;
    std::string name;
    if (why = OpenFolderOf(path, false, folder, name); !why.empty()) return -1;
    return folder.OpenForReading(name, why);
}

std::string CreateUpdateFile(const std::string& jobFolder, std::string& why)
{
    TNoFollowFolder folder;
    std::string name;
    std::string inFolder = jobFolder;
    if (inFolder.empty() || inFolder.back() != '/') inFolder += '/';
    if (why = OpenFolderOf(inFolder, false, folder, name); !why.empty()) return {};
    if (!folder.CreateUnique("$", ".tmp", name, why)) return {};
    return folder.Path() + name;
}

std::string RemoveSharedFile(const std::string& path)
{
    TNoFollowFolder folder;
    std::string name;
    if (std::string why = OpenFolderOf(path, false, folder, name); !why.empty()) return why;
    return folder.Remove(name);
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
    if (ok && JobRenderSize(lines, width, height, why)) return true;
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
    if (NetSettings.NetSharedFolder.empty()) return fail("No shared folder is set");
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
    if (!CopySharedFile(model, NetSettings.NetSharedModel, &failed))
        return fail("Cannot copy " + model + " to the job folder: " + failed);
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
                 : !ok
                     ? "it cannot be read"
                     : WriteIfChanged(dest, JoinSettingsLines(RewriteMtlLines(lines, textures, modelFolder)));
        if (!failed.empty())
            return fail("Cannot write the material library " + source + " to the job folder: " + failed);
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
                    CopyPicture(m->TextureFileName, modelFolder, folder, textures, names, failed);
                if (copy.empty()) return;
                texture = renamedCopy(m->TextureFileName, copy);
            }
            if (m->NormalMapImage && !m->NormalFileName.empty()) {
                const std::string copy =
                    CopyPicture(m->NormalFileName, modelFolder, folder, textures, names, failed);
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
            CopyPicture(doc.Settings.WatermarkFileName, modelFolder, folder, textures, names, failed);
        if (background.empty()) return fail(failed);
    }
    if (scene.Environment.Loaded && !scene.Environment.FileName.empty() &&
        ModelFileExists(SourceOf(scene.Environment.FileName, modelFolder))) {
        environment = CopyPicture(scene.Environment.FileName, modelFolder, folder, textures, names, failed);
        if (environment.empty()) return fail(failed);
    }
    std::vector<std::string> settings;
    if (JobSettingsWriter())
        Synchronize([&] { settings = JobSettingsWriter()(doc, background, environment); });
    settings.insert(settings.end(), renamed.begin(), renamed.end());
    const std::string ini = ChangeFileExt(NetSettings.NetSharedModel, ".ini");
    if (failed = WriteIfChanged(ini, JoinSettingsLines(settings)); !failed.empty())
        return fail("Cannot write " + ini + ": " + failed);
    return true;
}

} // namespace cx
