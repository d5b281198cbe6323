/*
 * Reaches files in a folder that others also write without ever following a symbolic link below a
 * chosen root. TNoFollowFolder walks from the root with openat and O_NOFOLLOW, keeps the last
 * folder's descriptor, and reads, stages and replaces, creates or removes each name relative to
 * it, so a name cannot lead outside. Every per-name call needs a successful Open first and checks
 * the name with CheckName. A process-wide table of areas, guarded by a mutex, decides for
 * LookAtPath, ListFolder and OpenPlainFileForReading whether a path goes through TNoFollowFolder
 * or through the ordinary calls. Refusals inside an area are also passed to the stored callback.
 */
#include "store/NoFollowFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>

#include <dirent.h>

#include "store/FileOps.h"

namespace cx {

namespace {

std::string InQuotes(const std::string& path)
{
    return "\"" + path + "\"";
}

// Why the object at `path` (as fstatat saw it, not followed) is refused.
std::string Refusal(const std::string& path, const struct stat& st)
{
    if (S_ISLNK(st.st_mode)) return InQuotes(path) + " is a symbolic link";
    if (S_ISDIR(st.st_mode)) return InQuotes(path) + " is a folder";
    return InQuotes(path) + " is not a plain file";
}

} // namespace

// The descriptor is owned here; a moved-from object holds -1, so no descriptor is closed twice.
TNoFollowFolder::~TNoFollowFolder()
{
    Close();
}

// Only fd_ and path_ move; refused_ and refusedName_ start at their defaults.
TNoFollowFolder::TNoFollowFolder(TNoFollowFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

TNoFollowFolder& TNoFollowFolder::operator=(TNoFollowFolder&& other) noexcept
{
    // Without this guard a self-move would close the descriptor and then take back the -1.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void TNoFollowFolder::Close()
{
    // Close can be called again: fd_ is -1 afterwards.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string TNoFollowFolder::Open(const std::string& root, std::string_view below, bool make)
{
    // A failed Open leaves the object closed, because fd_ is only set once the whole walk
    // succeeds.
    Close();
    refused_ = false;
    refusedName_.clear();
    // path_ always ends with '/', so names join without a separator check: root "/srv/share" gives
    // "/srv/share/".
    path_ = root.empty() ? std::string("./") : root;
    if (path_.back() != '/') path_ += '/';
    // The root itself is opened following links; only the folders below it are not.
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return "the folder " + InQuotes(path_) + " cannot be opened: " + FsReason(errno);
    size_t at = 0;
    // Walks one component per pass. Given "a//b\c", the parts are "a", "", "b" and "c", and the
    // empty one is skipped. An empty `below` makes a single empty pass and ends with `at` = 1.
    while (at <= below.size()) {
        size_t end = below.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = below.size();
        const std::string part(below.substr(at, end - at));
        // The prefix up to this component is kept for refusedName_: "a/b" for the "b" of "a/b/c".
        const std::string_view upTo = below.substr(0, end);
        at = end + 1;
        if (part.empty()) continue;
        const std::string shown = path_ + part;
        // Refused before any openat, so the walk cannot climb above the root.
        if (part == "." || part == "..") {
            ::close(fd);
            refused_ = true;
            return InQuotes(shown) + " leaves the folder " + InQuotes(root);
        }
        // A link at this name fails here; the fstatat below tells why.
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) {
            // EEXIST is accepted because a peer may have made the folder meanwhile. The second
            // openat applies the same no-follow check to whatever now stands there.
            if (!FsMakeFolderAt(fd, part, 0777, shown) && errno != EEXIST) {
                const int err = errno;
                ::close(fd);
                return "the folder " + InQuotes(shown) + " cannot be made: " + FsReason(err);
            }
            next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // errno is saved first because the fstatat below may change it.
            const int err = errno;
            struct stat st
            {
            };
            const bool there = ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            ::close(fd);
            // Only something that exists and is not a folder counts as refused. A missing folder,
            // or one that cannot be opened, is a passing failure with refused_ false.
            refused_ = there && !S_ISDIR(st.st_mode);
            if (refused_) refusedName_ = upTo;
            if (refused_)
                return S_ISLNK(st.st_mode) ? InQuotes(shown) + " is a symbolic link"
                                           : InQuotes(shown) + " is not a folder";
            return "the folder " + InQuotes(shown) + " cannot be opened: " + FsReason(err);
        }
        ::close(fd);
        fd = next;
        path_ = shown + "/";
    }
    fd_ = fd;
    return std::string();
}

std::string TNoFollowFolder::CheckName(const std::string& name) const
{
    // Accepts only a single component of this folder: empty, ".", ".." and any name with '/' are
    // refused.
    if (fd_ < 0) return "the folder " + InQuotes(path_) + " is not open";
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return InQuotes(name) + " is no file name of the folder " + InQuotes(path_);
    return std::string();
}

std::string TNoFollowFolder::Look(const std::string& name, struct stat* st) const
{
    if (std::string bad = CheckName(name); !bad.empty()) return bad;
    struct stat own
    {
    };
    // When no `st` is given, a local one takes the result. On failure it is zeroed, so st_nlink 0
    // means "not there".
    struct stat& s = st ? *st : own;
    if (::fstatat(fd_, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        s = {};
        // A missing name is no error: the empty result with st_nlink 0 is how Replace, Remove and
        // LookAtPath see absence.
        if (err == ENOENT) return std::string();
        return InQuotes(path_ + name) + " cannot be read: " + FsReason(err);
    }
    // `st` stays filled for a refused name, so callers can still see what it is.
    if (!S_ISREG(s.st_mode)) return Refusal(path_ + name, s);
    return std::string();
}

int TNoFollowFolder::OpenForReading(const std::string& name, std::string& why, bool* refused) const
{
    if (refused) *refused = false;
    why = CheckName(name);
    if (!why.empty()) return -1;
    // (no waiting on a pipe a peer puts there)
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st
    {
    };
    // The open failed: fstatat without following decides whether the name is refused (it is not a
    // plain file) or simply missing or unreadable.
    if (fd < 0) {
        const int err = errno;
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            why = Refusal(path_ + name, st);
            if (refused) *refused = true;
        } else
            why = InQuotes(path_ + name) + " cannot be read: " + FsReason(err);
        return -1;
    }
    // The type is checked on the open descriptor itself, so a swap of the name between the check
    // and the open cannot pass.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = Refusal(path_ + name, st);
        if (refused) *refused = true;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The path is recorded with the descriptor before it is handed out.
    NoteRunInput(fd, path_ + name);
    return fd;
}

bool TNoFollowFolder::List(std::vector<std::string>& names) const
{
    names.clear();
    // Without an open folder, List fails with EBADF, as Stat does.
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    // a descriptor of its own: closedir closes it
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir takes over `fd`; only when it fails is `fd` closed here, and errno is kept across
    // that close.
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        errno = err;
        return false;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        // Names arrive in readdir's order; only "." and ".." are dropped.
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return true;
}

bool TNoFollowFolder::Stat(struct stat& st) const
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    return ::fstat(fd_, &st) == 0;
}

bool TNoFollowFolder::Read(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                           std::string& why) const
{
    bytes.clear();
    // OpenForReading has already checked the name and that it is a plain file.
    const int fd = OpenForReading(name, why);
    if (fd < 0) return false;
    struct stat st
    {
    };
    // The size is checked before any allocation. With maxBytes 1024, a 2000-byte file is refused
    // unread.
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) > maxBytes) {
        why = InQuotes(path_ + name) + " is longer than " + std::to_string(maxBytes) + " bytes";
        ::close(fd);
        return false;
    }
    // The buffer is sized from fstat. A file that shrinks meanwhile is cut to what was read;
    // growth past that size is not read.
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = InQuotes(path_ + name) + " cannot be read: " + FsReason(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    ::close(fd);
    return true;
}

std::string TNoFollowFolder::Replace(const std::string& name, const TFiller& fill, const timespec* modified)
{
    struct stat earlier
    {
    };
    // This refuses a link or anything but a plain file at `name`. `earlier` is filled, and its
    // st_nlink 0 means a new file.
    if (std::string refused = Look(name, &earlier); !refused.empty()) return refused;
    const std::string target = path_ + name;
    // never over a file the run reads (the rename refuses it too)
    if (earlier.st_nlink != 0)
        if (std::string why = RunInputRefusal(fd_, name, earlier); !why.empty())
            return InQuotes(target) + " cannot be written: " + why;
    // Leftover staging files for this name are cleared before a new one is made.
    SweepStaleStagingAt(fd_, name, path_);
    std::string staged;
    TStagingLock lock;
    // The staging file is made in this same folder, so the rename below never crosses folders;
    // `lock` lives until Replace returns.
    const int fd = FsCreateStagingAt(fd_, name, path_, 0666, staged, lock);
    if (fd < 0) return InQuotes(target) + " cannot be written: " + FsReason(errno);
    // A replacement keeps the earlier file's permission bits; a new file keeps the mode it was
    // created with.
    if (earlier.st_nlink != 0) ::fchmod(fd, earlier.st_mode & 0777);
    const std::string shown = path_ + staged;
    // Every failure after creation goes through `discard`, so no staging file is left behind.
    auto discard = [&](const std::string& why) {
        FsRemoveAt(fd_, staged, shown);
        return why;
    };
    const std::string failed =
        fill([&](const void* data, size_t size) { return FsWrite(fd, data, size, shown); });
    if (!failed.empty()) {
        ::close(fd);
        return discard(failed);
    }
    // UTIME_OMIT leaves the access time alone; only the modification time is set.
    if (modified) {
        const timespec times[2] = {{0, UTIME_OMIT}, *modified};
        ::futimens(fd, times);
    }
    // The close is checked because a write error can first show there.
    if (!FsClose(fd, shown)) return discard(InQuotes(target) + " cannot be written: " + FsReason(errno));
    // a peer may have put something else there meanwhile: that is refused
    // too (the rename would only replace the name, never follow it)
    if (std::string refused = Look(name, nullptr); !refused.empty()) return discard(refused);
    // The rename swaps the name in one step within the folder descriptor: readers see either the
    // earlier file or the whole new one.
    if (!FsRenameAt(fd_, staged, fd_, name, target))
        return discard(InQuotes(target) + " cannot be written: " + FsReason(errno));
    return std::string();
}

std::string TNoFollowFolder::Replace(const std::string& name, std::string_view bytes,
                                     const timespec* modified)
{
    // The whole text is written in one call; a failed write becomes a message from errno.
    return Replace(
        name,
        [&](const TWriter& write) {
            return write(bytes.data(), bytes.size())
                       ? std::string()
                       : InQuotes(path_ + name) + " cannot be written: " + FsReason(errno);
        },
        modified);
}

bool TNoFollowFolder::CreateUnique(const std::string& prefix, const std::string& suffix, std::string& name,
                                   std::string& why)
{
    // "x" stands in for the six random characters, so a prefix or suffix holding '/' is refused
    // before any attempt.
    why = CheckName(prefix + "x" + suffix);
    if (!why.empty()) return false;
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Each thread seeds its own generator once, so no state is shared between threads.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Only a name collision (EEXIST) or EINTR leads to another try; with 62 characters in six
    // places there are 62^6 (about 5.7e10) names.
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        name += suffix;
        // O_EXCL with O_NOFOLLOW never opens an existing file or a link at the name.
        const int fd = FsCreateAt(fd_, name, O_WRONLY | O_EXCL | O_NOFOLLOW, 0600, path_ + name);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST && errno != EINTR) {
            why = InQuotes(path_ + name) + " cannot be made: " + FsReason(errno);
            name.clear();
            return false;
        }
    }
    why = "no new file can be made in the folder " + InQuotes(path_);
    name.clear();
    return false;
}

