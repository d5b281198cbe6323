// The material archive of the online library: a zip whose first entry is a
// material definition text. Archives are read and written in memory;
// whatever is written to disk goes into a private folder under a reduced,
// safe file name, and every inflated size is capped, so a hostile archive can
// neither leave its folder nor fill the disk or the memory.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

class EArchiveError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Largest archive an upload sends (exactly this size is sent).
inline constexpr int64_t MaxUploadArchiveBytes = 25165824;
// Largest material text a downloaded archive may inflate to.
inline constexpr int64_t MaxMaterialTextBytes = int64_t(64) << 20;

inline bool UploadArchiveTooLarge(int64_t size)
{
    return size > MaxUploadArchiveBytes;
}

// The archive an upload sends: one entry "Material.txt", deflated at the
// default level, holding "# Title = " + title, "# Categories = " +
// categories and the definition lines, each line closed by CR LF.
std::string BuildUploadArchive(std::string_view title, std::string_view categories,
                               const std::vector<std::string>& lines);

struct TArchiveEntry
{
    std::string Name; // as the archive names it
    std::string Data;
};

// The first entry of the archive, inflated. Throws EArchiveError when the
// archive cannot be read, has no entry, names it with a NUL byte, is
// encrypted, fails its checksum or inflates past maxBytes.
TArchiveEntry ReadFirstArchiveEntry(std::string_view zip, int64_t maxBytes = MaxMaterialTextBytes);

// A new folder only this user can enter, inside parent; its path ends in
// "/". Throws std::runtime_error when it cannot be made.
std::string MakePrivateFolder(const std::string& parent);

// Writes data as a new file in folder under the safe form of name (its last
// path part; fallback when nothing safe is left); never follows a link and
// never replaces a file. Returns the path. Throws EArchiveError (also for a
// name with a NUL byte).
std::string WriteFileInFolder(const std::string& folder, std::string_view name, std::string_view data,
                              std::string_view fallback);

// Extracts the first entry into folder (see WriteFileInFolder, fallback
// "Material.txt") and returns its path.
std::string ExtractFirstEntry(std::string_view zip, const std::string& folder,
                              int64_t maxBytes = MaxMaterialTextBytes);

// The first embedded texture of a material text: the name of the last
// "Texture = " line before the first "Texture Data = " line (or
// "Texture.jpg"), reduced to a plain file name, its extension made ".png",
// and the Base64 data of that line.
struct TEmbeddedTexture
{
    std::string FileName;
    std::string Base64;
};
std::optional<TEmbeddedTexture> FindEmbeddedTexture(std::string_view materialText);

// Decodes the texture into a new file in folder and returns its path. Throws
// EArchiveError when the data is no Base64.
std::string SaveEmbeddedTexture(const TEmbeddedTexture& texture, const std::string& folder);

} // namespace cx
