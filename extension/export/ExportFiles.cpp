#include "extension/export/ExportFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "extension/export/ModelFileWriter.h"
#include "store/FileOps.h"

namespace fs = std::filesystem;

namespace cx::ext {

namespace {

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// A file system object of that name, a dangling link included.
bool Exists(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// As a sentence of its own, or as the reason of a longer one.
std::string FolderTaken(const std::string& folder, bool sentence)
{
    return std::string(sentence ? "The" : "the") + " textures folder " + Quoted(folder) +
           " cannot be made: a file of that name is in the way" + (sentence ? "." : "");
}

class TFd
{
  public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

// Whether two plain files hold the same bytes (an earlier texture that the
// export would write again as it is).
bool SameBytes(const std::string& a, const std::string& b)
{
    const TFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const TFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sa
    {
    }, sb{};
    if (fa.Get() < 0 || fb.Get() < 0 || ::fstat(fa.Get(), &sa) != 0 || ::fstat(fb.Get(), &sb) != 0 ||
        !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::vector<char> ba(size_t(1) << 16), bb(ba.size());
    for (;;) {
        const ssize_t na = ::read(fa.Get(), ba.data(), ba.size());
        if (na < 0 && errno == EINTR) continue;
        if (na <= 0) return na == 0;
        size_t got = 0;
        while (got < size_t(na)) {
            const ssize_t nb = ::read(fb.Get(), bb.data() + got, size_t(na) - got);
            if (nb < 0 && errno == EINTR) continue;
            if (nb <= 0) return false;
            got += size_t(nb);
        }
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
    }
}

// A copy of `from` as a new staging file beside `target` (for a target on
// another file system than the staging folder: a link's target, a textures
// folder that is a link). Empty, or the reason; `copy` names it.
std::string CopyBeside(const std::string& from, const std::string& target, std::string& copy)
{
    const TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.Get() < 0) return FsReason(errno);
    const int fd = FsCreateStaging(target, 0666, copy);
    if (fd < 0) return FsReason(errno);
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !FsWrite(fd, buffer.data(), size_t(n), copy))) {
            const int err = errno;
            ::close(fd);
            FsRemove(copy);
            ReleaseStagingName(copy);
            copy.clear();
            return FsReason(err);
        }
        if (n == 0) break;
    }
    if (!FsClose(fd, copy)) {
        const int err = errno;
        FsRemove(copy);
        ReleaseStagingName(copy);
        copy.clear();
        return FsReason(err);
    }
    return std::string();
}

// Gives a staged file the mode and owner of the earlier file it replaces.
void TakeEarlierModeOf(const std::string& staged, const TSaveTarget& target)
{
    const TFd fd(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() >= 0) TakeEarlierMode(fd.Get(), target);
}

} // namespace

TExportFiles::TExportFiles(const std::string& modelPath, const std::string& texturesFolder)
    : model_(modelPath), textures_(texturesFolder)
{
    while (!textures_.empty() && textures_.back() == '/' && textures_.size() > 1)
        textures_.pop_back();
    if (Exists(textures_) && !IsFolder(textures_)) throw EModelWriteError(FolderTaken(textures_, true));
    // Through a link the link's target gets the model (the link stays); a
    // read-only model file is the user's to keep.
    const std::string problem = ResolveSaveTarget(model_, target_);
    if (problem == "it is a folder") throw EModelWriteError(Quoted(model_) + " is a folder.");
    if (!problem.empty()) throw EModelWriteError(Quoted(model_) + " cannot be replaced: " + problem + ".");

    // What a killed export left beside the model is no one's any more.
    SweepStaleStaging(model_);
    if (target_.Path != model_) SweepStaleStaging(target_.Path);

    // A new folder beside the model file, on the same file system as the
    // textures folder, so that everything moves into place by renaming; the
    // model file itself is written beside its target for the same reason.
    if (!FsMakeStagingFolder(model_, 0700, staging_)) {
        const int err = errno;
        staging_.clear();
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(FolderOf(model_)) + ": " +
                               std::strerror(err) + ".");
    }
    auto fail = [&](int err) {
        Discard();
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(FolderOf(model_)) + ": " +
                               std::strerror(err) + ".");
    };
    const int model = FsCreateStaging(target_.Path, 0666, stagedModel_);
    if (model < 0) {
        const int err = errno;
        stagedModel_.clear();
        fail(err);
    }
    ::close(model);
    stagedTextures_ = staging_ + "/textures/";
    if (!FsMakeFolder(stagedTextures_.substr(0, stagedTextures_.size() - 1), 0755)) fail(errno);
}

TExportFiles::~TExportFiles()
{
    Discard();
}

void TExportFiles::Discard()
{
    // What cannot be removed now is cleared by the next export here.
    if (!staging_.empty()) {
        FsRemoveTree(staging_);
        ReleaseStagingName(staging_);
        staging_.clear();
    }
    if (!stagedModel_.empty()) {
        if (Exists(stagedModel_)) FsRemove(stagedModel_);
        ReleaseStagingName(stagedModel_);
        stagedModel_.clear();
    }
}

