#include "store/AtomicFile.h"

#include "store/NoFollowFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cx {

namespace {

std::string Reason(int err)
{
    return FsReason(err);
}

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

} // namespace

TAtomicFileWriter::TAtomicFileWriter(const std::string& path, mode_t newMode, const TAtomicFileSet* set)
    : set_(set), path_(path)
{
    if (path.empty()) throw EFileWriteError("Cannot save a file without a name.");
    std::string problem = ResolveSaveTarget(path, target_);
    if (problem.empty()) {
        SweepStaleStaging(target_.Path);
        // looked at again: what a killed save left may have been a second
        // name of the file
        if (target_.Exists) problem = ResolveSaveTarget(path, target_);
    }
    // never over a file the run reads (the door refuses it at the rename
    // too; here, before anything is written)
    if (problem.empty() && target_.Exists) problem = RunInputRefusal(target_.Path);
    if (!problem.empty()) throw EFileWriteError(FailureText(problem));
    // A name of our own beside the target, created with the mode any new file
    // of the user gets: the kernel applies the umask (changing the umask to
    // read it would race with the files other threads create).
    fd_ = FsCreateStaging(target_.Path, newMode, temp_, lock_);
    if (fd_ < 0) {
        temp_.clear();
        throw EFileWriteError(FailureText(Reason(errno)));
    }
    TakeEarlierMode(fd_, target_);
}

TAtomicFileWriter::~TAtomicFileWriter()
{
    if (fd_ >= 0) ::close(fd_);
    if (temp_.empty()) return;
    // A temporary file that cannot be removed now is cleared by the next save here.
    if (!committed_) FsRemove(temp_);
}

std::string TAtomicFileWriter::FailureText(const std::string& reason) const
{
    if (set_) return set_->FailureText(*this, reason);
    return "Cannot save " + Quoted(path_) + ": " + reason + "." +
           (target_.Exists ? " The earlier file was kept as it was." : "");
}

void TAtomicFileWriter::Write(std::span<const uint8_t> bytes)
{
    if (!FsWrite(fd_, bytes.data(), bytes.size(), temp_)) throw EFileWriteError(FailureText(Reason(errno)));
}

void TAtomicFileWriter::Finish(bool sync)
{
    if (fd_ < 0) return;
    if (sync && !FsSync(fd_, temp_)) throw EFileWriteError(FailureText(Reason(errno)));
    const int fd = fd_;
    fd_ = -1;
    if (!FsClose(fd, temp_)) throw EFileWriteError(FailureText(Reason(errno)));
}

void TAtomicFileWriter::Commit(bool sync)
{
    Finish(sync);
    if (!FsRename(temp_, target_.Path)) throw EFileWriteError(FailureText(Reason(errno)));
    committed_ = true;
    lock_.Release();
    TellIfHardLinksBroken(path_, target_);
}

// ---------------------------------------------------------------- putting staged files in place

namespace {

// Gives a staged file the mode and owner of the earlier file it replaces.
void TakeEarlierModeOf(const std::string& staged, const TSaveTarget& target)
{
    if (!target.Exists) return;
    const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    TakeEarlierMode(fd, target);
    ::close(fd);
}

} // namespace

TPlacement::~TPlacement()
{
    if (!finished_) Undo();
}

bool TPlacement::MakeFolder(const std::string& path)
{
    if (!FsMakeFolder(path, 0777)) return false;
    auto step = std::make_unique<TStep>();
    step->shown = step->target = path;
    step->folder = true;
    steps_.push_back(std::move(step));
    return true;
}

bool TPlacement::Begin(const std::vector<TSaveTarget>& targets)
{
    std::vector<std::pair<std::string, bool>> files;
    for (const TSaveTarget& t : targets)
        files.emplace_back(t.Path, t.Exists);
    return journal_.Begin(files);
}

