#pragma once
// The file operations of every save, in one place: creating a file or a
// folder, writing, flushing, renaming and removing. A test installs a fault
// plan (IFileFaults) that can fail any one of them, or fill the disk, and so
// drive each save through a failure at each of its steps.
//
// Beside them, what every save does before it writes: where the bytes go
// (the final target of a symbolic link, with the mode the user gave the
// earlier file; a read-only file is refused, never replaced), and the
// staging names beside a target ("<name>.tmp<process>-<n>"), which a save
// clears when a killed writer, or a clean-up that failed, left them behind.
//
// Header-only: the host extension and the online client use it too.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

enum class TFileOp { Create, Write, Flush, Rename, Remove };

inline const char* FileOpName(TFileOp op)
{
    switch (op) {
    case TFileOp::Create:
        return "create";
    case TFileOp::Write:
        return "write";
    case TFileOp::Flush:
        return "flush";
    case TFileOp::Rename:
        return "rename";
    case TFileOp::Remove:
        return "remove";
    }
    return "?";
}

// A test's failures of the file system: asked before every operation.
class IFileFaults
{
  public:
    virtual ~IFileFaults() = default;
    // 0 lets the operation on `path` run; an errno value fails it with that.
    virtual int Before(TFileOp op, const std::string& path) = 0;
};

// The plan in force (none outside tests).
inline std::atomic<IFileFaults*>& FileFaults()
{
    static std::atomic<IFileFaults*> faults{nullptr};
    return faults;
}

namespace fileops_detail {

// True (with errno set) when the plan fails this operation.
inline bool Injected(TFileOp op, const std::string& path)
{
    IFileFaults* f = FileFaults().load(std::memory_order_acquire);
    if (!f) return false;
    const int err = f->Before(op, path);
    if (err == 0) return false;
    errno = err;
    return true;
}

} // namespace fileops_detail

// open() of a new file (O_CREAT is added); -1 and errno on failure.
inline int FsCreate(const std::string& path, int flags, mode_t mode)
{
    if (fileops_detail::Injected(TFileOp::Create, path)) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

inline bool FsMakeFolder(const std::string& path, mode_t mode)
{
    if (fileops_detail::Injected(TFileOp::Create, path)) return false;
    return ::mkdir(path.c_str(), mode) == 0;
}

// The folder `folder` with those above it that are missing, made from the
// top down (each with `mode`, the umask applying). Each folder made is
// appended to `made` when given, the deepest last, so that a save that
// fails can remove what it made. False, with errno, at the first that
// cannot be made; a folder another process makes meanwhile is taken.
inline bool FsMakeFolders(const std::string& folder, mode_t mode, std::vector<std::string>* made = nullptr)
{
    std::vector<std::string> missing;
    struct stat st
    {
    };
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    while (!f.empty() && ::stat(f.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        missing.push_back(f);
        const size_t slash = f.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        f.resize(slash);
        while (f.size() > 1 && f.back() == '/')
            f.pop_back();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!FsMakeFolder(*it, mode)) {
            if (errno != EEXIST) return false;
            continue;
        }
        if (made) made->push_back(*it);
    }
    return true;
}

// A second name of a file (a hard link).
inline bool FsLink(const std::string& from, const std::string& to)
{
    if (fileops_detail::Injected(TFileOp::Create, to)) return false;
    return ::link(from.c_str(), to.c_str()) == 0;
}

// All of `size` bytes at the file's position (at < 0) or at `at`.
inline bool FsWrite(int fd, const void* data, size_t size, const std::string& path, int64_t at = -1)
{
    if (fileops_detail::Injected(TFileOp::Write, path)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = at < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
        if (at >= 0) at += n;
    }
    return true;
}

inline bool FsSync(int fd, const std::string& path)
{
    if (fileops_detail::Injected(TFileOp::Flush, path)) return false;
    return ::fsync(fd) == 0;
}

// Closes the file in every case; false when what was written may not have
// reached it.
inline bool FsClose(int fd, const std::string& path)
{
    if (fileops_detail::Injected(TFileOp::Flush, path)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    return ::close(fd) == 0;
}

inline bool FsRename(const std::string& from, const std::string& to)
{
    if (fileops_detail::Injected(TFileOp::Rename, to)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

// A file, a link or an empty folder.
inline bool FsRemove(const std::string& path)
{
    if (fileops_detail::Injected(TFileOp::Remove, path)) return false;
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == EISDIR || errno == EPERM) return ::rmdir(path.c_str()) == 0;
    return false;
}

// A folder with all it holds (links are removed, never followed); true when
// nothing of it is left.
inline bool FsRemoveTree(const std::string& path)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string_view n = e->d_name;
                if (n != "." && n != "..") names.emplace_back(n);
            }
            ::closedir(d);
        }
        bool all = true;
        for (const std::string& n : names)
            all = FsRemoveTree(path + "/" + n) && all;
        if (!all) return false;
    }
    return FsRemove(path);
}

// The text of an errno value.
inline std::string FsReason(int err)
{
    return std::strerror(err);
}

