#pragma once
// The files a run reads, which no write of it replaces. Every file the door
// opens for reading (store/FileOps.h, FsOpenForReading; the shared folder's
// TNoFollowFolder) is kept here by what it is (its device and inode, and its
// birth time where the file system keeps one), so that a name, a symbolic
// link, a hard link or a ".." spelling of it are all the one file. Every
// operation of the door that puts new content at a name (a rename over it,
// an open that would empty it) asks here first and is refused with
// EReadByRun when the name holds a file the run reads: no save of any
// program writes over its model, its settings, a picture, its render data or
// whatever else it read, however the output was named.
//
// A save of a file the run read in order to replace it (the model settings,
// the render data it goes on from, the settings store, a library material)
// says so in a TMayReplace scope naming what it replaces; it replaces
// nothing else. What the files read in a scope are to the run is told by a
// TReadingAs scope ("the texture"), which the messages name.
//
// Header-only: the host extension and the online client use it too.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cx {

// errno of an operation the door refused because its name holds a file the
// run reads; FsReason gives the refusal's text.
inline constexpr int EReadByRun = 0x43580001;

namespace runinputs_detail {

struct TKey
{
    uint64_t Device = 0, Inode = 0;
    bool operator==(const TKey&) const = default;
};

struct TKeyHash
{
    size_t operator()(const TKey& k) const noexcept
    {
        return size_t(k.Inode * 0x9E3779B97F4A7C15ull ^ k.Device);
    }
};

struct TRecord
{
    int64_t BirthSec = -1, BirthNsec = 0; // -1: the file system keeps none
    std::string What;                     // "the texture"; empty when no scope said
    std::string Path;                     // the name it was read by
};

struct TInputs
{
    std::mutex Lock;
    std::unordered_map<TKey, std::vector<TRecord>, TKeyHash> Files;
};

inline TInputs& Inputs()
{
    static TInputs inputs;
    return inputs;
}

// What the calling thread reads and writes as.
struct TThreadScope
{
    const char* What = nullptr;          // the outermost TReadingAs
    int NotInputs = 0;                   // TNotRunInput depth
    std::vector<const char*> MayReplace; // TMayReplace, the innermost last
    std::string Refusal;                 // the text of the last EReadByRun
};

inline TThreadScope& Scope()
{
    thread_local TThreadScope scope;
    return scope;
}

// The birth time of the file `fd` (or of `name` in `folder`, not followed),
// when its file system keeps one.
inline void BirthOf(int folder, const char* name, int flags, TRecord& r)
{
    struct statx sx
    {
    };
    if (::statx(folder, name, flags | AT_STATX_DONT_SYNC, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0) {
        r.BirthSec = sx.stx_btime.tv_sec;
        r.BirthNsec = sx.stx_btime.tv_nsec;
    }
}

inline std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

} // namespace runinputs_detail

// The files read on this thread in this scope are `what` to the run ("the
// texture", "the model settings file"): an outer scope's word holds inside
// (a picture's reader reads the texture as "the texture"), unless the scope
// names a file that is the same thing to every reader (TAlways: the
// settings store, read whenever a setting is, also while a texture is).
class TReadingAs
{
  public:
    struct TAlways
    {
    };
    explicit TReadingAs(const char* what)
    {
        auto& s = runinputs_detail::Scope();
        outer_ = s.What;
        if (!s.What) s.What = what;
    }
    TReadingAs(const char* what, TAlways)
    {
        auto& s = runinputs_detail::Scope();
        outer_ = s.What;
        s.What = what;
    }
    ~TReadingAs() { runinputs_detail::Scope().What = outer_; }
    TReadingAs(const TReadingAs&) = delete;
    TReadingAs& operator=(const TReadingAs&) = delete;

