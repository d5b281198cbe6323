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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "store/RunInputs.h"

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

// open() of a new file (O_CREAT is added); -1 and errno on failure. Without
// O_EXCL an earlier file there is opened (and emptied with O_TRUNC) only
// when it is no file the run reads (EReadByRun).
inline int FsCreateAt(int folder, const std::string& name, int flags, mode_t mode,
                      const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Create, shown.empty() ? name : shown)) return -1;
    const bool exclusive = (flags & O_EXCL) != 0;
    // emptied only once it is known to be no input: after the open, on what it opened
    const bool empty = !exclusive && (flags & O_TRUNC) != 0;
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), (flags & ~(empty ? O_TRUNC : 0)) | O_CREAT | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || exclusive) return fd;
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0) {
        if (std::string why = RunInputRefusal(fd, "", st); !why.empty()) {
            ::close(fd);
            runinputs_detail::Refuse(why);
            return -1;
        }
    }
    if (empty && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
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

// `shown`: the path of the new name. A name that holds a file the run reads
// is not replaced (EReadByRun).
inline bool FsRenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                       const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Rename, shown.empty() ? to : shown)) return false;
    struct stat there
    {
    };
    bool gone = false;
    if (::fstatat(toFolder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (std::string why = RunInputRefusal(toFolder, to, there, &gone); !why.empty()) {
            runinputs_detail::Refuse(why);
            return false;
        }
    }
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0) return false;
    if (gone) ForgetRunInput(there);
    return true;
}

inline bool FsRename(const std::string& from, const std::string& to)
{
    return FsRenameAt(AT_FDCWD, from, AT_FDCWD, to);
}