// A whole file of these bytes, in a place of the save's own (a staging
// folder, a new private folder): created or emptied, written and closed; a
// file that could not be written whole is removed. Empty, or the reason.
inline std::string FsWriteNewFile(const std::string& path, const void* data, size_t size, mode_t mode = 0666,
                                  bool exclusive = false)
{
    const int fd = FsCreate(path, O_WRONLY | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0) return FsReason(errno);
    if (!FsWrite(fd, data, size, path)) {
        const int err = errno;
        ::close(fd);
        FsRemove(path);
        return FsReason(err);
    }
    if (!FsClose(fd, path)) {
        const int err = errno;
        FsRemove(path);
        return FsReason(err);
    }
    return std::string();
}

// ---------------------------------------------------------------- where a save goes

struct TSaveTarget
{
    std::string Path;    // the file written: the final target of a link, else the name itself
    bool Exists = false; // an earlier file is there
    mode_t Mode = 0;     // its permission bits
    uid_t Owner = 0;
    gid_t Group = 0;
};

namespace fileops_detail {

inline std::string FolderPart(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace fileops_detail

// Where a save of `name` writes. A symbolic link is followed to its final
// target, so that the user's link stays a link and the file it names gets
// the new bytes. Empty on success, else why the file must not be replaced
// ("it is read-only", "it is a folder", ...).
inline std::string ResolveSaveTarget(const std::string& name, TSaveTarget& target)
{
    target = TSaveTarget{};
    std::string path = name;
    struct stat st
    {
    };
    for (int hops = 0;; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) break; // a new file (or a link to one that is not there yet)
            return FsReason(errno);
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops >= 40) return "its symbolic links lead round in a circle";
        std::string to(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0) return FsReason(errno);
        to.resize(size_t(n));
        path = !to.empty() && to[0] == '/' ? to : fileops_detail::FolderPart(path) + "/" + to;
    }
    target.Path = path;
    if (::lstat(path.c_str(), &st) != 0) return std::string();
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a plain file";
    target.Exists = true;
    target.Mode = st.st_mode & 07777;
    target.Owner = st.st_uid;
    target.Group = st.st_gid;
    // A file the user made read-only is kept: nobody, its owner included,
    // may write it (the administrator's rights do not count here).
    const bool noWriteBits = (st.st_mode & 0222) == 0;
    const bool ownerCannot = st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0;
    if (noWriteBits || ownerCannot ||
        (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS)))
        return "it is read-only";
    return std::string();
}

// Gives a new file the mode and owner of the earlier file it replaces.
inline void TakeEarlierMode(int fd, const TSaveTarget& target)
{
    if (!target.Exists) return;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && (st.st_uid != target.Owner || st.st_gid != target.Group)) [[maybe_unused]]
        const int ignored = ::fchown(fd, target.Owner, target.Group);
    ::fchmod(fd, target.Mode & 0777);
}

// ---------------------------------------------------------------- staging names

namespace fileops_detail {

struct TLiveStaging
{
    std::mutex lock;
    std::set<std::string> names; // staging names of this process still in use
    std::atomic<uint32_t> counter{0};
};

inline TLiveStaging& LiveStaging()
{
    static TLiveStaging live;
    return live;
}

// The process number of a staging name "<base>.tmp<pid>-<n>", or -1.
inline long StagingOwner(std::string_view entry, std::string_view base)
{
    if (entry.size() <= base.size() + 4 || entry.substr(0, base.size()) != base) return -1;
    std::string_view rest = entry.substr(base.size());
    if (rest.substr(0, 4) != ".tmp") return -1;
    rest.remove_prefix(4);
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 >= rest.size() || dash > 9) return -1;
    long pid = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (i == dash) continue;
        if (rest[i] < '0' || rest[i] > '9') return -1;
        if (i < dash) pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

} // namespace fileops_detail

// A new staging name beside `target` ("<target>.tmp<process>-<n>"), marked
// in use until ReleaseStagingName. It names nothing yet.
inline std::string NewStagingName(const std::string& target)
{
    auto& live = fileops_detail::LiveStaging();
    const std::string name = target + ".tmp" + std::to_string(::getpid()) + "-" +
                             std::to_string(live.counter.fetch_add(1, std::memory_order_relaxed));
    std::lock_guard guard(live.lock);
    live.names.insert(name);
    return name;
}

inline void ReleaseStagingName(const std::string& name)
{
    auto& live = fileops_detail::LiveStaging();
    std::lock_guard guard(live.lock);
    live.names.erase(name);
}

// Removes the staging files and folders beside `target` that no save uses
// any more: those of processes that are gone (a killed export's folder, a
// killed render data save), and this process's own that a clean-up could
// not remove. Those of a running process are left alone.
inline void SweepStaleStaging(const std::string& target)
{
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return;
    std::vector<std::string> stale;
    if (DIR* d = ::opendir(folder.c_str())) {
        const long self = long(::getpid());
        while (const dirent* e = ::readdir(d)) {
            const long pid = fileops_detail::StagingOwner(e->d_name, base);
            if (pid <= 0) continue;
            const std::string path = (slash == std::string::npos ? std::string() : folder) + e->d_name;
            if (pid == self) {
                auto& live = fileops_detail::LiveStaging();
                std::lock_guard guard(live.lock);
                if (live.names.count(path) == 0) stale.push_back(path);
            } else if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
                stale.push_back(path);
            }
        }
        ::closedir(d);
    }
    for (const std::string& s : stale)
        FsRemoveTree(s);
}

} // namespace cx
