#include "store/AtomicFile.h"

#include "store/NoFollowFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cx {

namespace {

std::string Reason(int err)
{
    return std::strerror(err);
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
    if (!problem.empty()) throw EFileWriteError(FailureText(problem));
    // A name of our own beside the target, created with the mode any new file
    // of the user gets: the kernel applies the umask (changing the umask to
    // read it would race with the files other threads create).
    fd_ = FsCreateStaging(target_.Path, newMode, temp_);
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
    ReleaseStagingName(temp_);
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
    TellIfHardLinksBroken(path_, target_);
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
        files_.push_back(std::unique_ptr<TAtomicFileWriter>(new TAtomicFileWriter(path, newMode, this)));
}

TAtomicFileSet::~TAtomicFileSet() = default;

std::string TAtomicFileSet::FailureText(const TAtomicFileWriter& file, const std::string& reason) const
{
    return FailureText(file.Path(), reason);
}

std::string TAtomicFileSet::FailureText(const std::string& path, const std::string& reason) const
{
    std::vector<std::string> kept;
    for (const auto& [file, existed] : earlier_)
        if (existed) kept.push_back(Quoted(file));
    std::string text = "Cannot save " + Quoted(path) + ": " + reason + ".";
    if (kept.size() == 1) text += " The earlier " + kept[0] + " was kept as it was.";
    if (kept.size() > 1) {
        text += " The earlier ";
        for (size_t i = 0; i < kept.size(); ++i)
            text += (i == 0 ? "" : i + 1 == kept.size() ? " and " : ", ") + kept[i];
        text += " were kept as they were.";
    }
    return text;
}

void TAtomicFileSet::Commit(bool sync)
{
    for (const auto& f : files_) {
        f->Finish(sync);
    }
    // Each earlier file keeps a second name until all are in place, so that
    // a failure part way puts every one of them back.
    struct TPlaced
    {
        TAtomicFileWriter* file;
        std::string backup;      // the earlier file's second name, or none
        bool movedAside = false; // no hard links here: the earlier file was moved to it
        bool placed = false;     // the new file is in place
    };
    std::vector<TPlaced> steps;
    auto undo = [&](const std::string& text) {
        const int err = errno;
        std::string lost;
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
            const std::string& target = it->file->Target();
            bool back = true;
            if (!it->backup.empty() && (it->placed || it->movedAside))
                back = FsRename(it->backup, target);
            else if (it->placed)
                back = FsRemove(target);
            else if (!it->backup.empty())
                FsRemove(it->backup);
            if (!back)
                lost +=
                    " The earlier " + Quoted(it->file->Path()) + " is kept as " + Quoted(it->backup) + ".";
            if (!it->backup.empty()) ReleaseStagingName(it->backup);
        }
        errno = err;
        throw EFileWriteError(text + lost);
    };
    for (const auto& f : files_) {
        steps.push_back(TPlaced{f.get(), {}, false, false});
        TPlaced& step = steps.back();
        const std::string& target = f->Target();
        if (f->Replaces()) {
            const std::string backup = BackupStagingName(target, f->target_);
            if (FsLink(target, backup)) {
                step.backup = backup;
            } else {
                const int err = errno;
                const bool noLinks =
                    err == EPERM || err == EXDEV || err == ENOTSUP || err == EMLINK || err == ENOSYS;
                if (noLinks && FsRename(target, backup)) {
                    step.backup = backup;
                    step.movedAside = true;
                } else {
                    ReleaseStagingName(backup);
                    if (!noLinks) errno = err;
                    undo(FailureText(*f, Reason(errno)));
                }
            }
        }
        if (!FsRename(f->temp_, target)) undo(FailureText(*f, Reason(errno)));
        step.placed = true;
        f->committed_ = true;
    }
    for (const TPlaced& s : steps) {
        TellIfHardLinksBroken(s.file->Path(), s.file->target_);
        if (s.backup.empty()) continue;
        FsRemove(s.backup); // left over: cleared by the next save here
        ReleaseStagingName(s.backup);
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
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("\"" + path + "\" is not a file");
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
