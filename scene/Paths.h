// Paths that models carry. Models come from Windows: they use '\' (readers
// also accept '/'), may name drive letters, and their lower-cased texture
// paths rarely match the letter case of the files on disk. Every reader goes
// through this one module to turn such a path into a file it can open.
#pragma once

#include <string>
#include <string_view>

namespace cx {

// True for a path that is taken relative to the model's folder: anything but
// a leading '/' or '\' (absolute, or a network share) or a drive letter
// ("c:..."). A path starting with '.' is always relative.
bool IsRelativeModelPath(std::string_view path);

// True for "x:" at the start of the path.
bool HasDriveLetter(std::string_view path);

// '\' -> '/', doubled separators collapsed (a leading "//" of a share too).
std::string ToNativePath(std::string_view path);

// The name part: everything after the last '\', '/' or ':'.
std::string ModelPathFileName(std::string_view path);

// The file on disk for a model path:
//  - the path with '/' separators, when that exists as it is;
//  - else each component matched without regard to ASCII letter case
//    against its folder (a relative path from the current folder);
//  - else, for a drive-letter path (which cannot exist here), the file of the
//    same name in modelFolder (the folder of the model file being read, or
//    of the scene's: ModelFolderOf), again case-insensitively;
//  - else the path with '/' separators, so the open fails naming it.
std::string ResolveModelPath(std::string_view path, std::string_view modelFolder = {});

// True when ResolveModelPath finds a file (not a folder) for the path.
bool ModelFileExists(std::string_view path, std::string_view modelFolder = {});
// True when what ResolveModelPath finds for the path is a folder.
bool ModelPathIsFolder(std::string_view path, std::string_view modelFolder = {});

// A picture's or a file's trouble told with its path as a file of this
// machine is named ('/' between its parts, whatever the model wrote):
// heading + "...\r\n" + path, and the reason on a line of its own.
std::string PathMessage(std::string_view heading, std::string_view path, std::string_view why = {});

// The folder of a model file ("" for none).
std::string ModelFolderOf(std::string_view modelFile);

} // namespace cx