// A file, a link or an empty folder (a link is removed, never followed).
inline bool FsRemoveAt(int folder, const std::string& name, const std::string& shown = {})
{
    if (fileops_detail::Injected(TFileOp::Remove, shown.empty() ? name : shown)) return false;
    struct stat was
    {
    };
    const bool file = ::fstatat(folder, name.c_str(), &was, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(was.st_mode);
    if (::unlinkat(folder, name.c_str(), 0) == 0) {
        // a file the run read, gone with its last name, is no input any more
        if (file && was.st_nlink <= 1) ForgetRunInput(was);
        return true;
    }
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

// The text of an errno value (of EReadByRun: which file the run reads).
inline std::string FsReason(int err)
{
    if (err == EReadByRun) return runinputs_detail::Scope().Refusal;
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
        why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a plain file";
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    NoteRunInput(fd, path);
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
    if (fd >= 0) {
        if (std::string why = RunInputRefusal(fd, "", st); !why.empty()) {
            ::close(fd);
            runinputs_detail::Refuse(why);
            return -1;
        }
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
    // In a folder where only a file's owner may replace or remove it (the
    // sticky bit, as in /tmp), another user's file cannot be replaced: a save
    // would fail at its last step, and a second name it gave the file on the
    // way could not be removed again.
    struct stat folder
    {
    };
    if (::geteuid() != 0 && st.st_uid != ::geteuid() &&
        ::stat(fileops_detail::FolderPart(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
        folder.st_uid != ::geteuid())
        return "it belongs to another user, and in its folder only a file's owner may replace it";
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

// The part of a target's name that its staging names begin with: the name
// itself, or, when the longest staging suffix (".tmp" with a process and a
// count of ten digits each, "." and the mark: 42 bytes) would not fit a file
// name of 255 bytes with it, its first 213 bytes (not cutting a character
// of several bytes), so that a name the file system takes can be saved.
inline std::string_view StagingBase(std::string_view base)
{
    constexpr size_t longestSuffix = 42, nameMax = 255, keep = nameMax - longestSuffix;
    if (base.size() <= keep) return base;
    size_t cut = keep;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
        --cut;
    return base.substr(0, cut);
}

// "<target>.tmp<pid>-<n>.<mark>" (the target's name shortened as
// StagingBase says), the mark made of `of` (a folder's or a file's device
// and inode), with a new count.
inline std::string MarkedStagingName(const std::string& target, const struct stat& of, uint64_t salt = 0)
{
    const uint32_t n = StagingCounter().fetch_add(1, std::memory_order_relaxed);
    const uint64_t pid = uint64_t(::getpid());
    const size_t slash = target.find_last_of('/');
    const size_t baseAt = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, baseAt) + std::string(StagingBase(std::string_view(target).substr(baseAt))) +
           ".tmp" + std::to_string(pid) + "-" + std::to_string(n) + "." +
           MarkText(StagingMark(uint64_t(of.st_dev), uint64_t(of.st_ino), pid, n) ^ salt);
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

// ---------------------------------------------------------------- the journal of a set
//
// A set of files saved together (store/AtomicFile.h, TPlacement) keeps a
// journal beside its first file while it puts them in place, a staging name
// of a third kind (its mark salted apart from the other two), held with a
// lock: every file of the set, whether it was there before, and the second
// name each earlier file keeps meanwhile. A save killed part way leaves it,
// and so the files left say what they are: StoppedSaveText tells a set that
// holds new and earlier files mixed (the next open says so), and the next
// save there clears what the killed one left, the earlier files' second
// names included, whether or not they are the only copies now (one taken
// out of the way on a file system without hard links is put back). A save
// that failed and told the user that an earlier copy stays under its second
// name removes its journal, or marks it told: those copies stay until the
// user removes them.

namespace fileops_detail {

inline constexpr uint64_t JournalSalt = 0x5ec0de5e7a11ab1eull;
// then the state (one byte) and a line feed
inline constexpr std::string_view JournalMagic = "CXSET1\n";
inline constexpr char JournalPlacing = 'P', JournalComplete = 'C', JournalTold = 'U';

struct TJournalEntry
{
    std::string Target; // absolute
    bool Existed = false;
    std::string Backup; // absolute; empty until the earlier file got its second name
};

struct TJournal
{
    char State = 0;
    std::vector<TJournalEntry> Entries;
};

inline std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    std::string here(4096, '\0');
    if (!::getcwd(here.data(), here.size())) return path;
    here.resize(std::strlen(here.c_str()));
    return here + (here.back() == '/' ? "" : "/") + path;
}

// "<tag><word> <length>:<text>\n"
inline std::string JournalLine(char tag, const std::string& word, const std::string& text)
{
    return std::string(1, tag) + word + " " + std::to_string(text.size()) + ":" + text + "\n";
}

// What a journal says; false when it is none (a line cut short ends it).
inline bool ParseJournal(std::string_view text, TJournal& j)
{
    if (text.size() < JournalMagic.size() + 2 || text.substr(0, JournalMagic.size()) != JournalMagic ||
        text[JournalMagic.size() + 1] != '\n')
        return false;
    j = TJournal{};
    j.State = text[JournalMagic.size()];
    size_t at = JournalMagic.size() + 2;
    while (at < text.size()) {
        const char tag = text[at];
        const size_t space = text.find(' ', at);
        const size_t colon = space == std::string_view::npos ? space : text.find(':', space);
        if (colon == std::string_view::npos) break;
        const std::string_view word = text.substr(at + 1, space - at - 1);
        size_t length = 0;
        for (const char c : text.substr(space + 1, colon - space - 1)) {
            if (c < '0' || c > '9' || length > (size_t(1) << 20)) return !j.Entries.empty();
            length = length * 10 + size_t(c - '0');
        }
        if (colon + 1 + length >= text.size() || text[colon + 1 + length] != '\n') break;
        const std::string value(text.substr(colon + 1, length));
        at = colon + 2 + length;
        if (tag == 'T') {
            j.Entries.push_back(TJournalEntry{value, word == "1", {}});
        } else if (tag == 'B' && !word.empty() && word.size() < 10 &&
                   word.find_first_not_of("0123456789") == std::string_view::npos) {
            // the entry's place in the journal, as its writer counted it
            size_t index = 0;
            for (const char c : word)
                index = index * 10 + size_t(c - '0');
            if (index < j.Entries.size()) j.Entries[index].Backup = value;
        }
    }
    return true;
}

// Reads the journal `fd` whole (a small file).
inline bool ReadJournal(int fd, TJournal& j)
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        at += n;
        if (text.size() > (size_t(16) << 20)) return false;
    }
    return ParseJournal(text, j);
}

// Whether `backup` is the second name a save gave the earlier file at
// `target`: a staging name of that target whose mark is made of that very
// file, of this user. `st` is what it is (not followed).
inline bool IsBackupOf(const std::string& backup, const std::string& target, struct stat& st)
{
    std::string folder, base, backupFolder, backupBase;
    SplitTarget(target, folder, base);
    SplitTarget(backup, backupFolder, backupBase);
    TStagingParts parts;
    return folder == backupFolder && ParseStagingName(backupBase, StagingBase(base), parts) &&
           ::lstat(backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           parts.Mark == StagingMark(uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(parts.Pid), parts.N);
}

// Which files of a set hold what that save put there.
inline std::vector<bool> PlacedFiles(const TJournal& j)
{
    std::vector<bool> placed;
    for (const TJournalEntry& e : j.Entries) {
        struct stat target
        {
        }, backup{};
        const bool there = ::lstat(e.Target.c_str(), &target) == 0;
        if (j.State == JournalComplete)
            placed.push_back(true);
        else if (!e.Existed)
            placed.push_back(there);
        else
            placed.push_back(!e.Backup.empty() && there && IsBackupOf(e.Backup, e.Target, backup) &&
                             !SameFile(target, backup));
    }
    return placed;
}

// Saves in this process whose failure told the user that earlier copies
// stay under their second names, whose journal could be neither removed nor
// marked: no clean-up of this process takes those copies.
inline std::mutex& ToldJournalsLock()
{
    static std::mutex lock;
    return lock;
}
inline std::vector<std::string>& ToldJournals()
{
    static std::vector<std::string> told;
    return told;
}

inline bool IsToldJournal(const std::string& path)
{
    std::lock_guard hold(ToldJournalsLock());
    const auto& told = ToldJournals();
    return std::find(told.begin(), told.end(), path) != told.end();
}

// Clears what the killed save of the journal `name` (a path, open as `fd`
// and locked) left: each earlier file's second name, put back where the
// file is missing, and the journal itself. A journal marked told only goes
// itself.
inline void ClearStoppedSet(int fd, const std::string& name)
{
    TJournal j;
    const std::string path = AbsolutePath(name);
    if (IsToldJournal(path)) {
        // marked now, when the disk takes it again
        const char told = JournalTold;
        const int w = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0 && ::pwrite(w, &told, 1, off_t(JournalMagic.size())) == 1) {
            std::lock_guard hold(ToldJournalsLock());
            auto& list = ToldJournals();
            list.erase(std::remove(list.begin(), list.end(), path), list.end());
        }
        if (w >= 0) ::close(w);
        return;
    }
    if (ReadJournal(fd, j) && j.State != JournalTold)
        for (const TJournalEntry& e : j.Entries) {
            struct stat st
            {
            }, target{};
            if (e.Backup.empty() || !IsBackupOf(e.Backup, e.Target, st)) continue;
            const int held = OpenToLock(AT_FDCWD, e.Backup, false);
            if (held < 0) continue;
            struct stat locked
            {
            };
            if (::flock(held, LOCK_EX | LOCK_NB) == 0 && ::fstat(held, &locked) == 0 &&
                SameFile(locked, st)) {
                if (::lstat(e.Target.c_str(), &target) != 0 && errno == ENOENT)
                    FsRename(e.Backup, e.Target); // the earlier file, taken out of the way, goes back
                else
                    FsRemove(e.Backup);
            }
            ::close(held);
        }
    FsRemove(name);
}

} // namespace fileops_detail

// The journal of one set while it is put in place (TPlacement).
class TSetJournal
{
  public:
    TSetJournal() = default;
    ~TSetJournal()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TSetJournal(const TSetJournal&) = delete;
    TSetJournal& operator=(const TSetJournal&) = delete;

    // Makes the journal beside the first of `targets` (paths, each with
    // whether a file is there). False with errno.
    bool Begin(const std::vector<std::pair<std::string, bool>>& targets)
    {
        if (targets.empty()) return true;
        std::string text(fileops_detail::JournalMagic);
        text += fileops_detail::JournalPlacing;
        text += '\n';
        for (const auto& [target, existed] : targets) {
            absolute_.push_back(fileops_detail::AbsolutePath(target));
            text += fileops_detail::JournalLine('T', existed ? "1" : "0", absolute_.back());
        }
        struct stat in
        {
        };
        const std::string& first = targets[0].first;
        if (!fileops_detail::StatFolderOf(AT_FDCWD, first, in)) return false;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const std::string candidate =
                fileops_detail::MarkedStagingName(first, in, fileops_detail::JournalSalt);
            const int fd = FsCreateAt(AT_FDCWD, candidate, O_RDWR | O_EXCL | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST || errno == EINTR) continue;
                return false;
            }
            if (!fileops_detail::HoldMadeName(AT_FDCWD, candidate, fd, lock_)) {
                ::close(fd);
                continue;
            }
            fd_ = fd;
            path_ = candidate;
        }
        if (fd_ < 0) {
            errno = EEXIST;
            return false;
        }
        if (!FsWrite(fd_, text.data(), text.size(), path_)) {
            const int err = errno;
            Remove();
            errno = err;
            return false;
        }
        return true;
    }
    bool Active() const { return fd_ >= 0; }

    // The earlier file at `target` gets the second name `backup` next.
    bool NoteBackup(const std::string& target, const std::string& backup)
    {
        if (fd_ < 0) return true;
        const std::string absolute = fileops_detail::AbsolutePath(target);
        for (size_t i = 0; i < absolute_.size(); ++i)
            if (absolute_[i] == absolute) {
                const std::string line =
                    fileops_detail::JournalLine('B', std::to_string(i), fileops_detail::AbsolutePath(backup));
                struct stat st
                {
                };
                return ::fstat(fd_, &st) == 0 && FsWrite(fd_, line.data(), line.size(), path_, st.st_size);
            }
        return true;
    }
    // The whole set is in place (`state` JournalComplete), or its failure
    // told of earlier copies kept (JournalTold). The byte is written over
    // the one the journal holds, in place, which no full disk refuses: the
    // one write of a save no fault plan fails (a failure from here on is a
    // clean-up's).
    bool Mark(char state)
    {
        if (fd_ < 0) return true;
        ssize_t n;
        do {
            n = ::pwrite(fd_, &state, 1, off_t(fileops_detail::JournalMagic.size()));
        } while (n < 0 && errno == EINTR);
        return n == 1;
    }
    // The set is over: the journal goes.
    bool Remove()
    {
        if (fd_ < 0) return true;
        const bool removed = FsRemove(path_);
        ::close(fd_);
        fd_ = -1;
        lock_.Release();
        return removed;
    }
    // A failure told of earlier copies kept: the journal goes, or says so, or
    // (a disk that took neither) this process keeps them from its clean-ups.
    void EndTold()
    {
        if (fd_ < 0) return;
        const std::string path = fileops_detail::AbsolutePath(path_);
        if (!Mark(fileops_detail::JournalTold)) {
            std::lock_guard hold(fileops_detail::ToldJournalsLock());
            fileops_detail::ToldJournals().push_back(path);
        }
        Remove();
    }

  private:
    int fd_ = -1;
    std::string path_;
    std::vector<std::string> absolute_;
    TStagingLock lock_;
};

// When the file `path` (a link followed) belongs to a set of files whose
// save was stopped part way, so that some of them hold what it saved and the
// others what they held before: a sentence that says which. Empty
// otherwise (no such save, one still under way, or a set that is whole).
inline std::string StoppedSaveText(const std::string& path)
{
    TSaveTarget target;
    ResolveSaveTarget(path, target);
    if (target.Path.empty()) return std::string();
    std::string inFolder, base;
    fileops_detail::SplitTarget(target.Path, inFolder, base);
    const int listed = ::open(inFolder.empty() ? "." : inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return std::string();
    struct stat in
    {
    };
    DIR* d = ::fstat(listed, &in) == 0 ? ::fdopendir(listed) : nullptr;
    if (!d) {
        ::close(listed);
        return std::string();
    }
    std::vector<std::string> journals;
    while (const dirent* e = ::readdir(d)) {
        fileops_detail::TStagingParts parts;
        struct stat st
        {
        };
        if (fileops_detail::ParseStagingName(e->d_name, fileops_detail::StagingBase(base), parts) &&
            parts.Mark == (fileops_detail::StagingMark(uint64_t(in.st_dev), uint64_t(in.st_ino),
                                                       uint64_t(parts.Pid), parts.N) ^
                           fileops_detail::JournalSalt) &&
            ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            journals.push_back(inFolder + e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : journals) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        fileops_detail::TJournal j;
        // a save still under way holds its journal's lock
        const bool stopped = ::flock(fd, LOCK_SH | LOCK_NB) == 0 && fileops_detail::ReadJournal(fd, j);
        ::close(fd);
        if (!stopped || j.State == fileops_detail::JournalTold) continue;
        const std::vector<bool> placed = fileops_detail::PlacedFiles(j);
        std::vector<std::string> fresh, earlier;
        for (size_t i = 0; i < j.Entries.size(); ++i)
            (placed[i] ? fresh : earlier).push_back("\"" + j.Entries[i].Target + "\"");
        if (fresh.empty() || earlier.empty()) continue;
        auto list = [](const std::vector<std::string>& names) {
            std::string text;
            for (size_t i = 0; i < names.size(); ++i)
                text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
            return text;
        };
        std::vector<std::string> all = fresh;
        all.insert(all.end(), earlier.begin(), earlier.end());
        return "The files " + list(all) +
               " were saved together, but that save was stopped part way: " + list(fresh) +
               (fresh.size() == 1 ? " holds" : " hold") + " what it saved, " + list(earlier) + " what " +
               (earlier.size() == 1 ? "it" : "they") + " held before.";
    }
    return std::string();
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
        bool journal = false;
    };
    std::vector<TStale> stale;
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(d)) {
        fileops_detail::TStagingParts parts;
        if (!fileops_detail::ParseStagingName(e->d_name, fileops_detail::StagingBase(base), parts)) continue;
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
        // a journal of a set is cleared with what its save left, never
        // through a folder others write too
        const bool journal = !staging && !backup && S_ISREG(st.st_mode) && folder == AT_FDCWD &&
                             parts.Mark == (fileops_detail::StagingMark(uint64_t(in.st_dev),
                                                                        uint64_t(in.st_ino), pid, parts.N) ^
                                            fileops_detail::JournalSalt);
        if (staging || backup || journal)
            stale.push_back(TStale{inFolder + e->d_name, S_ISDIR(st.st_mode), backup, journal});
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
            if (s.journal)
                fileops_detail::ClearStoppedSet(fd, s.name);
            else if (s.isFolder)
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
