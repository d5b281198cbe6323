#include "extension/export/ExportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "extension/export/ModelFileWriter.h"
#include "store/AtomicFile.h"
#include "store/FileOps.h"
#include "store/NoFollowFolder.h"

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

    // What a killed export left beside the model is no one's any more;
    // looked at again after, as it may have been a second name of the file.
    SweepStaleStaging(model_);
    if (target_.Path != model_) SweepStaleStaging(target_.Path);
    if (target_.Exists) ResolveSaveTarget(model_, target_);

    // A new folder beside the model file, on the same file system as the
    // textures folder, so that everything moves into place by renaming; the
    // model file itself is written beside its target for the same reason.
    if (!FsMakeStagingFolder(model_, 0700, staging_, stagingLock_)) {
        const int err = errno;
        staging_.clear();
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(FolderOf(model_)) + ": " +
                               FsReason(err) + ".");
    }
    auto fail = [&](const std::string& folder, int err) {
        Discard();
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(folder) + ": " +
                               FsReason(err) + ".");
    };
    // beside the file the model goes to: through a link, the folder of its target
    const int model = FsCreateStaging(target_.Path, 0666, stagedModel_, modelLock_);
    if (model < 0) {
        const int err = errno;
        stagedModel_.clear();
        fail(FolderOf(target_.Path), err);
    }
    ::close(model);
    stagedTextures_ = staging_ + "/textures/";
    if (!FsMakeFolder(stagedTextures_.substr(0, stagedTextures_.size() - 1), 0755))
        fail(FolderOf(model_), errno);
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
        stagingLock_.Release();
        staging_.clear();
    }
    if (!stagedModel_.empty()) {
        if (Exists(stagedModel_)) FsRemove(stagedModel_);
        modelLock_.Release();
        stagedModel_.clear();
    }
}

void TExportFiles::Commit()
{
    const std::string stagedFolder = staging_ + "/textures";
    TPlacement placement;
    auto fail = [&](const std::string& what) {
        const std::string reason = FsReason(errno);
        throw EModelWriteError(what + ": " + reason + "." + placement.Undo().Text);
    };

    if (!Exists(textures_)) {
        if (!placement.MakeFolder(textures_))
            fail("the textures folder " + Quoted(textures_) + " cannot be made");
    } else if (!IsFolder(textures_)) {
        throw EModelWriteError(FolderTaken(textures_, false));
    }
    std::vector<std::string> names;
    if (!ListFolder(stagedFolder, names)) fail("the textures cannot be read back");
    // Every texture the export replaces is kept as the user made it, as the
    // model file is: through a link its target gets the new picture, the
    // earlier file's mode stays, and a read-only one is refused (before
    // anything is moved). One that holds the same picture already is left
    // as it is.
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
        if (p.where.Exists && SameFileBytes(p.staged, p.where.Path)) continue;
        if (!problem.empty()) {
            placement.Undo();
            throw EModelWriteError("the texture " + Quoted(p.target) + " cannot be replaced: " + problem);
        }
        plans.push_back(std::move(p));
    }
    // the model first in the journal: its open tells a set stopped part way
    std::vector<TSaveTarget> targets{target_};
    for (const TPlan& p : plans)
        targets.push_back(p.where);
    if (!placement.Begin(targets)) fail(Quoted(model_) + " cannot be written");
    for (const TPlan& p : plans)
        if (!placement.Place(p.target, p.staged, p.where))
            fail("the texture " + Quoted(p.target) + " cannot be written");
    // the model file last, with the mode the user gave the earlier one
    if (!placement.Place(model_, stagedModel_, target_)) fail(Quoted(model_) + " cannot be written");
    placement.Finish();
    modelLock_.Release();
    stagedModel_.clear();
    notes_.clear();
    for (const TPlan& p : plans)
        if (p.where.Exists && p.where.Links > 1) notes_.push_back(HardLinksText(p.target, p.where.Links));
    if (target_.Exists && target_.Links > 1) notes_.push_back(HardLinksText(model_, target_.Links));
    Discard();
}

} // namespace cx::ext
