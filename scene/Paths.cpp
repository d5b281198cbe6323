#include "scene/Paths.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "scene/Ports.h"

namespace fs = std::filesystem;

namespace cx {

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

// Walks the path one component at a time, taking the exact name when it
// exists and otherwise the first name of the folder (in name order, so the
// choice does not depend on the file system's listing order) that matches
// without regard to case.
std::optional<std::string> ResolveComponents(const std::string& native)
{
    if (native.empty())
        return std::nullopt;
    const fs::path p(native);
    if (Exists(p))
        return native;
    fs::path base;
    fs::path rest = p;
    if (p.has_root_directory()) {
        base = p.root_path();
        rest = p.relative_path();
    }
    for (const fs::path& part : rest) {
        const std::string c = part.string();
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            base /= "..";
            continue;
        }
        const fs::path exact = base / part;
        if (Exists(exact)) {
            base = exact;
            continue;
        }
        std::error_code ec;
        fs::directory_iterator it(base.empty() ? fs::path(".") : base, ec);
        if (ec)
            return std::nullopt;
        std::optional<std::string> best;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            const std::string name = it->path().filename().string();
            if (EqualNoCase(name, c) && (!best || name < *best))
                best = name;
        }
        if (!best)
            return std::nullopt;
        base /= *best;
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
    if (path.empty())
        return true;
    if (path[0] == '.')
        return true;
    if (path[0] == '/' || path[0] == '\\')
        return false;
    return !HasDriveLetter(path);
}

std::string ToNativePath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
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
    if (auto found = ResolveComponents(native))
        return *found;
    if (HasDriveLetter(path)) {
        // A Windows drive path: look beside the model instead.
        std::string folder(modelFolder);
        if (folder.empty()) {
            const std::string model = MainWindow().ModelPath();
            if (!model.empty())
                folder = fs::path(ToNativePath(model)).parent_path().string();
        }
        const std::string name = ModelPathFileName(path);
        if (!folder.empty() && !name.empty()) {
            const std::string beside = (fs::path(ToNativePath(folder)) / name).string();
            if (auto found = ResolveComponents(beside))
                return *found;
        }
    }
    return native;
}

bool ModelFileExists(std::string_view path, std::string_view modelFolder)
{
    if (path.empty())
        return false;
    std::error_code ec;
    const fs::path p(ResolveModelPath(path, modelFolder));
    return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

} // namespace cx