std::string TNoFollowFolder::Remove(const std::string& name)
{
    struct stat st
    {
    };
    if (std::string refused = Look(name, &st); !refused.empty()) return refused;
    // Nothing there counts as removed.
    if (st.st_nlink == 0) return std::string();
    // ENOENT is accepted because a peer may have removed the name between Look and here.
    if (!FsRemoveAt(fd_, name, path_ + name) && errno != ENOENT)
        return InQuotes(path_ + name) + " cannot be removed: " + FsReason(errno);
    return std::string();
}

std::string TNoFollowFolder::RemovePlanted(const std::string& name)
{
    if (std::string bad = CheckName(name); !bad.empty()) return bad;
    struct stat st
    {
    };
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::string()
                               : InQuotes(path_ + name) + " cannot be read: " + FsReason(errno);
    // Plain files are left to Remove; this call only takes away what stands in their place.
    if (S_ISREG(st.st_mode)) return InQuotes(path_ + name) + " is a plain file";
    // unlinkat never follows the name: a link goes, not what it points to;
    // a folder goes only when it is empty, never with what it holds
    if (!FsRemoveAt(fd_, name, path_ + name) && errno != ENOENT)
        return Refusal(path_ + name, st) + " and cannot be removed: " + FsReason(errno);
    return std::string();
}