bool TPlacement::Place(const std::string& shown, const std::string& staged, const TSaveTarget& target)
{
    steps_.push_back(std::make_unique<TStep>());
    TStep& s = *steps_.back();
    s.shown = shown;
    s.target = target.Path;
    s.earlier = target;
    if (::lstat(staged.c_str(), &s.put) != 0) return false;
    // a file the run reads is never replaced, nor taken out of the way
    if (const std::string why = RunInputRefusal(target.Path); !why.empty()) {
        runinputs_detail::Refuse(why);
        return false;
    }
    if (target.Exists) {
        TakeEarlierModeOf(staged, target);
        // the earlier file keeps a second name until the set is whole
        const std::string backup = BackupStagingName(target.Path, s.lock);
        if (backup.empty()) return false;
        // named in the journal first: a save killed from here on leaves
        // nothing the next one does not find
        if (!journal_.NoteBackup(target.Path, backup)) {
            s.lock.Release();
            return false;
        }
        if (FsLink(target.Path, backup)) {
            s.backup = backup;
        } else {
            const int err = errno;
            const bool noLinks =
                err == EPERM || err == EXDEV || err == ENOTSUP || err == EMLINK || err == ENOSYS;
            if (!noLinks || !FsRename(target.Path, backup)) {
                if (!noLinks) errno = err;
                s.lock.Release();
                return false;
            }
            s.backup = backup;
            s.movedAside = true;
        }
    }
    if (FsRename(staged, target.Path)) {
        s.placed = true;
        return true;
    }
    return errno == EXDEV && PlaceCopy(s, staged);
}

// The staged file on another file system than its target (the target of a
// link): a copy beside the target goes in.
bool TPlacement::PlaceCopy(TStep& s, const std::string& staged)
{
    const int in = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    const int fd = FsCreateStaging(s.target, 0666, s.copy, s.copyLock);
    int err = errno;
    bool whole = fd >= 0;
    std::vector<char> buffer(size_t(1) << 20);
    while (whole) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        whole = n > 0 && FsWrite(fd, buffer.data(), size_t(n), s.copy);
        err = errno;
    }
    ::close(in);
    if (fd >= 0) {
        if (whole) TakeEarlierMode(fd, s.earlier);
        whole = whole && ::fstat(fd, &s.put) == 0;
        if (!FsClose(fd, s.copy) && whole) {
            whole = false;
            err = errno;
        }
    }
    if (whole && FsRename(s.copy, s.target)) {
        s.copy.clear();
        s.copyLock.Release();
        s.placed = true;
        return true;
    }
    if (whole) err = errno;
    if (!s.copy.empty()) FsRemove(s.copy);
    s.copy.clear();
    s.copyLock.Release();
    errno = err;
    return false;
}

void TPlacement::Finish()
{
    // The set is whole from here on, as its journal says first: a save
    // killed while its earlier files' second names go leaves a journal that
    // tells the set whole, and the next save clears what is left. Where
    // even that cannot be written, the second names stay for it to clear.
    const bool marked = journal_.Mark(fileops_detail::JournalComplete);
    bool cleared = marked;
    for (const auto& step : steps_) {
        if (marked && !step->backup.empty() && !FsRemove(step->backup)) {
            // not the only copy of anything now: under a name of new content,
            // which the next clean-up here takes
            const std::string loose = LooseStagingName(step->target);
            if (loose.empty() || !FsRename(step->backup, loose)) cleared = false;
        }
        step->lock.Release();
    }
    if (cleared) journal_.Remove();
    steps_.clear();
    finished_ = true;
}

