/*
 * Keeps paths that come from outside inside a chosen root folder. GivenPath refuses an empty path,
 * a NUL or any ".." part, and turns '\' into '/'. LexicallyInside then joins and normalises the
 * path as written. ResolveInside resolves the root and the path through canonical, which follows
 * links and needs both to exist. Both accept a result only when PathBelow finds it strictly below
 * the root, comparing component by component.
 */
#include "store/SafePath.h"

#include <filesystem>
#include <system_error>

namespace cx {

namespace fs = std::filesystem;

namespace {

// Without a trailing separator ("/a/b/" -> "/a/b").
fs::path Plain(const std::string& p)
{
    fs::path path = fs::path(p).lexically_normal();
    // lexically_normal keeps a trailing separator as an empty last part; dropping it lets "/a/b/"
    // and "/a/b" compare equal, while a bare "/" has no relative part and stays.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

} // namespace

bool PathBelow(const std::string& outer, const std::string& inner)
{
    const fs::path o = Plain(outer), i = Plain(inner);
    auto oi = o.begin(), ii = i.begin();
    // Each part of outer must match inner's part at the same place, so "/a/b" is not above
    // "/a/bc".
    for (; oi != o.end(); ++oi, ++ii)
        if (ii == i.end() || *oi != *ii) return false;
    // Inner needs at least one part more: for outer "/a/b" and inner "/a/b" the loop ends with ii
    // at the end, and the root itself is refused.
    return ii != i.end();
}

namespace {

// The path as written with '/' between its parts, and nothing when it
// names no file below a folder (empty, a NUL, a ".." part).
std::optional<fs::path> GivenPath(std::string_view path)
{
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    fs::path given(p);
    for (const auto& part : given)
        if (part == "..") return std::nullopt;
    return given;
}

} // namespace

std::optional<std::string> LexicallyInside(const std::string& root, std::string_view path)
{
    const std::optional<fs::path> given = GivenPath(path);
    if (root.empty() || !given) return std::nullopt;
    const fs::path base = Plain(root);
    // An absolute path is taken as it stands, so it passes only when it already lies below the
    // root.
    const fs::path candidate = Plain((given->is_absolute() ? *given : base / *given).string());
    if (!PathBelow(base.string(), candidate.string())) return std::nullopt;
    return candidate.string();
}

std::optional<std::string> ResolveInside(const std::string& root, std::string_view path)
{
    const std::optional<fs::path> parsed = GivenPath(path);
    if (root.empty() || !parsed) return std::nullopt;
    const fs::path& given = *parsed;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    // The resolved root must be an existing folder.
    if (ec || !fs::is_directory(base, ec)) return std::nullopt;
    const fs::path candidate = given.is_absolute() ? given : base / given;
    // canonical fails for a path that does not exist, so a missing file gives nothing.
    const fs::path resolved = fs::canonical(candidate, ec);
    if (ec) return std::nullopt;
    if (!PathBelow(base.string(), resolved.string())) return std::nullopt;
    return resolved.string();
}

} // namespace cx
