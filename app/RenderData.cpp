/*
 * Saves, loads and exchanges the accumulated render as little-endian bytes: the per-pixel sums and
 * sample counts become either a render data file or a network update that empties the buffers it
 * reads. A render data file holds an optional magic, a header with size, pass count and photon
 * pass total, and one record per pixel. Writers hold running passes and take RenderBufferLock
 * while encoding, then write through WriteFileAtomic. Loading decodes and checks the whole file
 * before ApplyRenderData moves it into the render buffers and rebuilds the averaged rows.
 */
#include "app/RenderData.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/AtomicFile.h"
#include "app/FileUi.h"
#include "app/Main.h"
#include "app/MainThread.h"
#include "app/ModelSettings.h"
#include "app/RenderPass.h"
#include "render/Camera.h"
#include "scene/Global.h"
#include "render/Pause.h"
#include "render/Renderer.h"
#include "scene/Ports.h"
#include "scene/Registry.h"
#include "scene/RunState.h"

// Values are copied with memcpy in native byte order, so the layout holds only on little-endian
// machines.
static_assert(std::endian::native == std::endian::little, "the render data layout is little-endian");
static_assert(sizeof(cx::TVec4) == 16, "a pixel's sum is four singles");

namespace cx {

std::atomic<int64_t> PhotonPassTotal{0};
std::atomic<int32_t> NetPendingUpdates{0};
int32_t SaveRenderDialogTag = 0;
std::string SaveRenderDialogFolder;
std::string SaveRenderDialogFileName;
std::string RenderDataOpenFileName;

namespace {

constexpr char kMagic[] = "CDX303";
constexpr size_t kMagicSize = 6;
// Width, height and pass count take 4 bytes each, the photon pass total 8 and the pixel count 4,
// for 24 bytes.
constexpr size_t kHeaderSize = 4 + 4 + 4 + 8 + 4;  // after the magic

// Put and Get copy through memcpy, so the buffer needs no alignment, and each moves the cursor
// past the value.
template <class T>
void Put(uint8_t*& p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
}

template <class T>
T Get(const uint8_t*& p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

bool IsMagic(std::span<const uint8_t> b)
{
    if (b.size() < kMagicSize)
        return false;
    // Accepts C, D and X in either case followed by any three digits, so other magics of the same
    // form also pass.
    auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; };
    return upper(b[0]) == 'C' && upper(b[1]) == 'D' && upper(b[2]) == 'X' && b[3] >= '0' && b[3] <= '9' &&
           b[4] >= '0' && b[4] <= '9' && b[5] >= '0' && b[5] <= '9';
}

bool AllFinite(const TVec4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// The file's last-write time, or none for a missing file.
std::optional<std::filesystem::file_time_type> WriteTime(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return t;
}

bool OlderThan(const std::string& file, const std::string& other)
{
    // If either file is missing the result is false, so no question is asked about a file that
    // can't be dated.
    auto a = WriteTime(file), b = WriteTime(other);
    return a && b && *a < *b;
}

// The passes must not add to the buffers while they are read whole: hold
// them at the end of the running pass (only when one runs).
std::optional<PauseGuard> HoldPasses()
{
    // Off the main thread the passes are always held, since there a pass could start while the
    // buffers are read.
    std::optional<PauseGuard> pause;
    // (on the main thread no pass can start while this runs)
    if (DrawThreadsRunning.load(std::memory_order_acquire) > 0 || !MainThread().IsMainThread())
        pause.emplace(false, MainThread().IsMainThread());
    return pause;
}

}  // namespace

// ---------------------------------------------------------------- bytes

std::vector<uint8_t> EncodeRenderData(int32_t width, int32_t height, int32_t passCount, int64_t photonPassTotal,
                                      std::span<const TVec4> sums, std::span<const int32_t> counts)
{
    // Layout: magic, 24-byte header, then 20 bytes per pixel (16 for the sum, 4 for the count); a
    // 2 x 2 render takes 6 + 24 + 80 = 110 bytes.
    const size_t n = sums.size();
    std::vector<uint8_t> out(kMagicSize + kHeaderSize + 20 * n);
    uint8_t* p = out.data();
    std::memcpy(p, kMagic, kMagicSize);
    p += kMagicSize;
    Put(p, width);
    Put(p, height);
    Put(p, passCount);
    Put(p, photonPassTotal);
    Put(p, int32_t(n));
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(p, &sums[i], 16);
        // A pixel past the end of counts is written with count 0.
        const int32_t c = i < counts.size() ? counts[i] : 0;
        std::memcpy(p + 16, &c, 4);
        p += 20;
    }
    return out;
}

TRenderData DecodeRenderData(std::span<const uint8_t> bytes, bool olderExtension)
{
    const bool hasMagic = IsMagic(bytes);
    // Without the magic the header starts at byte 0.
    const size_t start = hasMagic ? kMagicSize : 0;
    if (bytes.size() < start + kHeaderSize)
        throw ERenderDataError("The file is too short for a render data file.");
    const uint8_t* p = bytes.data() + start;
    TRenderData d;
    d.Width = Get<int32_t>(p);
    d.Height = Get<int32_t>(p);
    d.PassCount = Get<int32_t>(p);
    d.PhotonPassTotal = Get<int64_t>(p);
    const int32_t n = Get<int32_t>(p);
    if (d.Width < 1 || d.Height < 1 || d.Width > MaxRenderDataSide || d.Height > MaxRenderDataSide)
        throw ERenderDataError("The render size " + std::to_string(d.Width) + " x " + std::to_string(d.Height) +
                               " of the file is not a size that can be rendered.");
    // Computed in 64 bits so two large sides can't overflow before the limit check.
    const int64_t pixels = int64_t(d.Width) * d.Height;
    if (pixels > MaxRenderDataPixels)
        throw ERenderDataError("The render of the file (" + std::to_string(d.Width) + " x " +
                               std::to_string(d.Height) + ") is larger than this program renders.");
    if (int64_t(n) != pixels)
        throw ERenderDataError("The file holds " + std::to_string(n) + " pixels for a render of " +
                               std::to_string(d.Width) + " x " + std::to_string(d.Height) + ".");
    if (d.PassCount < 0)
        throw ERenderDataError("The file's pass count is negative.");
    // ".cvz" files carry no counts, with or without the magic
    const bool older = olderExtension;
    const bool withCounts = hasMagic && !older;
    // Record sizes: 28 for .cvz with the sum at offset 12, 20 with the magic (sum then count), 16
    // otherwise (sum only).
    const size_t record = older ? 28 : withCounts ? 20 : 16;
    // The size must match exactly: a 100 x 50 render with magic and counts takes 30 + 20 x 5000 =
    // 100030 bytes, and one byte more or less is refused.
    const uint64_t expected = uint64_t(start + kHeaderSize) + uint64_t(record) * uint64_t(n);
    if (uint64_t(bytes.size()) < expected)
        throw ERenderDataError("The file is cut short: it holds " + std::to_string(bytes.size()) + " of " +
                               std::to_string(expected) + " bytes.");
    if (uint64_t(bytes.size()) > expected)
        throw ERenderDataError("The file is longer than its header says (" + std::to_string(bytes.size()) +
                               " bytes, " + std::to_string(expected) + " expected).");
    d.Sums.resize(size_t(n));
    d.Counts.resize(size_t(n));
    for (size_t i = 0; i < size_t(n); ++i) {
        std::memcpy(&d.Sums[i], p + (older ? 12 : 0), 16);
        if (withCounts) {
            std::memcpy(&d.Counts[i], p + 16, 4);
            if (d.Counts[i] < 0)
                throw ERenderDataError("Pixel " + std::to_string(i) + " of the file has a negative sample count.");
        } else {
            // Files without counts give every pixel the pass count, so the averages divide by it.
            d.Counts[i] = d.PassCount;
        }
        // A NaN or infinite sum is refused, so no such value reaches the buffers.
        if (!AllFinite(d.Sums[i]))
            throw ERenderDataError("Pixel " + std::to_string(i) + " of the file holds no number.");
        p += record;
    }
    return d;
}

std::vector<uint8_t> EncodeRenderBuffers()
{
    // Encodes only when the buffer holds exactly width x height pixels; otherwise the bytes are
    // empty, which the callers read as no render.
    const int32_t w = ViewWidth, h = ViewHeight;
    const size_t n = AccumBuffer.size();
    if (w < 1 || h < 1 || n != size_t(w) * size_t(h))
        return {};
    return EncodeRenderData(w, h, PassCount.load(), PhotonPassTotal.load(), AccumBuffer, SampleCounts);
}

void ApplyRenderData(TRenderData&& d)
{
    // Nothing may add to the buffers while they are replaced.
    PauseGuard pause(true, true);
    // The render size is set and the pass prepared before the buffers are moved in, so the loaded
    // sums are what the next pass continues from.
    MainWindow().SetRenderSize(d.Width, d.Height);
    PrepareRenderPass();
    // the next pass start continues the loaded samples instead of clearing them
    RestartPending = -1;
    PassCount = d.PassCount;
    PhotonPassTotal = d.PhotonPassTotal;
    AccumBuffer = std::move(d.Sums);
    SampleCounts = std::move(d.Counts);
    const size_t w = size_t(d.Width);
    // One row of averages per render row, rebuilt from the loaded sums.
    RowBuffer.assign(size_t(d.Height), std::vector<TVec4>(w));
    for (size_t i = 0; i < AccumBuffer.size(); ++i) {
        const int32_t c = SampleCounts[i];
        const TVec4& s = AccumBuffer[i];
        // Pixel i lies in row i / w, column i % w: with w = 640, pixel 1281 is row 2, column 1.
        TVec4& avg = RowBuffer[i / w][i % w];
        // A pixel with no samples shows as zero instead of dividing by zero.
        if (c <= 0) {
            avg = TVec4{};
            continue;
        }
        // The average is the sum times the reciprocal of the count: sum (4, 2, 0, 8) with count 4
        // gives (1, 0.5, 0, 2).
        const float r = float(1.0 / double(c));
        avg = TVec4{s.x * r, s.y * r, s.z * r, s.w * r};
    }
    KeepRenderBuffer = true;
    RenderDataPending = true;
    // The first status panel shows the loaded sample count.
    MainWindow().SetStatusPanels({SamplesText(PassCount.load())}, 1);
}

// ---------------------------------------------------------------- files

void WriteRenderDataFile(const std::string& path)
{
    // The bytes are encoded while passes are held and the lock is taken, and both are released
    // before the slow disk write.
    std::vector<uint8_t> bytes;
    {
        auto pause = HoldPasses();
        std::unique_lock lock(RenderBufferLock);
        bytes = EncodeRenderBuffers();
    }
    // Empty bytes mean the buffer didn't match the render size.
    if (bytes.empty())
        throw ERenderDataError("There is no render to save.");
    // A large render data file is written often (autosave): the rename keeps
    // the previous file whole; waiting for the disk would hold the window.
    WriteFileAtomic(path, bytes, false);
}

void SaveRenderDataAs()
{
    // The first call seeds the dialog with the model's folder and its name with .cdz; later calls
    // start from the last choice.
    if (SaveRenderDialogTag == 0) {
        SaveRenderDialogTag = 1;
        SaveRenderDialogFolder = FolderOf(ModelFileName);
        SaveRenderDialogFileName = ChangeFileExt(NameOf(ModelFileName), ".cdz");
    }
    // The dialog takes a bare name, while the stored choice holds a full path.
    SaveRenderDialogFileName = NameOf(SaveRenderDialogFileName);
    std::optional<std::string> chosen = FileUi().SaveRenderDialog(SaveRenderDialogFolder, SaveRenderDialogFileName);
    if (!chosen)
        return;
    SaveRenderDialogFileName = *chosen;
    TWaitCursor wait;
    WriteRenderDataFile(*chosen);
}

void WriteRenderData()
{
    if (ModelFileName.empty())
        return;
    try {
        // Any failure, an empty buffer included, is swallowed.
        WriteRenderDataFile(ChangeFileExt(ModelFileName, ".cdz"));
    } catch (const std::exception&) {
        // the autosave says nothing; the previous file stays whole
    }
}

bool ReadRenderData(bool givenName)
{
    // With givenName the path comes from RenderDataOpenFileName; otherwise the chosen file is
    // stored there, and a cancelled dialog returns false.
    if (!givenName) {
        std::optional<std::string> chosen =
            FileUi().OpenRenderDialog("", ChangeFileExt(NameOf(ModelFileName), ".cdz"));
        if (!chosen)
            return false;
        RenderDataOpenFileName = *chosen;
    }
    const std::string path = RenderDataOpenFileName;
    // Answering No to either age question returns false without loading.
    if (OlderThan(path, ModelFileName) &&
        MainWindow().ShowMessageDialog("This render file is older than the loaded model file.\r\n\r\n"
                                       "Load render data anyway?",
                                       mtConfirmation, mbYes | mbNo) == mrNo)
        return false;
    if (OlderThan(path, SettingsFileName) &&
        MainWindow().ShowMessageDialog("This render file is older than the loaded settings file.\r\n\r\n"
                                       "Load render data anyway?",
                                       mtConfirmation, mbYes | mbNo) == mrNo)
        return false;
    TWaitCursor wait;
    if (!givenName)
        SceneDepthRange();
    // The largest file that can be accepted: magic and header (30 bytes) plus the largest record
    // (28) for every allowed pixel.
    constexpr uint64_t maxBytes = 30 + 28 * uint64_t(MaxRenderDataPixels);
    TRenderData data;
    try {
        // A read or decode failure is thrown again with the file's path before its message; the
        // buffers are untouched, because ApplyRenderData runs only after a whole decode.
        data = DecodeRenderData(ReadWholeFileLimited(path, maxBytes), HasExtension(path, ".cvz"));
    } catch (const std::exception& e) {
        throw ERenderDataError("Unable to load the render data file \"" + path + "\":\r\n" + e.what());
    }
    ApplyRenderData(std::move(data));
    return true;
}

// Reads the render file beside the model. Returns false only when the user declines an older file;
// on an error it reports it and returns true, so the model still renders from zero.
bool LoadModelRenderData()
{
    RenderDataOpenFileName = ChangeFileExt(ModelFileName, ".cdz");
    try {
        return ReadRenderData(true);
    } catch (const std::exception& e) {
        // the model is loaded: it renders afresh instead
        RenderDataPending = false;
        MainWindow().ShowMessageDialog(e.what(), mtError, mbOK);
        return true;
    }
}

void AutoSaveRenderData()
{
    // Skipped while network updates are pending.
    if (!AutoSaveEnabled || NetPendingUpdates.load() != 0)
        return;
    std::vector<uint8_t> bytes;
    {
        auto pause = HoldPasses();
        // Only tries the lock: an autosave at a pass end doesn't wait for a save in progress.
        std::unique_lock lock(RenderBufferLock, std::try_to_lock);
        if (!lock.owns_lock())
            return;  // a save holds the buffer: the next pass end tries again
        bytes = EncodeRenderBuffers();
    }
    if (!bytes.empty() && !ModelFileName.empty()) {
        try {
            WriteFileAtomic(ChangeFileExt(ModelFileName, ".cdz"), bytes, false);
        } catch (const std::exception&) {
            // quiet, as every autosave: the previous file stays whole
        }
    }
    // The countdown restarts after a write, a failed write or an empty buffer, but not when the
    // lock was busy.
    AutoSaveCountdown = AutoSaveInterval.load();
}

// ---------------------------------------------------------------- network update

std::vector<uint8_t> EncodeRenderUpdate()
{
    // Network update: pass count and pixel count, then per pixel the sum (16 bytes) with its count
    // (4) or, in photon mode, the sum alone, and last the photon pass total (8).
    const bool photon = PhotonTraceMode;
    const size_t n = AccumBuffer.size();
    const size_t record = photon ? 16 : 20;
    std::vector<uint8_t> out(8 + record * n + (photon ? 8 : 0));
    uint8_t* p = out.data();
    Put(p, PassCount.load());
    Put(p, int32_t(n));
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(p, &AccumBuffer[i], 16);
        // Each pixel is cleared as it is read, so the next update carries only samples added
        // since.
        AccumBuffer[i] = TVec4{};
        p += 16;
        if (!photon) {
            const int32_t c = i < SampleCounts.size() ? SampleCounts[i] : 0;
            Put(p, c);
            if (i < SampleCounts.size())
                SampleCounts[i] = 0;
        }
    }
    if (photon)
        Put(p, PhotonPassTotal.load());
    return out;
}