TPlacement::TUndone TPlacement::Undo()
{
    TUndone undone;
    bool leftBehind = false;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
        TStep& s = **it;
        if (!s.copy.empty()) FsRemove(s.copy);
        s.copyLock.Release();
        if (s.folder) {
            // only when nothing else came into it meanwhile
            if (!FsRemove(s.target) && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
                undone.Text += " The folder " + Quoted(s.shown) + " stays: " + Reason(errno) + ".";
            continue;
        }
        // what this placement put there, and nothing that came after it
        struct stat now
        {
        };
        const bool ours =
            s.placed && ::lstat(s.target.c_str(), &now) == 0 && fileops_detail::SameFile(now, s.put);
        if (!s.backup.empty() && (s.placed || s.movedAside)) {
            std::string why = "it was changed meanwhile";
            if (ours || !s.placed) {
                if (FsRename(s.backup, s.target)) {
                    s.lock.Release();
                    continue;
                }
                why = Reason(errno);
            }
            undone.Changed.push_back(s.shown);
            undone.Text += " " + Quoted(s.shown) + (s.placed ? " holds the new content" : " is not there") +
                           ": the earlier one could not be put back (" + why + ")" +
                           (s.earlier.Links > 1 ? "; its other names (hard links) keep it."
                                                : " and is kept as " + Quoted(s.backup) + ".");
        } else if (!s.backup.empty()) {
            // a second name of the earlier file, which stayed in place; one
            // left goes with the next clean-up here
            if (!FsRemove(s.backup) && errno != ENOENT) leftBehind = true;
        } else if (ours && !FsRemove(s.target)) {
            undone.Changed.push_back(s.shown);
            undone.Text += " " + Quoted(s.shown) + " holds the new content: it could not be removed (" +
                           Reason(errno) + ").";
        }
        s.lock.Release();
    }
    // Earlier copies told as kept stay until the user removes them: the
    // journal goes, or says so. Everything put back, it goes; a second name
    // that could not be removed is left with it for the next save to clear.
    if (!undone.Changed.empty())
        journal_.EndTold();
    else if (!leftBehind)
        journal_.Remove();
    steps_.clear();
    finished_ = true;
    return undone;
}

// ---------------------------------------------------------------- a set of files

TAtomicFileSet::TAtomicFileSet(const std::vector<std::string>& paths, mode_t newMode)
{
    // Every file is looked at before any is written: a read-only one stops
    // the set before anything is staged.
    std::vector<std::pair<std::string, std::string>> problems;
    for (const std::string& path : paths) {
        TSaveTarget target;
        if (std::string problem = ResolveSaveTarget(path, target); !problem.empty())
            problems.emplace_back(path, std::move(problem));
        earlier_.emplace_back(path, target.Exists);
    }
    if (!problems.empty()) throw EFileWriteError(FailureText(problems[0].first, problems[0].second));
    for (const std::string& path : paths)
        if (std::string why = RunInputRefusal(path); !why.empty())
            throw EFileWriteError(FailureText(path, why));
    for (const std::string& path : paths)
        files_.push_back(std::unique_ptr<TAtomicFileWriter>(new TAtomicFileWriter(path, newMode, this)));
}

TAtomicFileSet::~TAtomicFileSet() = default;

std::string TAtomicFileSet::FailureText(const TAtomicFileWriter& file, const std::string& reason) const
{
    return FailureText(file.Path(), reason);
}

std::string TAtomicFileSet::FailureText(const std::string& path, const std::string& reason,
                                        const TPlacement::TUndone& undone) const
{
    std::vector<std::string> kept;
    for (const auto& [file, existed] : earlier_)
        if (existed && std::find(undone.Changed.begin(), undone.Changed.end(), file) == undone.Changed.end())
            kept.push_back(Quoted(file));
    std::string text = "Cannot save " + Quoted(path) + ": " + reason + ".";
    if (kept.size() == 1) text += " The earlier " + kept[0] + " was kept as it was.";
    if (kept.size() > 1) {
        text += " The earlier ";
        for (size_t i = 0; i < kept.size(); ++i)
            text += (i == 0 ? "" : i + 1 == kept.size() ? " and " : ", ") + kept[i];
        text += " were kept as they were.";
    }
    return text + undone.Text;
}

