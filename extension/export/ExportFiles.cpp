#include "extension/export/ExportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && staging_.empty(); ++attempt) {
        const std::string name = NewStagingName(model_);
        if (FsMakeFolder(name, 0700)) {
            staging_ = name;
            break;
        }
        err = errno;
        ReleaseStagingName(name);
        if (err != EEXIST) break;
    }
    if (staging_.empty())
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(FolderOf(model_)) + ": " +
                               std::strerror(err) + ".");
    stagedModel_ = NewStagingName(target_.Path);
    stagedTextures_ = staging_ + "/textures/";
    if (!FsMakeFolder(stagedTextures_.substr(0, stagedTextures_.size() - 1), 0755)) {
        err = errno;
        Discard();
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(FolderOf(model_)) + ": " +
                               std::strerror(err) + ".");
    }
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
        const std::string aside = staging_ + "/replaced/";
        if (!names.empty() && !FsMakeFolder(staging_ + "/replaced", 0700))
            fail("the textures cannot be moved");
        for (const std::string& name : names) {
            const std::string target = textures_ + "/" + name;
            if (Exists(target)) {
                if (!FsRename(target, aside + name))
                    fail("the texture " + Quoted(target) + " cannot be replaced");
                setAside_.emplace_back(target, aside + name);
            }
            if (!FsRename(stagedFolder + "/" + name, target))
                fail("the texture " + Quoted(target) + " cannot be written");
            placed_.push_back(name);
        }
    }
    // the model file keeps the mode the user gave the earlier one
    if (target_.Exists) {
        if (::chown(stagedModel_.c_str(), target_.Owner, target_.Group) != 0) {
            // another owner's file: it becomes the user's, with its mode
        }
        ::chmod(stagedModel_.c_str(), target_.Mode & 0777);
    }
    if (!FsRename(stagedModel_, target_.Path)) fail(Quoted(model_) + " cannot be written");
    ReleaseStagingName(stagedModel_);
    stagedModel_.clear();

    placed_.clear();
    setAside_.clear();
    folderMoved_ = false;
    Discard();
}

void TExportFiles::Undo()
{
    const std::string stagedFolder = staging_ + "/textures";
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it)
        FsRename(textures_ + "/" + *it, stagedFolder + "/" + *it);
    for (auto it = setAside_.rbegin(); it != setAside_.rend(); ++it)
        FsRename(it->second, it->first);
    if (folderMoved_) FsRename(textures_, stagedFolder);
    placed_.clear();
    setAside_.clear();
    folderMoved_ = false;
}

} // namespace cx::ext
