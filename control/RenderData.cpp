#include "control/RenderData.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/FileUi.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/Pause.h"
#include "control/RenderPass.h"
#include "control/StoredSettings.h"
#include "control/VideoExport.h"
#include "control/WindowPorts.h"
#include "render/Renderer.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/ProcessState.h"
#include "scene/SettingsTable.h"
#include "store/AtomicFile.h"
#include "store/NoFollowFolder.h"
#include "text/AsciiText.h"

namespace cx {

std::atomic<int64_t> PhotonPassTotal{0};
std::atomic<int32_t> NetPendingUpdates{0};
int32_t SaveRenderDialogTag = 0;
std::string SaveRenderDialogFolder;
std::string SaveRenderDialogFileName;
std::string RenderDataOpenFileName;
std::string RenderDataToOpen;
std::string RenderSettingsInEffect;
bool OpenedRenderDataRead = false;

namespace {

bool WholeRender(TDocument& doc)
{
    return doc.Camera.ViewWidth >= 1 && doc.Camera.ViewHeight >= 1 &&
           doc.Session().Film.AccumBuffer.size() ==
               size_t(doc.Camera.ViewWidth) * size_t(doc.Camera.ViewHeight);
}

// The file's last-write time, or none for a missing file.
std::optional<std::filesystem::file_time_type> WriteTime(const std::string& path)
{
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return t;
}

// Whether two paths name one file (a link or another spelling of it too).
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    if (!ec) return false;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return a == b;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return ec ? a == b : ca == cb;
}

bool OlderThan(const std::string& file, const std::string& other)
{
    auto a = WriteTime(file), b = WriteTime(other);
    return a && b && *a < *b;
}

// A file as it stands: a render data file this render wrote or went on from
// is known by these; an autosave replaces no other without asking.
struct TFileIdentity
{
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t Seconds = 0, Nanoseconds = 0;
    bool operator==(const TFileIdentity&) const = default;
};

std::optional<TFileIdentity> IdentityOf(const std::string& path)
{
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return TFileIdentity{st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec),
                         int64_t(st.st_mtim.tv_nsec)};
}

// The render data files of the model's render (written, or loaded to go on
// from), and the files whose replacement the user declined; both are
// forgotten when another model is opened.
struct TOwnRenderData
{
    std::vector<std::pair<std::string, TFileIdentity>> Files;
    std::vector<std::string> Declined;
    std::vector<std::string> Allowed;
    bool AutoSaveFailureTold = false; // said once, until an autosave succeeds again
};
TOwnRenderData OwnRenderData;

// The render data file and the render's settings beside it (written,
// read and replaced together).
void RememberRenderData(const std::string& path)
{
    for (const std::string& file : {path, RenderSettingsFile(path)})
        if (auto id = IdentityOf(file)) {
            std::erase_if(OwnRenderData.Files, [&](const auto& f) { return f.first == file; });
            OwnRenderData.Files.emplace_back(file, *id);
        }
}

bool Listed(const std::vector<std::string>& list, const std::string& path)
{
    return std::find(list.begin(), list.end(), path) != list.end();
}

// Whether a file is one the autosave may replace: not there, or one this
// render wrote or went on from.
bool OwnOrMissing(const std::string& file)
{
    const std::optional<TFileIdentity> now = IdentityOf(file);
    if (!now) return true;
    for (const auto& [own, id] : OwnRenderData.Files)
        if (own == file && id == *now) return true;
    return false;
}

// Whether the autosave may write `path` and the render's settings beside it:
// files that are not there, that this render wrote or went on from, or, once
// asked, ones the user lets it replace. A question still open (the autosave
// comes round again while it waits) is no answer: nothing is written and
// nothing is decided.
bool AutoSaveMayReplace(const std::string& path)
{
    const std::string settings = RenderSettingsFile(path);
    const bool dataOwn = OwnOrMissing(path), settingsOwn = OwnOrMissing(settings);
    if (dataOwn && settingsOwn) return true;
    if (Listed(OwnRenderData.Allowed, path)) return true;
    if (Listed(OwnRenderData.Declined, path) || IsNetworkSlave()) return false;
    const std::string text =
        !dataOwn && !settingsOwn ? "\"" + path + "\" and \"" + settings +
                                       "\" hold render data that this render did not make.\r\n\r\n"
                                       "Let the autosave replace them with this render?"
        : !dataOwn ? "\"" + path +
                         "\" holds render data that this render did not make.\r\n\r\n"
                         "Let the autosave replace it with this render?"
                   : "\"" + settings +
                         "\" holds the settings of a render that this render did not make.\r\n\r\n"
                         "Let the autosave replace it with this render's settings?";
    const TModalResult answer = MainWindow().ShowMessageDialog(text, mtConfirmation, mbYes | mbNo);
    if (answer != mrYes && answer != mrNo) return false;
    (answer == mrYes ? OwnRenderData.Allowed : OwnRenderData.Declined).push_back(path);
    return answer == mrYes;
}