// ---------------------------------------------------------------- no-follow areas

namespace {

namespace fs = std::filesystem;

// The process-wide area settings, read and replaced only under `lock`.
struct TAreas
{
    std::mutex lock;
    std::vector<std::string> roots; // lexically normal, each ending with '/'
    std::function<void(const std::string&)> tell;
    bool closed = false;
};

TAreas& Areas()
{
    // Made on first use and shared by every thread.
    static TAreas areas;
    return areas;
}

// `path` made absolute and lexically normal ('/' at the end of a folder
// kept only when given).
std::string Normal(const std::string& path)
{
    // If current_path fails, the path is joined to an empty path and stays relative.
    fs::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        p = fs::current_path(ec) / p;
    }
    // This works on the text only: "/a/./b/../c" becomes "/a/c" without looking at the disk.
    return p.lexically_normal().string();
}

} // namespace

void SetNoFollowAreas(const std::vector<std::string>& roots, std::function<void(const std::string&)> tell,
                      bool closed)
{
    std::vector<std::string> normal;
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        std::error_code ec;
        // Each root is kept both as written (normalised) and with its links resolved, so a path
        // given either way matches. A failed canonical gives an empty string, which is skipped.
        for (std::string r : {Normal(root), fs::canonical(root, ec).string()}) {
            if (r.empty()) continue;
            // The trailing '/' keeps root "/srv/share/" from matching "/srv/shared/x".
            if (r.back() != '/') r += '/';
            if (std::find(normal.begin(), normal.end(), r) == normal.end()) normal.push_back(r);
        }
    }
    TAreas& a = Areas();
    // Roots, callback and flag are replaced together under the lock.
    std::lock_guard guard(a.lock);
    a.roots = std::move(normal);
    a.tell = std::move(tell);
    a.closed = closed;
}

