#include "scene/Paths.h"
#include "text/AsciiText.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

namespace fs = std::filesystem;

namespace cx {

namespace {

bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

// Listings of the folders searched without regard to case, so that loading
// a model with thousands of lower-cased texture names reads each folder once
// instead of once per name. A listing is used while the folder's change time
// is the one it was made at; a name it does not hold makes it be read again
// once (a file may have come or gone within the time stamp's granularity).
struct FolderListing
{
    fs::file_time_type stamp;
    std::unordered_map<std::string, std::string> byLowerName; // smallest real name per lower-case name
};

std::mutex ListingLock;
std::unordered_map<std::string, FolderListing> Listings; // guarded by ListingLock

bool ReadListing(const fs::path& folder, FolderListing& out)
{
    std::error_code ec;
    out.stamp = fs::last_write_time(folder, ec);
    if (ec) return false;
    out.byLowerName.clear();
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        auto [slot, added] = out.byLowerName.try_emplace(LowerAscii(name), name);
        if (!added && name < slot->second) slot->second = std::move(name);
    }
    return true;
}

std::optional<std::string> FindNoCase(const fs::path& folder, const std::string& component)
{
    // keyed by the absolute folder: "." changes with the current folder
    std::error_code aec;
    const std::string key = fs::absolute(folder, aec).string();
    const std::string lower = LowerAscii(component);
    std::lock_guard<std::mutex> hold(ListingLock);
    if (Listings.size() > 1024) Listings.clear();
    std::error_code ec;
    const fs::file_time_type stamp = fs::last_write_time(folder, ec);
    if (ec) return std::nullopt;
    auto it = Listings.find(key);
    bool fresh = false;
    if (it == Listings.end() || it->second.stamp != stamp) {
        FolderListing listing;
        if (!ReadListing(folder, listing)) return std::nullopt;
        it = Listings.insert_or_assign(key, std::move(listing)).first;
        fresh = true;
    }
    auto hit = it->second.byLowerName.find(lower);
    // An older listing may miss a new file or name one that has gone.
    if (!fresh && (hit == it->second.byLowerName.end() || !Exists(folder / hit->second))) {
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
    const fs::path p(native);
    if (Exists(p)) return native;
    fs::path base;
    fs::path rest = p;
    if (p.has_root_directory()) {
        base = p.root_path();
        rest = p.relative_path();
    }
    for (const fs::path& part : rest) {
        const std::string c = part.string();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            base /= "..";
            continue;
        }
        const fs::path exact = base / part;
        if (Exists(exact)) {
            base = exact;
            continue;
        }
        const auto name = FindNoCase(base.empty() ? fs::path(".") : base, c);
        if (!name) return std::nullopt;
        base /= *name;
    }
    return base.string();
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
    std::error_code ec;
    const fs::path p(ResolveModelPath(path, modelFolder));
    return fs::exists(p, ec) && !fs::is_directory(p, ec);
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