// The passes must not add to the buffers while they are read whole: hold
// them at the end of the running pass (only when one runs).
std::optional<PauseGuard> HoldPasses(TDocument& doc)
{
    std::optional<PauseGuard> pause;
    // (on the main thread no pass can start while this runs)
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) > 0 || !MainThread().IsMainThread())
        pause.emplace(doc, false, MainThread().IsMainThread());
    return pause;
}

// Puts a checked render into the buffers: `fill` writes the sums and counts
// of all pixels. When it fails (a file changed while it was read), the
// render starts afresh instead of going on from half a file.
void ApplyRender(TDocument& doc, const TRenderDataLayout& l,
                 const std::function<void(TVec4* sums, int32_t* counts)>& fill)
{
    TFilm& film = doc.Session().Film;
    // Nothing may add to the buffers while they are replaced.
    PauseGuard pause(doc, true, true);
    MainWindow().SetRenderSize(l.Width, l.Height);
    if (doc.Camera.ViewWidth != l.Width || doc.Camera.ViewHeight != l.Height)
        throw ERenderDataError("The render size " + std::to_string(l.Width) + " x " +
                               std::to_string(l.Height) + " cannot be set here.");
    PrepareRenderPass(doc);
    film.AccumBuffer.resize(l.Pixels);
    film.SampleCounts.resize(l.Pixels);
    try {
        fill(film.AccumBuffer.data(), film.SampleCounts.data());
    } catch (...) {
        std::fill(film.AccumBuffer.begin(), film.AccumBuffer.end(), TVec4{});
        std::fill(film.SampleCounts.begin(), film.SampleCounts.end(), 0);
        doc.State.PassCount = 0;
        doc.State.KeepRenderBuffer = false;
        doc.State.RestartPending = 1;
        throw;
    }
    // the next pass start continues the loaded samples instead of clearing them
    doc.State.RestartPending = -1;
    doc.State.PassCount = l.PassCount;
    PhotonPassTotal = l.PhotonPassTotal;
    const size_t w = size_t(l.Width);
    film.RowBuffer.resize(size_t(l.Height));
    for (size_t y = 0; y < film.RowBuffer.size(); ++y) {
        std::vector<TVec4>& row = film.RowBuffer[y];
        row.resize(w);
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            const int32_t c = film.SampleCounts[i];
            const TVec4& s = film.AccumBuffer[i];
            if (c <= 0) {
                row[x] = TVec4{};
                continue;
            }
            const float r = float(1.0 / double(c));
            row[x] = TVec4{s.x * r, s.y * r, s.z * r, s.w * r};
        }
    }
    doc.State.KeepRenderBuffer = true;
    MainState.RenderDataPending = true;
    MainWindow().SetStatusPanels({SamplesText(doc.State.PassCount.load())}, 1);
}

} // namespace

// ---------------------------------------------------------------- bytes

std::vector<uint8_t> EncodeRenderBuffers(TDocument& doc)
{
    TFilm& film = doc.Session().Film;
    if (!WholeRender(doc)) return {};
    return EncodeRenderData(doc.Camera.ViewWidth, doc.Camera.ViewHeight, doc.State.PassCount.load(),
                            PhotonPassTotal.load(), film.AccumBuffer, film.SampleCounts);
}

void ApplyRenderData(TDocument& doc, TRenderData&& d)
{
    TRenderDataLayout l;
    l.Width = d.Width;
    l.Height = d.Height;
    l.PassCount = d.PassCount;
    l.PhotonPassTotal = d.PhotonPassTotal;
    l.Pixels = d.Sums.size();
    ApplyRender(doc, l, [&](TVec4* sums, int32_t* counts) {
        std::copy(d.Sums.begin(), d.Sums.end(), sums);
        std::copy(d.Counts.begin(), d.Counts.end(), counts);
    });
}

