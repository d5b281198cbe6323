/*
 * Helpers shared by the whole process. The memory monitor keeps a cached load percentage, read
 * from /proc/meminfo or from an installed provider. A steady-clock deadline shared by all threads
 * limits how often it is read, and setting a provider or an interval resets that deadline to 0 so
 * the next MemoryIsLow reads at once. Temporary files go into one private folder, made on first
 * use for the current process id and removed by a static object's destructor at exit. The rest are
 * stateless lookups and clamps plus a small integer stack.
 */
#include "scene/Helpers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/KeyValue.h"
#include "store/AtomicFile.h"
#include "text/Lines.h"

namespace cx {

namespace fs = std::filesystem;

// Example: a = 1.0, b = 1.02, n = 2 gives diff ≈ 0.02 and scale 100, so nearbyint gives 2, which
// is above 0.01, and the result is true. With n = 0 the bound is 1, so the rounded difference must
// be 2 or more.
bool DiffersAtDecimals(float a, float b, int32_t n)
{
    float diff = std::fabs(b - a);
    double scale = std::pow(10.0, static_cast<double>(n));
    return std::nearbyint(static_cast<double>(diff) * scale) > 1.0 / scale;
}

// --- memory monitor ----------------------------------------------------------------------------

namespace {

std::mutex gMemoryMutex;
std::function<int32_t()> gMemoryProvider;
// 0 marks "read at the next call"; any other value is the steady-clock time before which the
// cached load is reused.
std::atomic<int64_t> gNextMemoryRead{0}; // steady-clock ns
std::atomic<int32_t> gMemoryLoad{0};
// 0 makes every call look at the clock and read again once its deadline has passed.
std::atomic<int32_t> gMemoryInterval{250}; // ms

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int32_t SystemMemoryLoad()
{
    std::ifstream in("/proc/meminfo");
    long long total = -1, available = -1;
    std::string line;
    auto field = [&](std::string_view key, long long& out) {
        if (line.compare(0, key.size(), key) != 0) return;
        size_t i = key.size();
        while (i < line.size() && line[i] == ' ')
            ++i;
        long long v = 0;
        // no setting: the system's memory figures
        auto r = std::from_chars(line.data() + i, line.data() + line.size(), v);
        if (r.ec == std::errc()) out = v;
    };
    // Stops reading as soon as both fields are found, so the rest of the file is skipped.
    while ((total < 0 || available < 0) && std::getline(in, line)) {
        field("MemTotal:", total);
        field("MemAvailable:", available);
    }
    // A file without both fields gives load 0, which never counts as low.
    if (total <= 0 || available < 0) return 0;
    // Example: MemTotal 16000000 and MemAvailable 1200000 give 120000000 / 16000000 = 7 (integer
    // division), so the load is 93.
    long long load = 100 - available * 100 / total;
    return static_cast<int32_t>(std::clamp<long long>(load, 0, 100));
}

void SetMemoryLoadProvider(std::function<int32_t()> provider)
{
    std::lock_guard lock(gMemoryMutex);
    gMemoryProvider = std::move(provider);
    gNextMemoryRead = 0;
}

void SetMemoryCheckInterval(int32_t milliseconds)
{
    gMemoryInterval = std::max(0, milliseconds);
    gNextMemoryRead = 0;
}

bool MemoryIsLow(TPassControl& control)
{
    // The clock is asked only every 64th call of a thread (the model reader
    // calls this for every line); the load itself once per interval.
    thread_local uint32_t calls = 0;
    const int64_t next = gNextMemoryRead.load(std::memory_order_relaxed);
    // Thanks to the short-circuit, the per-thread counter only advances while a deadline is set
    // and the interval is nonzero.
    if (next == 0 || gMemoryInterval.load(std::memory_order_relaxed) == 0 || (calls++ & 63) == 0) {
        const int64_t now = NowNs();
        if (now >= next) {
            // One thread reads; the others keep using the last value.
            std::unique_lock lock(gMemoryMutex, std::try_to_lock);
            if (lock.owns_lock()) {
                int32_t load = gMemoryProvider ? gMemoryProvider() : SystemMemoryLoad();
                gMemoryLoad.store(std::clamp(load, 0, 100), std::memory_order_relaxed);
                gNextMemoryRead.store(now + int64_t{gMemoryInterval.load()} * 1000000 + 1,
                                      std::memory_order_relaxed);
            }
        }
    }
    const int32_t load = gMemoryLoad.load(std::memory_order_relaxed);
    // Above 90 means 91 or more.
    if (load > 90) {
        // While draw threads run, the pass is not stopped, but the caller still learns that memory
        // is low.
        if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0) {
            control.StopRequested = true;
            control.AbortRequested = true;
        }
        return true;
    }
    return false;
}

int32_t LastMemoryLoad()
{
    return gMemoryLoad.load(std::memory_order_relaxed);
}

int32_t GetProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the processors in this process's affinity mask, falling back to
    // hardware_concurrency and then to 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

void ClampFloat(float& v, float lo, float hi)
{
    // Written as !(v >= lo) so that a NaN also becomes lo.
    if (!(v >= lo))
        v = lo;
    else if (v > hi)
        v = hi;
}

void ClampInt(int32_t& v, int32_t lo, int32_t hi)
{
    if (v < lo)
        v = lo;
    else if (v > hi)
        v = hi;
}

float WrapAngle180(float degrees)
{
    if (!std::isfinite(degrees)) return degrees;
    // Angles already in range come back unchanged, so 180 and -180 stay as they are.
    if (degrees >= -180.0f && degrees <= 180.0f) return degrees;
    // A remainder, not repeated subtraction: huge angles from a file would
    // otherwise never come down (1e30 - 360 == 1e30).
    float a = std::fmod(degrees, 360.0f);
    // fmod keeps the sign of the dividend: 190 gives 190, which becomes -170; 540 gives 180 and
    // -540 gives -180, both kept.
    if (a < -180.0f)
        a += 360.0f;
    else if (a > 180.0f)
        a -= 360.0f;
    return a;
}

// --- temporary files -----------------------------------------------------------------------------

namespace {

std::mutex gTempMutex;
std::string gTempDir; // private folder with a closing '/', empty until made
pid_t gTempOwner = 0;

// The destructor of this static object runs at normal exit and removes the private folder.
struct TTempCleanup
{
    ~TTempCleanup() { CleanupTempFiles(); }
} gTempCleanup;

std::string SystemTempFolder()
{
    const char* env = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used; trailing slashes are trimmed, but a lone "/" is kept.
    std::string dir = (env && env[0] == '/') ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string PrivateTempDir()
{
    std::lock_guard lock(gTempMutex);
    // The cached folder is reused only by the process that made it; a forked child makes its own.
    if (!gTempDir.empty() && gTempOwner == ::getpid()) return gTempDir;
    const std::string made = FsMakeUniqueFolder(SystemTempFolder() + "/candelorix-");
    if (made.empty())
        throw std::runtime_error("Cannot create a temporary folder in \"" + SystemTempFolder() +
                                 "\": " + std::strerror(errno));
    gTempDir = made + "/";
    gTempOwner = ::getpid();
    return gTempDir;
}

std::mt19937& TempRandom()
{
    static std::mt19937 rng{std::random_device{}()};
    return rng;
}

} // namespace

std::string GetTempDir()
{
    return PrivateTempDir();
}

std::string MakeTempFileName()
{
    std::string name;
    const int fd = FsCreateUnique(
        PrivateTempDir() + "$sh", [] { return RandomNamePart(6); }, "", 0600, name);
    if (fd < 0)
        throw std::runtime_error("Cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(fd);
    return name;
}

std::string NewTempPngName()
{
    static const char hex[] = "0123456789ABCDEF";
    const auto eightHex = [] {
        uint32_t r;
        {
            std::lock_guard lock(gTempMutex);
            // The shared generator is drawn from under the mutex. The range 0..2147483646 keeps
            // the first hex digit between 0 and 7.
            r = std::uniform_int_distribution<uint32_t>(0, 2147483646u)(TempRandom());
        }
        std::string part;
        // Shifts 28, 24, …, 0 give eight digits, most significant first.
        for (int shift = 28; shift >= 0; shift -= 4)
            part += hex[(r >> shift) & 15];
        return part;
    };
    std::string name;
    const int fd = FsCreateUnique(PrivateTempDir(), eightHex, ".png", 0600, name);
    if (fd < 0)
        throw std::runtime_error(
            "Cannot create a temporary file: " +
            (errno == EEXIST ? std::string("no free name") : std::string(std::strerror(errno))));
    ::close(fd);
    return name;
}

void CleanupTempFiles()
{
    std::lock_guard lock(gTempMutex);
    // A forked child shares the name but not the ownership.
    if (gTempDir.empty() || gTempOwner != ::getpid()) return;
    FsRemoveTree(gTempDir);
    gTempDir.clear();
}

void ShellDeleteFile(const std::string& path)
{
    if (path.empty()) return;
    std::error_code ec;
    fs::path target = fs::absolute(path, ec);
    if (ec) return;
    target = target.lexically_normal();
    // A path with a closing separator normalises to an empty filename; its parent stands for the
    // same folder, so "/a/b/" becomes "/a/b".
    if (target.has_filename() == false && target.has_parent_path()) target = target.parent_path();
    if (target == target.root_path()) return;
    if (const char* home = std::getenv("HOME"); home && *home) {
        // neither the home folder nor a folder that holds it
        fs::path h = fs::absolute(home, ec).lexically_normal();
        if (!ec) {
            // rel is the home folder seen from the target. For target /home and home /home/u, rel
            // is "u", so the call is refused; an equal path gives "." and is refused too; for
            // target /home/u/x, rel starts with "..", so deletion goes ahead.
            fs::path rel = h.lexically_relative(target);
            if (!rel.empty() && *rel.begin() != "..") return;
        }
    }
    FsRemoveTree(target.string()); // a symbolic link is removed, never followed
}

// --- data folder ----------------------------------------------------------------------------------

namespace {

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return (home && *home) ? home : std::string();
}

// The user's documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, else ~/Documents.
std::string DocumentsFolder()
{
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = home + "/.config";
    // a small file of the desktop's: read no more of it than such a file holds
    const std::string text = ReadFileStart(config + "/user-dirs.dirs", 64 << 10);
    std::vector<std::string> lines;
    ForEachTextLine(
        text, 4096, [&](std::string_view l) { lines.emplace_back(l); }, [](std::string_view) {});
    for (const std::string& line : lines) {
        const std::string key = "XDG_DOCUMENTS_DIR=\"";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        size_t q = value.find('"');
        if (q == std::string::npos) break;
        value.resize(q);
        // A leading $HOME is replaced by the home folder; any other value must already be
        // absolute.
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
        // Only the first XDG_DOCUMENTS_DIR line counts; if it is unusable, ~/Documents is used.
        break;
    }
    return home + "/Documents";
}

} // namespace

std::string GetDataFolder()
{
    std::error_code ec;
    std::string docs = DocumentsFolder();
    if (!docs.empty()) {
        // The documents path is trimmed of closing separators so the joined name has a single '/'.
        while (docs.size() > 1 && docs.back() == '/')
            docs.pop_back();
        std::string folder = docs + "/Candelorix";
        // The documents folder is chosen only when the Candelorix folder already exists there,
        // since nothing is created.
        if (fs::is_directory(folder, ec)) return folder;
    }
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::string programFolder = exe.parent_path().string();
        // access checks whether this process may write to the program's folder.
        if (::access(programFolder.c_str(), W_OK) == 0) return programFolder;
    }
    // An installed program's folder is read-only: keep the user's data in the
    // per-user data folder instead.
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data = xdg;
    else
        data = HomeFolder() + "/.local/share";
    return data + "/Candelorix";
}

int32_t TIntList::Pop()
{
    // An empty stack gives -1, the same value a pushed -1 would give back.
    if (items_.empty()) return -1;
    int32_t v = items_.back();
    items_.pop_back();
    return v;
}

int32_t TIntList::Peek() const
{
    return items_.empty() ? -1 : items_.back();
}

void ResetHelpers()
{
    // Also clears the available-memory provider declared in runstate/Memory.h.
    SetMemoryLoadProvider(nullptr);
    SetAvailableMemoryProvider(nullptr);
    gMemoryInterval = 250;
    gNextMemoryRead = 0;
    // The cached load reads 0 until the next monitor read.
    gMemoryLoad = 0;
}

} // namespace cx
