#include "scene/Paths.h"
#include "store/NoFollowFolder.h"
#include "text/AsciiText.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace cx {

namespace {

// Every look at the disk goes through the file door: inside a folder others
// write too (the shared folder of network rendering) it reaches names
// without following a link there (store/NoFollowFolder.h), so that no
// lookup, exact or without regard to case, leaves that folder.
bool Exists(const std::string& p)
{
    struct stat st
    {
    };
    return LookAtPath(p, st);
}

std::string Joined(const std::string& base, const std::string& name)
{
    if (base.empty()) return name;
    return base.back() == '/' ? base + name : base + "/" + name;
}

// Listings of the folders searched without regard to case, so that loading
// a model with thousands of lower-cased texture names reads each folder once
// instead of once per name. A listing is used while the folder is the same
// one with the change time it was made at; a name it does not hold makes it
// be read again once (a file may have come or gone within the time stamp's
// granularity).
struct FolderListing
{
    dev_t device = 0;
    ino_t inode = 0;
    timespec stamp{};
    std::unordered_map<std::string, std::string> byLowerName; // smallest real name per lower-case name
};

std::mutex ListingLock;
std::unordered_map<std::string, FolderListing> Listings; // guarded by ListingLock

bool SameStamp(const FolderListing& l, const struct stat& st)
{
    return l.device == st.st_dev && l.inode == st.st_ino && l.stamp.tv_sec == st.st_mtim.tv_sec &&
           l.stamp.tv_nsec == st.st_mtim.tv_nsec;
}

bool ReadListing(const std::string& folder, FolderListing& out)
{
    std::vector<std::string> names;
    struct stat st
    {
    };
    if (!ListFolder(folder, names, &st)) return false;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.stamp = st.st_mtim;
    out.byLowerName.clear();
    for (std::string& name : names) {
        auto [slot, added] = out.byLowerName.try_emplace(LowerAscii(name), name);
        if (!added && name < slot->second) slot->second = std::move(name);
    }
    return true;
}

std::optional<std::string> FindNoCase(const std::string& folder, const std::string& component)
{
    // keyed by the absolute folder: "." changes with the current folder
    std::error_code aec;
    const std::string key = fs::absolute(folder, aec).string();
    const std::string lower = LowerAscii(component);
    std::lock_guard<std::mutex> hold(ListingLock);
    if (Listings.size() > 1024) Listings.clear();
    struct stat st
    {
    };
    if (!LookAtPath(folder, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto it = Listings.find(key);
    bool fresh = false;
    if (it == Listings.end() || !SameStamp(it->second, st)) {
        FolderListing listing;
        if (!ReadListing(folder, listing)) return std::nullopt;
        it = Listings.insert_or_assign(key, std::move(listing)).first;
        fresh = true;
    }
    auto hit = it->second.byLowerName.find(lower);
    // An older listing may miss a new file or name one that has gone.
    if (!fresh && (hit == it->second.byLowerName.end() || !Exists(Joined(folder, hit->second)))) {
        if (!ReadListing(folder, it->second)) return std::nullopt;
        hit = it->second.byLowerName.find(lower);
    }
    if (hit == it->second.byLowerName.end()) return std::nullopt;
    return hit->second;
}

// Walks the path one component at a time, taking the exact name when it
// exists and otherwise the smallest name of the folder that matches without
// regard to case (so the choice does not depend on the listing order).
std::optional<std::string> ResolveComponents(const std::string& native)
{
    if (native.empty()) return std::nullopt;
    if (Exists(native)) return native;
    const fs::path p(native);
    std::string base;
    fs::path rest = p;
    if (p.has_root_directory()) {
        base = p.root_path().string();
        rest = p.relative_path();
    }
    for (const fs::path& part : rest) {
        const std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            base = Joined(base, "..");
            continue;
        }
        const std::string exact = Joined(base, c);
        if (Exists(exact)) {
            base = exact;
            continue;
        }
        const auto name = FindNoCase(base.empty() ? std::string(".") : base, c);
        if (!name) return std::nullopt;
        base = Joined(base, *name);
    }
    return base;
}

} // namespace

bool HasDriveLetter(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

bool IsRelativeModelPath(std::string_view path)
{
    if (path.empty()) return true;
    if (path[0] == '.') return true;
    if (path[0] == '/' || path[0] == '\\') return false;
    return !HasDriveLetter(path);
}

std::string ToNativePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

std::string ModelPathFileName(std::string_view path)
{
    const auto cut = path.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string ResolveModelPath(std::string_view path, std::string_view modelFolder)
{
    const std::string native = ToNativePath(path);
    if (auto found = ResolveComponents(native)) return *found;
    if (HasDriveLetter(path)) {
        // A Windows drive path: look beside the model instead.
        const std::string folder(modelFolder);
        const std::string name = ModelPathFileName(path);
        if (!folder.empty() && !name.empty()) {
            const std::string beside = (fs::path(ToNativePath(folder)) / name).string();
            if (auto found = ResolveComponents(beside)) return *found;
        }
    }
    return native;
}

bool ModelFileExists(std::string_view path, std::string_view modelFolder)
{
    if (path.empty()) return false;
    struct stat st
    {
    };
    // (inside a folder others write too a link is taken as there, never
    // followed: its read is refused, and told)
    return LookAtPath(ResolveModelPath(path, modelFolder), st) && !S_ISDIR(st.st_mode);
}

bool ModelPathIsFolder(std::string_view path, std::string_view modelFolder)
{
    if (path.empty()) return false;
    struct stat st
    {
    };
    return LookAtPath(ResolveModelPath(path, modelFolder), st) && S_ISDIR(st.st_mode);
}

std::string PathMessage(std::string_view heading, std::string_view path, std::string_view why)
{
    std::string text = std::string(heading) + "...\r\n" + ToNativePath(path);
    if (!why.empty()) text += "\r\n" + std::string(why);
    return text;
}

std::string ModelFolderOf(std::string_view modelFile)
{
    if (modelFile.empty()) return std::string();
    return fs::path(ToNativePath(modelFile)).parent_path().string();
}

} // namespace cx