// ---------------------------------------------------------------- files

// The render's own settings: the model settings, and whose render it is (for
// "Load render data..." with another model open).
std::string RenderSettingsText(TDocument& doc)
{
    std::vector<std::string> list;
    SaveModelSettings(doc, list);
    std::string model = MainState.ModelFileName;
    std::replace_if(
        model.begin(), model.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    list.push_back("RenderedModel = " + model);
    // how long it rendered: its elapsed time goes on from there when it is read back
    list.push_back("RenderTime = " + std::to_string(RenderElapsedMs(doc) / 1000));
    return JoinSettingsLines(list);
}

namespace {

// The render data file and its settings beside it, both or neither: the
// passes are held only while the buffers go to the file. False (nothing
// written) when the lock is taken and `wait` is not set.
bool WriteRenderFiles(TDocument& doc, const std::string& path, bool wait)
{
    // its own render data it may replace (the render it went on from, the
    // one it saved before), nothing else the run reads
    const TMayReplace own("the render data file");
    for (const std::string& file : {path, RenderSettingsFile(path)})
        if (const std::string why = OutputReplacesInput(file); !why.empty()) throw EFileWriteError(why);
    TRenderDataWriter files(path, RenderSettingsFile(path));
    {
        auto pause = HoldPasses(doc);
        std::unique_lock lock(doc.Session().Film.RenderBufferLock, std::defer_lock);
        if (wait)
            lock.lock();
        else if (!lock.try_lock())
            return false;
        if (!WholeRender(doc)) throw ERenderDataError("There is no render to save.");
        const TFilm& film = doc.Session().Film;
        files.WriteRender(doc.Camera.ViewWidth, doc.Camera.ViewHeight, doc.State.PassCount.load(),
                          PhotonPassTotal.load(), film.AccumBuffer, film.SampleCounts);
    }
    files.WriteSettings(RenderSettingsText(doc));
    files.Commit();
    RememberRenderData(path);
    return true;
}

} // namespace

void WriteRenderDataFile(TDocument& doc, const std::string& path)
{
    WriteRenderFiles(doc, path, true);
}

void SaveRenderDataAs(TDocument& doc)
{
    if (SaveRenderDialogTag == 0) {
        SaveRenderDialogTag = 1;
        SaveRenderDialogFolder = FolderOf(MainState.ModelFileName);
        SaveRenderDialogFileName = ChangeFileExt(NameOf(MainState.ModelFileName), ".cdz");
    }
    SaveRenderDialogFileName = NameOf(SaveRenderDialogFileName);
    std::optional<std::string> chosen =
        FileUi().SaveRenderDialog(SaveRenderDialogFolder, SaveRenderDialogFileName);
    if (!chosen) return;
    SaveRenderDialogFileName = *chosen;
    TWaitCursor wait;
    WriteRenderDataFile(doc, *chosen);
    SaySaved("Render data", *chosen);
}

void WriteRenderData(TDocument& doc)
{
    if (MainState.ModelFileName.empty()) return;
    try {
        const std::string path = ChangeFileExt(MainState.ModelFileName, ".cdz");
        if (AutoSaveMayReplace(path)) WriteRenderDataFile(doc, path);
    } catch (const std::exception&) {
        // the autosave says nothing; the previous file stays whole
    }
}

bool ReadRenderData(TDocument& doc, bool givenName)
{
    if (!givenName) {
        std::optional<std::string> chosen =
            FileUi().OpenRenderDialog("", ChangeFileExt(NameOf(MainState.ModelFileName), ".cdz"));
        if (!chosen) return false;
        RenderDataOpenFileName = *chosen;
        // Another model's samples would blend into this model's render.
        const std::string owner = RenderDataOwner(*chosen);
        if (!owner.empty() && !SameFile(owner, MainState.ModelFileName) &&
            MainWindow().ShowMessageDialog("This render data was rendered of the model \"" + owner +
                                               "\", not of the open model \"" + MainState.ModelFileName +
                                               "\".\r\n\r\nLoad render data anyway?",
                                           mtConfirmation, mbYes | mbNo) != mrYes)
            return false;
    }
    const std::string path = RenderDataOpenFileName;
    if (OlderThan(path, MainState.ModelFileName) &&
        MainWindow().ShowMessageDialog("This render file is older than the loaded model file.\r\n\r\n"
                                       "Load render data anyway?",
                                       mtConfirmation, mbYes | mbNo) == mrNo)
        return false;
    // The render's own settings, taken by the load in place of the model's,
    // and settings saved after the render that hold what it was made with
    // (saved at the end of a session, say) are no reason to ask.
    const bool ownSettings =
        !RenderSettingsInEffect.empty() && RenderSettingsInEffect == RenderSettingsFile(path);
    if (!ownSettings && OlderThan(path, MainState.SettingsFileName) &&
        !SameSettings(RenderSettingsFile(path), MainState.SettingsFileName) &&
        MainWindow().ShowMessageDialog("This render file is older than the loaded settings file.\r\n\r\n"
                                       "Load render data anyway?",
                                       mtConfirmation, mbYes | mbNo) == mrNo)
        return false;
    TWaitCursor wait;
    if (!givenName) SceneDepthRange(doc);
    try {
        // All of the file is checked first, the buffers stay as they are
        // until then; it is read again, piece by piece, into the buffers.
        const TRenderDataFile file(path, HasExtension(path, ".cvz"));
        file.ReadRecords(nullptr, nullptr);
        ApplyRender(doc, file.Layout(), [&](TVec4* sums, int32_t* counts) {
            // checked again: another program may have changed the file since
            file.ReadRecords(sums, counts);
        });
        RememberRenderData(path);
    } catch (const std::exception& e) {
        throw ERenderDataError("Unable to load the render data file \"" + path + "\":\r\n" + e.what());
    }
    ContinueRenderClock(RenderTimeOf(path) * 1000);
    // a save of it stopped part way left the render data and its settings
    // new and earlier mixed: said, the next save clears it
    if (const std::string stopped = StoppedSaveText(path); !stopped.empty())
        MainWindow().ShowMessageDialog(stopped, mtWarning, mbOK);
    return true;
}

std::string RenderDataModelFile(const std::string& renderDataPath)
{
    // the file keeps no name of its model: a render is saved beside the
    // model it was made of, under the model's name
    for (const char* ext : {".cmz", ".CMZ", ".obj", ".OBJ"}) {
        const std::string model = ChangeFileExt(renderDataPath, ext);
        std::error_code ec;
        if (std::filesystem::is_regular_file(model, ec)) return model;
    }
    return std::string();
}

std::string RenderDataModelMissingText(const std::string& renderDataPath)
{
    return "The model of the render data \"" + renderDataPath + "\" was not found:\r\nneither \"" +
           ChangeFileExt(renderDataPath, ".cmz") + "\" nor \"" + ChangeFileExt(renderDataPath, ".obj") +
           "\" exists.\r\n\r\nOpen the model it was rendered from (File > Open CMZ or OBJ File...), then "
           "load the render data with File > Load render data...";
}

bool LoadModelRenderData(TDocument& doc)
{
    RenderDataOpenFileName =
        RenderDataToOpen.empty() ? ChangeFileExt(MainState.ModelFileName, ".cdz") : RenderDataToOpen;
    RenderDataToOpen.clear();
    struct TForget
    {
        ~TForget() { RenderSettingsInEffect.clear(); }
    } forget;
    try {
        OpenedRenderDataRead = ReadRenderData(doc, true);
        return OpenedRenderDataRead;
    } catch (const std::exception& e) {
        // the model is loaded: it renders afresh instead
        MainState.RenderDataPending = false;
        MainWindow().ShowMessageDialog(e.what(), mtError, mbOK);
        return true;
    }
}

void AutoSaveRenderData(TDocument& doc)
{
    if (!MainState.AutoSaveEnabled || NetPendingUpdates.load() != 0 || MainState.ModelFileName.empty())
        return;
    // a video export's frame is not the user's render, nor its camera the
    // user's: the save waits for a pass after the export (the countdown stays
    // due)
    if (MainState.VideoExportRunning.load()) return;
    const std::string path = ChangeFileExt(MainState.ModelFileName, ".cdz");
    try {
        if (!AutoSaveMayReplace(path)) {
            MainState.AutoSaveCountdown = MainState.AutoSaveInterval.load();
            return;
        }
        // a save holds the buffer: the next pass end tries again
        if (WholeRender(doc) && !WriteRenderFiles(doc, path, false)) return;
        OwnRenderData.AutoSaveFailureTold = false;
    } catch (const std::exception& e) {
        // The previous files stay whole; the user hears of it once, not at
        // every pass end.
        if (!OwnRenderData.AutoSaveFailureTold && !IsNetworkSlave()) {
            OwnRenderData.AutoSaveFailureTold = true;
            MainWindow().ShowMessageDialog(
                std::string("The autosave could not save the render.\r\n\r\n") + e.what(), mtWarning, mbOK);
        }
    }
    MainState.AutoSaveCountdown = MainState.AutoSaveInterval.load();
}

namespace {

// The passes save through this when autosave is due.
const bool autoSaveBetweenPasses = (InstallBetweenPassesSave(&AutoSaveRenderData), true);

} // namespace

// ---------------------------------------------------------------- autosave menu

void MenuAutoSaveClick(TDocument& doc, int32_t seconds)
{
    MainState.AutoSaveInterval = seconds;
    WriteStored("AutoSaveInterval", seconds); // the choice holds for this run all the same
    MainState.AutoSaveEnabled = seconds != 0;
    if (MainState.AutoSaveEnabled) MainState.AutoSaveCountdown = seconds;
    if (RunState.DrawThreadsRunning.load() == 0) return;
    // a video export's frames are not the user's view: its settings are saved
    // once the export has given it back
    RunAfterVideoExport([&doc] {
        if (const std::string failed = SaveModelSettingsQuiet(doc); !failed.empty())
            MainWindow().ShowMessageDialog("The model settings could not be saved.\r\n\r\n" + failed,
                                           mtWarning, mbOK);
    });
}

// ---------------------------------------------------------------- the render's settings

namespace {

// A settings file's "key = value" lines as pairs (the key lower-cased, both
// trimmed); none for a file that cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> SettingsPairs(const std::string& file)
{
    // (in the shared folder a link is no file: the door's look never follows it)
    struct stat st
    {
    };
    if (file.empty() || !LookAtPath(file, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    std::vector<std::string> lines;
    try {
        const TReadingAs reading(RenderDataReadAs(file));
        lines = ReadSettingsFile(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue; // the reader skips such lines too
        pairs.emplace_back(LowerAscii(TrimControls(std::string_view(line).substr(0, eq))),
                           std::string(TrimControls(std::string_view(line).substr(eq + 1))));
    }
    return pairs;
}

// Lines that say nothing of what is rendered: the window's placement, and
// the model a render's own settings name.
bool IsNoRenderSetting(const std::string& key)
{
    return key == "windowtop" || key == "windowleft" || key == "windowwidth" || key == "windowheight" ||
           key == "windowmaximized" || key == "renderedmodel" || key == "rendertime";
}

// The value of the first line of `key` (lower case) in a settings file.
std::optional<std::string> SettingsFileValue(const std::string& settingsFile, std::string_view key)
{
    const auto pairs = SettingsPairs(settingsFile);
    if (!pairs) return std::nullopt;
    for (const auto& [k, value] : *pairs)
        if (k == key) return value;
    return std::nullopt;
}

} // namespace

namespace {

// The seconds of a "RenderTime" line: a whole number, not below 0.
std::optional<uint32_t> RenderSeconds(std::string_view text, std::string& why)
{
    TTypedField field;
    field.type = TSettingType::Whole;
    field.min = 0;
    field.max = std::numeric_limits<int32_t>::max();
    const std::optional<double> seconds = TakeTypedValue(field, text, why);
    if (!seconds) return std::nullopt;
    return uint32_t(*seconds);
}

} // namespace

uint32_t RenderTimeOf(const std::string& renderDataPath)
{
    const auto text = SettingsFileValue(RenderSettingsFile(renderDataPath), "rendertime");
    if (!text) return 0;
    std::string why;
    const std::optional<uint32_t> seconds = RenderSeconds(*text, why);
    // (its milliseconds must fit the tick count, which wraps after 49 days)
    return seconds ? std::min<uint32_t>(*seconds, 86400 * 40) : 0;
}

bool IsRenderDataLine(std::string_view key, std::string_view value, std::string& why)
{
    if (key == "rendertime") {
        RenderSeconds(value, why);
        return true;
    }
    return key == "renderedmodel";
}

std::string RenderSettingsFile(const std::string& renderDataPath)
{
    return renderDataPath + ".cfg";
}

const char* RenderDataReadAs(const std::string& settingsFile)
{
    const std::string lower = LowerAscii(settingsFile);
    return lower.ends_with(".cdz.cfg") || lower.ends_with(".cvz.cfg") ? "the render data file"
                                                                      : "the model settings file";
}

std::string OpenedRenderSettings()
{
    if (!MainState.RenderDataPending || RenderDataToOpen.empty()) return std::string();
    const std::string file = RenderSettingsFile(RenderDataToOpen);
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec) ? file : std::string();
}

std::string RenderDataOwner(const std::string& renderDataPath)
{
    std::error_code ec;
    if (const auto named = SettingsFileValue(RenderSettingsFile(renderDataPath), "renderedmodel");
        named && std::filesystem::is_regular_file(*named, ec))
        return *named;
    return RenderDataModelFile(renderDataPath);
}

namespace {

// A key's value in a settings file as the file's reader takes it: the
// first line of the key whose value its row takes; none when the file has
// no such line.
std::optional<TSettingValue> SettingsFileSetting(const std::string& settingsFile, std::string_view key)
{
    const TSettingRow& row = SettingRow(key);
    const auto pairs = SettingsPairs(settingsFile);
    if (!pairs) return std::nullopt;
    for (const auto& [k, value] : *pairs) {
        std::string why;
        if (k != LowerAscii(row.key)) continue;
        if (std::optional<TSettingValue> v = TakeSettingValue(row, value, why)) return v;
    }
    return std::nullopt;
}

} // namespace

std::string OtherModelSettingsQuestion(const std::string& settingsFile, const std::string& openModel)
{
    // a settings file is kept beside its model, under the model's name
    const std::string owner = RenderDataModelFile(settingsFile);
    if (owner.empty() || openModel.empty() || SameFile(owner, openModel)) return std::string();
    return "These settings were saved for the model \"" + owner + "\", not for the open model \"" +
           openModel + "\".\r\n\r\nLoad settings anyway?";
}

std::optional<TModelUnit> SettingsFileModelUnit(const std::string& settingsFile)
{
    const auto v = SettingsFileSetting(settingsFile, "ModelUnit");
    if (!v) return std::nullopt;
    return TModelUnit(std::get<int32_t>(*v));
}

std::optional<bool> SettingsFileSwapYZ(const std::string& settingsFile)
{
    const auto v = SettingsFileSetting(settingsFile, "SwapYZ");
    if (!v) return std::nullopt;
    return std::get<bool>(*v);
}

TUnitAndAxes SettingsFileUnitAndAxes(const std::string& settingsFile)
{
    return {SettingsFileModelUnit(settingsFile), SettingsFileSwapYZ(settingsFile)};
}

TUnitAndAxes RenderDataUnitAndAxes(const std::string& renderDataPath, const std::string& modelSettingsFile)
{
    TUnitAndAxes r = SettingsFileUnitAndAxes(RenderSettingsFile(renderDataPath));
    if (!r.Unit) r.Unit = SettingsFileModelUnit(modelSettingsFile);
    if (!r.SwapYZ) r.SwapYZ = SettingsFileSwapYZ(modelSettingsFile);
    return r;
}

bool SameSettings(const std::string& a, const std::string& b)
{
    auto pa = SettingsPairs(a), pb = SettingsPairs(b);
    if (!pa || !pb) return false;
    auto placement = [](const auto& p) { return IsNoRenderSetting(p.first); };
    std::erase_if(*pa, placement);
    std::erase_if(*pb, placement);
    return *pa == *pb;
}

std::string SamplesText(int32_t passCount)
{
    return FormatThousands(passCount) + " samples";
}

void ForgetRenderDataFiles()
{
    OwnRenderData = TOwnRenderData{};
}

void ResetRenderDataState()
{
    ForgetRenderDataFiles();
    PhotonPassTotal = 0;
    NetPendingUpdates = 0;
    SaveRenderDialogTag = 0;
    SaveRenderDialogFolder.clear();
    SaveRenderDialogFileName.clear();
    RenderDataOpenFileName.clear();
    RenderDataToOpen.clear();
    RenderSettingsInEffect.clear();
    OpenedRenderDataRead = false;
}
const TStateReset resetRenderDataStateAtProcessReset{TStateRank::Control, &ResetRenderDataState};

} // namespace cx
