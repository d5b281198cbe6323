// Paths that come from outside (a network peer, a file): taken only inside a
// folder the program chose, whatever they say.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cx {

// The existing file or folder that `path` names inside `root`, resolved
// (symbolic links followed), or nothing. A relative path is taken from root;
// an absolute one must lie inside it. '\' separates like '/'. A path with a
// ".." component, an empty path, root itself, and anything whose resolved
// form lies outside the resolved root are refused.
std::optional<std::string> ResolveInside(const std::string& root, std::string_view path);

// The path that `path` names inside `root`, taken as written (no link is
// followed, nothing need exist): for a folder others write too, whose files
// are then reached without following a link (store/NoFollowFolder.h). A
// relative path is taken from root; an absolute one must lie below root as
// written. '\' separates like '/'. A path with a ".." component, an empty
// path and root itself are refused. The result is lexically normal.
std::optional<std::string> LexicallyInside(const std::string& root, std::string_view path);

// Whether `inner` lies below `outer` (both resolved, component by component).
bool PathBelow(const std::string& outer, const std::string& inner);

} // namespace cx