void TAtomicFileSet::Commit(bool sync)
{
    for (const auto& f : files_) {
        f->Finish(sync);
    }
    TPlacement placement;
    std::vector<TSaveTarget> targets;
    for (const auto& f : files_)
        targets.push_back(f->target_);
    if (!placement.Begin(targets)) throw EFileWriteError(FailureText(files_[0]->Path(), Reason(errno)));
    for (const auto& f : files_) {
        if (!placement.Place(f->Path(), f->temp_, f->target_)) {
            const std::string reason = Reason(errno);
            const TPlacement::TUndone undone = placement.Undo();
            throw EFileWriteError(FailureText(f->Path(), reason, undone));
        }
        f->committed_ = true;
    }
    placement.Finish();
    for (const auto& f : files_) {
        f->lock_.Release();
        TellIfHardLinksBroken(f->Path(), f->target_);
    }
}

void WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes, bool sync, mode_t newMode)
{
    TAtomicFileWriter file(path, newMode);
    file.Write(bytes);
    file.Commit(sync);
}

void WriteFileAtomic(const std::string& path, std::string_view text, bool sync, mode_t newMode)
{
    WriteFileAtomic(path,
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                    sync, newMode);
}

void WithFoldersOf(const std::string& path, const std::function<void()>& save)
{
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::vector<std::string> made;
    auto unmake = [&] {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            FsRemove(*it);
    };
    if (!dir.empty() && !FsMakeFolders(dir, 0777, &made)) {
        const int err = errno;
        unmake();
        throw EFileWriteError("Cannot create folder \"" + dir + "\": " + Reason(err));
    }
    try {
        save();
    } catch (...) {
        unmake();
        throw;
    }
}

std::vector<uint8_t> ReadWholeFileLimited(const std::string& path, uint64_t maxBytes)
{
    // a plain file only, never waiting on a pipe, and inside a folder others
    // write too never through a link (store/NoFollowFolder.h)
    std::string why;
    const int fd = OpenPlainFileForReading(path, why);
    if (fd < 0 && errno == EINVAL) throw std::runtime_error("\"" + path + "\" is not a file");
    if (fd < 0) throw std::runtime_error("Cannot open \"" + path + "\": " + why);
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) throw std::runtime_error("Cannot read \"" + path + "\": " + Reason(errno));
    if (uint64_t(st.st_size) > maxBytes) throw std::runtime_error("\"" + path + "\" is too large");
    std::vector<uint8_t> data(size_t(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Cannot read \"" + path + "\": " + Reason(errno));
        }
        if (n == 0) break; // the file shrank meanwhile: the caller checks the length it got
        got += size_t(n);
    }
    data.resize(got);
    return data;
}

} // namespace cx

namespace cx {

std::string ReadFileStart(const std::string& path, size_t maxBytes)
{
    std::string why;
    const int fd = OpenPlainFileForReading(path, why);
    if (fd < 0) return std::string();
    std::string text(maxBytes, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

std::string OutputReplacesInput(const std::string& output)
{
    if (std::string why = RunInputRefusal(output); !why.empty())
        return "Cannot save " + Quoted(output) + ": " + why + ".";
    return std::string();
}

bool SameFileBytes(const std::string& a, const std::string& b)
{
    const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct Closer
    {
        int fa, fb;
        ~Closer()
        {
            if (fa >= 0) ::close(fa);
            if (fb >= 0) ::close(fb);
        }
    } closer{fa, fb};
    struct stat sa
    {
    }, sb{};
    if (fa < 0 || fb < 0 || ::fstat(fa, &sa) != 0 || ::fstat(fb, &sb) != 0 || !S_ISREG(sa.st_mode) ||
        !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::vector<char> ba(size_t(1) << 16), bb(ba.size());
    for (;;) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        if (na < 0 && errno == EINTR) continue;
        if (na <= 0) return na == 0;
        size_t got = 0;
        while (got < size_t(na)) {
            const ssize_t nb = ::read(fb, bb.data() + got, size_t(na) - got);
            if (nb < 0 && errno == EINTR) continue;
            if (nb <= 0) return false;
            got += size_t(nb);
        }
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
    }
}

} // namespace cx
