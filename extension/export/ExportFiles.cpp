#include "extension/export/ExportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "extension/export/ModelFileWriter.h"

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

bool Move(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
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
    if (IsFolder(model_)) throw EModelWriteError(Quoted(model_) + " is a folder.");

    // A new folder beside the model file, on the same file system, so that
    // everything moves into place by renaming.
    static std::atomic<unsigned> counter{0};
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && staging_.empty(); ++attempt) {
        const std::string name =
            model_ + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (::mkdir(name.c_str(), 0700) == 0)
            staging_ = name;
        else if ((err = errno) != EEXIST)
            break;
    }
    if (staging_.empty())
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(FolderOf(model_)) + ": " +
                               std::strerror(err) + ".");
    stagedModel_ = staging_ + "/model";
    stagedTextures_ = staging_ + "/textures/";
    if (::mkdir(stagedTextures_.c_str(), 0755) != 0) {
        err = errno;
        std::error_code ec;
        fs::remove_all(staging_, ec);
        staging_.clear();
        throw EModelWriteError("Nothing can be written in the folder " + Quoted(FolderOf(model_)) + ": " +
                               std::strerror(err) + ".");
    }
}

TExportFiles::~TExportFiles()
{
    if (staging_.empty()) return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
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
        if (!Move(stagedFolder, textures_))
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
        if (!names.empty() && ::mkdir(aside.c_str(), 0700) != 0) fail("the textures cannot be moved");
        for (const std::string& name : names) {
            const std::string target = textures_ + "/" + name;
            if (Exists(target)) {
                if (!Move(target, aside + name))
                    fail("the texture " + Quoted(target) + " cannot be replaced");
                setAside_.emplace_back(target, aside + name);
            }
            if (!Move(stagedFolder + "/" + name, target))
                fail("the texture " + Quoted(target) + " cannot be written");
            placed_.push_back(name);
        }
    }
    if (!Move(stagedModel_, model_)) fail(Quoted(model_) + " cannot be written");

    placed_.clear();
    setAside_.clear();
    folderMoved_ = false;
    std::error_code ec;
    fs::remove_all(staging_, ec);
    staging_.clear();
}

void TExportFiles::Undo()
{
    const std::string stagedFolder = staging_ + "/textures";
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it)
        Move(textures_ + "/" + *it, stagedFolder + "/" + *it);
    for (auto it = setAside_.rbegin(); it != setAside_.rend(); ++it)
        Move(it->second, it->first);
    if (folderMoved_) Move(textures_, stagedFolder);
    placed_.clear();
    setAside_.clear();
    folderMoved_ = false;
}

} // namespace cx::ext