void TExportFiles::Commit()
{
    const std::string stagedFolder = staging_ + "/textures";
    auto fail = [&](const std::string& what) {
        const int err = errno;
        Undo();
        throw EModelWriteError(what + ": " + std::strerror(err));
    };

    if (!Exists(textures_)) {
        if (!FsRename(stagedFolder, textures_))
            fail("the textures folder " + Quoted(textures_) + " cannot be made");
        folderMoved_ = true;
    } else if (!IsFolder(textures_)) {
        throw EModelWriteError(FolderTaken(textures_, false));
    } else {
        std::vector<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(stagedFolder, ec))
            names.push_back(e.path().filename().string());
        if (ec) {
            errno = ec.value();
            fail("the textures cannot be read back");
        }
        // Every texture the export replaces is kept as the user made it, as
        // the model file is: through a link its target gets the new picture,
        // the earlier file's mode stays, and a read-only one is refused
        // (before anything is moved). One that holds the same picture
        // already is left as it is.
        struct TPlan
        {
            std::string staged, target;
            TSaveTarget where;
        };
        std::vector<TPlan> plans;
        for (const std::string& name : names) {
            TPlan p{stagedFolder + "/" + name, textures_ + "/" + name, {}};
            std::string problem = ResolveSaveTarget(p.target, p.where);
            if (problem.empty() && p.where.Exists) {
                // what a killed export left there (a second name of the file) goes first
                SweepStaleStaging(p.where.Path);
                problem = ResolveSaveTarget(p.target, p.where);
            }
            if (p.where.Exists && SameBytes(p.staged, p.where.Path)) continue;
            if (!problem.empty())
                throw EModelWriteError("the texture " + Quoted(p.target) + " cannot be replaced: " + problem);
            plans.push_back(std::move(p));
        }
        for (const TPlan& p : plans) {
            TPlaced placed{p.where.Path, {}, {}, false};
            if (p.where.Exists) {
                TakeEarlierModeOf(p.staged, p.where);
                // the earlier file keeps a second name until the export is whole
                const std::string backup = BackupStagingName(p.where.Path, p.where);
                if (FsLink(p.where.Path, backup)) {
                    placed.backup = backup;
                } else {
                    const int err = errno;
                    const bool noLinks =
                        err == EPERM || err == EXDEV || err == ENOTSUP || err == EMLINK || err == ENOSYS;
                    if (!noLinks || !FsRename(p.where.Path, backup)) {
                        ReleaseStagingName(backup);
                        if (!noLinks) errno = err;
                        fail("the texture " + Quoted(p.target) + " cannot be replaced");
                    }
                    placed.backup = backup; // the earlier file itself, moved aside
                }
            }
            placed_.push_back(placed);
            if (FsRename(p.staged, p.where.Path)) {
                placed_.back().placed = true;
                continue;
            }
            if (errno != EXDEV) fail("the texture " + Quoted(p.target) + " cannot be written");
            // another file system (a link's target): a copy beside it goes in
            const std::string why = CopyBeside(p.staged, p.where.Path, placed_.back().copy);
            if (!why.empty()) {
                Undo();
                throw EModelWriteError("the texture " + Quoted(p.target) + " cannot be written: " + why);
            }
            TakeEarlierModeOf(placed_.back().copy, p.where);
            if (!FsRename(placed_.back().copy, p.where.Path))
                fail("the texture " + Quoted(p.target) + " cannot be written");
            ReleaseStagingName(placed_.back().copy);
            placed_.back().copy.clear();
            placed_.back().placed = true;
        }
        for (const TPlan& p : plans)
            if (p.where.Exists && p.where.Links > 1) notes_.push_back(HardLinksText(p.target, p.where.Links));
    }
    // the model file keeps the mode the user gave the earlier one
    if (target_.Exists) TakeEarlierModeOf(stagedModel_, target_);
    if (!FsRename(stagedModel_, target_.Path)) fail(Quoted(model_) + " cannot be written");
    ReleaseStagingName(stagedModel_);
    stagedModel_.clear();
    if (target_.Exists && target_.Links > 1) notes_.push_back(HardLinksText(model_, target_.Links));

    // whole: the earlier textures' second names go
    for (const TPlaced& p : placed_) {
        if (p.backup.empty()) continue;
        FsRemove(p.backup); // left over: cleared by the next export here
        ReleaseStagingName(p.backup);
    }
    placed_.clear();
    folderMoved_ = false;
    Discard();
}

void TExportFiles::Undo()
{
    const std::string stagedFolder = staging_ + "/textures";
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
        if (!it->copy.empty()) {
            FsRemove(it->copy);
            ReleaseStagingName(it->copy);
        }
        struct stat st
        {
        };
        const bool movedAside = !it->backup.empty() && ::lstat(it->target.c_str(), &st) != 0;
        if (!it->backup.empty() && (it->placed || movedAside)) {
            // the earlier file back under its name (the new one goes with it)
            FsRename(it->backup, it->target);
        } else if (!it->backup.empty()) {
            FsRemove(it->backup); // a second name of the earlier file, which stayed
        } else if (it->placed) {
            FsRemove(it->target);
        }
        if (!it->backup.empty()) ReleaseStagingName(it->backup);
    }
    if (folderMoved_) FsRename(textures_, stagedFolder);
    placed_.clear();
    folderMoved_ = false;
    notes_.clear();
}

} // namespace cx::ext