std::string NoFollowAreaOf(const std::string& path)
{
    TAreas& a = Areas();
    std::lock_guard guard(a.lock);
    if (a.roots.empty()) return std::string();
    const std::string p = Normal(path);
    for (const std::string& root : a.roots)
        if (p.size() > root.size() && p.compare(0, root.size(), root) == 0) return root;
    return std::string();
}

namespace {

// The folder of `path` inside its no-follow area `root`, opened as the
// area's files are reached, and the name in it (empty: `path` is that
// folder). Empty, or why.
std::string OpenInArea(const std::string& root, const std::string& path, TNoFollowFolder& folder,
                       std::string& name)
{
    // With root "/srv/share/" and path "/srv/share/jobs/x.bin", below is "jobs/x.bin": the folder
    // is "jobs" and the name "x.bin".
    const std::string below = Normal(path).substr(root.size());
    const size_t slash = below.find_last_of('/');
    name = slash == std::string::npos ? below : below.substr(slash + 1);
    // `make` is false: an area is only walked, never given new folders.
    return folder.Open(root, slash == std::string::npos ? std::string() : below.substr(0, slash), false);
}

} // namespace

bool LookAtPath(const std::string& path, struct stat& st)
{
    if (const std::string root = NoFollowAreaOf(path); !root.empty()) {
        TNoFollowFolder folder;
        std::string name;
        // Any failure on the way, a link included, counts as the path not being there.
        if (!OpenInArea(root, path, folder, name).empty()) {
            errno = ENOENT;
            return false;
        }
        if (name.empty()) return folder.Stat(st);
        // Handled before Look, because CheckName refuses these without filling `st`.
        if (name == "." || name == "..") {
            errno = ENOENT;
            return false;
        }
        // a folder or a link is what it is (Look refuses it as no plain file)
        folder.Look(name, &st);
        // Look zeroed `st` for a missing name.
        if (st.st_nlink == 0) {
            errno = ENOENT;
            return false;
        }
        return true;
    }
    // Outside every area, links are followed as usual.
    return ::stat(path.c_str(), &st) == 0;
}

