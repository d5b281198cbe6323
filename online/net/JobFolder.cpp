#include "online/net/JobFolder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <thread>

#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "online/net/NetSettings.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/MaterialWriter.h"
#include "scene/ModelReader.h"
#include "scene/Paths.h"
#include "scene/SettingsTable.h"
#include "store/AtomicFile.h"
#include "store/FileOps.h"
#include "store/NoFollowFolder.h"
#include "store/SafePath.h"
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
std::vector<std::string> ReadLines(const std::string& path, bool& ok)
{
    std::vector<std::string> lines;
    std::string text;
    try {
        const std::vector<uint8_t> bytes = ReadWholeFileLimited(path, MaxJobFileBytes);
        text.assign(bytes.begin(), bytes.end());
        ok = true;
    } catch (const std::exception& e) {
        ReportJob(e.what());
        ok = false;
        return lines;
    }
    ForEachTextLine(
        text, MaxJobLineLength, [&](std::string_view line) { lines.emplace_back(line); },
        [&](std::string_view line) {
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

// The folder of `path`, reached from the shared folder (the user's own
// setting, as given or resolved) without following a link below it, and
// the file's name in it. A path outside the shared folder is reached from
// its own folder. Empty, or why.
std::string OpenFolderOf(const std::string& path, bool make, TNoFollowFolder& folder, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    if (!NetSettings.NetSharedFolder.empty()) {
        std::string given = NetSettings.NetSharedFolder;
        if (given.back() != '/') given += '/';
        std::string resolved = ResolvedFolder(NetSettings.NetSharedFolder);
        if (!resolved.empty() && resolved.back() != '/') resolved += '/';
        for (const std::string& root : {given, resolved})
            if (!root.empty() && parent.size() >= root.size() && parent.compare(0, root.size(), root) == 0)
                return folder.Open(root, std::string_view(parent).substr(root.size()), make);
    }
    return folder.Open(parent, {}, make);
}

// Writes the text when it differs from what the file holds (a slave may be
// reading it); through a temporary file, so a reader never sees half of it.
// The file is in the shared folder, where any machine may put anything: only
// a plain file no longer than the text is read. Empty, or why.
std::string WriteIfChanged(const std::string& path, const std::string& text)
{
    TNoFollowFolder folder;
    std::string name;
    if (std::string why = OpenFolderOf(path, true, folder, name); !why.empty()) return why;
    std::vector<uint8_t> held;
    std::string longer;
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

// A picture of the job: copied to the job's textures folder; "" when it
// cannot be copied.
std::string CopyPicture(const std::string& name, const std::string& modelFolder, const std::string& folder,
                        const std::string& textures)
{
    const std::string source = SourceOf(name, modelFolder);
    const std::string dest = folder + textures + ModelPathFileName(name);
    if (std::string why; !CopySharedFile(source, dest, &why)) {
        ReportJob("Cannot copy " + source + " to the job folder: " + why);
        return {};
    }
    return dest;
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

std::optional<std::string> JobModelInShare(const std::string& shareRoot, std::string_view path)
{
    std::optional<std::string> model = ResolveInside(shareRoot, path);
    std::error_code ec;
    if (!model || !fs::is_regular_file(*model, ec) ||
        !(HasExtension(*model, ".cmz") || HasExtension(*model, ".obj")))
        return std::nullopt;
    return model;
}

std::optional<std::string> UpdateFileInJob(const std::string& shareRoot, const std::string& jobFolder,
                                           std::string_view file)
{
    std::optional<std::string> resolved = ResolveInside(shareRoot, file);
    std::error_code ec;
    // (a link is no file a slave makes)
    if (!resolved || fs::path(*resolved).parent_path().string() != jobFolder ||
        !IsUpdateFileName(fs::path(*resolved).filename().string()) ||
        !fs::is_regular_file(fs::symlink_status(*resolved, ec)))
        return std::nullopt;
    return resolved;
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
        if (failed = OpenFolderOf(dest, true, folder, name); !failed.empty()) {
            if (folder.Refused()) return fail(failed); // no passing fault
            continue;
        }
        struct stat to
        {
        };
        if (failed = folder.Look(name, &to); !failed.empty()) return fail(failed); // a link, a folder
        if (to.st_nlink != 0 && to.st_size == from.st_size && to.st_mtim.tv_sec == from.st_mtim.tv_sec &&
            to.st_mtim.tv_nsec == from.st_mtim.tv_nsec)
            return true;
        NetSettings.NetRenderKind = nkRender; // something changed: the slaves start afresh
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            failed = "\"" + source + "\" cannot be read";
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
                while (in) {
                    in.read(chunk.data(), std::streamsize(chunk.size()));
                    if (in.gcount() > 0 && !write(chunk.data(), size_t(in.gcount())))
                        return "\"" + dest + "\" cannot be written: " + FsReason(errno);
                }
                return in.bad() ? "\"" + source + "\" cannot be read" : std::string();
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

void LoadJobViewSettings(TDocument& doc, const std::string& fileName)
{
    TPassControl& control = doc.Session().Control;
    if (control.StopRequested) return;
    bool ok = false;
    const std::vector<std::string> lines = ReadLines(fileName, ok);
    if (!ok) return;
    int32_t width = doc.Camera.ViewWidth, height = doc.Camera.ViewHeight;
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string_view key = TrimControls(std::string_view(line).substr(0, eq));
        const TSettingRow* row = nullptr;
        for (const std::string_view k : kJobViewKeys)
            if (SameTextAscii(k, key)) row = &SettingRow(k);
        if (!row || row->key == "SwapYZ") continue;
        // each value by its row's rule: one it cannot take keeps the setting
        // as it was, and is told
        std::string why;
        const std::optional<TSettingValue> v =
            TakeSettingValue(*row, std::string_view(line).substr(eq + 1), why);
        const bool size = row->key == "ViewWidth" || row->key == "ViewHeight";
        if (!v) {
            ReportJob("A line of \"" + fileName + "\" could not be read; its setting keeps its value: \"" +
                      QuotedStart(TrimControls(line)) + "\" (" + why + ")");
            // the samples of a slave land on the master's pixels: a job of
            // another size is no job
            if (size) {
                control.StopRequested = true;
                return;
            }
            continue;
        }
        if (row->key == "FOV") {
            doc.Camera.FOV = float(SettingNumber(*v));
            ApplyFieldOfView(doc.Camera);
        } else if (row->key == "CameraOrigin") {
            SetCamera(doc, std::get<TVec3>(*v), doc.Camera.CameraDirection);
        } else if (row->key == "CameraDirection") {
            SetCamera(doc, doc.Camera.CameraOrigin, std::get<TVec3>(*v));
        } else if (size) {
            (row->key == "ViewWidth" ? width : height) = std::get<int32_t>(*v);
        }
    }
    if (width != doc.Camera.ViewWidth || height != doc.Camera.ViewHeight) SetRenderSize(doc, width, height);
}

bool PrepareSharedScene(TDocument& doc)
{
    TScene& scene = doc.Scene;
    NetSettings.NetRenderKind = RunState.KeepRenderBuffer   ? nkResume
                                : RunState.GrassRegenerated ? nkRestartRegenGrass
                                                            : nkRestart;
    if (NetSettings.NetSharedFolder.empty()) {
        ReportJob("No shared folder is set");
        return false;
    }
    const std::string model = MainState.ModelFileName;
    const std::string modelFolder = fs::path(model).parent_path().string();
    const std::string folder = JobFolderFor(NetSettings.NetSharedFolder, model);
    const std::string textures = TexturesFolder(scene);
    NetSettings.NetSharedModel = folder + fs::path(model).filename().string();
    if (std::string why; !CopySharedFile(model, NetSettings.NetSharedModel, &why)) {
        ReportJob("Cannot copy " + model + " to the job folder: " + why);
        return false;
    }
    if (!scene.MtlFileName.empty()) {
        bool ok = false;
        const std::string source = SourceOf(scene.MtlFileName, modelFolder);
        const std::string dest = folder + ModelPathFileName(scene.MtlFileName);
        const auto lines = ReadLines(source, ok);
        // a job folder that is the model's own keeps its library as it is
        const std::string over = OutputReplacesInput(dest, {{"the material library", source}});
        const std::string why =
            !over.empty() ? over
            : !ok         ? "it cannot be read"
                  : WriteIfChanged(dest, JoinSettingsLines(RewriteMtlLines(lines, textures, modelFolder)));
        if (!why.empty()) {
            ReportJob("Cannot write the material library " + source + " to the job folder: " + why);
            return false;
        }
    }
    bool failed = false;
    WithStableScene([&] {
        for (const auto& m : scene.Materials) {
            if (m->HasTexture && !m->TextureFileName.empty() &&
                CopyPicture(m->TextureFileName, modelFolder, folder, textures).empty()) {
                failed = true;
                return;
            }
            if (m->NormalMapImage && !m->NormalFileName.empty() &&
                CopyPicture(m->NormalFileName, modelFolder, folder, textures).empty()) {
                failed = true;
                return;
            }
        }
    });
    if (failed) return false;
    std::string background, environment;
    if (doc.Settings.ShowWatermark && !doc.Settings.WatermarkFileName.empty()) {
        background = CopyPicture(doc.Settings.WatermarkFileName, modelFolder, folder, textures);
        if (background.empty()) return false;
    }
    if (scene.Environment.Loaded && !scene.Environment.FileName.empty() &&
        ModelFileExists(SourceOf(scene.Environment.FileName, modelFolder))) {
        environment = CopyPicture(scene.Environment.FileName, modelFolder, folder, textures);
        if (environment.empty()) return false;
    }
    std::vector<std::string> settings;
    if (JobSettingsWriter())
        Synchronize([&] { settings = JobSettingsWriter()(doc, background, environment); });
    const std::string ini = ChangeFileExt(NetSettings.NetSharedModel, ".ini");
    if (const std::string why = WriteIfChanged(ini, JoinSettingsLines(settings)); !why.empty()) {
        ReportJob("Cannot write " + ini + ": " + why);
        return false;
    }
    return true;
}

} // namespace cx
