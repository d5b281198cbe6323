#pragma once
// The file operations of every save, in one place: creating a file or a
// folder, writing, flushing, renaming and removing. A test installs a fault
// plan (IFileFaults) that can fail any one of them, or fill the disk, and so
// drive each save through a failure at each of its steps.
//
// Beside them, what every save does before it writes: where the bytes go
// (the final target of a symbolic link, with the mode the user gave the
// earlier file; a read-only file is refused, never replaced), and the
// staging names beside a target ("<name>.tmp<process>-<n>.<mark>"), held
// with a lock while a save uses them, which a save clears when a killed
// writer, or a clean-up that failed, left them behind.
//
// Header-only: the host extension and the online client use it too.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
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

// The operations below take a folder (an open folder's descriptor, or
// AT_FDCWD) and a name in it; `shown` is the path a fault plan and a message
// see (the name itself when empty). The plain forms work on paths.

// open() of a new file (O_CREAT is added); -1 and errno on failure.
inline int FsCreateAt(int folder, const std::string& name, int flags, mode_t mode,
                      const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Create, shown.empty() ? name : shown)) return -1;
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags | O_CREAT | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

inline int FsCreate(const std::string& path, int flags, mode_t mode)
{
    return FsCreateAt(AT_FDCWD, path, flags, mode);
}

inline bool FsMakeFolderAt(int folder, const std::string& name, mode_t mode, const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Create, shown.empty() ? name : shown)) return false;
    return ::mkdirat(folder, name.c_str(), mode) == 0;
}

inline bool FsMakeFolder(const std::string& path, mode_t mode)
{
    return FsMakeFolderAt(AT_FDCWD, path, mode);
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
inline bool FsLinkAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                     const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Create, shown.empty() ? to : shown)) return false;
    return ::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0;
}

inline bool FsLink(const std::string& from, const std::string& to)
{
    return FsLinkAt(AT_FDCWD, from, AT_FDCWD, to);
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

// Cuts the file back to `size` bytes (a write of its own).
inline bool FsTruncate(int fd, uint64_t size, const std::string& path)
{
    if (fileops_detail::Injected(TFileOp::Write, path)) return false;
    int r;
    do {
        r = ::ftruncate(fd, off_t(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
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

// `shown`: the path of the new name.
inline bool FsRenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                       const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Rename, shown.empty() ? to : shown)) return false;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

inline bool FsRename(const std::string& from, const std::string& to)
{
    return FsRenameAt(AT_FDCWD, from, AT_FDCWD, to);
}

// A file, a link or an empty folder (a link is removed, never followed).
inline bool FsRemoveAt(int folder, const std::string& name, const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Remove, shown.empty() ? name : shown)) return false;
    if (::unlinkat(folder, name.c_str(), 0) == 0) return true;
    if (errno == EISDIR || errno == EPERM) return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
    return false;
}

inline bool FsRemove(const std::string& path)
{
    return FsRemoveAt(AT_FDCWD, path);
}

// A folder with all it holds; true when nothing of it is left. Every folder
// on the way down is opened without following a link: a link is removed as
// a name, and what it leads to is never touched.
inline bool FsRemoveTreeAt(int folder, const std::string& name, const std::string& shown = {})
{
    const std::string path = shown.empty() ? name : shown;
    struct stat st
    {
    };
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) return false;
        std::vector<std::string> names;
        if (DIR* d = ::fdopendir(inner)) {
            while (const dirent* e = ::readdir(d)) {
                const std::string_view n = e->d_name;
                if (n != "." && n != "..") names.emplace_back(n);
            }
            bool all = true;
            for (const std::string& n : names)
                all = FsRemoveTreeAt(::dirfd(d), n, path + "/" + n) && all;
            ::closedir(d);
            if (!all) return false;
        } else {
            ::close(inner);
            return false;
        }
    }
    return FsRemoveAt(folder, name, path);
}

inline bool FsRemoveTree(const std::string& path)
{
    return FsRemoveTreeAt(AT_FDCWD, path);
}