bool ListFolder(const std::string& path, std::vector<std::string>& names, struct stat* st)
{
    names.clear();
    TNoFollowFolder folder;
    if (const std::string root = NoFollowAreaOf(path); !root.empty()) {
        std::string name;
        // The appended '/' makes the whole path the folder and the name empty: "/srv/share/jobs"
        // gives the folder "jobs".
        if (!OpenInArea(root, path + "/", folder, name).empty()) {
            errno = ENOENT;
            return false;
        }
    } else if (!folder.Open(path, std::string_view(), false).empty()) {
        // Outside an area, the path is opened as a root, following its links.
        errno = ENOENT;
        return false;
    }
    // The folder's own `st` is filled first, when asked for, then the names.
    return (!st || folder.Stat(*st)) && folder.List(names);
}

int OpenPlainFileForReading(const std::string& path, std::string& why)
{
    if (const std::string root = NoFollowAreaOf(path); !root.empty()) {
        std::function<void(const std::string&)> tell;
        bool closed = false;
        {
            // Callback and flag are copied under the lock, so `tell` runs without the lock held.
            std::lock_guard guard(Areas().lock);
            tell = Areas().tell;
            closed = Areas().closed;
        }
        // In a closed area every open below a root is refused, whatever the name.
        if (closed) {
            why = InQuotes(path) +
                  " lies in a folder others write too, and is read there only as its job sealed it";
            if (tell) tell("Not read: " + why);
            return -1;
        }
        const std::string below = Normal(path).substr(root.size());
        const size_t slash = below.find_last_of('/');
        // The same split as OpenInArea, done here so the folder's Refused flag is at hand when
        // Open fails.
        const std::string folderPart = slash == std::string::npos ? std::string() : below.substr(0, slash);
        const std::string name = slash == std::string::npos ? below : below.substr(slash + 1);
        TNoFollowFolder folder;
        bool refused = false;
        int fd = -1;
        why = folder.Open(root, folderPart, false);
        if (why.empty())
            fd = folder.OpenForReading(name, why, &refused);
        else
            refused = folder.Refused();
        // Only refusals are told; a missing or unreadable file just fails.
        if (refused && tell) tell("Not read: " + why + " in a folder others write too");
        return fd;
    }
    // a path from a file may name anything: a plain file only, opened
    // without waiting on a pipe
    return FsOpenForReading(path, why);
}

} // namespace cx