  private:
    const char* outer_ = nullptr;
};

// What this thread reads in this scope is no input of the run: a save's
// look at what it wrote itself, or is about to replace (a copy it compares).
class TNotRunInput
{
  public:
    TNotRunInput() { ++runinputs_detail::Scope().NotInputs; }
    ~TNotRunInput() { --runinputs_detail::Scope().NotInputs; }
    TNotRunInput(const TNotRunInput&) = delete;
    TNotRunInput& operator=(const TNotRunInput&) = delete;
};

// The writes of this thread in this scope may replace the files read as
// `what` (and only those): a save of the very file the run read to replace
// it.
class TMayReplace
{
  public:
    explicit TMayReplace(const char* what) { runinputs_detail::Scope().MayReplace.push_back(what); }
    ~TMayReplace() { runinputs_detail::Scope().MayReplace.pop_back(); }
    TMayReplace(const TMayReplace&) = delete;
    TMayReplace& operator=(const TMayReplace&) = delete;
};

// Keeps the file `fd`, opened for reading by the name `path`, as an input of
// the run (unless the thread is in a TNotRunInput scope).
inline void NoteRunInput(int fd, const std::string& path)
{
    using namespace runinputs_detail;
    TThreadScope& scope = Scope();
    if (scope.NotInputs > 0 || fd < 0) return;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    TRecord r;
    r.What = scope.What ? scope.What : "";
    r.Path = path;
    BirthOf(fd, "", AT_EMPTY_PATH, r);
    TInputs& in = Inputs();
    std::lock_guard hold(in.Lock);
    auto& records = in.Files[TKey{uint64_t(st.st_dev), uint64_t(st.st_ino)}];
    for (TRecord& old : records)
        if (old.What == r.What) {
            // the file read again by another name: the first name is told,
            // unless the file at that inode is another one now
            if (old.BirthSec != r.BirthSec || old.BirthNsec != r.BirthNsec) old = std::move(r);
            return;
        }
    records.push_back(std::move(r));
}

// Keeps the file at `path` (a link followed) as `what` to the run, read by
// another than this program (the host application's model, which the host
// itself reads), or before the run reads it. Nothing when it is not there.
inline void NoteRunInputFile(const std::string& path, const char* what)
{
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    {
        const TReadingAs reading(what);
        NoteRunInput(fd, path);
    }
    ::close(fd);
}

// Why new content must not be put at `name` in `folder` (AT_FDCWD for a
// path; an empty name: the open file `folder`), which is not followed: it holds a file the run reads, and the
// thread may not replace that kind. `st` is what stands there (fstatat, not
// followed; for a path, stat). `lastName` becomes true when a file the run
// read may be replaced there and would be gone then (its last name), so
// that it is forgotten after the operation. Empty when the content may go
// there.
inline std::string RunInputRefusal(int folder, const std::string& name, const struct stat& st,
                                   bool* lastName = nullptr, bool follow = false)
{
    using namespace runinputs_detail;
    if (lastName) *lastName = false;
    if (!S_ISREG(st.st_mode)) return std::string();
    TRecord here;
    bool birthRead = false;
    TInputs& in = Inputs();
    std::unique_lock hold(in.Lock);
    auto it = in.Files.find(TKey{uint64_t(st.st_dev), uint64_t(st.st_ino)});
    if (it == in.Files.end()) return std::string();
    const std::vector<TRecord> records = it->second;
    hold.unlock();
    const TThreadScope& scope = Scope();
    bool allowed = true;
    std::string why;
    for (const TRecord& r : records) {
        if (r.BirthSec >= 0 && !birthRead) {
            BirthOf(folder, name.c_str(),
                    name.empty() ? AT_EMPTY_PATH
                    : follow     ? 0
                                 : AT_SYMLINK_NOFOLLOW,
                    here);
            birthRead = true;
        }
        // an inode of a file gone meanwhile, given to another
        if (r.BirthSec >= 0 && here.BirthSec >= 0 &&
            (r.BirthSec != here.BirthSec || r.BirthNsec != here.BirthNsec))
            continue;
        bool mayReplace = false;
        for (const char* what : scope.MayReplace)
            mayReplace = mayReplace || (!r.What.empty() && r.What == what);
        if (mayReplace) continue;
        allowed = false;
        why = r.What.empty() ? "it is " + Quoted(r.Path) + ", a file this run reads"
                             : "it is " + r.What + " " + Quoted(r.Path) + " itself";
        break;
    }
    if (allowed) {
        if (lastName) *lastName = st.st_nlink <= 1;
        return std::string();
    }
    return why;
}

// The same for a path (followed: the file a save through a link writes).
inline std::string RunInputRefusal(const std::string& path)
{
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::string();
    return RunInputRefusal(AT_FDCWD, path, st, nullptr, true);
}

// Forgets the file `st` once it is gone (its last name replaced or removed).
inline void ForgetRunInput(const struct stat& st)
{
    using namespace runinputs_detail;
    TInputs& in = Inputs();
    std::lock_guard hold(in.Lock);
    in.Files.erase(TKey{uint64_t(st.st_dev), uint64_t(st.st_ino)});
}

// A new run: nothing read yet (a test's start).
inline void ForgetRunInputs()
{
    using namespace runinputs_detail;
    TInputs& in = Inputs();
    std::lock_guard hold(in.Lock);
    in.Files.clear();
}

// The files the run read, as "what: path" (the tests' view).
inline std::vector<std::string> RunInputList()
{
    using namespace runinputs_detail;
    TInputs& in = Inputs();
    std::lock_guard hold(in.Lock);
    std::vector<std::string> list;
    for (const auto& [key, records] : in.Files)
        for (const TRecord& r : records)
            list.push_back((r.What.empty() ? std::string("a file") : r.What) + ": " + r.Path);
    return list;
}

namespace runinputs_detail {

// Sets errno and the thread's refusal text for an operation refused.
inline void Refuse(const std::string& why)
{
    Scope().Refusal = why;
    errno = EReadByRun;
}

} // namespace runinputs_detail

} // namespace cx