// The text of an errno value.
inline std::string FsReason(int err)
{
    return std::strerror(err);
}

namespace fileops_detail {

// `n` random letters and digits, for a new name no one else guesses.
inline std::string RandomLetters(int n)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string s;
    for (int i = 0; i < n; ++i)
        s += letters[random() % (sizeof letters - 1)];
    return s;
}

} // namespace fileops_detail

// `n` random letters and digits, for a new name no one else guesses.
inline std::string RandomNamePart(int n)
{
    return fileops_detail::RandomLetters(n);
}

// A new private folder `prefix` + six random letters or digits (as mkdtemp
// makes them): its path, or empty with errno.
inline std::string FsMakeUniqueFolder(const std::string& prefix, mode_t mode = 0700)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + fileops_detail::RandomLetters(6);
        if (FsMakeFolder(name, mode)) return name;
        if (errno != EEXIST && errno != EINTR) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

// A new file `prefix` + `middle()` + `suffix`, made exclusively (never
// through a link) with `mode`: its descriptor, open for writing, and its
// path in `path`; -1 with errno. `middle` gives a new name part each call.
template <class TMiddle>
int FsCreateUnique(const std::string& prefix, TMiddle&& middle, const std::string& suffix, mode_t mode,
                   std::string& path)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = prefix + middle() + suffix;
        const int fd = FsCreate(name, O_WRONLY | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Opens a plain file for reading, without waiting (a pipe would block the
// open) and never anything else: the descriptor, or -1 and `why` ("it is
// not a plain file", or the system's reason).
inline int FsOpenForReading(const std::string& path, std::string& why)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = FsReason(errno);
        return -1;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "it is not a plain file";
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A new file at `path` (never through a link), or the empty plain file a
// temporary name reserved there; never a file that holds anything (EEXIST).
// Open for writing; -1 with errno.
inline int FsCreateOrReserved(const std::string& path, mode_t mode)
{
    int fd = FsCreate(path, O_WRONLY | O_EXCL | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st
    {
    };
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)) {
        ::close(fd);
        fd = -1;
        errno = EEXIST;
    }
    return fd;
}

// A whole file of these bytes, in a place of the save's own (a staging// A whole file of these bytes, in a
// place of the save's own (a staging folder, a new private folder): created or emptied, written and closed; a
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
    nlink_t Links = 0; // its names (hard links); a save gives the saved name a new file
    dev_t Device = 0;
    ino_t Inode = 0;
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
    target.Links = st.st_nlink;
    target.Device = st.st_dev;
    target.Inode = st.st_ino;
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

// ---------------------------------------------------------------- what a save tells

// A save that replaced a file with other names (hard links): the saved name
// gets a new file, the other names keep the earlier one. Not a failure, but
// the user is told; the program installs where such notes go (nowhere
// outside it). Any thread may tell.
inline std::string HardLinksText(const std::string& path, nlink_t links)
{
    const unsigned long others = links > 1 ? static_cast<unsigned long>(links - 1) : 0;
    return "\"" + path + "\" was saved as a new file: the " +
           (others == 1 ? std::string("other name (hard link) it had keeps")
                        : std::to_string(others) + " other names (hard links) it had keep") +
           " the earlier content.";
}

using TSaveNoteSink = void (*)(const std::string& text);

inline std::atomic<TSaveNoteSink>& SaveNoteSink()
{
    static std::atomic<TSaveNoteSink> sink{nullptr};
    return sink;
}

inline void TellSaveNote(const std::string& text)
{
    if (TSaveNoteSink sink = SaveNoteSink().load(std::memory_order_acquire)) sink(text);
}

// After a save of `target` is in place.
inline void TellIfHardLinksBroken(const std::string& name, const TSaveTarget& target)
{
    if (target.Exists && target.Links > 1) TellSaveNote(HardLinksText(name, target.Links));
}

// ---------------------------------------------------------------- staging names
//
// A save writes beside its target under a staging name,
//   "<target>.tmp<process>-<n>.<mark>"
// made under that very name at once and held with a lock (flock(2): the
// kernel keeps it with the open file, whatever process namespace asks) for
// as long as the save uses it. Two kinds carry a mark:
//  - new content (a staging file or folder): the mark is made of the folder
//    it lies in (device and inode) with the process and the count;
//  - an earlier file's second name, kept while a set of files is put in
//    place (a backup): the mark is made of that very file.
// A clean-up removes only a name that carries the mark of its kind, belongs
// to this user and whose lock it can take: new content as a plain file or a
// folder, a backup only while another name still holds the same file, so
// that nothing is lost. A backup that is the only copy of an earlier file (a
// save that failed half way and could not put it back, and said so) stays
// until the user removes it. A user's file or folder that only looks like
// one ("a.png.tmp999998-2/") is never touched.

// The lock that makes a staging name a running save's own: held from the
// moment the name is made until Release, or the end of the holder.
class TStagingLock
{
  public:
    TStagingLock() = default;
    ~TStagingLock() { Release(); }
    TStagingLock(TStagingLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TStagingLock& operator=(TStagingLock&& other) noexcept
    {
        if (this != &other) {
            Release();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    TStagingLock(const TStagingLock&) = delete;
    TStagingLock& operator=(const TStagingLock&) = delete;
    // Takes an open descriptor whose file it locked.
    static TStagingLock Adopt(int fd)
    {
        TStagingLock lock;
        lock.fd_ = fd;
        return lock;
    }
    bool Held() const { return fd_ >= 0; }
    void Release()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

namespace fileops_detail {

inline std::atomic<uint32_t>& StagingCounter()
{
    static std::atomic<uint32_t> counter{0};
    return counter;
}

inline uint64_t StagingMark(uint64_t device, uint64_t inode, uint64_t pid, uint64_t n)
{
    // splitmix64 steps over the four: no name a user gives by chance carries it
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint64_t v : {device, inode, pid, n}) {
        h ^= v;
        h += 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
    }
    return h;
}

inline std::string MarkText(uint64_t mark)
{
    static const char hex[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, mark >>= 4)
        s[size_t(i)] = hex[mark & 15];
    return s;
}

struct TStagingParts
{
    long Pid = -1;
    uint64_t N = 0;
    uint64_t Mark = 0;
};

// The parts of a marked staging name "<base>.tmp<pid>-<n>.<16 hex>".
inline bool ParseStagingName(std::string_view entry, std::string_view base, TStagingParts& parts)
{
    if (entry.size() <= base.size() + 4 || entry.substr(0, base.size()) != base) return false;
    std::string_view rest = entry.substr(base.size());
    if (rest.substr(0, 4) != ".tmp") return false;
    rest.remove_prefix(4);
    const size_t dash = rest.find('-');
    const size_t dot = rest.find('.');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dot == std::string_view::npos ||
        dot <= dash + 1 || dot - dash - 1 > 10 || rest.size() != dot + 17)
        return false;
    long pid = 0;
    uint64_t n = 0, mark = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (i == dash) continue;
        if (rest[i] < '0' || rest[i] > '9') return false;
        if (i < dash)
            pid = pid * 10 + (rest[i] - '0');
        else
            n = n * 10 + uint64_t(rest[i] - '0');
    }
    for (size_t i = dot + 1; i < rest.size(); ++i) {
        const char c = rest[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        mark = mark << 4 | uint64_t(v);
    }
    parts = TStagingParts{pid, n, mark};
    return pid > 0;
}

// "<target>.tmp<pid>-<n>.<mark>", the mark made of `of` (a folder's or a
// file's device and inode), with a new count.
inline std::string MarkedStagingName(const std::string& target, const struct stat& of)
{
    const uint32_t n = StagingCounter().fetch_add(1, std::memory_order_relaxed);
    const uint64_t pid = uint64_t(::getpid());
    return target + ".tmp" + std::to_string(pid) + "-" + std::to_string(n) + "." +
           MarkText(StagingMark(uint64_t(of.st_dev), uint64_t(of.st_ino), pid, n));
}

// "<folder part of target>" ('/'-ended, or empty) and the name after it.
inline void SplitTarget(const std::string& target, std::string& inFolder, std::string& base)
{
    const size_t slash = target.find_last_of('/');
    inFolder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    base = slash == std::string::npos ? target : target.substr(slash + 1);
}

// The folder that holds `target` (a name in `folder`).
inline bool StatFolderOf(int folder, const std::string& target, struct stat& st)
{
    std::string inFolder, base;
    SplitTarget(target, inFolder, base);
    return ::fstatat(folder, inFolder.empty() ? "." : inFolder.c_str(), &st, 0) == 0;
}

// Opens what `name` (in `folder`) is without following a link and without
// waiting (a pipe), for reading or, when it may not be read, for writing.
inline int OpenToLock(int folder, const std::string& name, bool isFolder)
{
    const int common = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
    int fd = ::openat(folder, name.c_str(), O_RDONLY | common);
    if (fd < 0 && errno == EACCES && !isFolder) fd = ::openat(folder, name.c_str(), O_WRONLY | common);
    return fd;
}

inline bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks the file `fd` was made as `name` (in `folder`) with: a lock on a
// descriptor of its own, which stays when the caller closes `fd`. None when
// a clean-up took the name the moment it was made (it removes it) or it is
// no longer that file; a file system without locks gives a lock that holds
// nothing (and a clean-up there takes nothing either).
inline bool HoldMadeName(int folder, const std::string& name, int fd, TStagingLock& lock)
{
    const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return false;
    if (::flock(held, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
        ::close(held);
        return false;
    }
    struct stat made
    {
    }, named{};
    if (::fstat(held, &made) != 0 || ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(made, named)) {
        ::close(held);
        return false;
    }
    lock = TStagingLock::Adopt(held);
    return true;
}

} // namespace fileops_detail

// A new staging file beside `target` (a name in `folder`, AT_FDCWD for a
// path; `shownFolder` ends with '/' or is empty for a path): made
// exclusively under its marked name, never through a link, which goes to
// `name` (shownFolder + name is its path), and held with `lock` until the
// caller releases it. The descriptor is open for writing; -1 with errno.
inline int FsCreateStagingAt(int folder, const std::string& target, const std::string& shownFolder,
                             mode_t mode, std::string& name, TStagingLock& lock, int accessMode = O_WRONLY)
{
    struct stat in
    {
    };
    if (!fileops_detail::StatFolderOf(folder, target, in)) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = fileops_detail::MarkedStagingName(target, in);
        const int fd =
            FsCreateAt(folder, candidate, accessMode | O_EXCL | O_NOFOLLOW, mode, shownFolder + candidate);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return -1;
        }
        if (fileops_detail::HoldMadeName(folder, candidate, fd, lock)) {
            name = candidate;
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

inline int FsCreateStaging(const std::string& target, mode_t mode, std::string& path, TStagingLock& lock,
                           int accessMode = O_WRONLY)
{
    return FsCreateStagingAt(AT_FDCWD, target, std::string(), mode, path, lock, accessMode);
}

// A new staging folder beside `target`, as FsCreateStaging; false with errno.
inline bool FsMakeStagingFolder(const std::string& target, mode_t mode, std::string& path, TStagingLock& lock)
{
    struct stat in
    {
    };
    if (!fileops_detail::StatFolderOf(AT_FDCWD, target, in)) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = fileops_detail::MarkedStagingName(target, in);
        if (!FsMakeFolder(candidate, mode)) {
            if (errno == EEXIST || errno == EINTR) continue;
            return false;
        }
        const int fd = fileops_detail::OpenToLock(AT_FDCWD, candidate, true);
        const bool held = fd >= 0 && fileops_detail::HoldMadeName(AT_FDCWD, candidate, fd, lock);
        if (fd >= 0) ::close(fd);
        if (held) {
            path = candidate;
            return true;
        }
    }
    errno = EEXIST;
    return false;
}

// The name under which a save keeps the earlier file at `target` (a path: a
// second name of that very file, whose mark is made of it) until the new
// one is in place, with the file locked in `lock`. The caller gives the file
// that name (a hard link, or by moving it aside). Empty with errno when the
// file cannot be opened.
inline std::string BackupStagingName(const std::string& target, TStagingLock& lock)
{
    const int fd = fileops_detail::OpenToLock(AT_FDCWD, target, false);
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        errno = err;
        return std::string();
    }
    // held by another already (a save of the same file, a program of the
    // user's): no clean-up takes it meanwhile either
    ::flock(fd, LOCK_EX | LOCK_NB);
    lock = TStagingLock::Adopt(fd);
    return fileops_detail::MarkedStagingName(target, st);
}

// A new staging name beside `target` (a path) for new content that no save
// holds: what a clean-up may take at once. For a file that must go and
// could not be removed.
inline std::string LooseStagingName(const std::string& target)
{
    struct stat in
    {
    };
    if (!fileops_detail::StatFolderOf(AT_FDCWD, target, in)) return std::string();
    return fileops_detail::MarkedStagingName(target, in);
}

// Removes the staging files and folders beside `target` (a name in
// `folder`, as for FsCreateStagingAt) that no save uses any more: those of
// saves that ended (a killed export's folder, a killed render data save,
// what a clean-up could not remove). Only a name that carries the mark of
// its kind, belongs to this user and whose lock is free, whichever process
// made it; a backup only while another name holds the same file.
inline void SweepStaleStagingAt(int folder, const std::string& target, const std::string& shownFolder)
{
    std::string inFolder, base;
    fileops_detail::SplitTarget(target, inFolder, base);
    if (base.empty()) return;
    const int listed =
        ::openat(folder, inFolder.empty() ? "." : inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    struct stat in
    {
    };
    DIR* d = ::fstat(listed, &in) == 0 ? ::fdopendir(listed) : nullptr;
    if (!d) {
        ::close(listed);
        return;
    }
    struct TStale
    {
        std::string name; // in `folder`
        bool isFolder = false;
        bool backup = false;
    };
    std::vector<TStale> stale;
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(d)) {
        fileops_detail::TStagingParts parts;
        if (!fileops_detail::ParseStagingName(e->d_name, base, parts)) continue;
        struct stat st
        {
        };
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
        const uint64_t pid = uint64_t(parts.Pid);
        const bool staging =
            (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
            parts.Mark == fileops_detail::StagingMark(uint64_t(in.st_dev), uint64_t(in.st_ino), pid, parts.N);
        const bool backup =
            !staging && S_ISREG(st.st_mode) &&
            parts.Mark == fileops_detail::StagingMark(uint64_t(st.st_dev), uint64_t(st.st_ino), pid, parts.N);
        if (staging || backup) stale.push_back(TStale{inFolder + e->d_name, S_ISDIR(st.st_mode), backup});
    }
    ::closedir(d);
    for (const TStale& s : stale) {
        const int fd = fileops_detail::OpenToLock(folder, s.name, s.isFolder);
        if (fd < 0) continue;
        struct stat held
        {
        }, named{};
        // taken only while it is still that file, free, and (a backup) not the only copy
        const bool take = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                          ::fstatat(folder, s.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          fileops_detail::SameFile(held, named) && (!s.backup || named.st_nlink > 1);
        if (take) {
            if (s.isFolder)
                FsRemoveTreeAt(folder, s.name, shownFolder + s.name);
            else
                FsRemoveAt(folder, s.name, shownFolder + s.name);
        }
        ::close(fd);
    }
}

inline void SweepStaleStaging(const std::string& target)
{
    SweepStaleStagingAt(AT_FDCWD, target, std::string());
}

} // namespace cx