bool SerializeRenderBuffer(const std::string& fileName)
{
    // A stop or abort sends nothing and leaves the buffers as they are.
    if (StopRequested || AbortRequested)
        return false;
    std::vector<uint8_t> bytes;
    {
        auto pause = HoldPasses();
        std::unique_lock lock(RenderBufferLock);
        bytes = EncodeRenderUpdate();
        // Pass counters restart with the emptied buffers, under the same lock.
        PassThreadsDone = 0;
        PassCount = 0;
    }
    try {
        WriteFileAtomic(fileName, bytes, false);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- autosave menu

const std::vector<int32_t>& AutoSaveIntervals()
{
    // Seconds; 0 turns autosave off.
    static const std::vector<int32_t> intervals = {0,    300,  600,  900,  1200, 1500,
                                                   1800, 2400, 3000, 3600, 7200, 10800};
    return intervals;
}

void MenuAutoSaveClick(int32_t seconds)
{
    // The choice is stored in the registry; 0 disables autosave, and any other value also restarts
    // the countdown from it.
    AutoSaveInterval = seconds;
    RegWriteInteger("AutoSaveInterval", seconds);
    AutoSaveEnabled = seconds != 0;
    if (AutoSaveEnabled)
        AutoSaveCountdown = seconds;
    // While rendering, the model settings are saved too.
    if (DrawThreadsRunning.load() > 0)
        SaveModelSettingsQuiet();
}

std::string SamplesText(int32_t passCount)
{
    return FormatThousands(passCount) + " Samples";
}

void ResetRenderDataState()
{
    // Returns the file's globals to their start values, so the next save dialog seeds itself from
    // the model again.
    PhotonPassTotal = 0;
    NetPendingUpdates = 0;
    SaveRenderDialogTag = 0;
    SaveRenderDialogFolder.clear();
    SaveRenderDialogFileName.clear();
    RenderDataOpenFileName.clear();
}

}  // namespace cx
